// String list commands (opcodes 300 and 321..334), the list store behind list[i], and
// the clipboard commands, which work on lists.
//
// Indexes arrive in the program's numbering and are converted by the field index base.
// An index below the base is error 423 with the stop flag for the commands that address
// one element; searching and moving have their own rules (see each command).
#include "runtime/data/lists.h"

#include <algorithm>
#include <new>

#include "common/codepage.h"
#include "common/file_error.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/display.h"
#include "platform/paths.h"
#include "progfile/operand_kinds.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;
using progfile::OperandKind;

namespace {

constexpr size_t kWriteBuffer = 1 << 16;

// The element position of a program index; negative below the base.
int64_t Position(const Machine& m, int64_t index) {
    return index - static_cast<int64_t>(m.values.field_base);
}

void IndexError(Machine& m) {
    interp::SetRuntimeError(m, progfile::kErrTextIndex);
    interp::Stop(m);
}

// A list that must grow: running out of memory ends the run as the heap overflow it is,
// instead of an exception escaping the handler.
template <class F>
void Growing(Machine& m, F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        interp::LibraryFault(m, progfile::kFaultHeapOverflow);
    }
}

std::string_view Cut(std::string_view s) {
    return s.substr(0, std::min(s.size(), kMaxListText));
}

}  // namespace

// --- the store ---

StringList* ListRegistry::Find(Machine& m, int list) {
    StringList* l = static_cast<unsigned>(list) < lists_.size() ? lists_[list].get() : nullptr;
    if (!l) interp::SetRuntimeError(m, progfile::kErrNotDimensioned);
    return l;
}

bool ListRegistry::ReadEntry(Machine& m, int list, uint32_t index, CountedString& out) {
    StringList* l = Find(m, list);
    if (!l) return false;
    const int64_t at = Position(m, index);
    if (at < 0) {
        IndexError(m);
        return false;
    }
    if (at >= static_cast<int64_t>(l->items.size())) return false;
    out.assign(l->items[static_cast<size_t>(at)]);
    return true;
}

void ListRegistry::StoreEntry(Machine& m, int list, uint32_t index, std::string_view value) {
    StringList* l = Find(m, list);
    if (!l) return;
    const int64_t at = Position(m, index);
    if (at < 0 || at >= static_cast<int64_t>(l->items.size())) {
        IndexError(m);
        return;
    }
    l->items[static_cast<size_t>(at)].assign(Cut(value));
}

void ListRegistry::New(Machine& m, int list) {
    if (static_cast<unsigned>(list) >= lists_.size()) return;
    std::unique_ptr<StringList>& l = lists_[list];
    if (!l) {
        l = std::make_unique<StringList>();
    } else if (!l->items.empty()) {
        interp::SetRuntimeError(m, progfile::kErrAlreadyDimensioned);
    }
}

void ListRegistry::Dispose(Machine& m, int list) {
    if (StringList* l = Find(m, list)) l->items = {};
}

// --- text splitting ---

void SplitFileLines(std::string_view bytes, std::vector<std::string>& out) {
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            continue;
        }
        line.push_back(c);
        // A full line is stored at once, so a line end right after it ends the next,
        // empty line.
        if (line.size() == kMaxListText) {
            out.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) out.push_back(std::move(line));
}

void SplitClipboardText(std::string_view text, std::vector<std::string>& out) {
    std::string line;
    size_t i = 0;
    while (i < text.size() && text[i] != '\0') {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c == '\r') {
            out.push_back(std::move(line));
            line.clear();
            i += 2;  // the LF of the pair, whatever it is
            continue;
        }
        ++i;
        if (c >= 1 && c <= 12) continue;
        line.push_back(static_cast<char>(c));
        if (line.size() == kMaxListText) {
            out.push_back(std::move(line));
            line.clear();
        }
    }
    out.push_back(std::move(line));
}

std::string ClipboardText(const StringList& list) {
    size_t size = 0;
    for (const std::string& s : list.items)
        size += s.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& s : list.items) {
        text += s;
        text += "\r\n";
    }
    return text;
}

namespace {

struct LowerTable {
    std::array<uint8_t, 256> lower{};
    LowerTable() {
        for (int c = 0; c < 256; ++c)
            lower[c] = AnsiToLower(static_cast<uint8_t>(c));
    }
};
const LowerTable kLower;

// <0, 0, >0 as a case-blind comparison of the first `n` characters of both.
int CompareNoCase(std::string_view a, std::string_view b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = kLower.lower[static_cast<uint8_t>(a[i])];
        const uint8_t y = kLower.lower[static_cast<uint8_t>(b[i])];
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

std::vector<uint32_t> OrderNoCase(const std::vector<std::string>& items) {
    // Lowered copies compared as bytes cost one table lookup per character in all,
    // instead of two in every comparison.
    std::vector<std::string> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        keys[i].resize(items[i].size());
        std::transform(items[i].begin(), items[i].end(), keys[i].begin(), [](char c) {
            return static_cast<char>(kLower.lower[static_cast<uint8_t>(c)]);
        });
    }
    std::vector<uint32_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = keys[a].compare(keys[b]);
        return c != 0 ? c < 0 : items[a] < items[b];
    });
    return order;
}

uint32_t SaveListFile(const StringList& list, const std::string& host_path) {
    ReplacingFile out;
    uint32_t e = out.Create(host_path);
    std::string text;
    text.reserve(kWriteBuffer + kMaxListText + 2);
    for (size_t i = 0; i < list.items.size() && e == kFileOk; ++i) {
        text += list.items[i];
        text += "\r\n";
        if (text.size() >= kWriteBuffer) {
            e = out.Write(text.data(), text.size());
            text.clear();
        }
    }
    if (e == kFileOk) e = out.Write(text.data(), text.size());
    if (e == kFileOk) e = out.Commit();
    return e;
}

void InstallLists(Machine& m) {
    m.lists = &State(m).lists;
}

void ReleaseLists(Machine& m) {
    if (m.data) State(m).lists.Clear();
    m.lists = nullptr;
}

namespace {

// --- commands ---

// The list a command names; null with error 420 when it was never created.
StringList* ReadList(Machine& m) {
    const interp::Ref ref = interp::ReadRef(m);
    if (ref.kind != OperandKind::kStringList) {
        interp::SetRuntimeError(m, progfile::kErrNotDimensioned);
        return nullptr;
    }
    return State(m).lists.Find(m, ref.number);
}

// The whole platform clipboard, or null when there is no window system to hold one.
platform::WindowSystem* Desktop(Machine& m) {
    return m.window ? m.window->ws : nullptr;
}

void OpListClear(Machine& m) {
    if (StringList* l = ReadList(m)) l->items = {};
}

void OpListSetCount(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const int32_t n = interp::ReadInt(m);
    if (n < 1) return;
    Growing(m, [&] { l->items.resize(static_cast<size_t>(n)); });
}

void OpListAdd(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    CountedString s;
    interp::ReadString(m, s);
    Growing(m, [&] { l->items.emplace_back(s.view()); });
}

void OpListInsert(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const int64_t at = Position(m, interp::ReadInt(m));
    CountedString s;
    interp::ReadString(m, s);
    if (at < 0) {
        IndexError(m);
        return;
    }
    const size_t pos = std::min(static_cast<size_t>(at), l->items.size());
    Growing(m, [&] { l->items.emplace(l->items.begin() + static_cast<ptrdiff_t>(pos), s.view()); });
}

// The element at `from` ends up before the one that was at `to`; positions are clamped
// into the list (to may name the end), so a move never fails.
void OpListMove(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const int64_t count = static_cast<int64_t>(l->items.size());
    const int64_t from = std::clamp<int64_t>(Position(m, interp::ReadInt(m)), 0, count - 1);
    const int64_t to = std::clamp<int64_t>(Position(m, interp::ReadInt(m)), 0, count);
    if (count == 0 || from == to) return;
    auto first = l->items.begin();
    if (to > from) {
        std::rotate(first + from, first + from + 1, first + to);
    } else {
        std::rotate(first + to, first + from, first + from + 1);
    }
}

void OpListDelete(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const int64_t at = Position(m, interp::ReadInt(m));
    if (at < 0) {
        IndexError(m);
        return;
    }
    if (at < static_cast<int64_t>(l->items.size()))
        l->items.erase(l->items.begin() + static_cast<ptrdiff_t>(at));
}

void OpListCount(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const interp::Ref var = interp::ReadRef(m);
    StoreResult(m, static_cast<int32_t>(l->items.size()), var);
}

void OpListLoad(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const std::string name = ReadPrefixedName(m);
    ReadFile file;
    if (!OpenForReading(m, name, file)) return;
    const uint64_t size = file.Size();
    if (size == 0) return;
    // The list is emptied only once the file has been read whole.
    std::string bytes;
    Growing(m, [&] {
        bytes.resize(static_cast<size_t>(size));
        uint32_t error = 0;
        if (!file.ReadAt(0, bytes.data(), bytes.size(), error)) {
            interp::SetFileError(m, error);
            return;
        }
        l->items.clear();
        SplitFileLines(bytes, l->items);
    });
}

void OpListSwap(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const int64_t a = Position(m, interp::ReadInt(m));
    const int64_t b = Position(m, interp::ReadInt(m));
    if (a < 0 || b < 0) {
        IndexError(m);
        return;
    }
    const auto count = static_cast<int64_t>(l->items.size());
    if (a < count && b < count)
        std::swap(l->items[static_cast<size_t>(a)], l->items[static_cast<size_t>(b)]);
}

// Whether an element answers a search: equal ignoring case, or with the prefix flag and
// lengths that differ, one a beginning of the other.
bool Matches(std::string_view element, std::string_view text, bool prefix) {
    if (element.empty() || text.empty()) return element.empty() && text.empty();
    if (element.size() == text.size() || !prefix) {
        return element.size() == text.size() && CompareNoCase(element, text, text.size()) == 0;
    }
    return CompareNoCase(element, text, std::min(element.size(), text.size())) == 0;
}

void OpListFind(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    CountedString text;
    interp::ReadString(m, text);
    const interp::Ref var = interp::ReadRef(m);
    const int64_t start = Position(m, interp::ReadInt(m));
    const bool prefix = interp::ReadInt(m) != 0;
    int32_t found = -1;
    for (int64_t i = std::max<int64_t>(start, 0);
         start >= 0 && i < static_cast<int64_t>(l->items.size()); ++i) {
        if (Matches(l->items[static_cast<size_t>(i)], text.view(), prefix)) {
            found = static_cast<int32_t>(i + m.values.field_base);
            break;
        }
    }
    StoreResult(m, found, var);
}

// The second list is read and left alone: the command only ever emptied the first.
void OpListAssign(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    interp::ReadRef(m);
    l->items = {};
}

void OpListSave(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    const std::string name = ReadName(m);
    if (l->items.empty()) return;
    m.err.last_file_name = name;
    const uint32_t e = SaveListFile(*l, platform::MapPath(name));
    if (e != kFileOk) interp::SetFileError(m, e);
}

void OpListToClip(Machine& m) {
    StringList* l = ReadList(m);
    if (!l || l->items.empty()) return;
    if (platform::WindowSystem* ws = Desktop(m)) ws->SetClipboardText(ClipboardText(*l));
}

void OpListFromClip(Machine& m) {
    StringList* l = ReadList(m);
    if (!l) return;
    platform::WindowSystem* ws = Desktop(m);
    std::string text;
    if (!ws || !ws->GetClipboardText(text)) return;
    Growing(m, [&] {
        l->items.clear();
        SplitClipboardText(text, l->items);
    });
}

}  // namespace

void RegisterListCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::LISTTOCLIP, OpListToClip},     {Op::LISTCLEAR, OpListClear},
        {Op::LISTSETCOUNT, OpListSetCount}, {Op::LISTADD, OpListAdd},
        {Op::LISTINSERT, OpListInsert},     {Op::LISTMOVE, OpListMove},
        {Op::LISTDELETE, OpListDelete},     {Op::LISTCOUNT, OpListCount},
        {Op::LISTLOAD, OpListLoad},         {Op::LISTSWAP, OpListSwap},
        {Op::LISTFIND, OpListFind},         {Op::LISTASSIGN, OpListAssign},
        {Op::LISTSAVE, OpListSave},         {Op::LISTFROMCLIP, OpListFromClip},
    };
    t.Register(kCommands);
}

}  // namespace korvel::data

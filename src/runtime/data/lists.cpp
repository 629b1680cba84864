// String list commands (opcodes 300 and 321..334), the list store behind list[i], and
// the clipboard commands, which work on lists.
//
// Indexes arrive in the program's numbering and are converted by the field index base.
// An index below the base is error 423 with the stop flag for the commands that address
// one element; searching and moving have their own rules (see each command).
#include "runtime/data/lists.h"

#include <algorithm>
#include <cstring>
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
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    const auto line_ends = std::max(std::count(p, end, '\n'), std::count(p, end, '\r'));
    out.reserve(out.size() + static_cast<size_t>(line_ends) + 1);
    while (p < end) {
        const char* const limit = p + std::min<ptrdiff_t>(end - p, kMaxListText);
        const char* e = p;
        while (e < limit && *e != '\r' && *e != '\n')
            ++e;
        out.emplace_back(p, e);
        // A full line is stored at once, so a line end right after it ends the next,
        // empty line.
        if (e - p == static_cast<ptrdiff_t>(kMaxListText) || e == end) {
            p = e;
            continue;
        }
        p = e + 1;
        if (*e == '\r' && p < end && *p == '\n') ++p;
    }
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

namespace {

// One element while sorting: eight bytes of its lowered text from the current depth, as a
// big-endian number so numbers compare as the bytes do, and how many bytes are left there
// (9 for "more than eight").
struct SortSlot {
    uint64_t chunk;
    uint32_t left;
    uint32_t index;
};

class NoCaseSorter {
  public:
    explicit NoCaseSorter(const std::vector<std::string>& items) : items_(items) {
        size_t total = 0;
        for (const std::string& s : items)
            total += s.size();
        keys_.resize(total);
        starts_.reserve(items.size() + 1);
        size_t at = 0;
        for (const std::string& s : items) {
            starts_.push_back(at);
            for (char c : s)
                keys_[at++] = static_cast<char>(kLower.lower[static_cast<uint8_t>(c)]);
        }
        starts_.push_back(at);
    }

    std::vector<uint32_t> Order() {
        std::vector<SortSlot> slots(items_.size());
        for (size_t i = 0; i < slots.size(); ++i)
            slots[i].index = static_cast<uint32_t>(i);
        Sort(slots.data(), slots.data() + slots.size(), 0);
        std::vector<uint32_t> order(slots.size());
        for (size_t i = 0; i < slots.size(); ++i)
            order[i] = slots[i].index;
        return order;
    }

  private:
    // Sorts by eight bytes at `depth`, then each run that agrees there by the next eight:
    // texts with long common beginnings cost a few passes over small records instead of
    // a byte comparison of every beginning in every comparison.
    void Sort(SortSlot* first, SortSlot* last, size_t depth) {
        bool all_equal = true;
        for (SortSlot* s = first; s != last; ++s) {
            const size_t from = starts_[s->index] + depth;
            const size_t size = starts_[s->index + 1] - starts_[s->index];
            const size_t left = size > depth ? size - depth : 0;
            uint64_t chunk = 0;
            if (left >= 8) {
                std::memcpy(&chunk, keys_.data() + from, 8);
                chunk = __builtin_bswap64(chunk);
            } else {
                for (size_t k = 0; k < 8; ++k)
                    chunk = (chunk << 8) | (k < left ? static_cast<uint8_t>(keys_[from + k]) : 0u);
            }
            s->chunk = chunk;
            s->left = static_cast<uint32_t>(std::min<size_t>(left, 9));
            all_equal = all_equal && chunk == first->chunk && s->left == first->left;
        }
        // Lists of similar texts share long beginnings: a range that agrees on all eight
        // bytes needs no sorting at this depth.
        if (!all_equal) {
            std::sort(first, last, [](const SortSlot& a, const SortSlot& b) {
                return a.chunk != b.chunk ? a.chunk < b.chunk : a.left < b.left;
            });
        }
        while (first != last) {
            SortSlot* run = first + 1;
            while (run != last && run->chunk == first->chunk && run->left == first->left)
                ++run;
            if (run - first > 1) {
                if (first->left == 9) {
                    Sort(first, run, depth + 8);
                } else {
                    // The same text but for case: the bytes decide.
                    std::sort(first, run, [&](const SortSlot& a, const SortSlot& b) {
                        return items_[a.index] < items_[b.index];
                    });
                }
            }
            first = run;
        }
    }

    const std::vector<std::string>& items_;
    std::string keys_;
    std::vector<size_t> starts_;
};

}  // namespace

std::vector<uint32_t> OrderNoCase(const std::vector<std::string>& items) {
    return NoCaseSorter(items).Order();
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
    const auto size = static_cast<size_t>(file.Size());
    if (size == 0) return;
    // The list is emptied only once the file has been read whole.
    Growing(m, [&] {
        std::unique_ptr<char[]> bytes(new char[size]);
        uint32_t error = 0;
        if (!file.ReadAt(0, bytes.get(), size, error)) {
            interp::SetFileError(m, error);
            return;
        }
        l->items.clear();
        SplitFileLines(std::string_view(bytes.get(), size), l->items);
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

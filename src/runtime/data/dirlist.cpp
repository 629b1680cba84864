// READFILES and the local directory lister.
//
// Folders are read with readdir, so the found order is the file system's. Linux has no
// hidden or system attributes: names starting with '.' count as hidden, and a folder
// its owner may not write to counts as read-only (listed only with its attributes
// plain, as a folder whose attribute word is exactly the directory attribute). There
// are no short names either: without the long-name flag the name is padded to 12
// characters as a short one would be. Drives are C: and every drive mapped to an
// existing folder by KORVEL_DRIVE_<X>, since every other letter is the same root.
#include "runtime/data/dirlist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "common/codepage.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "progfile/operand_kinds.h"
#include "runtime/data/lists.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;
using progfile::OperandKind;

namespace {

// Names are padded to kShortNameWidth only without the long-name flag, and kMaxDetails caps the
// size, date and time text. kEntryBuffer is the most characters READFILES asks a lister for per
// entry.
constexpr size_t kShortNameWidth = 12;
constexpr size_t kMaxDetails = 26;
constexpr size_t kMaxEntryName = 255;
constexpr size_t kEntryBuffer = 255;

// Folders, drives and the parent entry have empty details, so Deliver hands out their name alone.
struct Entry {
    std::string details;
    std::string name;
    bool parent = false;  // "[..]": first in every order
};

// LocalRead resets the whole listing, so each read restarts both readers. The found-order cursor
// (next) and the sorted cursor (sorted_next) move independently of each other.
struct Listing {
    std::vector<Entry> entries;
    size_t next = 0;
    bool details_first = false;
    std::vector<size_t> sorted;  // built on the first sorted read
    size_t sorted_next = 0;
    std::string last;  // the name the sorted reader delivered last
    bool sorted_started = false;
};

// For example, "A.TXT" (5 characters) gains 7 blanks to reach 12. A longer name is never padded,
// and any name is cut to 255 characters even with long names.
std::string Padded(std::string name, uint32_t flags) {
    if (!(flags & kListLongNames) && name.size() < kShortNameWidth)
        name.append(kShortNameWidth - name.size(), ' ');
    if (name.size() > kMaxEntryName) name.resize(kMaxEntryName);
    return name;
}

// Size is right-aligned in at least 11 columns, the date is " dd.mm.yy" and the time is " hh:mm".
// All three together take 11+9+6 = 26 characters, so the cut to kMaxDetails only bites when the
// size needs more than 11 digits.
std::string Details(const struct stat& st, uint32_t flags) {
    std::string d;
    char buf[40];
    if (flags & kListSize) {
        std::snprintf(buf, sizeof buf, "%11llu", static_cast<unsigned long long>(st.st_size));
        d += buf;
    }
    struct tm t {};
    const time_t when = st.st_mtime;
    localtime_r(&when, &t);
    if (flags & kListDate) {
        // tm_mon counts from 0, hence +1. tm_year counts from 1900, and % 100 keeps two digits.
        std::snprintf(buf, sizeof buf, " %02d.%02d.%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
        d += buf;
    }
    if (flags & kListTime) {
        std::snprintf(buf, sizeof buf, " %02d:%02d", t.tm_hour, t.tm_min);
        d += buf;
    }
    if (d.size() > kMaxDetails) d.resize(kMaxDetails);
    return d;
}

// The folder's entries as the host gives them: names (UTF-8) in found order.
std::vector<std::string> FolderNames(const std::string& host_dir) {
    // The closedir deleter closes the stream on every path. A folder that cannot be opened gives
    // no names, so READFILES reports 0 entries rather than an error. The list includes "." and
    // "..".
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host_dir.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir.get()))
        names.emplace_back(e->d_name);
    return names;
}

// realpath resolves links and "..", so any spelling of the root counts as root. A path it cannot
// resolve counts as not root.
bool IsRoot(const std::string& host_dir) {
    char* real = ::realpath(host_dir.c_str(), nullptr);
    const bool root = real && std::string_view(real) == "/";
    std::free(real);
    return root;
}

// The parent entry appears only when readdir found ".." and the folder is not the root. Other
// names are listed as "[name]" in Windows-1252, padded like file names. For example, "src" becomes
// "[src]" plus 7 blanks.
void ListDirectories(Listing& l, const std::string& host_dir, const std::vector<std::string>& names,
                     uint32_t flags) {
    // Windows hands out ".." before any other folder; readdir's order does not promise it.
    if (!IsRoot(host_dir) && std::find(names.begin(), names.end(), "..") != names.end())
        l.entries.push_back(Entry{{}, "[..]", true});
    for (const std::string& n : names) {
        // Names starting with '.' are treated as hidden and never listed. This also drops "." and
        // "..".
        if (n.empty() || n[0] == '.') continue;
        struct stat st;
        if (::stat((host_dir + n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // A folder without its owner's write bit counts as read-only, and these flags carry no
        // attribute selection, so it is left out.
        if (!(st.st_mode & S_IWUSR)) continue;
        std::string bracketed(1, '[');
        bracketed += Utf8ToCp1252(n);
        bracketed += ']';
        l.entries.push_back(Entry{{}, Padded(std::move(bracketed), flags), false});
    }
}

// Masks are split at ';' with blanks trimmed from both ends, and empty masks are skipped. For
// example, " *.TXT ; A* " gives "*.TXT" and "A*". Each mask runs over every name, so "A.TXT" is
// listed twice here; the sorted reader drops the repeat.
void ListFiles(Listing& l, const std::string& host_dir, const std::vector<std::string>& names,
               std::string_view masks, uint32_t flags) {
    // The names in program text once, not once per mask.
    std::vector<std::pair<std::string, const std::string*>> candidates;
    for (const std::string& n : names) {
        if (n.empty() || n[0] == '.') continue;
        // Each candidate keeps a pointer to the host spelling, because stat needs the UTF-8 bytes
        // while matching and listing use the converted name.
        candidates.emplace_back(Utf8ToCp1252(n), &n);
    }
    while (!masks.empty()) {
        const size_t semi = masks.find(';');
        std::string_view mask = masks.substr(0, semi);
        masks.remove_prefix(semi == std::string_view::npos ? masks.size() : semi + 1);
        while (!mask.empty() && mask.front() == ' ')
            mask.remove_prefix(1);
        while (!mask.empty() && mask.back() == ' ')
            mask.remove_suffix(1);
        if (mask.empty()) continue;
        for (const auto& [ansi, host] : candidates) {
            if (!WildcardMatch(mask, ansi)) continue;
            struct stat st;
            // stat follows links, so a link to a file is listed with its target's size and time.
            // Anything that is a folder is skipped even if a mask matches it.
            if (::stat((host_dir + *host).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            l.entries.push_back(Entry{Details(st, flags), Padded(ansi, flags), false});
        }
    }
}

// A letter is listed when KORVEL_DRIVE_<letter> names an existing folder. When that variable is
// unset or empty, only C counts, so a C mapped to a missing folder drops C.
void ListDrives(Listing& l) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string env = std::string("KORVEL_DRIVE_") + letter;
        const char* mapped = std::getenv(env.c_str());
        struct stat st;
        const bool exists =
            mapped && *mapped ? ::stat(mapped, &st) == 0 && S_ISDIR(st.st_mode) : letter == 'C';
        if (exists) l.entries.push_back(Entry{{}, std::string("[") + letter + ":]", false});
    }
}

void* LocalInit() {
    return new Listing;
}

// A missing trailing '\' is added so MapPath sees a folder, and the host path gets a '/' so names
// can be appended to it. The folder is read only when directories or files are asked for; drives
// need no folder. The count is clamped to INT32_MAX.
int32_t LocalRead(void* handle, const std::string& path, const std::string& masks, uint32_t flags) {
    auto& l = *static_cast<Listing*>(handle);
    l = Listing{};
    l.details_first = (flags & kListDetailsFirst) != 0;
    std::string folder = path;
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    std::string host_dir = platform::MapPath(folder);
    if (!host_dir.empty() && host_dir.back() != '/') host_dir += '/';
    const std::vector<std::string> names = flags & (kListDirectories | kListFiles)
                                               ? FolderNames(host_dir)
                                               : std::vector<std::string>{};
    if (flags & kListDirectories) ListDirectories(l, host_dir, names, flags);
    if (flags & kListFiles) ListFiles(l, host_dir, names, masks, flags);
    if (flags & kListDrives) ListDrives(l);
    return static_cast<int32_t>(std::min<size_t>(l.entries.size(), INT32_MAX));
}

void LocalClose(void* handle) {
    delete static_cast<Listing*>(handle);
}

// With details first, a blank separates details and name. Otherwise the details follow the name
// directly, since they start with a blank or a padded number. The result is cut to max_length.
void Deliver(const Listing& l, const Entry& e, std::string& out, size_t max_length) {
    if (e.details.empty()) {
        out = e.name;
    } else if (l.details_first) {
        out = e.details + " " + e.name;
    } else {
        out = e.name + e.details;
    }
    if (out.size() > max_length) out.resize(max_length);
}

bool LocalGetFile(void* handle, std::string& out, size_t max_length) {
    auto& l = *static_cast<Listing*>(handle);
    if (l.next >= l.entries.size()) return false;
    Deliver(l, l.entries[l.next++], out, max_length);
    return true;
}

// Sorting once gives what walking the list for the next larger name each time gives,
// without the quadratic walk: names in order, each delivered once.
bool LocalGetSortedFile(void* handle, std::string& out, size_t max_length) {
    auto& l = *static_cast<Listing*>(handle);
    if (!l.sorted_started) {
        l.sorted_started = true;
        std::vector<std::string> names;
        names.reserve(l.entries.size());
        for (const Entry& e : l.entries)
            names.push_back(e.name);
        const std::vector<uint32_t> order = OrderNoCase(names);
        l.sorted.assign(order.begin(), order.end());
        std::stable_partition(l.sorted.begin(), l.sorted.end(),
                              [&](size_t i) { return l.entries[i].parent; });
    }
    while (l.sorted_next < l.sorted.size()) {
        const Entry& e = l.entries[l.sorted[l.sorted_next++]];
        // An entry whose name equals the last delivered one, ignoring case, is skipped. last
        // changes only when an entry is delivered, so a run of equal names gives one entry.
        if (l.sorted_next > 1 && AnsiEqualNoCase(e.name, l.last)) continue;
        l.last = e.name;
        Deliver(l, e, out, max_length);
        return true;
    }
    return false;
}

// state stays 0 for the local lister.
const DirectoryLister kLocal = {LocalInit,    LocalRead,          LocalClose,
                                LocalGetFile, LocalGetSortedFile, 0};

// READFILES target: text field or string list, folder, masks, flags.
void OpReadFiles(Machine& m) {
    // Every operand is read before any check.
    const interp::Ref target = interp::ReadRef(m);
    std::string path = ReadName(m);
    const std::string masks = ReadName(m);
    const auto flags = static_cast<uint32_t>(interp::ReadInt(m));
    // With no text fields at all, the command fails as not dimensioned even when the target is a
    // string list.
    if (m.values.text_fields.empty()) {
        interp::SetRuntimeError(m, kErrNotDimensioned);
        return;
    }
    interp::TextField* field = nullptr;
    StringList* list = nullptr;
    if (target.kind == OperandKind::kStringList) {
        list = State(m).lists.Find(m, target.number);
        if (!list) return;
    } else {
        field = interp::FindTextField(m, target.number);
        if (!field || !field->storage) {
            interp::SetRuntimeError(m, kErrNotDimensioned);
            return;
        }
    }
    // Protocol 0 is a local path and 1 is FTP; any other protocol gives a transfer count of 0. A
    // negative result means Recognise refused the path, and the command stops there.
    const int protocol = Recognise(m, path);
    if (protocol < 0) return;
    const DirectoryLister* lister = &kLocal;
    if (protocol == 1) {
        lister = &FtpLister(m);
    } else if (protocol != 0) {
        lister = nullptr;  // only FTP servers list folders
    }
    // The FTP lister has no init until the internet component fills it in, so an FTP path then
    // lists nothing.
    if (!lister || !lister->init) {
        SetTransferCount(m, 0);
        return;
    }
    void* listing = lister->init();
    int32_t count = lister->read(listing, path, masks, flags);
    if (count < 0) count = 0;
    SetTransferCount(m, count);
    const auto next = (flags & kListSorted) ? lister->get_sorted_file : lister->get_file;
    std::string entry;
    if (count > 0 && field) {
        // Each slot holds a length byte and then width characters. For example, width 20 gives a
        // stride of 21; with 210 storage bytes and 12 declared entries, room is min(12, 10) = 10,
        // and the count becomes 10.
        const uint64_t stride = uint64_t{field->width} + 1;
        const uint64_t room = std::min<uint64_t>(field->count, field->storage_size / stride);
        if (static_cast<uint64_t>(count) > room) count = static_cast<int32_t>(room);
        SetTransferCount(m, count);
        const size_t width = std::min<size_t>(field->width, kMaxListText);
        // The loop stops at the count or when the lister has nothing left. Each entry is cut to
        // the field width, which kMaxListText also caps.
        for (int32_t i = 0; i < count && next(listing, entry, kEntryBuffer); ++i) {
            uint8_t* slot = field->storage + static_cast<uint64_t>(i) * stride;
            const size_t n = std::min(entry.size(), width);
            slot[0] = static_cast<uint8_t>(n);
            std::copy_n(entry.data(), n, slot + 1);
        }
    } else if (count > 0) {
        // The list's old items are cleared first, and entries are appended in the order the chosen
        // reader hands them out.
        list->items.clear();
        try {
            for (int32_t i = 0; i < count && next(listing, entry, kEntryBuffer); ++i)
                list->items.push_back(entry);
        } catch (const std::bad_alloc&) {
            lister->close(listing);
            interp::LibraryFault(m, progfile::kFaultHeapOverflow);
        }
    }
    lister->close(listing);
}

}  // namespace

const DirectoryLister& LocalLister() {
    return kLocal;
}

// The FTP lister lives in the machine's data state, so each machine has its own, filled in by the
// internet component.
DirectoryLister& FtpLister(Machine& m) {
    return State(m).ftp_lister;
}

// READFILES is the only command this table registers.
void RegisterDirectoryCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::READFILES, OpReadFiles},
    };
    t.Register(kCommands);
}

}  // namespace korvel::data

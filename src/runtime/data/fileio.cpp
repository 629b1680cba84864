/*
 * Resolves a program's file name to a bounded window of bytes for reading. OpenForReading first
 * clears the published read source, then lets the internet hook recognise and strip a protocol
 * prefix. A remote name is fetched into a fixed temporary file; any other name goes to OpenLocal,
 * which prefers a resource linked into the program file over the mapped host path. ReadFile keeps
 * every read inside its window, PathError tells a missing file from a missing directory, and
 * WildcardMatch adds Windows extension rules to case-insensitive glob matching.
 */
#include "runtime/data/fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/codepage.h"
#include "common/file_error.h"
#include "common/glob.h"
#include "interp/engine.h"
#include "platform/paths.h"
#include "platform/tempdir.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;

namespace {

constexpr const char* kNetFile = "NETFILE.TMP";

// The directory that holds `host_path` ("." for a bare name), ignoring trailing slashes.
std::string ParentOf(const std::string& host_path) {
    size_t end = host_path.size();
    // The loop keeps at least one character, so "/" stays the root. For "a/b//" it stops with end
    // at 3, the slash found at index 1 gives "a", and a bare "b" gives ".".
    while (end > 1 && host_path[end - 1] == '/')
        --end;
    size_t slash = host_path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host_path.substr(0, slash);
}

}  // namespace

bool ReadFile::ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) {
    // The bound is tested as size > size_ - offset, so offset + size can never overflow. A read of
    // 0 bytes at offset == size_ is still allowed.
    if (offset > size_ || size > size_ - offset) {
        file_error = kDiskReadError;
        return false;
    }
    return file_.ReadAt(start_ + offset, dst, size, file_error);
}

uint32_t ReadFile::OpenPlain(const std::string& host_path) {
    // The window is reset before the open, so a failed open leaves size_ at 0 and linked_ false.
    host_path_ = host_path;
    start_ = 0;
    size_ = 0;
    linked_ = false;
    uint32_t e = file_.Open(host_path);
    if (e == kFileNotFound) return PathError(ENOENT, host_path);
    if (e != kFileOk) return e;
    size_ = file_.Size();
    return kFileOk;
}

uint32_t ReadFile::OpenWindow(const std::string& host_path, uint64_t start, uint64_t size) {
    if (uint32_t e = OpenPlain(host_path); e != kFileOk) return e;
    // A resource table that points past the end of its own file is damaged; reading it
    // must fail rather than deliver a shorter file than the table promised.
    if (start > file_.Size() || size > file_.Size() - start) return kDiskReadError;
    start_ = start;
    size_ = size;
    linked_ = true;
    return kFileOk;
}

uint32_t PathError(int err, const std::string& host_path) {
    if (err != ENOENT) return FileErrorFromErrno(err);
    struct stat st;
    const std::string parent = ParentOf(host_path);
    // A parent that cannot be stat'ed, or that is not a directory, makes the whole path missing.
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    return kFileNotFound;
}

uint32_t OpenLocal(const Machine& m, std::string_view name, ReadFile& out) {
    if (name.empty()) return kFileNotFound;
    const progfile::ResourceTable* table = m.prog.resources;
    // The table is used only when it has entries and the program file name is known. Otherwise, or
    // when the name is not listed, the name goes through the platform path mapping.
    if (table && !table->empty() && !m.prog.file_name.empty()) {
        if (const progfile::ResourceEntry* e = table->Find(name)) {
            return out.OpenWindow(m.prog.file_name, e->offset, e->size);
        }
    }
    return out.OpenPlain(platform::MapPath(name));
}

bool OpenForReading(Machine& m, std::string_view name, ReadFile& out) {
    DataState& state = State(m);
    m.err.last_file_name.assign(name);
    // Cleared first so that a failed open publishes no stale source.
    state.read_source = ReadSourceInfo{};

    std::string local(name);
    const int protocol = Recognise(m, local);
    // A negative value means the hook has already reported the failure and stopped the run. A
    // positive value is the protocol, and the prefix has been removed from local.
    if (protocol < 0) return false;
    uint32_t e;
    if (protocol > 0) {
        const std::string& temp = platform::TempDir();
        if (temp.empty() || !state.internet.fetch) {
            interp::SetFileError(m, kFileNotFound);
            return false;
        }
        // A copy left by an earlier fetch must never pass for this one.
        const std::string net_file = temp + kNetFile;
        ::unlink(net_file.c_str());
        e = state.internet.fetch(m, local, protocol, net_file);
        if (e == kFileOk) e = out.OpenPlain(net_file);
    } else if (local.empty()) {
        // A bare prefix with nothing after it leaves local empty.
        e = kFileNotFound;
    } else {
        e = OpenLocal(m, local, out);
    }
    if (e != kFileOk) {
        interp::SetFileError(m, e);
        return false;
    }
    state.read_source = ReadSourceInfo{out.host_path(), out.start(), out.Size()};
    return true;
}

bool HasWildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

namespace {

bool MatchPlain(std::string_view p, std::string_view s) {
    return GlobMatch(p, s, AnsiToUpper);
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (MatchPlain(pattern, name)) return true;
    // For the name "README", the pattern "READ*.*" fails the plain match, is retried as "READ*"
    // and matches. A name that contains a dot gets only the plain match.
    const bool no_dot = name.find('.') == std::string_view::npos;
    if (!no_dot || pattern.empty()) return false;
    // "NAME.*" and "NAME." stand for names with any or no extension.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return MatchPlain(pattern.substr(0, pattern.size() - 2), name);
    if (pattern.back() == '.') return MatchPlain(pattern.substr(0, pattern.size() - 1), name);
    return false;
}

}  // namespace korvel::data

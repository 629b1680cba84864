// Commands on whole files and directories: PICPATH, COPYFILE, EXIST, ERASE, RENAME,
// MKDIR, CHDIR, RMDIR, GETDIR and GETTEMPDIR. None of them raises a file error: the
// program learns the outcome from its result variable, as 0 or the code of what went
// wrong.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "common/codepage.h"
#include "common/file_error.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "platform/tempdir.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;

namespace {

constexpr size_t kMaxText = 255;
constexpr size_t kCopyBlock = 200000;
constexpr int kFtp = 1;

// --- PICPATH ---

void OpPicPath(Machine& m) {
    std::string prefix = ReadName(m);
    if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
    if (prefix.size() > kMaxText) prefix.resize(kMaxText);
    State(m).prefix = std::move(prefix);
}

// --- copying ---

// A program path in three parts: directory (up to the last separator, or the drive
// colon), name and extension (from the last dot of the name).
struct NameParts {
    std::string_view dir, name, ext;
};

NameParts SplitParts(std::string_view path) {
    NameParts p;
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos) cut = path.rfind(':');
    p.dir = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
    std::string_view rest = path.substr(p.dir.size());
    if (rest == "." || rest == "..") {
        // A directory named without its final separator.
        p.dir = path;
        return p;
    }
    size_t dot = rest.rfind('.');
    p.name = dot == std::string_view::npos ? rest : rest.substr(0, dot);
    p.ext = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
    return p;
}

// Copies every byte of `in` into a new file at `host_path`; 0 or the file error.
uint32_t CopyContents(ReadFile& in, const std::string& host_path) {
    ReplacingFile out;
    uint32_t e = out.Create(host_path);
    if (e != kFileOk) return e;
    const uint64_t total = in.Size();
    const size_t block = total < kCopyBlock ? static_cast<size_t>(total) : kCopyBlock;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[block ? block : 1]);
    for (uint64_t done = 0; done < total;) {
        size_t n = total - done < block ? static_cast<size_t>(total - done) : block;
        if (!in.ReadAt(done, buffer.get(), n, e)) return e;
        if ((e = out.Write(buffer.get(), n)) != kFileOk) return e;
        done += n;
    }
    return out.Commit();
}

void SetModificationTime(const std::string& host_path, timespec when) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = when;
    ::utimensat(AT_FDCWD, host_path.c_str(), times, 0);
}

int32_t CopyFile(Machine& m, const std::string& source, const std::string& target, bool overwrite) {
    if (source.empty()) return kFileNotFound;
    const NameParts s = SplitParts(source);
    const NameParts t = SplitParts(target);
    std::string to(t.dir.empty() ? s.dir : t.dir);
    const std::string_view name = t.name.empty() ? s.name : t.name;
    const std::string_view ext = t.ext.empty() ? s.ext : t.ext;
    to.append(name);
    to.append(ext);
    if (to.size() > kMaxText) to.resize(kMaxText);

    std::string from = source;
    const int source_protocol = Recognise(m, from);
    if (source_protocol < 0) return 0;
    const int target_protocol = Recognise(m, to);
    if (target_protocol < 0) return 0;
    if (source_protocol > 0 || target_protocol > 0) {
        auto* copy = State(m).internet.copy_file;
        return copy ? copy(m, from, to, overwrite, source_protocol, target_protocol)
                    : static_cast<int32_t>(kFileNotFound);
    }

    ReadFile in;
    const bool opened = OpenForReading(m, from, in);
    // The copy reports through its result only; the program keeps running.
    const uint32_t open_error = m.err.file_error;
    m.err.file_error = 0;
    if (!opened) return static_cast<int32_t>(open_error);
    struct stat source_stat;
    const bool have_time = ::stat(in.host_path().c_str(), &source_stat) == 0;
    if (name.empty() && ext.empty()) return 0;

    const std::string host_target = platform::MapPath(to);
    struct stat st;
    if (::lstat(host_target.c_str(), &st) == 0) {
        if (!overwrite) return kFileAccessDenied;
    } else if (uint32_t probe = PathError(errno, host_target); probe != kFileNotFound) {
        return static_cast<int32_t>(probe);
    }
    const uint32_t e = CopyContents(in, host_target);
    if (e == kFileOk && have_time) {
        // The copy gets the source's time as the DOS date-and-time form holds it: whole
        // seconds, rounded down to even ones.
        timespec when{};
        when.tv_sec = source_stat.st_mtim.tv_sec & ~static_cast<time_t>(1);
        SetModificationTime(host_target, when);
    }
    return static_cast<int32_t>(e);
}

void OpCopyFile(Machine& m) {
    std::string source = ReadName(m);
    std::string target = ReadName(m);
    bool overwrite = interp::ReadWord(m) != 0;
    interp::Ref ref = interp::ReadRef(m);
    int32_t result = CopyFile(m, source, target, overwrite);
    StoreResult(m, result, ref);
}

// --- EXIST and ERASE ---

bool LocalExists(const std::string& name) {
    size_t cut = name.find_last_of("\\/");
    if (cut == std::string::npos && name.size() >= 2 && name[1] == ':') cut = 1;
    const std::string_view last =
        cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1);
    const std::string dir = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    struct stat st;
    if (!HasWildcards(last)) {
        const std::string host = platform::MapPath(name);
        // "NAME\" asks for a directory.
        if (!host.empty() && host.back() == '/')
            return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return ::lstat(host.c_str(), &st) == 0;
    }
    // Wildcards stand only in the last part of a name, as for the Windows file search.
    if (HasWildcards(dir)) return false;
    const std::string host_dir = dir.empty() ? std::string(".") : platform::MapPath(dir);
    DIR* d = ::opendir(host_dir.c_str());
    if (!d) return false;
    bool found = false;
    while (!found) {
        dirent* e = ::readdir(d);
        if (!e) break;
        const std::string_view host_name = e->d_name;
        const std::string ansi = Utf8ToCp1252(host_name);
        // A name the program's code page cannot spell is not one it can have meant.
        if (Cp1252ToUtf8(ansi) != host_name) continue;
        found = WildcardMatch(last, ansi);
    }
    ::closedir(d);
    return found;
}

void OpExist(Machine& m) {
    std::string name = ReadPrefixedName(m);
    interp::Ref ref = interp::ReadRef(m);
    int32_t result = 0;
    if (!name.empty()) {
        const int protocol = Recognise(m, name);
        if (protocol < 0) return;
        if (protocol > 0) {
            auto* exist = State(m).internet.exist;
            result = exist ? exist(m, name) : 0;
        } else {
            result = LocalExists(name) ? 1 : 0;
        }
    }
    StoreResult(m, result, ref);
}

void OpErase(Machine& m) {
    std::string name = ReadPrefixedName(m);
    interp::Ref ref = interp::ReadRef(m);
    int32_t result = kFileNotFound;
    if (!name.empty()) {
        const int protocol = Recognise(m, name);
        if (protocol < 0) return;
        if (protocol > 0) {
            auto* erase = State(m).internet.erase;
            result = protocol == kFtp && erase ? erase(m, name) : 0;
        } else {
            const std::string host = platform::MapPath(name);
            result = ::unlink(host.c_str()) == 0 ? 0 : static_cast<int32_t>(PathError(errno, host));
        }
    }
    StoreResult(m, result, ref);
}

// --- RENAME ---

// Moves a regular file to another file system the way the Windows move call does: copy,
// keep the time, remove the original.
int32_t MoveAcrossDevices(const std::string& from, const std::string& to, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return kWinNotSameDevice;
    ReadFile in;
    uint32_t e = in.OpenPlain(from);
    if (e == kFileOk) e = CopyContents(in, to);
    if (e != kFileOk) return static_cast<int32_t>(e);
    SetModificationTime(to, st.st_mtim);
    if (::unlink(from.c_str()) != 0) return static_cast<int32_t>(FileErrorFromErrno(errno));
    return 0;
}

int32_t LocalRename(const std::string& old_name, const std::string& new_name) {
    if (old_name.empty()) return kFileNotFound;
    if (new_name.empty()) return kPathNotFound;
    const std::string from = platform::MapPath(old_name);
    struct stat from_stat;
    if (::lstat(from.c_str(), &from_stat) != 0) return static_cast<int32_t>(PathError(errno, from));
    std::string to = platform::MapPath(new_name);
    struct stat to_stat;
    if (::lstat(to.c_str(), &to_stat) == 0) {
        const bool same = to_stat.st_dev == from_stat.st_dev && to_stat.st_ino == from_stat.st_ino;
        if (!same) return kWinAlreadyExists;
        // The new name finds the file itself only because names match without regard to
        // case: the program changes the spelling, which Windows allows.
        while (to.size() > 1 && to.back() == '/')
            to.pop_back();
        const size_t slash = to.rfind('/');
        const std::string spelled = Cp1252ToUtf8(platform::SplitName(new_name));
        to = (slash == std::string::npos ? std::string() : to.substr(0, slash + 1)) + spelled;
        if (to == from || spelled.empty()) return 0;
    }
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace flag: we have checked above.
        rc = ::rename(from.c_str(), to.c_str());
    }
    if (rc == 0) return 0;
    switch (errno) {
        case EEXIST:
        case ENOTEMPTY:
            return kWinAlreadyExists;
        case EXDEV:
            return MoveAcrossDevices(from, to, from_stat);
        default:
            return static_cast<int32_t>(PathError(errno, to));
    }
}

void OpRename(Machine& m) {
    std::string old_name = ReadName(m);
    std::string new_name = ReadName(m);
    interp::Ref ref = interp::ReadRef(m);
    int32_t result;
    const int protocol = Recognise(m, old_name);
    if (protocol < 0) return;
    if (protocol > 0) {
        if (Recognise(m, new_name) < 0) return;
        auto* rename = State(m).internet.rename;
        result = protocol == kFtp && rename ? rename(m, old_name, new_name) : 0;
    } else {
        result = LocalRename(old_name, new_name);
    }
    StoreResult(m, result, ref);
}

// --- directories ---

enum class DirOp { kMake, kChange, kRemove };

int32_t LocalDirectory(DirOp op, const std::string& name) {
    // A directory that is not there is a path not found, whichever part is missing.
    if (name.empty()) return kPathNotFound;
    const std::string host = platform::MapPath(name);
    int rc = op == DirOp::kMake     ? ::mkdir(host.c_str(), 0777)
             : op == DirOp::kChange ? ::chdir(host.c_str())
                                    : ::rmdir(host.c_str());
    if (rc == 0) return 0;
    switch (errno) {
        case ENOENT:
        case ENOTDIR:
            return kPathNotFound;
        case EEXIST:
        case ENOTEMPTY:
            return op == DirOp::kMake ? kWinAlreadyExists : kWinDirNotEmpty;
        default:
            return static_cast<int32_t>(FileErrorFromErrno(errno));
    }
}

void DirectoryCommand(Machine& m, DirOp op) {
    std::string name = ReadName(m);
    interp::Ref ref = interp::ReadRef(m);
    const int protocol = Recognise(m, name);
    if (protocol < 0) return;
    DataState& state = State(m);
    state.directory_on_server = protocol > 0;
    int32_t result;
    if (protocol > 0) {
        const InternetHooks& net = state.internet;
        auto* call = op == DirOp::kMake     ? net.make_dir
                     : op == DirOp::kChange ? net.change_dir
                                            : net.remove_dir;
        result = protocol == kFtp && call ? call(m, name) : 0;
    } else {
        result = LocalDirectory(op, name);
    }
    StoreResult(m, result, ref);
}

void OpMkDir(Machine& m) {
    DirectoryCommand(m, DirOp::kMake);
}
void OpChDir(Machine& m) {
    DirectoryCommand(m, DirOp::kChange);
}
void OpRmDir(Machine& m) {
    DirectoryCommand(m, DirOp::kRemove);
}

// GETDIR: drive (0 current, 1 A, ...), string variable. We keep one current directory;
// a drive it does not lie on answers with that drive's root.
void OpGetDir(Machine& m) {
    const int32_t drive = interp::ReadIntClamped(m, 0, 26);
    interp::Ref ref = interp::ReadStringTarget(m);
    DataState& state = State(m);
    std::string text;
    if (state.directory_on_server && state.internet.current_dir) {
        text = state.internet.current_dir(m);
    } else {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);
        text = platform::ToWindowsPath(ec ? std::string("/") : here.string());
        const char letter = static_cast<char>('A' + drive - 1);
        if (drive != 0 && !text.empty() && text[0] != letter) {
            text = std::string(1, letter) + ":\\";
        }
    }
    if (text.size() > kMaxText) text.resize(kMaxText);
    StoreText(m, text, ref);
}

// --- GETTEMPDIR ---

// In the program's form, ending in '\', so a program can append a file name to it.
void OpGetTempDir(Machine& m) {
    interp::Ref ref = interp::ReadStringTarget(m);
    std::string text = platform::ToWindowsPath(platform::TempDir());
    if (text.size() > kMaxText - 1) text.resize(kMaxText - 1);
    StoreText(m, text, ref);
}

}  // namespace

void RegisterFileCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::PICPATH, OpPicPath},
        {Op::COPYFILE, OpCopyFile},
        {Op::EXIST, OpExist},
        {Op::ERASE, OpErase},
        {Op::MKDIR, OpMkDir},
        {Op::CHDIR, OpChDir},
        {Op::GETDIR, OpGetDir},
        {Op::RMDIR, OpRmDir},
        {Op::RENAME, OpRename},
        {Op::GETTEMPDIR, OpGetTempDir},
    };
    t.Register(kCommands);
}

}  // namespace korvel::data

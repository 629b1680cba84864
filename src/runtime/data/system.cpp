// System services. Programs are started with posix_spawn, never through a shell, so
// their names and parameters reach them unchanged; documents go to xdg-open, as the
// desktop's shell would open them. The file selector asks the window system for its
// dialog (the desktop's tool, or the event script when headless).
#include "runtime/data/system.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "common/codepage.h"
#include "interp/core.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/display.h"
#include "platform/paths.h"
#include "platform/tempdir.h"
#include "progfile/builtins.h"
#include "progfile/operand_kinds.h"
#include "runtime/data/state.h"

// Declared here so both spawn calls hand the child the interpreter's own environment.
extern char** environ;

namespace korvel::data {

using interp::Machine;
using progfile::OperandKind;

namespace {

// GETENV cuts longer values to this many characters.
constexpr size_t kMaxEnvironmentValue = 250;
// GETWINDIR's limit, trailing backslash included.
constexpr size_t kMaxWindowsFolder = 253;
constexpr size_t kMaxSelectorFile = 254;

// Shell error codes EXECUTE reports negated.
constexpr int32_t kShellFileNotFound = 2;
// Negated before EXECUTE reports them, so a result below zero is always an error and never a
// process id.
constexpr int32_t kShellAccessDenied = 5;
constexpr int32_t kShellBadFormat = 11;
constexpr int32_t kShellNoAssociation = 31;

// Maps an errno from stat or posix_spawn to a negated shell code; any value not listed counts as
// no association, e.g. ENOEXEC gives -11 and EISDIR gives -31.
int32_t ShellError(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return -kShellFileNotFound;
        case EACCES:
        case EPERM:
            return -kShellAccessDenied;
        case ENOEXEC:
            return -kShellBadFormat;
        default:
            return -kShellNoAssociation;
    }
}

// Only an existing regular file this process may execute passes; a directory or a plain document
// fails and is later opened with xdg-open instead.
bool IsExecutableFile(const std::string& host_path) {
    struct stat st;
    return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(host_path.c_str(), X_OK) == 0;
}

// A text the environment or a dialog gave (UTF-8 as a rule) in program text.
std::string FromHost(std::string_view text) {
    // Text that is not valid UTF-8 is kept byte for byte, as if already in the program's code
    // page.
    return LooksLikeUtf8(text) ? Utf8ToCp1252(text) : std::string(text);
}

}  // namespace

// Example: `a "b c" d\"e` gives a, "b c" and d"e, while `""` gives one empty argument because the
// quotes toggle twice and the empty text is still pushed.
std::vector<std::string> SplitParameters(std::string_view p) {
    std::vector<std::string> args;
    size_t i = 0;
    while (true) {
        // Blanks between arguments are skipped; trailing blanks end the loop without adding an
        // empty argument.
        while (i < p.size() && (p[i] == ' ' || p[i] == '\t'))
            ++i;
        if (i >= p.size()) break;
        std::string arg;
        bool quoted = false;
        // Inside quotes a blank belongs to the argument, so only an unquoted blank ends it.
        while (i < p.size() && (quoted || (p[i] != ' ' && p[i] != '\t'))) {
            if (p[i] == '\\') {
                size_t slashes = 0;
                while (i < p.size() && p[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Before a quote, half the backslashes survive; an odd count makes the quote
                // literal and consumes it, an even count leaves the quote for the next pass to
                // toggle quoting.
                if (i < p.size() && p[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote stay as written, so `C:\dir\x` passes
                    // through unchanged.
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (p[i] == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(p[i++]);
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// An executable file, or any name to be searched on PATH, runs with the arguments; an existing
// non-executable path is opened with xdg-open and the arguments are dropped.
int32_t StartProgram(const std::string& host_path, bool search_path,
                     const std::vector<std::string>& args) {
    std::vector<std::string> argv_text;
    const bool executable = IsExecutableFile(host_path);
    struct stat st;
    if (executable || search_path) {
        argv_text.push_back(host_path);
        argv_text.insert(argv_text.end(), args.begin(), args.end());
    } else if (::stat(host_path.c_str(), &st) == 0) {
        argv_text = {"xdg-open", host_path};
    } else {
        // errno comes from the stat just above, so a missing file reports -2.
        return ShellError(errno);
    }
    // argv points into argv_text's strings, which must stay alive until the spawn call returns.
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program starts as from a desktop: no signal blocked or ignored because the
    // interpreter's threads block or ignore it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The empty mask unblocks every signal in the child, and SIGPIPE goes back to its default
    // action.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawnp searches PATH, as needed for a bare name and for xdg-open; an executable file
    // is spawned by its exact path.
    const bool use_path = !executable;
    const int rc = use_path ? posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ)
                            : posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // The spawn functions return the error number rather than setting errno, so rc itself is
    // mapped.
    if (rc != 0) {
        // No opener for documents is the shell's "no association".
        return argv_text[0] == "xdg-open" ? -kShellNoAssociation : ShellError(rc);
    }
    // The positive process id doubles as the handle EXECUTE returns and GETPROCESSINFO takes.
    return static_cast<int32_t>(pid);
}

// XDG_DATA_HOME is used only when absolute, else HOME plus /.local/share; e.g. HOME=/home/u gives
// /home/u/.local/share/korvel/windows/.
std::string WindowsFolder() {
    std::string base;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data && data[0] == '/') {
        base = data;
    } else if (home && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    }
    // With neither variable usable, the temporary directory stands in.
    if (base.empty()) return platform::TempDir();
    std::string dir = base;
    for (const char* part : {"/korvel", "/windows"}) {
        dir += part;
        ::mkdir(dir.c_str(), 0700);
    }
    struct stat st;
    // mkdir results are ignored; this check alone decides, so a folder that already exists is
    // accepted and a failure falls back to the temporary directory.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return platform::TempDir();
    return dir + "/";
}

FileSelector MakeFileSelector(std::string_view initial_path, std::string_view filter,
                              std::string_view title, std::string_view extension) {
    FileSelector s;
    s.file_name = std::string(platform::FileNamePart(initial_path).substr(0, kMaxSelectorFile));
    s.directory = std::string(platform::DirectoryPart(initial_path));
    if (!s.directory.empty() && s.directory.back() != '\\') s.directory += '\\';
    // "Text|*.txt|All|*.*": descriptions and patterns alternate.
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= keeps a trailing empty part: "Text|*.txt|" yields Text, *.txt and "", and the lone
    // "" is then dropped because it has no partner.
    while (start <= filter.size()) {
        const size_t bar = filter.find('|', start);
        const size_t end = bar == std::string_view::npos ? filter.size() : bar;
        parts.emplace_back(filter.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // A pair with both halves empty, as from "||", adds no filter.
        if (parts[i].empty() && parts[i + 1].empty()) continue;
        s.filters.emplace_back(parts[i], parts[i + 1]);
    }
    s.title = std::string(title);
    s.default_extension = std::string(extension);
    return s;
}

platform::FileDialogRequest DialogRequest(const FileSelector& s) {
    platform::FileDialogRequest r;
    r.save = s.save;
    r.title = Cp1252ToUtf8(s.title);
    // An empty directory stays empty so the dialog picks its own starting folder.
    r.directory = s.directory.empty() ? std::string() : platform::MapPath(s.directory);
    r.file_name = Cp1252ToUtf8(s.file_name);
    for (const auto& [description, patterns] : s.filters)
        r.filters.emplace_back(Cp1252ToUtf8(description), Cp1252ToUtf8(patterns));
    r.default_extension = Cp1252ToUtf8(s.default_extension);
    return r;
}

namespace {

SystemState& System(Machine& m) {
    return State(m).system;
}

void StoreCut(Machine& m, std::string text, size_t max, const interp::Ref& ref) {
    if (text.size() > max) text.resize(max);
    StoreText(m, text, ref);
}

void OpGetEnv(Machine& m) {
    const std::string name = ReadName(m);
    const interp::Ref ref = interp::ReadStringTarget(m);
    // The name is looked up in UTF-8; an unset variable stores an empty string.
    const char* value = std::getenv(Cp1252ToUtf8(name).c_str());
    StoreCut(m, value ? FromHost(value) : std::string(), kMaxEnvironmentValue, ref);
}

void OpGetWinDir(Machine& m) {
    const interp::Ref ref = interp::ReadStringTarget(m);
    std::string text = platform::ToWindowsPath(WindowsFolder());
    if (text.empty() || text.back() != '\\') text += '\\';
    // An over-long path is cut to 252 characters and the backslash added again, so the result
    // always ends in '\' and never exceeds 253.
    if (text.size() > kMaxWindowsFolder) {
        text.resize(kMaxWindowsFolder - 1);
        text += '\\';
    }
    StoreText(m, text, ref);
}

void OpGetOsVersion(Machine& m) {
    // The same fixed word on every host.
    StoreResult(m, kOsVersion, interp::ReadRef(m));
}

void OpExecute(Machine& m) {
    const std::string program = ReadName(m);
    const std::string parameters = ReadName(m);
    const interp::Ref ref = interp::ReadRef(m);
    // An empty program name reports not found without trying anything.
    int32_t result = -kShellFileNotFound;
    if (!program.empty()) {
        std::vector<std::string> args = SplitParameters(Cp1252ToUtf8(parameters));
        // A bare name that is no file here is a program on the search path.
        const bool bare = program.find_first_of("\\/:") == std::string::npos;
        std::string host = platform::MapPath(program);
        struct stat st;
        // A bare name is searched on PATH only when the mapped path does not exist; the search
        // then uses the name as written, in UTF-8.
        const bool search = bare && ::stat(host.c_str(), &st) != 0;
        if (search) host = Cp1252ToUtf8(program);
        result = StartProgram(host, search, args);
        // Only successful starts are recorded, with no exit code yet.
        if (result > 0) System(m).processes[static_cast<pid_t>(result)] = std::nullopt;
    }
    StoreResult(m, result, ref);
}

// An unknown handle gives -1, a running program 259, and an ended one its exit code, or 128 plus
// the signal number (137 for signal 9); once read, the code is kept and waitpid is not called
// again.
void OpGetProcessInfo(Machine& m) {
    const int32_t handle = interp::ReadInt(m);
    const interp::Ref ref = interp::ReadRef(m);
    auto& processes = System(m).processes;
    int32_t code = -1;
    auto it = processes.find(static_cast<pid_t>(handle));
    if (it != processes.end()) {
        if (!it->second) {
            int status = 0;
            pid_t r = 0;
            do {
                r = ::waitpid(it->first, &status, WNOHANG);
            } while (r < 0 && errno == EINTR);
            if (r == it->first) {
                it->second = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (r == 0) {
                code = kStillActive;
            }
        }
        if (it->second) code = *it->second;
    }
    StoreResult(m, code, ref);
}

// The string variable of an in-place command, as its current text.
void LoadTarget(Machine& m, const interp::Ref& ref, CountedString& out) {
    if (ref.kind == OperandKind::kStringList) {
        out.clear();
        // List entries come through the list component; without one the text stays empty.
        if (m.lists) m.lists->ReadEntry(m, ref.number, ref.index, out);
        return;
    }
    interp::LoadString(m, ref, out);
}

void ConvertInPlace(Machine& m, std::string (*convert)(std::string_view)) {
    const interp::Ref ref = interp::ReadStringTarget(m);
    CountedString s;
    LoadTarget(m, ref, s);
    // Loading may have stopped the run, and then nothing is stored.
    if (!m.running()) return;
    StoreText(m, convert(s.view()), ref);
}

void OpAsciiToAnsi(Machine& m) {
    ConvertInPlace(m, OemToAnsi);
}

void OpAnsiToAscii(Machine& m) {
    ConvertInPlace(m, AnsiToOem);
}

void OpFileSelector(Machine& m) {
    const std::string initial = ReadName(m);
    const std::string filter = ReadName(m);
    const std::string title = ReadName(m);
    const std::string extension = ReadName(m);
    SystemState& s = System(m);
    // An existing selector is kept, so a second FILESELECTOR before CLOSEFILESELECTOR changes
    // nothing; the operands are still read so the operand pointer moves past them.
    if (!s.selector) s.selector = MakeFileSelector(initial, filter, title, extension);
}

void OpCloseFileSelector(Machine& m) {
    System(m).selector.reset();
}

// STARTFSEL(var): 1 with the chosen file's full name in var, else 0. The compiler only
// lets a number through (it cannot name the variable), so a number n from 1 to 255 names
// global string variable n, and any other number asks the question without keeping the
// name.
void FnStartFileSelector(Machine& m) {
    // The operand kind decides between a number naming a global string and a string variable.
    const uint8_t kind = interp::PeekByte(m);
    interp::Ref ref;
    if (kind < OperandKind::kGlobalInt || kind == OperandKind::kCharLiteral) {
        const interp::Number n = interp::ReadNumber(m);
        // A non-integer gives 0, so 2.5 shows the dialog but keeps no name, while 3 stores into
        // global string 3.
        const int32_t number = n.type == interp::kTypeInt ? n.as_int() : 0;
        if (number >= 1 && number <= 255) {
            ref.kind = OperandKind::kGlobalString;
            ref.number = static_cast<uint8_t>(number);
        }
    } else {
        ref = interp::ReadStringTarget(m);
    }
    SystemState& s = System(m);
    platform::WindowSystem* ws = m.window ? m.window->ws : nullptr;
    // Returns 0 without a dialog when no selector exists, another dialog is open, or there is no
    // window system.
    if (!s.selector || s.dialog_showing || !ws) {
        interp::SetIntResult(m, 0);
        return;
    }
    // The flag is up while the dialog runs, so a STARTFSEL reached meanwhile returns 0 instead of
    // opening a second one.
    s.dialog_showing = true;
    const std::optional<std::string> chosen = ws->ChooseFile(DialogRequest(*s.selector));
    s.dialog_showing = false;
    if (!chosen) {
        interp::SetIntResult(m, 0);
        return;
    }
    std::string full = (*chosen)[0] == '/' ? platform::ToWindowsPath(*chosen) : FromHost(*chosen);
    if (full.size() > kMaxListText) full.resize(kMaxListText);
    if (s.selector) {
        // The next STARTFSEL starts in the chosen folder with the chosen name.
        s.selector->directory = std::string(platform::DirectoryPart(full));
        s.selector->file_name =
            std::string(platform::FileNamePart(full).substr(0, kMaxSelectorFile));
    }
    // Kind 0 means no variable was named, so only the result 1 is given.
    if (ref.kind != 0) StoreText(m, full, ref);
    interp::SetIntResult(m, 1);
}

}  // namespace

// Registers the nine system commands and the STARTFSEL function.
void RegisterSystemCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::EXECUTE, OpExecute},
        {Op::GETENV, OpGetEnv},
        {Op::GETWINDIR, OpGetWinDir},
        {Op::GETOSVERSION, OpGetOsVersion},
        {Op::GETPROCESSINFO, OpGetProcessInfo},
        {Op::ASCIITOANSI, OpAsciiToAnsi},
        {Op::ANSITOASCII, OpAnsiToAscii},
        {Op::FILESELECTOR, OpFileSelector},
        {Op::CLOSEFILESELECTOR, OpCloseFileSelector},
    };
    t.Register(kCommands);
    t.SetFunction(static_cast<int>(progfile::Fn::STARTFSEL), FnStartFileSelector);
}

}  // namespace korvel::data

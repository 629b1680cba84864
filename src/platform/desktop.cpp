// The desktop's file dialog through the dialog tool it ships (zenity on GNOME-like
// desktops, kdialog on KDE), started directly, never through a shell, so names with
// quotes or blanks reach it unchanged.
#include "platform/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace korvel::platform {

namespace {

// Searches each PATH entry in turn for an executable regular file named `tool`, the same search
// posix_spawnp makes. An empty entry stands for the current directory, and an unset PATH falls
// back to /usr/bin:/bin.
bool OnPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        candidate.append("/").append(tool);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return true;
        // The last entry has no colon after it: find returned npos, so substr has already taken
        // the rest.
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// "*.txt;*.doc" as the tools want it: patterns separated by blanks.
std::string BlankSeparated(std::string_view patterns) {
    std::string out;
    for (char c : patterns)
        out.push_back(c == ';' ? ' ' : c);
    return out;
}

// Joins the folder and the proposed name with one slash. When both are empty the result is empty,
// which zenity omits and kdialog replaces with ".".
std::string StartPath(const FileDialogRequest& r) {
    std::string dir = r.directory;
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    return dir + r.file_name;
}

}  // namespace

DialogTool FindDialogTool() {
    if (OnPath("zenity")) return DialogTool::kZenity;
    if (OnPath("kdialog")) return DialogTool::kKdialog;
    return DialogTool::kNone;
}

std::vector<std::string> DialogCommand(DialogTool tool, const FileDialogRequest& r) {
    std::vector<std::string> argv;
    if (tool == DialogTool::kZenity) {
        argv = {"zenity", "--file-selection"};
        if (r.save) argv.push_back("--save");
        if (!r.title.empty()) argv.push_back("--title=" + r.title);
        const std::string start = StartPath(r);
        if (!start.empty()) argv.push_back("--filename=" + start);
        // zenity takes one --file-filter option per type, for example "Text | *.txt *.doc".
        for (const auto& [description, patterns] : r.filters)
            argv.push_back("--file-filter=" + description + " | " + BlankSeparated(patterns));
    } else if (tool == DialogTool::kKdialog) {
        argv = {"kdialog"};
        if (!r.title.empty()) argv.insert(argv.end(), {"--title", r.title});
        argv.push_back(r.save ? "--getsavefilename" : "--getopenfilename");
        const std::string start = StartPath(r);
        argv.push_back(start.empty() ? "." : start);
        // kdialog takes all types in one argument after the start path, one per line, each as
        // "Text (*.txt *.doc)".
        std::string filter;
        for (const auto& [description, patterns] : r.filters) {
            if (!filter.empty()) filter.push_back('\n');
            filter += description + " (" + BlankSeparated(patterns) + ")";
        }
        if (!filter.empty()) argv.push_back(filter);
    }
    return argv;
}

std::optional<std::string> RunDesktopFileDialog(const FileDialogRequest& request, bool& shown) {
    shown = false;
    const std::vector<std::string> args = DialogCommand(FindDialogTool(), request);
    // An empty command means no tool was found, and `shown` stays false.
    if (args.empty()) return std::nullopt;
    int out[2];
    // The pipe's own descriptors are close-on-exec, so only the dup2 copy on the child's standard
    // output survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The toolkits chatter on standard error; the program's own output must stay clean.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    shown = true;
    std::string chosen;
    char buf[4096];
    // Reads until end of file and retries reads interrupted by a signal; any other error ends the
    // loop with whatever was read.
    while (true) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            chosen.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    // Reaps the child so it does not linger, retrying when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The tools print the path followed by a line end, which is stripped here.
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r'))
        chosen.pop_back();
    // An abnormal end, a non-zero exit or empty output all count as no choice.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || chosen.empty()) return std::nullopt;
    return chosen;
}

// Inserts CR before each LF that does not already follow one, so existing pairs stay as they are:
// "a\nb\r\nc" becomes "a\r\nb\r\nc". The reserve allows for one added CR per 16 characters.
std::string ClipboardLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace korvel::platform

#include "platform/printer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "platform/tempdir.h"

extern char** environ;

namespace korvel::platform {

namespace {

// The first executable regular file named `lp` on the search path; empty when none.
std::string FindLp(std::string_view path_env) {
    size_t start = 0;
    while (start <= path_env.size()) {
        size_t end = path_env.find(':', start);
        if (end == std::string_view::npos) end = path_env.size();
        std::string dir(path_env.substr(start, end - start));
        // An empty entry means the current directory to a shell; a printer command picked
        // up from wherever the program happens to run is not one we want to start.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/lp";
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

// A temporary file that is removed when the job has been handed over.
class StagedFile {
  public:
    explicit StagedFile(std::string_view bytes) {
        const std::string& dir = TempDir();
        if (dir.empty()) return;
        std::string name = dir + "lpjob-XXXXXX";
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        const int fd = mkstemp(buf.data());
        if (fd < 0) return;
        path_.assign(buf.data());
        const bool ok = WriteAll(fd, bytes);
        if (close(fd) != 0 || !ok) {
            unlink(path_.c_str());
            path_.clear();
        }
    }
    ~StagedFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

PrintResult PrintBytes(std::string_view bytes, std::string_view path_env) {
    const std::string lp = FindLp(path_env);
    if (lp.empty()) return PrintResult::kNoPrinter;
    StagedFile job(bytes);
    if (job.path().empty()) return PrintResult::kFailed;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return PrintResult::kFailed;
    posix_spawn_file_actions_addopen(&actions, 0, job.path().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // "-s": no "request id is ..." chatter; the job comes from standard input.
    std::string arg0 = "lp";
    std::string arg1 = "-s";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, lp.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return PrintResult::kNoPrinter;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return PrintResult::kFailed;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? PrintResult::kOk : PrintResult::kFailed;
}

namespace {
std::string_view ProcessPath() {
    const char* path = std::getenv("PATH");
    return path ? std::string_view(path) : std::string_view();
}
}  // namespace

PrintResult PrintBytes(std::string_view bytes) {
    return PrintBytes(bytes, ProcessPath());
}

bool PrinterPresent() {
    return !FindLp(ProcessPath()).empty();
}

}  // namespace korvel::platform

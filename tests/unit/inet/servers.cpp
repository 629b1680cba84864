/*
 * Starts the Python fixture that serves FTP and HTTP over a folder, reads the two ports it prints
 * on its first line of output, and stops it again; it also provides small file helpers for scratch
 * folders. Start spawns the interpreter with pipes on its standard input and output. While the
 * child runs, Start keeps the write end of the input pipe open and records the child's pid. Stop
 * closes that pipe, sends SIGTERM and reaps the child. The port accessors mean something only
 * after Start returns true, and Stop does nothing until then.
 */
#include "servers.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp so the child inherits this process's environment, KORVEL_SOURCE_DIR
// included.
extern char** environ;

namespace korvel::testing {

namespace {

// Falls back to the current directory when KORVEL_SOURCE_DIR is unset, so the script path becomes
// relative to where the tests run.
std::string SourceDir() {
    const char* s = std::getenv("KORVEL_SOURCE_DIR");
    return s ? s : ".";
}

// A missing key gives 0, and so does a key with no digits after it, because atoi then returns 0;
// callers treat 0 as no port. For example, a line containing "http": 8080 read with the key
// "\"http\": " gives 8080.
int PortAfter(const std::string& line, const char* key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + std::strlen(key));
}

}  // namespace

bool TestServers::Start(const std::string& root, std::string& problem, bool& missing) {
    missing = false;
    const std::string script = SourceDir() + "/tests/fixtures/inet/servers.py";
    // The system's python carries the distribution's pyftpdlib; one found first on the
    // path may not.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        // in carries the parent's writes to the child's standard input, and out carries the
        // child's standard output back. A pipe failure ends Start at once rather than trying the
        // next interpreter.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            problem = "no pipes";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child drops its copies of the parent's ends. Otherwise it would hold the write end
        // of its own input and never see end of file when Stop closes to_child_.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {python, script.c_str(), root.c_str(), nullptr};
        pid_t pid = -1;
        const int rc =
            posix_spawnp(&pid, python, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // A spawn failure, such as an interpreter that is not found, moves on to the next
        // candidate without touching problem or missing.
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            continue;
        }
        std::string line;
        char c;
        // Reads one byte at a time up to the first newline, so nothing past the port line is
        // consumed. End of file or a read error also ends the line.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out[0]);
        ftp_port_ = PortAfter(line, "\"ftp\": ");
        http_port_ = PortAfter(line, "\"http\": ");
        // Both ports must be present. The child keeps running, and its standard input stays open
        // until Stop.
        if (ftp_port_ > 0 && http_port_ > 0) {
            pid_ = pid;
            to_child_ = in[1];
            return true;
        }
        ::close(in[1]);
        // Otherwise the child is reaped. Exit status 77 alone is reported as the missing library.
        int status = 0;
        ::waitpid(pid, &status, 0);
        missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
        // Each candidate that starts but fails overwrites problem and missing, so after the loop
        // they describe the last such candidate.
        problem = missing ? "python3-pyftpdlib is not installed (scripts/korvel setup)"
                          : "the test servers did not start";
    }
    return false;
}

void TestServers::Stop() {
    // pid_ is positive only between a successful Start and the next Stop, so a second Stop or the
    // destructor after Stop does nothing.
    if (pid_ <= 0) return;
    ::close(to_child_);
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// mkdtemp fills in the trailing six X's in place through the writable data(). An empty string
// signals failure.
std::string MakeScratchFolder(const char* tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvel-inet-").string() + tag + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // Errors are swallowed through ec, and an empty path is skipped, so passing a failed
    // MakeScratchFolder result is harmless.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream flushes and closes at the end of the statement, and any write failure
    // goes unreported.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened contributes no characters, so the result is an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace korvel::testing

#include "platform/tempdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace korvel::platform {

namespace {

// Opens `path` as a directory without following a final symlink and checks that it is
// ours and closed to everybody else. Returns "" when it is fit, else why not; `err`
// receives the errno of a failed system call.
std::string CheckPrivate(const std::string& path, uid_t uid, bool created, int& err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        if (errno == ELOOP || errno == ENOTDIR) return "not a directory (or a symlink)";
        return std::string("cannot open: ") + std::strerror(errno);
    }
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0) {
        err = errno;
        why = std::string("cannot stat: ") + std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        why = "not a directory";
    } else if (st.st_uid != uid) {
        why = "owned by uid " + std::to_string(st.st_uid);
    } else if (!created && (st.st_mode & 077) != 0) {
        why = "open to group or others";
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        // Ours and private (or just made by us under a strict umask): make it usable.
        err = errno;
        why = std::string("cannot set mode 0700: ") + std::strerror(errno);
    }
    ::close(fd);
    return why;
}

// Creates the directory when missing and checks it; "" when fit.
std::string UseCandidate(const std::string& path, uid_t uid, int& err) {
    bool created = ::mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        err = errno;
        return std::string("cannot create: ") + std::strerror(errno);
    }
    return CheckPrivate(path, uid, created, err);
}

bool RuntimeDirUsable(const std::string& dir, uid_t uid) {
    if (dir.empty() || dir.front() != '/') return false;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

std::string WithSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir != "/") dir += '/';
    return dir;
}

}  // namespace

TempDirOptions TempDirOptions::FromEnvironment() {
    TempDirOptions o;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr) o.xdg_runtime_dir = xdg;
    // Without a runtime directory the private one goes where the user keeps temporary
    // files; a relative TMPDIR would move with the current directory, so it is ignored.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/') o.tmp_root = tmpdir;
    o.uid = ::geteuid();
    return o;
}

TempDirResult PreparePrivateDir(const TempDirOptions& options) {
    TempDirResult result;
    std::string tmp = WithSlash(options.tmp_root.empty() ? "/tmp" : options.tmp_root);
    std::string uid = std::to_string(options.uid);

    std::vector<std::string> candidates;
    if (RuntimeDirUsable(options.xdg_runtime_dir, options.uid)) {
        candidates.push_back(WithSlash(options.xdg_runtime_dir) + "korvel");
    }
    candidates.push_back(tmp + "korvel-" + uid);

    for (const std::string& c : candidates) {
        int err = 0;
        std::string why = UseCandidate(c, options.uid, err);
        if (why.empty()) {
            result.path = c + '/';
            result.shared = true;
            return result;
        }
        if (!result.refused.empty()) result.refused += "; ";
        result.refused += c + ": " + why;
        result.error = err;
    }

    // mkdtemp creates the directory 0700 under a name nobody could predict.
    std::string pattern = tmp + "korvel-" + uid + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        result.error = errno;
        return result;
    }
    result.path = pattern + '/';
    result.error = 0;
    return result;
}

const std::string& TempDir() {
    // Process-wide by nature: every part of the run must agree on one directory.
    static const std::string dir = [] {
        TempDirResult r = PreparePrivateDir(TempDirOptions::FromEnvironment());
        // A refused well-known directory may be somebody's trap; the user should know.
        if (!r.refused.empty()) {
            std::fprintf(stderr, "korvel: temporary directory refused (%s); using %s\n",
                         r.refused.c_str(), r.path.empty() ? "none" : r.path.c_str());
        }
        return r.path;
    }();
    return dir;
}

}  // namespace korvel::platform

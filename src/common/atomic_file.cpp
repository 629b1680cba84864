#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "common/fileio.h"

namespace korvel {

namespace {

// Longer names would push the temporary name past the file system's limit.
constexpr size_t kMaxBaseInTempName = 200;
constexpr int kMaxLinkHops = 40;  // the kernel's own limit for a path

std::string DirectoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `path` while it is a symlink. 0 or errno (ELOOP for a cycle); a missing file
// or directory on the way is no error here, creating the temporary file reports it.
int FollowLinks(const std::string& path, std::string& out) {
    out = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255), '\0');
        for (;;) {
            const ssize_t n = ::readlink(out.c_str(), link.data(), link.size());
            if (n < 0) return errno;
            if (static_cast<size_t>(n) < link.size()) {
                link.resize(static_cast<size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // the link changed since lstat
        }
        out = !link.empty() && link.front() == '/' ? link : DirectoryPart(out) + link;
    }
    return ELOOP;
}

// Eight letters and digits that differ between processes, threads and calls.
std::string UniqueSuffix() {
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t v = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                 (static_cast<uint64_t>(::getpid()) << 40) ^ counter.fetch_add(0x9E3779B97F4A7C15u);
    v *= 0xD6E8FEB86659FD93u;
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, '0');
    for (char& c : s) {
        c = kDigits[v % 36];
        v /= 36;
    }
    return s;
}

void SyncDirectory(const std::string& dir) {
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

int AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
    Discard();
    std::string target;
    if (int err = FollowLinks(path, target)) return err;
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && options.require_writable) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (::access(target.c_str(), W_OK) != 0) return errno;
    }

    const std::string dir = DirectoryPart(target);
    const std::string base = target.substr(dir.size(), kMaxBaseInTempName);
    // O_EXCL with 0666 lets the umask decide a new file's permissions without reading
    // the umask, which cannot be done without changing it for every thread.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "." + base + "." + UniqueSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    // A file system without permissions (a FAT stick) refuses fchmod; the contents
    // matter more than the mode, so that is no reason to fail.
    if (options.mode) {
        [[maybe_unused]] const int mode_set = ::fchmod(fd, *options.mode);
    } else if (exists) {
        [[maybe_unused]] const int mode_kept = ::fchmod(fd, st.st_mode & 07777);
    }
    if (exists) {
        // Keeps the owner when we may (running as root); otherwise the file becomes ours,
        // as with any editor's save.
        [[maybe_unused]] const int owner_kept = ::fchown(fd, st.st_uid, st.st_gid);
    }
    fd_ = fd;
    temp_ = std::move(temp);
    target_ = std::move(target);
    return 0;
}

int AtomicFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return EBADF;
    return WriteAll(fd_, data, size) ? 0 : errno;
}

int AtomicFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) return EBADF;
    return WriteAllAt(fd_, data, size, offset) ? 0 : errno;
}

int AtomicFile::Flush() {
    if (temp_.empty()) return EBADF;
    if (fd_ < 0) return 0;  // flushed before
    int err = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) Discard();
    return err;
}

int AtomicFile::Commit() {
    if (int err = Flush()) return err;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        Discard();
        return err;
    }
    temp_.clear();
    // The rename itself must reach the disk too.
    SyncDirectory(DirectoryPart(target_));
    return 0;
}

void AtomicFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

int ReplaceFileContents(const std::string& path, std::string_view bytes,
                        const AtomicFileOptions& options) {
    AtomicFile file;
    if (int err = file.Create(path, options)) return err;
    if (int err = file.Write(bytes)) return err;
    return file.Commit();
}

}  // namespace korvel

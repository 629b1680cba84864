// ReplacingFile: whole-file writes that either fully happen or leave the old file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/file_error.h"
#include "runtime/data/fileio.h"

namespace korvel::data {

ReplacingFile::~ReplacingFile() {
    Discard();
}

void ReplacingFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

uint32_t ReplacingFile::Create(const std::string& host_path) {
    Discard();
    if (host_path.empty()) return kFileNotFound;
    // Writing through a symlink changes the file it points to and keeps the link.
    target_ = host_path;
    struct stat st;
    bool exists = ::lstat(host_path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(host_path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
        exists = ::stat(target_.c_str(), &st) == 0;
    }
    if (exists) {
        // Windows refuses to open a directory or a read-only file for writing; renaming
        // over them here would quietly do what the program could not do there.
        if (S_ISDIR(st.st_mode)) return kFileAccessDenied;
        if (::access(target_.c_str(), W_OK) != 0) return FileErrorFromErrno(errno);
    } else if (!target_.empty() && target_.back() == '/') {
        return kPathNotFound;
    }

    const size_t slash = target_.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // Creating fails with ENOENT only when a directory on the way is missing.
        return err == ENOENT ? kPathNotFound : FileErrorFromErrno(err);
    }
    // mkostemp makes the file private; what the program writes is an ordinary document,
    // and a replaced file keeps its own permissions.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    fd_ = fd;
    temp_ = std::move(temp);
    return kFileOk;
}

uint32_t ReplacingFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return kFileNotOpenForOutput;
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileErrorFromErrno(errno);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return kFileOk;
}

uint32_t ReplacingFile::Commit() {
    if (fd_ < 0) return kFileNotOpenForOutput;
    int err = 0;
    if (::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
    if (err != 0) {
        Discard();
        return FileErrorFromErrno(err);
    }
    temp_.clear();
    return kFileOk;
}

}  // namespace korvel::data

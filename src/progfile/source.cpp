/*
 * Implements the bounded reads: each ReadAt copies exactly the requested bytes or fails with a
 * file error, never returning a short count. OffsetSource only shifts offsets and leaves bounds to
 * the source it wraps.
 */
#include "progfile/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_error.h"

namespace korvel::progfile {

bool MemorySource::ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) {
    // Written as a subtraction so offset plus size cannot wrap: offset 10 and size 5 on 12 bytes
    // tests 5 > 2 and fails.
    if (offset > data_.size() || size > data_.size() - offset) {
        file_error = kDiskReadError;
        return false;
    }
    // A zero-length read never reaches memcpy, so its destination may be null.
    if (size) std::memcpy(dst, data_.data() + offset, size);
    return true;
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

uint32_t FileSource::Open(const std::string& host_path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Non-blocking open: a name that turns out to be a FIFO must not hang the reader.
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileErrorFromErrno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return FileErrorFromErrno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return kFileAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    // The size is taken once here, and ReadAt bounds every read by it.
    size_ = static_cast<uint64_t>(st.st_size);
    return kFileOk;
}

bool FileSource::ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) {
    if (fd_ < 0) {
        file_error = kFileNotOpen;
        return false;
    }
    if (offset > size_ || size > size_ - offset) {
        file_error = kDiskReadError;
        return false;
    }
    auto* out = static_cast<uint8_t*>(dst);
    // pread may return short counts, so the loop resumes where it stopped and retries after EINTR.
    while (size > 0) {
        ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            file_error = kDiskReadError;
            return false;
        }
        if (n == 0) {  // the file shrank under us
            file_error = kDiskReadError;
            return false;
        }
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OffsetSource::ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) {
    // Rejects offsets whose sum with the base would wrap; the inner source checks the end.
    if (offset > UINT64_MAX - base_) {
        file_error = kDiskReadError;
        return false;
    }
    return inner_.ReadAt(base_ + offset, dst, size, file_error);
}

}  // namespace korvel::progfile

#include "common/fileio.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace korvel {

namespace {

// `put(p, n)` is one write() of at most n bytes from p at the right place.
template <typename Put>
bool WriteLoop(const void* data, size_t size, Put put) {
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = put(p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress without an error would loop for ever; on the devices that do it,
        // it means there is no room.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    return WriteLoop(data, size, [fd](const uint8_t* p, size_t n) { return ::write(fd, p, n); });
}

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
    return WriteLoop(data, size, [fd, &offset](const uint8_t* p, size_t n) {
        const ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (done > 0) offset += static_cast<uint64_t>(done);
        return done;
    });
}

}  // namespace korvel

// Whole writes to file descriptors. write() may take only part of a buffer (pipes,
// signals, a disk filling up) or be interrupted before writing anything; every writer
// that needs all of its bytes on disk goes through these loops instead of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel {

// Writes all `size` bytes at the file position, resuming after short writes and EINTR.
// False on failure, with errno telling why; how much reached the file is then unknown.
bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}

// The same at `offset`, leaving the file position where it was.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);

}  // namespace korvel

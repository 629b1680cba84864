// Files written whole or not at all. The new contents go to a temporary file in the
// target's directory, which is flushed to disk and renamed over the target only when
// every write succeeded; on any failure the temporary file is removed and the target
// stays exactly as it was. A crash or a full disk therefore never leaves half a file.
//
// Writing through a symlink changes the file at the end of the link chain and keeps the
// link, as opening the link for writing would; a link that leads to a missing file
// creates that file. The result keeps the permissions of the file it replaces; a new
// file gets 0666 less the umask, as any file a program creates.
//
// Errors are errno values, so each caller can report them in its own terms.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

struct AtomicFileOptions {
    // Refuse what opening the target for writing would refuse: an existing directory
    // (EISDIR) or a file the user may not write (access()'s error). Without it a
    // read-only file is replaced like any other, since only the directory must be
    // writable for that.
    bool require_writable = false;
    // Permissions of the result whether or not the target exists.
    std::optional<mode_t> mode;
};

class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile() { Discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Starts replacing `path` (a previous uncommitted start is discarded). 0 or errno.
    int Create(const std::string& path, const AtomicFileOptions& options = {});
    // 0 or errno; a failed write leaves the temporary file for Discard or the destructor.
    int Write(const void* data, size_t size);
    int Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    int WriteAt(uint64_t offset, const void* data, size_t size);
    // Puts the written bytes on disk and closes the temporary file. Commit does it too;
    // callers that report a failed flush differently from a failed rename call it first.
    // 0 or errno; on failure the temporary file is gone.
    int Flush();
    // Renames the temporary file over the target and makes the rename itself durable.
    // 0 or errno; on failure the temporary file is gone and the target untouched.
    int Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The file that Commit replaces (a symlink's final target), once created.
    const std::string& target() const { return target_; }

  private:
    int fd_ = -1;
    std::string temp_;  // empty when nothing is pending
    std::string target_;
};

// Create, Write and Commit in one: `path` gets exactly `bytes`. 0 or errno.
int ReplaceFileContents(const std::string& path, std::string_view bytes,
                        const AtomicFileOptions& options = {});

}  // namespace korvel

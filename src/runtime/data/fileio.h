// Files as the runtime's readers and writers see them. Every reader (text and block
// files, pictures, sounds, movies, databases) opens its file through OpenForReading, so a
// name may denote a resource linked into the running program file, a file fetched over
// the internet, or a plain file, and the reader only ever sees a bounded window of bytes.
// Writers that replace a whole file go through ReplacingFile, so a failed write never
// leaves half a file behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "interp/machine.h"
#include "progfile/source.h"

namespace korvel::data {

// A file opened for reading: `Size()` bytes from `start()` of the host file. The start is
// not 0 for a linked resource, whose bytes lie inside the program file.
class ReadFile final : public progfile::ByteSource {
  public:
    uint64_t Size() const override { return size_; }
    // Offsets are relative to the window; a read that would leave it fails with 100.
    bool ReadAt(uint64_t offset, void* dst, size_t size, uint32_t& file_error) override;

    const std::string& host_path() const { return host_path_; }
    uint64_t start() const { return start_; }
    bool linked() const { return linked_; }
    bool is_open() const { return file_.is_open(); }

    // Opens the host file whole (0 or the file error).
    uint32_t OpenPlain(const std::string& host_path);
    // Opens the window [start, start + size) of a host file; fails with 100 when the file
    // is shorter than the window claims.
    uint32_t OpenWindow(const std::string& host_path, uint64_t start, uint64_t size);

  private:
    progfile::FileSource file_;
    std::string host_path_;
    uint64_t start_ = 0;
    uint64_t size_ = 0;
    bool linked_ = false;
};

// What the last open published: the host file actually opened, where the data starts in
// it and how many bytes are available.
struct ReadSourceInfo {
    std::string host_path;
    uint64_t start = 0;
    uint64_t size = 0;
};
const ReadSourceInfo& LastReadSource(const interp::Machine& m);

// Opens `name` (program text, Windows-1252; callers apply the path prefix first) for
// reading: keeps the name for error reports, fetches an internet name into NETFILE.TMP of
// the temporary directory, looks the bare name up in the linked resource table, else opens
// the file itself. False when it failed: the file error is set (empty name: 2), or the
// internet component has ended the run.
bool OpenForReading(interp::Machine& m, std::string_view name, ReadFile& out);

// The local part of the open, touching no machine state: the linked resource of that name
// or else the file. Returns 0 or the file error.
uint32_t OpenLocal(const interp::Machine& m, std::string_view name, ReadFile& out);

// The file error a user expects for a failed operation on `host_path`: a missing file is
// 2 "File not found", but when the directory it should be in is missing it is 3 "Path not
// found"; other errors as FileErrorFromErrno.
uint32_t PathError(int err, const std::string& host_path);

// Windows file-name patterns: '*' any run of characters, '?' one character, letters
// compared without regard to case (Windows-1252 rules). As on Windows, "*.*" also matches
// names without a dot, and a pattern ending in '.' matches names without an extension.
bool HasWildcards(std::string_view name);
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Writes a whole new file (replacing an existing one) through a temporary file in the
// same directory that is renamed over the target only when everything was written.
// Destroying an uncommitted file removes the temporary file and leaves the target as it
// was. A symlink target is followed; an existing file's permissions are kept.
class ReplacingFile {
  public:
    // Each returns 0 or the file error.
    uint32_t Create(const std::string& host_path);
    uint32_t Write(const void* data, size_t size);
    uint32_t Commit();

  private:
    AtomicFile file_;
};

}  // namespace korvel::data

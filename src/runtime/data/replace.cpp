// ReplacingFile: whole-file writes that either fully happen or leave the old file.
#include <cerrno>

#include "common/file_error.h"
#include "runtime/data/fileio.h"

namespace korvel::data {

uint32_t ReplacingFile::Create(const std::string& host_path) {
    file_.Discard();
    if (host_path.empty()) return kFileNotFound;
    // A program cannot open a directory or a read-only file for writing; renaming over
    // them would quietly do what the program could not do otherwise.
    AtomicFileOptions options;
    options.require_writable = true;
    const int err = file_.Create(host_path, options);
    // Creating fails with ENOENT only when a directory on the way is missing.
    return err == ENOENT ? kPathNotFound : FileErrorFromErrno(err);
}

uint32_t ReplacingFile::Write(const void* data, size_t size) {
    if (!file_.is_open()) return kFileNotOpenForOutput;
    return FileErrorFromErrno(file_.Write(data, size));
}

uint32_t ReplacingFile::Commit() {
    if (!file_.is_open()) return kFileNotOpenForOutput;
    return FileErrorFromErrno(file_.Commit());
}

}  // namespace korvel::data

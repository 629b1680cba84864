// DOS-style file error codes, as programs see them through GETERROR/IOERROR and the
// " FILE-ERROR " report. The host reports errno values; FileErrorFromErrno maps them to
// the DOS-style code programs test for in the same situation.
#pragma once

#include <cerrno>
#include <cstdint>

namespace korvel {

enum FileError : uint32_t {
    kFileOk = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kFileAccessDenied = 5,
    kInvalidFileHandle = 6,
    kInvalidDrive = 15,
    kDiskReadError = 100,
    kDiskWriteError = 101,
    kFileNotAssigned = 102,
    kFileNotOpen = 103,
    kFileNotOpenForInput = 104,
    kFileNotOpenForOutput = 105,
    kDiskWriteProtected = 150,
    kDriveNotReady = 152,
    kSectorNotFound = 158,
    kPrinterOutOfPaper = 159,
    kDeviceWriteFault = 160,
    kDeviceReadFault = 161,
    kPrinterNotReady = 190,
};

inline uint32_t FileErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return kFileOk;
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kPathNotFound;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST:
        case ENOTEMPTY:
        case EBUSY:
        case ETXTBSY:
            return kFileAccessDenied;
        case EBADF:
            return kInvalidFileHandle;
        case ENODEV:
        case ENXIO:
        case EXDEV:
            return kInvalidDrive;
        case EROFS:
            return kDiskWriteProtected;
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            return kDiskWriteError;
        case EIO:
            return kDiskReadError;
        default:
            return kFileAccessDenied;
    }
}

// Message text of a file error code, trailing blank included; unknown codes give the
// general text.
const char* FileErrorMessage(uint32_t code);

}  // namespace korvel

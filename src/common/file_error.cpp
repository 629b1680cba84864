/*
 * Gives the message text of a DOS-style file error code, each text ending in a blank.
 */
#include "common/file_error.h"

namespace korvel {

const char* FileErrorMessage(uint32_t code) {
    switch (code) {
        case 2: return "File not found. ";
        case 3: return "Path not found. ";
        case 4: return "Too many open files. ";
        case 5: return "File access denied. ";
        case 6: return "Invalid file handle. ";
        case 15: return "Invalid drive. ";
        case 100: return "Disk read error. ";
        case 101: return "Disk write error. ";
        case 102: return "File not assigned. ";
        case 103: return "File not open. ";
        case 104: return "File not open for input. ";
        case 105: return "File not open for output. ";
        case 150: return "Disk is write-protected. ";
        case 152: return "Drive not ready. ";
        case 158: return "Sector not found. ";
        case 159: return "Printer out of paper. ";
        case 160: return "Device write fault. ";
        case 161: return "Device read fault. ";
        case 190: return "Printer not ready. ";
        // Any code without a case of its own, kFileOk (0) included, lands here.
        default: return "General DOS error. ";
    }
}

}  // namespace korvel

#include "interp/errors.h"

#include <cstdio>

#include "common/file_error.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/msgbox.h"

namespace korvel::interp {

namespace {

constexpr size_t kMaxReportLength = 255;

std::string Cut(std::string s) {
    if (s.size() > kMaxReportLength) s.resize(kMaxReportLength);
    return s;
}

void OpTrace(Machine& m) {
    bool on = ReadSwitch(m);
    if (m.called_by_ide) m.trace.stepping = on;
}

void OpExitCode(Machine& m) {
    m.err.exit_code = static_cast<uint8_t>(ReadIntClamped(m, 0, 255));
    m.err.exit_code_set = true;
}

void OpGetError(Machine& m) {
    Ref ref = ReadRef(m);
    StoreNumber(m, m.err.io_error, ref);
    m.err.io_error = 0;
}

void OpRunError(Machine& m) {
    m.err.run_error_switch = ReadSwitch(m);
}

}  // namespace

const char* RuntimeErrorMessage(uint32_t n) {
    switch (n) {
        case 300:
            return "File is not a Korvel program. ";
        case 301:
            return "Grafic mode not supported. ";
        case 304:
            return "Division by zero. ";
        case 305:
            return "CHECKBUTTON: Buttons not declared. ";
        case 310:
            return "Memory overflow. ";
        case 311:
            return "Insufficient memory. ";
        case 410:
            return "Insufficient memory. ";
        case 420:
            return "Field not dimensioned. ";
        case 421:
            return "Field already dimensioned. ";
        case 422:
            return "Field index overflow. ";
        case 423:
            return "Text field index under/overflow. ";
        case 424:
            return "Data exceeds field end. ";
        case 430:
            return "Win-buffer is empty.";
        case 431:
            return "Win-buffer not available.";
        case 432:
            return "Win-buffer locked by sprite.";
        case 440:
            return "Unknown Picture format.";
        case 441:
            return "Unknown Bitmap format.";
        case 442:
            return "Picture: disk read error.";
        case 443:
            return "GIF: error in code. ";
        case 444:
            return "PCX: Format not supported. ";
        case 445:
            return "TGA Format not supported. ";
        case 446:
            return "PCD Format not supported. ";
        case 462:
            return "Font: not loaded.";
        case 470:
            return "Sprite is not initialised.";
        case 500:
            return "DataBase is not DBase III type. ";
        case 501:
            return "DataBase not opened. ";
        case 502:
            return "DataBase has too much fields. ";
        case 503:
            return "DataBase: field type is not ASCII. ";
        case 504:
            return "DataBase: field type is not numeric.";
        case 505:
            return "Error in data base index.";
        case 600:
            return "Insufficient sound memory.";
        case 603:
            return "Sound: disk read error.";
        case 604:
            return "WAV-type not supported.";
        case 607:
            return "VOC-type not supported.";
        case 700:
            return "File is not AVI-video.";
        case 701:
            return "Disk read error AVI-header.";
        case 702:
            return "Video is not 256 color AVI.";
        case 703:
            return "AVI not opened.";
        case 704:
            return "Too many frames in AVI.";
        case 705:
            return "AVI/FLI already initialised. ";
        case 708:
            return "File is not FLI/FLC-Movie. ";
        case 709:
            return "FLI/FLC not opened. ";
        case 710:
            return "FLC size greater 320x200. ";
        case 711:
            return "Error in file FLI/FLC.";
        case 800:
            return "File is not a Korvel Chain";
        case 801:
            return "COMMON-field not dimensioned.";
        case 900:
            return "General system error.";
        case 1000:
            return "Insufficient memory for text file";
        default:
            return "unknown error.";
    }
}

std::string LibraryErrorMessage(uint32_t n) {
    switch (n) {
        case 200:
            return "Division by zero. \r\n$";
        case 201:
            return "Range check error. \r\n$";
        case 202:
            return "Stack overflow error. \r\n$";
        case 203:
            return "Heap overflow. \r\n$";
        case 204:
            return "Invalid pointer operation. \r\n$";
        case 205:
        case 206:
        case 207:
            return "Floating point operation error. \r";
        case 215:
            return "Arithmetic overflow error. \r";
        case 216:
            return "General protection fault.\r\n$";
        case 218:
            return "Hardware protection fault.\r\n$";
        default:
            return "Fehler: " + std::to_string(n);
    }
}

std::string LinePrefix(const Machine& m) {
    if (!m.code.line_info) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "Zeile: %6u   Modul: %2u\r\n\r\n", m.code.line, m.code.module);
    return buf;
}

void ReportErrors(Machine& m) {
    using namespace platform;
    const std::string prefix = LinePrefix(m);
    if (m.err.file_error != 0 && m.host) {
        std::string text =
            prefix + FileErrorMessage(m.err.file_error) + "\r\n\r\n" + m.err.last_file_name;
        m.host->MessageBox(m, " FILE-ERROR ", Cut(text), kMbIconStop | kMbTaskModal | kMbTopmost);
    }
    uint32_t number = m.err.word & kErrorMask;
    if (number != 0 && m.host) {
        m.host->MessageBox(m, "Runtime-Error:", Cut(prefix + RuntimeErrorMessage(number)),
                           kMbIconStop | kMbTaskModal | kMbSetForeground | kMbTopmost);
    }
    m.err.file_error = 0;
    m.err.word &= ~kErrorMask;
    if (m.err.library_error != 0 && m.host) {
        char addr[16];
        std::snprintf(addr, sizeof addr, "%08X", m.err.library_address);
        m.host->MessageBox(m, "Runtime Error",
                           Cut(prefix + LibraryErrorMessage(m.err.library_error) + addr),
                           kMbSetForeground);
    }
}

void RegisterErrorCommands(DispatchTable& t) {
    t.SetCommand(108, OpTrace);
    t.SetCommand(190, OpExitCode);
    t.SetCommand(240, OpGetError);
    t.SetCommand(241, OpRunError);
}

}  // namespace korvel::interp

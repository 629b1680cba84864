/*
 * Turns the machine's pending error state into message boxes at the end of a run, and registers
 * four commands that set or read that state. ReportErrors checks the file error, the runtime error
 * number in the error word and the library error, and shows a box through the host for each one
 * that is nonzero. It then clears the first two, but the library error stays set. Cut caps every
 * box's text at 255 characters.
 */
#include "interp/errors.h"

#include <cstdio>

#include "common/file_error.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/msgbox.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

constexpr size_t kMaxReportLength = 255;

std::string Cut(std::string s) {
    if (s.size() > kMaxReportLength) s.resize(kMaxReportLength);
    return s;
}

void OpTrace(Machine& m) {
    bool on = ReadSwitch(m);
    // The switch is always read, which keeps the operand pointer right, but it changes single
    // stepping only when the IDE started the run.
    if (m.called_by_ide) m.trace.stepping = on;
}

void OpExitCode(Machine& m) {
    m.err.exit_code = static_cast<uint8_t>(ReadIntClamped(m, 0, 255));
    m.err.exit_code_set = true;
}

// Hands the pending I/O error to the program and clears it, so a second read gives 0 until a new
// error occurs.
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
    const progfile::ErrorInfo* e = progfile::FindError(progfile::kRuntimeErrors, n);
    return e && e->text[0] != '\0' ? e->text : "unknown error.";
}

std::string LibraryErrorMessage(uint32_t n) {
    if (const progfile::ErrorInfo* e = progfile::FindError(progfile::kLibraryErrors, n))
        return e->text;
    // A number missing from the table still yields a text: the prefix followed by the number in
    // decimal.
    return "Fehler: " + std::to_string(n);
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
    // Both are cleared whether or not a host showed them.
    m.err.file_error = 0;
    m.err.word &= ~kErrorMask;
    if (m.err.library_error != 0 && m.host) {
        char addr[16];
        // The fault address is shown as eight uppercase hex digits, appended right after the
        // message text.
        std::snprintf(addr, sizeof addr, "%08X", m.err.library_address);
        m.host->MessageBox(m, "Runtime Error",
                           Cut(prefix + LibraryErrorMessage(m.err.library_error) + addr),
                           kMbSetForeground);
    }
}

void RegisterErrorCommands(DispatchTable& t) {
    using progfile::Op;
    static constexpr CommandEntry kCommands[] = {
        {Op::TRACE, OpTrace},
        {Op::EXITCODE, OpExitCode},
        {Op::GETERROR, OpGetError},
        {Op::RUNERROR, OpRunError},
    };
    t.Register(kCommands);
}

}  // namespace korvel::interp

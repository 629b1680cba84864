// The line printer: programs print to "LPT1"; we hand the bytes to the system's print
// spooler through `lp`, found on PATH. The command is started directly (posix_spawn with
// an argument vector, never a shell), its input is a private temporary file holding
// exactly the bytes, and its messages go to /dev/null.
#pragma once

#include <string>
#include <string_view>

namespace korvel::platform {

enum class PrintResult {
    kOk,
    kNoPrinter,  // no `lp` on PATH, or it could not be started
    kFailed,     // `lp` ran and reported failure, or the data could not be staged
};

// Sends one print job holding `bytes` as they are, looking for `lp` along `path_env`
// (colon-separated absolute directories, as PATH).
PrintResult PrintBytes(std::string_view bytes, std::string_view path_env);
// Same along the process's PATH.
PrintResult PrintBytes(std::string_view bytes);
// Whether there is an `lp` to hand jobs to (along the process's PATH).
bool PrinterPresent();

}  // namespace korvel::platform

// System services: environment, the private Windows folder, the OS version word,
// starting programs and reading their exit codes, OEM/ANSI conversion and the file
// selector with its STARTFSEL function.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interp/engine.h"
#include "interp/machine.h"
#include "platform/desktop.h"

namespace korvel::data {

// GETOSVERSION: platform id 2 (the NT family) × 65536 + major × 256 + minor, of
// Windows 10.
inline constexpr int32_t kOsVersion = 2 * 65536 + 10 * 256 + 0;
// GETPROCESSINFO of a program that still runs.
inline constexpr int32_t kStillActive = 259;

// The file selector opcode 308 creates: program text throughout.
struct FileSelector {
    std::string file_name;  // at most 254 characters
    std::string directory;  // ends in '\', or empty for the current folder
    std::vector<std::pair<std::string, std::string>> filters;  // description, patterns
    std::string title;
    std::string default_extension;
    bool save = false;
};

struct SystemState {
    std::optional<FileSelector> selector;
    bool dialog_showing = false;
    // Programs EXECUTE started, by handle (the process id), with the exit code once read.
    std::map<pid_t, std::optional<int32_t>> processes;
};

// The selector the four operands of opcode 308 describe: initial file path, filter
// ("description|pattern|..."), title, default extension.
FileSelector MakeFileSelector(std::string_view initial_path, std::string_view filter,
                              std::string_view title, std::string_view extension);
// The dialog request a selector makes (host paths, UTF-8 texts).
platform::FileDialogRequest DialogRequest(const FileSelector& selector);

// The parameters of EXECUTE split as a Windows program's command line is: blanks separate,
// double quotes group, a backslash before a quote makes it literal.
std::vector<std::string> SplitParameters(std::string_view parameters);

// Starts a program (host path, or a bare name looked up on PATH) with its arguments, or
// opens a document with the desktop's opener: the process id, or the negated shell error
// code (2 not found, 5 access denied, 31 nothing to open it with).
int32_t StartProgram(const std::string& host_path, bool search_path,
                     const std::vector<std::string>& args);

// The private Windows folder (host path ending in '/'), created on first use under the
// user's data directory.
std::string WindowsFolder();

void RegisterSystemCommands(interp::DispatchTable& t);

}  // namespace korvel::data

// Error messages and the report shown when a run ends.
#pragma once

#include <cstdint>
#include <string>

#include "interp/machine.h"

namespace korvel::interp {

// Runtime error message text (trailing blanks kept); "unknown error." for others.
const char* RuntimeErrorMessage(uint32_t number);
// Run-time library error text before the fault address.
std::string LibraryErrorMessage(uint32_t number);
// "Zeile: <line>   Modul: <module>\r\n\r\n" with line information, else empty.
std::string LinePrefix(const Machine& m);

// Shows the boxes for what is pending (file error, runtime error, run-time library
// error) in that order and clears the first two.
void ReportErrors(Machine& m);

void RegisterErrorCommands(class DispatchTable& table);

}  // namespace korvel::interp

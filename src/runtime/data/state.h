// The component's state inside the machine and the small helpers its handlers share.
// Private to this folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/machine.h"
#include "progfile/runtime_errors.h"
#include "runtime/data/data.h"
#include "runtime/data/dbase.h"
#include "runtime/data/dirlist.h"
#include "runtime/data/fileio.h"
#include "runtime/data/lists.h"
#include "runtime/data/system.h"

namespace korvel::data {

struct DataState {
    std::string prefix;          // PICPATH: empty or ending in '\'
    int32_t transfer_count = 0;  // LINCTR
    data::ReadSourceInfo read_source;
    data::InternetHooks internet;
    bool internet_available = false;  // libkrvinet2 bound and opened at start
    data::DisplayHooks display;
    DatabaseSlots databases;
    // Whether the last directory command went to a server: GETDIR then asks the server.
    bool directory_on_server = false;
    ListRegistry lists;
    DirectoryLister ftp_lister;
    SystemState system;
};

using progfile::kErrBeyondField;
using progfile::kErrFieldIndex;
using progfile::kErrNotDimensioned;
using progfile::kErrTextIndex;

// Win32 codes the file commands report where Windows has a more specific answer than the
// DOS-style set.
inline constexpr int32_t kWinDirNotEmpty = 145;
inline constexpr int32_t kWinAlreadyExists = 183;
inline constexpr int32_t kWinNotSameDevice = 17;

// The component's state; installed by InstallDataState (a handler never runs without it).
DataState& State(interp::Machine& m);

// A string operand as a std::string, and the same with the path prefix applied.
std::string ReadName(interp::Machine& m);
std::string ReadPrefixedName(interp::Machine& m);

// Operands of the commands that move a field's elements to or from a file: field,
// file name (prefixed), first index, count.
struct FieldFileOperands {
    interp::Ref field;
    std::string name;
    int32_t first = 0;
    int32_t count = 0;
};
FieldFileOperands ReadFieldFileOperands(interp::Machine& m);

// Stores an integer result into a numeric variable, converted for a float target; a
// failed element store stops the run as for every storing command.
void StoreResult(interp::Machine& m, int32_t value, const interp::Ref& ref);

// Stores a text result into a string variable; a failed element store stops the run.
void StoreText(interp::Machine& m, std::string_view value, const interp::Ref& ref);

// Whether the current instruction holds operand bytes beyond the operand pointer.
bool MoreOperands(const interp::Machine& m);

// Recognises an internet name through the internet component: the protocol (0 local),
// or -1 when the run has been ended.
int Recognise(interp::Machine& m, std::string& name);

void RegisterTextCommands(interp::DispatchTable& t);
void RegisterBlockCommands(interp::DispatchTable& t);
void RegisterFileCommands(interp::DispatchTable& t);
void RegisterIniCommands(interp::DispatchTable& t);

}  // namespace korvel::data

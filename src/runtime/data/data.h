// The data runtime as the interpreter's main sees it: the commands of files,
// directories, text files and INI values, and the state they keep for the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "interp/component.h"
#include "interp/engine.h"
#include "interp/machine.h"

namespace korvel::data {

// The component an interpreter installs; the functions below are its parts, which tests
// call one by one.
std::unique_ptr<interp::Component> MakeDataComponent();

// Sets the file, directory, text-file and INI handlers into the table.
void RegisterDataCommands(interp::DispatchTable& table);

// Creates the component's state for a machine (path prefix empty, counters 0); call once
// after the machine is made. Release frees it again; call it before the machine goes.
void InstallDataState(interp::Machine& m);
void ReleaseDataState(interp::Machine& m);

// LINCTR: lines, bytes or entries moved by the last text, block or directory read.
int32_t TransferCount(const interp::Machine& m);
void SetTransferCount(interp::Machine& m, int32_t count);

// The name prefix PICPATH sets: empty, or text ending in '\'.
const std::string& PathPrefix(const interp::Machine& m);
// The prefix followed by `name`, cut to 255 characters, as every prefixed file operand
// (pictures, sounds, movies, text and block files) is built.
std::string PrefixedName(const interp::Machine& m, std::string_view name);

// What the internet component plugs in. Until it does, every name is local. Names are
// Windows-1252 program text; protocols are 1 FTP, 2 gopher, 3 HTTP/HTTPS.
struct InternetHooks {
    // Strips an internet prefix from `name` and returns its protocol, 0 for a local name.
    // When the library is not available it shows its box, ends the run and returns -1.
    int (*recognise)(interp::Machine&, std::string& name) = nullptr;
    // Copies the remote file to the host path `local`; 0 or the file error the open
    // fails with (the library has shown its own box by then).
    uint32_t (*fetch)(interp::Machine&, const std::string& remote, int protocol,
                      const std::string& local) = nullptr;
    // Internet forms of the file commands; each returns what the program's variable gets.
    int32_t (*exist)(interp::Machine&, const std::string& name) = nullptr;
    int32_t (*erase)(interp::Machine&, const std::string& name) = nullptr;
    int32_t (*make_dir)(interp::Machine&, const std::string& name) = nullptr;
    int32_t (*change_dir)(interp::Machine&, const std::string& name) = nullptr;
    int32_t (*remove_dir)(interp::Machine&, const std::string& name) = nullptr;
    int32_t (*rename)(interp::Machine&, const std::string& from, const std::string& to) = nullptr;
    int32_t (*copy_file)(interp::Machine&, const std::string& source, const std::string& target,
                         bool overwrite, int source_protocol, int target_protocol) = nullptr;
    // The server's current directory (GETDIR after a directory command on the server).
    std::string (*current_dir)(interp::Machine&) = nullptr;
};
InternetHooks& Internet(interp::Machine& m);

// The internet component: binds libkrvinet2 at start when the program uses the internet
// and fills in the hooks above, the FTP lister and OPENURL, CLOSEURL, SETCOOKIE and
// GETCOOKIE. Install it after the data component.
std::unique_ptr<interp::Component> MakeInternetComponent();
void RegisterInternetCommands(interp::DispatchTable& table);
// Whether the library was bound and opened for this run.
bool InternetAvailable(const interp::Machine& m);

// What the graphics component plugs in for the data commands that draw (PRINTDBLINE):
// text at a pixel position with the current font and text attributes. Without it nothing
// is drawn.
using TextDrawer = void (*)(interp::Machine&, int x, int y, std::string_view cp1252);
struct DisplayHooks {
    TextDrawer draw_text = nullptr;
};
// Sets the drawer into the data state when the machine has one.
void SetTextDrawer(interp::Machine& m, TextDrawer draw);

}  // namespace korvel::data

// kor4play: runs a compiled Korvel ZQ program.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/errors.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "runtime/data/data.h"

namespace {

using namespace korvel;

const char kUsage[] =
    "Usage: kor4play [options] PROGRAM.KV4 [parameters]\n"
    "Runs a compiled Korvel ZQ program.\n"
    "\n"
    "Options (case-insensitive):\n"
    "  /NOERRORS            show no error report at the end (the exit code is still set)\n"
    "  /CALL                started by the IDE: run KORANI.KV45 from the temporary directory\n"
    "  /STEP                start with single stepping on\n"
    "  /ASBUF               with /CALL: save the screen buffer as BUFFER.TMP at exit\n"
    "  /X=n, /Y=n           window position\n"
    "  --headless           no window system; virtual clock; message boxes on stderr\n"
    "                       (also KORVEL_HEADLESS=1)\n"
    "  --help               this text\n"
    "\n"
    "Exit code: the program's EXITCODE value (0 by default), 254 when the program\n"
    "cannot be loaded, 255 when no program is named.\n";

class HeadlessHost : public interp::Host {
  public:
    int MessageBox(interp::Machine&, const std::string& title, const std::string& text,
                   uint32_t style) override {
        return boxes_.Show(platform::MessageBoxRequest::FromStyle(title, text, style));
    }

  private:
    platform::HeadlessMessageBox boxes_{std::cerr};
};

std::string Upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    bool no_errors = false;
    bool step = false;
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string u = Upper(a);
        if (u == "--HELP" || u == "-H" || u == "/?") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (u == "/NOERRORS")
            no_errors = true;
        else if (u == "/STEP")
            step = true;
        else if (u == "/CALL" || u == "/ASBUF" || u.rfind("/X=", 0) == 0 ||
                 u.rfind("/Y=", 0) == 0) {
            // Window and IDE options take effect with the window system.
        } else if (u == "--HEADLESS" || u.rfind("--DISPLAY=", 0) == 0 ||
                   u.rfind("--EVENTS=", 0) == 0 || u.rfind("--SCREENSHOT=", 0) == 0 ||
                   u.rfind("--AUDIO-OUT=", 0) == 0 || u.rfind("--SCALE=", 0) == 0) {
        } else {
            // Program parameters arrive as the system's UTF-8; programs see Windows-1252.
            params.push_back(Utf8ToCp1252(a));
        }
    }

    interp::DispatchTable table;
    interp::RegisterCore(table);
    data::RegisterDataCommands(table);
    HeadlessHost host;
    platform::VirtualClock clock;
    interp::Machine m;
    table.Attach(m);
    m.host = &host;
    m.clock = &clock;

    if (params.empty()) {
        host.MessageBox(m, "INFORMATION",
                        " Korvel ZQ Vistabox Interpreter   \r\n\r\n Version 4.5.0.0 - I  English",
                        platform::kMbTaskModal | platform::kMbSetForeground);
        return 255;
    }
    m.prog.params = params;
    interp::ResetMachine(m);
    const std::string path = platform::MapPath(params[0]);
    if (!interp::LoadProgram(m, path)) {
        if (!no_errors) interp::ReportErrors(m);
        std::fprintf(stderr, "kor4play: cannot load %s: %s\n", path.c_str(),
                     m.prog.load_detail.c_str());
        return 254;
    }
    {
        // Relative names in the program resolve in its own directory.
        size_t cut = path.find_last_of('/');
        m.prog.directory = cut == std::string::npos ? "./" : path.substr(0, cut + 1);
        if (cut != std::string::npos && ::chdir(m.prog.directory.c_str()) != 0) {
            std::fprintf(stderr, "kor4play: cannot change to %s\n", m.prog.directory.c_str());
        }
    }
    data::InstallDataState(m);
    m.trace.stepping = step;
    interp::Run(m);
    const bool library_fault = m.err.library_error != 0;
    if (!no_errors) interp::ReportErrors(m);
    interp::LeaveAllChains(m);
    data::ReleaseDataState(m);
    // A fault of the interpreter itself exits with its run-time library error number.
    return library_fault ? static_cast<int>(m.err.library_error & 0xFF) : m.err.exit_code;
}

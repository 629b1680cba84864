// korvelc: the IDE's compiler as a command.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/version.h"
#include "compiler/compiler.h"
#include "platform/profile.h"
#include "progfile/header.h"

namespace {

using namespace korvel;

const char kUsage[] =
    "Usage: korvelc [options] SOURCE.KVT\n"
    "Compiles a Korvel ZQ source (with its INCLUDEs) into a program file.\n"
    "\n"
    "Options:\n"
    "  --chain               compile a chain: SOURCE.kc4\n"
    "  --run                 compile the IDE's run file KORANI.KV45 in the temporary\n"
    "                        directory (no linked resources)\n"
    "  -o FILE               write FILE instead of the name the mode gives\n"
    "  --debug               line information in every instruction\n"
    "  --breakpoints=L1,L2   breakpoints on these lines of SOURCE (with --debug)\n"
    "  --screen=WxH          window size (default 640x480, at most 16384 a side)\n"
    "  --window-mode=N       0 full screen, 1 window, 2 window the size of the display\n"
    "  --title-bar           force a title bar\n"
    "  --system-menu         system menu in the title bar\n"
    "  --minimize-box        minimize box in the title bar\n"
    "  --background=N        start colour: 0 white, 1..3 greys, 4 black, 5 none\n"
    "  --depth=N             display colour depth recorded in the header (default 32)\n"
    "  --help                this text\n"
    "  --version             the version and build date\n"
    "\n"
    "The program is SOURCE with its extension replaced by .kv4 (.kc4 for a chain) in the\n"
    "letter case of the source's extension (game.kvt: game.kv4, GAME.KVT: GAME.KV4; no\n"
    "extension: .KV4); an earlier output whose extension differs only in case is\n"
    "replaced. -o FILE is used exactly as given.\n"
    "\n"
    "A project's settings file (SOURCE with the extension .kvp, any letter case) beside\n"
    "the source supplies the application and debug settings; options override it.\n"
    "Errors are printed as FILE:LINE:COL: error NNN: MESSAGE (LINE and COL count from 1);\n"
    "a source that cannot be read or an output that cannot be written gives\n"
    "FILE: error NNN: MESSAGE and the reason on the next line. The exit code is then 1.\n";

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Accepts only a whole decimal number, e.g. "12" or "-3", in -2147483647..2147483647. Empty text
// and trailing characters such as "12px" are rejected. out is written only on success, so callers
// keep their previous value on failure.
bool ParseInt(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
    out = static_cast<int>(v);
    return true;
}

// "NAME.kvp" beside the source, matched without regard to letter case.
std::string FindProjectSettings(const std::string& source) {
    // Splits the source into directory and base name, e.g. "src/Game.KVT" becomes dir "src" and
    // base "Game". A file with no slash uses ".", and one directly under "/" uses "/".
    size_t slash = source.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : source.substr(0, slash == 0 ? 1 : slash);
    std::string base = source.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    std::string wanted = base + ".kvp";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        // When several names match in different cases, e.g. "GAME.KVP" and "Game.kvp", the
        // smallest in byte order wins, so the choice does not depend on readdir order.
        if (AnsiEqualNoCase(e->d_name, wanted) && (found.empty() || e->d_name < found))
            found = e->d_name;
    }
    ::closedir(d);
    return found.empty() ? std::string() : dir + "/" + found;
}

void ApplyProjectSettings(const std::string& kvp, compiler::Options& o) {
    // Each setting defaults to the current option value. A missing or unparsable entry, e.g.
    // Pixel=wide, leaves that value unchanged because ParseInt then does not write v.
    auto number = [&](const char* section, const char* key, int fallback) {
        int v = fallback;
        ParseInt(platform::ReadProfileString(kvp, section, key, std::to_string(fallback)), v);
        return v;
    };
    o.app.width = number("ANIMATION", "Pixel", o.app.width);
    o.app.height = number("ANIMATION", "Lines", o.app.height);
    o.app.window_mode = static_cast<uint8_t>(number("ANIMATION", "WindowMode", o.app.window_mode));
    o.app.force_title_bar = number("ANIMATION", "ForceTitleBar", o.app.force_title_bar) != 0;
    o.app.system_menu = number("ANIMATION", "SystemMenu", o.app.system_menu) != 0;
    o.app.minimize_box = number("ANIMATION", "MinimizeBox", o.app.minimize_box) != 0;
    o.app.background = number("ANIMATION", "WinBackground", o.app.background);
    o.debug_info = number("COMPILER", "Debug", o.debug_info) != 0;
}

// Usage errors share exit code 2, while compile errors exit with 1.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "korvelc: %s\nTry 'korvelc --help'.\n", problem.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --help and --version are searched for anywhere before other arguments are checked, so they
    // win even on a command line that has other errors.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs(VersionText("korvelc").c_str(), stdout);
            return 0;
        }
    }
    compiler::Options o;
    std::string source;
    // Options are applied after the project settings, so they are collected first.
    std::vector<std::string> settings;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // -o takes the next argument as its file name even when that argument starts with a dash.
        if (a == "-o") {
            if (i + 1 >= args.size()) return Usage("-o needs a file name");
            o.output = args[++i];
        } else if (StartsWith(a, "-") && a.size() > 1) {
            settings.push_back(a);
        } else if (source.empty()) {
            source = a;
        } else {
            return Usage("more than one source file");
        }
    }
    if (source.empty()) return Usage("no source file");
    o.source = source;
    std::string kvp = FindProjectSettings(source);
    // Project settings are applied before the collected options, so a command-line option always
    // overrides the .kvp.
    if (!kvp.empty()) ApplyProjectSettings(kvp, o);
    std::vector<int> breakpoint_lines;
    for (const std::string& a : settings) {
        int n = 0;
        if (a == "--chain") {
            o.mode = compiler::Mode::kChain;
        } else if (a == "--run") {
            o.mode = compiler::Mode::kRun;
        } else if (a == "--debug") {
            o.debug_info = true;
        } else if (a == "--title-bar") {
            o.app.force_title_bar = true;
        } else if (a == "--system-menu") {
            o.app.system_menu = true;
        } else if (a == "--minimize-box") {
            o.app.minimize_box = true;
        } else if (StartsWith(a, "--breakpoints=")) {
            std::string list = a.substr(14);
            size_t start = 0;
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                std::string item = list.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!ParseInt(item, n) || n < 1) return Usage("bad breakpoint line '" + item + "'");
                breakpoint_lines.push_back(n);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (StartsWith(a, "--screen=")) {
            std::string v = a.substr(9);
            // The separator may be x or X, so "800x600" and "800X600" both work. A side outside
            // 1..kMaxWindowSide, or a missing side as in "x600", is a usage error.
            size_t x = v.find_first_of("xX");
            int w = 0, h = 0;
            if (x == std::string::npos || !ParseInt(v.substr(0, x), w) ||
                !ParseInt(v.substr(x + 1), h) || w < 1 || h < 1 ||
                w > static_cast<int>(progfile::kMaxWindowSide) ||
                h > static_cast<int>(progfile::kMaxWindowSide)) {
                return Usage("bad screen size '" + v + "'");
            }
            o.app.width = w;
            o.app.height = h;
        } else if (StartsWith(a, "--window-mode=")) {
            if (!ParseInt(a.substr(14), n) || n < 0 || n > 255) return Usage("bad window mode");
            o.app.window_mode = static_cast<uint8_t>(n);
        } else if (StartsWith(a, "--background=")) {
            if (!ParseInt(a.substr(13), n) || n < 0 || n > 5) return Usage("bad background (0..5)");
            o.app.background = n;
        } else if (StartsWith(a, "--depth=")) {
            if (!ParseInt(a.substr(8), n) || n < 1 || n > 65535) return Usage("bad colour depth");
            o.color_depth = n;
        } else {
            return Usage("unknown option '" + a + "'");
        }
    }
    // The breakpoints are recorded with an empty file name and the line numbers in the order
    // given.
    for (int line : breakpoint_lines)
        o.breakpoints.push_back({"", line});
    // A source ending in .KVR in any letter case, e.g. "demo.kvr", marks a project as open for the
    // compiler.
    o.project_open = source.size() > 4 && AnsiEqualNoCase(source.substr(source.size() - 4), ".KVR");

    compiler::Result r = compiler::Compile(o);
    if (!r.ok) {
        // r.path is used when the compiler filled it; otherwise r.file names the file in the
        // message.
        const std::string& file = r.path.empty() ? r.file : r.path;
        if (r.line > 0) {
            std::fprintf(stderr, "%s:%d:%d: error %d: %s\n", file.c_str(), r.line, r.column,
                         r.error, r.message.c_str());
        } else {
            // A file that could not be read or written: no line to point at.
            std::fprintf(stderr, "%s: error %d: %s\n", file.c_str(), r.error, r.message.c_str());
        }
        // The reason for a read or write failure goes on its own indented line after the error.
        if (!r.detail.empty()) std::fprintf(stderr, "  (%s)\n", r.detail.c_str());
        return 1;
    }
    return 0;
}

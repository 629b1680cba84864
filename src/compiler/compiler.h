// The Korvel ZQ compiler: one source file with its INCLUDEs in, one program file out.
//
// This is the interface the IDE and `korvelc` call. A compilation reads every source from
// disk (or through the hooks below), makes two passes over it (pass 0 fixes the size of
// every instruction and collects labels, variables and procedures; pass 1 writes the
// final code) and writes a ".kv4" program, a ".kc4" chain (the extension in the letter case
// of the source's) or the run file "KORANI.KV45".
// The first error ends the compilation; it comes back as a number with its text and the
// place where it was found.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "progfile/writer.h"

namespace korvel::compiler {

enum class Mode {
    kNormal,  // source name with ".kv4"; procedure segment; linked resources written
    kChain,   // source name with ".kc4"; "CHNX"; procedures share the code segment
    kRun,     // "KORANI.KV45" in the temporary directory; no linked resources
};

// The "Parameters of application" settings a program file carries in its header.
struct AppSettings {
    int width = 640;
    int height = 480;
    uint8_t window_mode = 1;  // 0 full screen, 1 window, 2+ window the size of the display
    bool force_title_bar = false;
    bool system_menu = false;
    bool minimize_box = false;
    int background = 0;  // 0 white, 1 grey 192, 2 grey 128, 3 grey 64, 4 black, 5 none
};

// A breakpoint: a line (1-based) of one source file. An empty file means the main file;
// otherwise the file is compared with the host path an INCLUDE resolved to.
struct Breakpoint {
    std::string file;
    int line = 0;
};

// What the IDE's compile box does while a compilation runs. Every call has a default
// that does nothing, so a command-line caller overrides only what it shows.
class Progress {
  public:
    virtual ~Progress() = default;
    // Title "Compile CHAIN" in chain mode, else "Compile animation"; `project` may be empty.
    virtual void Open(bool chain, const std::string& project) { (void)chain, (void)project; }
    virtual void File(const std::string& name) { (void)name; }
    virtual void Line(int line) { (void)line; }
    // About every 150 ms: the moment to keep a user interface responsive.
    virtual void Pump() {}
    // Polled after every statement; true ends the compilation there, without a program.
    virtual bool Cancelled() { return false; }
    // "Compiled." with an "OK" button (normal and chain mode without error or cancel).
    virtual void Finish() {}
    virtual void Close() {}
};

struct Options {
    std::string source;  // host path of the main source file
    Mode mode = Mode::kNormal;
    // Host path, taken as given; empty: the name the mode gives (OutputName), and an
    // earlier output of that name with the extension in another letter case is removed
    // once the new one is written.
    std::string output;
    bool debug_info = false;
    std::vector<Breakpoint> breakpoints;  // used only with debug_info
    AppSettings app;
    int color_depth = 32;  // bits per pixel of the display, unless SCREEN gives one
    // Which module number an error is reported in: in chain mode, or without a project,
    // the current module; with a project, module 1.
    bool project_open = false;
    std::string project_name;
    int current_module = 1;
    std::string temp_dir;  // for run mode; empty: the per-user temporary directory
    Progress* progress = nullptr;
    // Source access; empty functions mean the real file system. Paths are host paths.
    std::function<bool(const std::string& path, std::string& contents)> read_file;
    std::function<bool(const std::string& path)> file_exists;
    progfile::FreeSpaceProbe free_space;  // for the linked-resource check; empty: real
};

struct Result {
    bool ok = false;
    bool cancelled = false;
    int error = 0;        // compile error number, 0 when none
    std::string message;  // its text, exactly as the IDE shows it
    // The file being read when the error was found (as named), or the file that could
    // not be read (259) or written (258).
    std::string file;
    std::string path;  // the same file as a host path
    // 1-based line within that file and column reached in that line; both 0 when the
    // error belongs to no line (the main file unreadable, the output not written).
    int line = 0;
    int column = 0;
    int module = 0;           // module number for the IDE
    uint32_t file_error = 0;  // a file error behind error 258 (e.g. 200: disk full)
    // Plain words on a file that could not be read or written, with the reason ("cannot
    // open GAME.KVT: No such file or directory"); empty for other errors.
    std::string detail;

    std::string output;  // host path of the program file written
    int begin_line = 0;  // running line number of BEGIN (the IDE's step boundary)
    int lines = 0;       // lines read in the final pass
    uint32_t code_size = 0;
    uint32_t procedure_size = 0;
};

// Compiles and writes the program file.
Result Compile(const Options& options);

// Compiles without writing: the image holds exactly what Compile would write (linked
// resources as host paths). For tests, benchmarks and tools that keep the bytes.
Result CompileToImage(const Options& options, progfile::ProgramImage& image);

// The output name a mode gives a source: everything from the last dot of the name
// replaced by the extension (or the extension appended), never the source's own name.
// The extension follows the letter case of the source's: each letter takes the case of
// the source extension's letter at the same place, or of its nearest letter where that
// place holds none ("game.kvt" -> "game.kv4", "GAME.KVT" -> "GAME.KV4", "Game.Kvt" ->
// "Game.Kv4"); a source without letters in its extension, or without one, gets ".KV4"
// (".KC4"). The run file is always "KORANI.KV45".
std::string OutputName(const std::string& source, Mode mode, const std::string& temp_dir);

// Text of a compile error number ("" for numbers the compiler never reports).
const char* ErrorText(int number);

}  // namespace korvel::compiler

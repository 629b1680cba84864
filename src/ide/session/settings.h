// The IDE's settings ("Korvel.ini") and a project's companion file (".kvp"): what they
// hold, their defaults, and the rules for values that do not parse.
//
// "Korvel.ini" lives in the user's configuration folder (the binary's own folder may be
// read-only): $XDG_CONFIG_HOME/korvel, else ~/.config/korvel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "platform/profile.h"

namespace korvel::ide {

// $00BBGGRR.
using Colour = uint32_t;

// A value as a Pascal-style integer: decimal, or hexadecimal after '$'; nothing when
// the text is not a number.
std::optional<int64_t> ParseNumber(std::string_view text);
std::string FormatColour(Colour c);  // "$00BBGGRR"

// The editor view of one module.
struct ModuleView {
    std::string file;
    int cursor_x = 1;
    int cursor_y = 1;
    int top_line = 1;
    int act_line = 1;
    int left_col = 0;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct IdeSettings {
    // FILES
    std::string project;
    std::string pictures, sounds, movies;
    // CLOSED FILES: most recent first.
    std::vector<std::string> closed_files;
    static constexpr size_t kClosedFiles = 6;
    // EDITOR
    int win_x = 160, win_y = 120, win_width = 0, win_height = 0;
    int win_state = 0;
    bool iconize = false;
    bool autosave = false;
    bool backup = false;
    bool autosave_buffer = true;
    bool left_step_line_jump = true;
    // COLORS
    Colour plain_text = 0x00000000;
    Colour white_space = 0x00FFFFFF;
    Colour marked_block = 0x000040FF;
    // ANIMATION
    int program_x = -1, program_y = -1;
    compiler::AppSettings app;
    // COMPILER
    bool debug = false;
    // MODULES / VIEW n (without a project)
    std::vector<ModuleView> modules;
    int edit_window = 0;

    // Missing or unreadable keys take their defaults.
    void Read(const platform::ProfileDocument& ini);
    void Write(platform::ProfileDocument& ini) const;
    // Puts a file at the head of the recently closed list (once; six at most).
    void RememberClosed(const std::string& file);
    // The main window's place on a screen of `screen`: clamped to it; a size of 0 gives
    // the screen less 20 pixels at 10, 10.
    Rect WindowPlacement(const Rect& screen) const;
};

// The folder "Korvel.ini" is kept in (created when missing) and the file's path.
std::string ConfigDirectory();
std::string SettingsPath();

// A project's companion file: its name, and what it holds.
std::string CompanionPath(const std::string& project_file);
struct ProjectFile {
    std::vector<ModuleView> modules;  // module 1 is the project file itself
    int edit_window = 1;
    compiler::AppSettings app;
    bool debug = false;

    void Read(const platform::ProfileDocument& kvp, const std::string& project_file);
    void Write(platform::ProfileDocument& kvp) const;
};

// Both sections that carry the application and compiler settings.
void ReadAppSettings(const platform::ProfileDocument& ini, compiler::AppSettings& app, bool& debug,
                     int* program_x, int* program_y);
void WriteAppSettings(platform::ProfileDocument& ini, const compiler::AppSettings& app, bool debug,
                      const int* program_x, const int* program_y);

}  // namespace korvel::ide

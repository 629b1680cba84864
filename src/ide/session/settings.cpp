/*
 * Maps the IDE's settings and a project's companion file to and from a ProfileDocument of sections
 * and keys. Reads start from default-constructed objects and fall back key by key when a value is
 * missing or unparsable; numbers go through ParseNumber, which accepts decimal and '$' or "0x"
 * hex. Open modules are stored as ModuleN keys in MODULES with a VIEWN section of the same N;
 * Write deletes every VIEW section and MODULES before writing them again, so the file matches the
 * current list. ConfigDirectory and SettingsPath place the IDE's file under the user's
 * configuration directory.
 */
#include "ide/session/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvel::ide {

namespace {

using platform::ProfileDocument;

// A missing key or text ParseNumber rejects gives fallback, so "abc" and "" both read as the
// default.
int GetInt(const ProfileDocument& ini, std::string_view section, std::string_view key,
           int fallback) {
    const std::optional<std::string> text = ini.Get(section, key);
    if (!text) return fallback;
    const std::optional<int64_t> value = ParseNumber(*text);
    return value ? static_cast<int>(*value) : fallback;
}

// Any non-zero number is true, "$10" included; the fallback passes through GetInt as 0 or 1.
bool GetBool(const ProfileDocument& ini, std::string_view section, std::string_view key,
             bool fallback) {
    return GetInt(ini, section, key, fallback ? 1 : 0) != 0;
}

std::string GetString(const ProfileDocument& ini, std::string_view section, std::string_view key) {
    return ini.Get(section, key).value_or("");
}

// A colour must lie in 0..0xFFFFFFFF; "-1" parses but gives fallback.
Colour GetColour(const ProfileDocument& ini, std::string_view key, Colour fallback) {
    const std::optional<std::string> text = ini.Get("COLORS", key);
    if (!text) return fallback;
    const std::optional<int64_t> value = ParseNumber(*text);
    if (!value || *value < 0 || *value > 0xFFFFFFFF) return fallback;
    return static_cast<Colour>(*value);
}

void SetInt(ProfileDocument& ini, std::string_view section, std::string_view key, int64_t v) {
    ini.Set(section, key, std::to_string(v));
}

std::string ViewSection(size_t n) {
    return "VIEW" + std::to_string(n);
}

// Missing keys default to 1, except LeftCol, which defaults to 0.
ModuleView ReadView(const ProfileDocument& ini, size_t n, std::string file) {
    const std::string section = ViewSection(n);
    ModuleView v;
    v.file = std::move(file);
    v.cursor_x = GetInt(ini, section, "CursorX", 1);
    v.cursor_y = GetInt(ini, section, "CursorY", 1);
    v.top_line = GetInt(ini, section, "TopLine", 1);
    v.act_line = GetInt(ini, section, "ActLine", 1);
    v.left_col = GetInt(ini, section, "LeftCol", 0);
    return v;
}

void WriteView(ProfileDocument& ini, size_t n, const ModuleView& v) {
    const std::string section = ViewSection(n);
    SetInt(ini, section, "CursorX", v.cursor_x);
    SetInt(ini, section, "CursorY", v.cursor_y);
    SetInt(ini, section, "TopLine", v.top_line);
    SetInt(ini, section, "ActLine", v.act_line);
    SetInt(ini, section, "LeftCol", v.left_col);
}

}  // namespace

std::optional<int64_t> ParseNumber(std::string_view text) {
    // Blanks and tabs around the number and one leading sign are allowed.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // '$' is tried first; "0x" needs a digit after it, so "0x" alone stays decimal and fails on
    // the 'x'.
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // At most 16 digits, and the loop stops once the value passes 0xFFFFFFFF, so the result lies
    // in -4294967295..4294967295 and value * base cannot overflow. "$FF" gives 255, " -0x10 "
    // gives -16, "1.5" gives nothing.
    if (text.empty() || text.size() > 16) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL) return std::nullopt;
    }
    return negative ? -value : value;
}

std::string FormatColour(Colour c) {
    char text[16];
    // Eight upper-case hex digits after '$': 0x40FF gives "$000040FF", a form ParseNumber reads
    // back.
    std::snprintf(text, sizeof text, "$%08X", c);
    return text;
}

void ReadAppSettings(const ProfileDocument& ini, compiler::AppSettings& app, bool& debug,
                     int* program_x, int* program_y) {
    // Size and window mode fall back to AppSettings' own defaults, the flags to false;
    // WinBackground is clamped to 0..5, so 9 reads as 5.
    const compiler::AppSettings defaults;
    app.width = GetInt(ini, "ANIMATION", "Pixel", defaults.width);
    app.height = GetInt(ini, "ANIMATION", "Lines", defaults.height);
    app.window_mode =
        static_cast<uint8_t>(GetInt(ini, "ANIMATION", "WindowMode", defaults.window_mode));
    app.force_title_bar = GetBool(ini, "ANIMATION", "ForceTitleBar", false);
    app.system_menu = GetBool(ini, "ANIMATION", "SystemMenu", false);
    app.minimize_box = GetBool(ini, "ANIMATION", "MinimizeBox", false);
    app.background = std::clamp(GetInt(ini, "ANIMATION", "WinBackground", 0), 0, 5);
    // The program window position is read only when asked for, -1 when absent.
    if (program_x) *program_x = GetInt(ini, "ANIMATION", "WinX", -1);
    if (program_y) *program_y = GetInt(ini, "ANIMATION", "WinY", -1);
    debug = GetBool(ini, "COMPILER", "Debug", false);
}

void WriteAppSettings(ProfileDocument& ini, const compiler::AppSettings& app, bool debug,
                      const int* program_x, const int* program_y) {
    if (program_x) SetInt(ini, "ANIMATION", "WinX", *program_x);
    if (program_y) SetInt(ini, "ANIMATION", "WinY", *program_y);
    SetInt(ini, "ANIMATION", "Pixel", app.width);
    SetInt(ini, "ANIMATION", "Lines", app.height);
    SetInt(ini, "ANIMATION", "WindowMode", app.window_mode);
    // Bools are written as 0 or 1 through the int64_t parameter.
    SetInt(ini, "ANIMATION", "ForceTitleBar", app.force_title_bar);
    SetInt(ini, "ANIMATION", "SystemMenu", app.system_menu);
    SetInt(ini, "ANIMATION", "MinimizeBox", app.minimize_box);
    SetInt(ini, "ANIMATION", "WinBackground", app.background);
    SetInt(ini, "COMPILER", "Debug", debug);
}

void IdeSettings::Read(const ProfileDocument& ini) {
    *this = IdeSettings();
    project = GetString(ini, "FILES", "Project");
    pictures = GetString(ini, "FILES", "Pictures");
    sounds = GetString(ini, "FILES", "Sounds");
    movies = GetString(ini, "FILES", "Movies");
    // Empty FileN entries are skipped, so File1 and File3 fill places 1 and 2.
    for (size_t i = 1; i <= kClosedFiles; ++i) {
        std::string file = GetString(ini, "CLOSED FILES", "File" + std::to_string(i));
        if (!file.empty()) closed_files.push_back(std::move(file));
    }
    win_x = GetInt(ini, "EDITOR", "WinX", 160);
    win_y = GetInt(ini, "EDITOR", "WinY", 120);
    win_width = GetInt(ini, "EDITOR", "WinXSize", 0);
    win_height = GetInt(ini, "EDITOR", "WinYSize", 0);
    win_state = GetInt(ini, "EDITOR", "Winstate", 0);
    iconize = GetBool(ini, "EDITOR", "Iconize", false);
    autosave = GetBool(ini, "EDITOR", "Autosave", false);
    backup = GetBool(ini, "EDITOR", "Backup", false);
    autosave_buffer = GetBool(ini, "EDITOR", "Autosavebuf", true);
    left_step_line_jump = GetBool(ini, "EDITOR", "LeftStepLineJump", true);
    plain_text = GetColour(ini, "PlainText", 0x00000000);
    white_space = GetColour(ini, "WhiteSpace", 0x00FFFFFF);
    marked_block = GetColour(ini, "MarkedBlock", 0x000040FF);
    ReadAppSettings(ini, app, debug, &program_x, &program_y);
    // Count is clamped to 0..1000. A module with an empty name is skipped while the others keep
    // the view of their own number: Module3 reads VIEW3 even when Module2 was empty.
    const int count = std::clamp(GetInt(ini, "MODULES", "Count", 0), 0, 1000);
    for (int i = 1; i <= count; ++i) {
        std::string file = GetString(ini, "MODULES", "Module" + std::to_string(i));
        if (!file.empty()) modules.push_back(ReadView(ini, i, std::move(file)));
    }
    edit_window = GetInt(ini, "MODULES", "EditWindow", 0);
}

void IdeSettings::Write(ProfileDocument& ini) const {
    ini.Set("FILES", "Project", project);
    ini.Set("FILES", "Pictures", pictures);
    ini.Set("FILES", "Sounds", sounds);
    ini.Set("FILES", "Movies", movies);
    // Every one of the kClosedFiles keys is written, empty past the list, so names from a longer
    // earlier list are overwritten.
    for (size_t i = 1; i <= kClosedFiles; ++i) {
        ini.Set("CLOSED FILES", "File" + std::to_string(i),
                i <= closed_files.size() ? closed_files[i - 1] : "");
    }
    SetInt(ini, "EDITOR", "WinX", win_x);
    SetInt(ini, "EDITOR", "WinY", win_y);
    SetInt(ini, "EDITOR", "WinXSize", win_width);
    SetInt(ini, "EDITOR", "WinYSize", win_height);
    SetInt(ini, "EDITOR", "Winstate", win_state);
    SetInt(ini, "EDITOR", "Iconize", iconize);
    SetInt(ini, "EDITOR", "Autosave", autosave);
    SetInt(ini, "EDITOR", "Backup", backup);
    SetInt(ini, "EDITOR", "Autosavebuf", autosave_buffer);
    SetInt(ini, "EDITOR", "LeftStepLineJump", left_step_line_jump);
    ini.Set("COLORS", "PlainText", FormatColour(plain_text));
    ini.Set("COLORS", "WhiteSpace", FormatColour(white_space));
    ini.Set("COLORS", "MarkedBlock", FormatColour(marked_block));
    WriteAppSettings(ini, app, debug, &program_x, &program_y);
    // Views of modules no longer open must not linger for a later, longer list.
    for (const std::string& section : ini.Sections()) {
        // The name must be longer than 4, so a section called just "VIEW" is kept.
        if (section.size() > 4 &&
            (section.rfind("VIEW", 0) == 0 || section.rfind("view", 0) == 0)) {
            ini.DeleteSection(section);
        }
    }
    // MODULES is emptied and rewritten numbered from 1, so a list read with gaps is saved without
    // them and no stale ModuleN key remains.
    ini.DeleteSection("MODULES");
    SetInt(ini, "MODULES", "Count", static_cast<int64_t>(modules.size()));
    for (size_t i = 0; i < modules.size(); ++i) {
        ini.Set("MODULES", "Module" + std::to_string(i + 1), modules[i].file);
        WriteView(ini, i + 1, modules[i]);
    }
    SetInt(ini, "MODULES", "EditWindow", edit_window);
}

void IdeSettings::RememberClosed(const std::string& file) {
    // Example: [A, B, C] after remembering B is [B, A, C]; every copy of the name is removed
    // before it goes to the front, and the list is cut to kClosedFiles. An empty name changes
    // nothing.
    if (file.empty()) return;
    std::erase(closed_files, file);
    closed_files.insert(closed_files.begin(), file);
    if (closed_files.size() > kClosedFiles) closed_files.resize(kClosedFiles);
}

Rect IdeSettings::WindowPlacement(const Rect& screen) const {
    // Without a saved size the window fills the screen less 10 on each side, at least 1 by 1.
    if (win_width <= 0 || win_height <= 0) {
        return {screen.x + 10, screen.y + 10, std::max(1, screen.width - 20),
                std::max(1, screen.height - 20)};
    }
    // A saved size is cut to the screen and the position clamped so the window lies wholly on it:
    // on a screen at x 0 and 1920 wide, x 1800 with width 400 becomes 1520. The clamp bounds stay
    // ordered because the width never exceeds the screen's.
    Rect r{win_x, win_y, std::min(win_width, screen.width), std::min(win_height, screen.height)};
    r.x = std::clamp(r.x, screen.x, screen.x + screen.width - r.width);
    r.y = std::clamp(r.y, screen.y, screen.y + screen.height - r.height);
    return r;
}

std::string ConfigDirectory() {
    std::string dir;
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise HOME/.config, and with
    // neither the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        dir = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dir = std::string(home) + "/.config";
    } else {
        dir = ".";
    }
    ::mkdir(dir.c_str(), 0700);
    // Each mkdir uses mode 0700 and its result is ignored, so a directory that already exists is
    // simply kept.
    dir += "/korvel";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string SettingsPath() {
    return ConfigDirectory() + "/Korvel.ini";
}

std::string CompanionPath(const std::string& project_file) {
    // Only a dot after the last '/' marks an extension: "a/b.kvt" gives "a/b.kvp", "dir.v/prog"
    // gives "dir.v/prog.kvp".
    const size_t slash = project_file.find_last_of('/');
    const size_t dot = project_file.find_last_of('.');
    std::string base = project_file;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base + ".kvp";
}

void ProjectFile::Read(const ProfileDocument& kvp, const std::string& project_file) {
    *this = ProjectFile();
    // Module 1 is always the project file itself with view VIEW1; no Module1 key is read, and
    // Write writes none.
    modules.push_back(ReadView(kvp, 1, project_file));
    // Count defaults to 1 and is clamped to 1..1000; EditWindow defaults to 1 here, 0 in
    // IdeSettings.
    const int count = std::clamp(GetInt(kvp, "MODULES", "Count", 1), 1, 1000);
    for (int i = 2; i <= count; ++i) {
        std::string file = GetString(kvp, "MODULES", "Module" + std::to_string(i));
        if (!file.empty()) modules.push_back(ReadView(kvp, i, std::move(file)));
    }
    edit_window = GetInt(kvp, "MODULES", "EditWindow", 1);
    // A project file carries no program window position.
    ReadAppSettings(kvp, app, debug, nullptr, nullptr);
}

void ProjectFile::Write(ProfileDocument& kvp) const {
    // The same clearing of VIEW sections and MODULES as in IdeSettings::Write, so views of modules
    // dropped from the project do not remain.
    for (const std::string& section : kvp.Sections()) {
        if (section.size() > 4 &&
            (section.rfind("VIEW", 0) == 0 || section.rfind("view", 0) == 0)) {
            kvp.DeleteSection(section);
        }
    }
    kvp.DeleteSection("MODULES");
    SetInt(kvp, "MODULES", "Count", static_cast<int64_t>(modules.size()));
    for (size_t i = 0; i < modules.size(); ++i) {
        if (i > 0) kvp.Set("MODULES", "Module" + std::to_string(i + 1), modules[i].file);
        WriteView(kvp, i + 1, modules[i]);
    }
    SetInt(kvp, "MODULES", "EditWindow", edit_window);
    WriteAppSettings(kvp, app, debug, nullptr, nullptr);
}

}  // namespace korvel::ide

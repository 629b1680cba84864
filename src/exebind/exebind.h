// The builder core: inspects a compiled program, decides whether it can be bound, and
// writes a standalone executable (or screen saver) as stub + program + trailer. No GUI
// here; the command-line tool and a future window both sit on top of it.
//
// Layout of a bound executable:
//   [stub: the run-only interpreter's ELF image, L bytes]
//   [the program file, byte for byte, except that every linked-resource offset is + L]
//   [the icon's image, 0 or kIconImageSize bytes]
//   [trailer, kTrailerSize bytes, see EncodeTrailer]
// The stub finds L through the trailer, because an ELF image changes length with every
// build and cannot carry a fixed constant.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exebind/icon.h"
#include "progfile/header.h"
#include "progfile/resources.h"

namespace korvel::exebind {

// Texts the builder shows. They are fixed: users and scripts recognise them word for word.
inline constexpr const char kRemarks[] = "Remarks:";
inline constexpr const char kMsgDebug[] = "Please compile this program without debug information!";
inline constexpr const char kMsgChain[] = "As Chain compiled program files are not allowed here!";
inline constexpr const char kMsgNotCompilation[] = "This file is not a Korvel compilation!";
inline constexpr const char kMsgOtherVersion[] =
    "This program was compiled with another Korvel version";
inline constexpr const char kMsgCannotLink[] = "an cannot be linked.";
inline constexpr const char kMsgCompileNew[] = "Please compile new with Korvel pro 4.01 version!";
inline constexpr const char kMsgFinished[] = "Finished successfully.";
inline constexpr const char kMsgNoDiskSpace[] = "Insufficient disk space.";
inline constexpr const char kMsgTerminated[] = "Terminated.";
inline constexpr const char kDefaultSaverName[] = "Korvel Screen Saver";
inline constexpr size_t kMaxSaverName = 32;

// Text for a DOS-style file error code, as the builder's message boxes word it.
std::string FileErrorText(uint32_t code);

// What opening a program found out.
struct Inspection {
    uint32_t file_error = 0;  // the file could not be opened or read (nothing else valid)
    uint64_t file_size = 0;
    bool compilation = false;  // "KORV" magic or "PROG" kind word
    bool korv_magic = false;
    progfile::ProgramHeader header;       // tail unscrambled when flagged
    std::vector<uint8_t> resource_table;  // plain bytes (empty without "KORV" magic)
    progfile::ResourceTable resources;
    std::vector<std::string> remarks;  // in the order they are shown
    bool linkable = false;
};

Inspection InspectProgram(const std::string& host_path);
Inspection InspectProgramBytes(std::span<const uint8_t> bytes);

// The header properties as (label, value) rows, labels as the builder shows them.
std::vector<std::pair<std::string, std::string>> InfoRows(const Inspection& info);

// One row per linked resource: the name padded to 18 characters, a tab and blanks, then
// its size in bytes (names in cp1252, as stored).
std::vector<std::string> ResourceRows(const Inspection& info);

// The project settings file beside a program: its name with the extension ".KVP".
std::string ProjectSettingsPath(const std::string& program_path);
// The icon the project settings name (section "ANIMATION", key "Icon"), mapped to a host
// path; empty when there is none or the file it names does not exist.
std::string ProjectIconPath(const std::string& program_path);
// Records the icon in the project settings; returns a file error code, 0 when written.
uint32_t WriteProjectIcon(const std::string& program_path, const std::string& icon_host_path);

// A path shortened for the progress box: leading folder names give way to "/.." until it
// fits `width` characters (the file name itself is never cut).
std::string ShortenPath(const std::string& path, size_t width = 32);

// Adds `stub_length` to every entry offset of a plain resource table of `count`
// entries; bytes after the last entry are kept. nullopt when the table is shorter than
// its count or a shifted offset no longer fits 32 bits.
std::optional<std::vector<uint8_t>> ShiftResourceTable(std::span<const uint8_t> plain,
                                                       uint32_t count, uint64_t stub_length);

// The trailer behind a bound program.
inline constexpr size_t kTrailerSize = 64;
inline constexpr std::array<char, 8> kTrailerMagic{'K', 'O', 'R', 'V', 'B', 'I', 'N', 'D'};

struct Trailer {
    uint64_t program_offset = 0;  // where the program's header starts (= stub length)
    uint64_t program_size = 0;
    std::string display_name;  // screen savers: the name chosen at binding (cp1252)
    uint32_t icon_size = 0;    // 0 or kIconImageSize: the icon's image behind the program
};

// Bytes 0..31 display name (zero padded), 32..39 program offset, 40..47 program size,
// 48..51 icon image size, 52..55 zero, 56..63 "KORVBIND"; numbers little-endian.
std::array<uint8_t, kTrailerSize> EncodeTrailer(const Trailer& t);
// Checks the magic and that stub, program and trailer add up to `file_size`.
std::optional<Trailer> DecodeTrailer(std::span<const uint8_t, kTrailerSize> bytes,
                                     uint64_t file_size);
// Reads the trailer of an executable (the stubs pass /proc/self/exe).
std::optional<Trailer> ReadTrailer(const std::string& host_path);
// The icon image bound into an executable (empty when it carries none).
std::vector<uint8_t> ReadBoundIcon(const std::string& host_path, const Trailer& trailer);

enum class Target { kExecutable, kScreenSaver };

struct BindRequest {
    std::string program_path;
    std::string stub_path;
    std::string output_path;
    Target target = Target::kExecutable;
    std::string saver_name;                                  // empty: kDefaultSaverName
    std::vector<uint8_t> icon_image;                         // an accepted icon, or empty
    const std::atomic<bool>* abort = nullptr;                // checked between blocks
    std::function<uint64_t(const std::string&)> free_space;  // bytes free in a folder
    std::function<void(const std::string&)> status;          // progress texts
    std::function<void()> block_done;  // after each copied block (a window keeps responding)
};

struct BindResult {
    bool ok = false;
    bool aborted = false;
    uint32_t file_error = 0;  // DOS-style code when a file operation failed
    std::string message;      // what to show the user
};

// The name the target gets by default: the program's name without its extension for an
// executable (Linux executables carry none), with ".scr" for a screen saver.
std::string DefaultOutputPath(const std::string& program_path, Target target);

// Builds the target. The output appears only complete (written beside it under a
// temporary name, made executable, then renamed), so a failure or an abort leaves no
// partial file and never a half-overwritten old one.
BindResult Bind(const BindRequest& request, const Inspection& program);

// What travels beside a bound executable on request.
struct DesktopFiles {
    std::string png_path;      // the icon as PNG ("" when the target carries no icon)
    std::string desktop_path;  // the freedesktop launcher entry
};
// The launcher entry's text for `target` (an absolute path) named `name`.
std::string DesktopEntryText(const std::string& target, const std::string& name,
                             const std::string& icon_png);
// Writes TARGET.png (from the bound icon) and TARGET.desktop beside the target.
// Returns a file error code, 0 on success.
uint32_t WriteDesktopFiles(const std::string& target, const std::string& name,
                           DesktopFiles* written = nullptr);

// The lines that register a screen saver with the common X11 screen-saver daemons: a
// "programs:" entry for xscreensaver's ~/.xscreensaver and the .desktop file that
// xfce4-screensaver and mate-screensaver list savers by. The saver draws into the
// window the daemon names (XSCREENSAVER_WINDOW or -window-id) or the root window (-root).
std::string XScreenSaverProgramsLine(const std::string& saver, const std::string& name);
std::string SaverDesktopEntryText(const std::string& saver, const std::string& name);
// Writes SAVER.xscreensaver (the programs line) and SAVER.desktop beside the saver.
uint32_t WriteSaverRegistration(const std::string& saver, const std::string& name);

// The internet library a program that uses the internet loads from beside itself.
inline constexpr const char kInternetLibrary[] = "libkrvinet2.so";
// Copies `library` beside `target` (same folder, its own file name); file error or 0.
uint32_t CopyBeside(const std::string& target, const std::string& library);

}  // namespace korvel::exebind

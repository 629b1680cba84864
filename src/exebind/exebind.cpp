/*
 * Reads the header of a compiled program, judges whether it can be linked, and joins it to an ELF
 * stub to form a standalone executable. Inspect parses and unscrambles the header and resource
 * table, and Bind takes that Inspection and writes the stub, then the program with its resource
 * offsets moved by the stub's length, then an optional icon and a fixed-size trailer recording
 * where the program sits. ReadTrailer and DecodeTrailer read that layout back, so later steps can
 * write desktop entries and screen-saver registrations and copy libraries beside the output. The
 * output is committed only after every write has succeeded.
 */
#include "exebind/exebind.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/atomic_file.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "progfile/scramble.h"
#include "progfile/source.h"

namespace korvel::exebind {

namespace {

// Accepted format versions are the old one or any from kVersionFirst to kVersionLast inclusive;
// InfoRows shows the high byte as major and the low byte as minor, so 0x0450 prints as "4.80".
constexpr uint16_t kVersionOld = 0x0100;
constexpr uint16_t kVersionFirst = 0x0400;
constexpr uint16_t kVersionLast = 0x0450;
// One buffer of this many bytes is reused for every block read and written while copying the stub
// and the program.
constexpr size_t kCopyBlock = 200000;
constexpr std::array<uint8_t, 4> kElfMagic{0x7F, 'E', 'L', 'F'};

// Fills the Inspection step by step and returns early at the first failure, so callers check
// file_error first, then compilation, then linkable.
Inspection Inspect(progfile::ByteSource& src) {
    Inspection info;
    info.file_size = src.Size();
    // A file too short for a header is reported as not a compilation, with no file error.
    if (info.file_size < progfile::kHeaderSize) {
        info.remarks = {kMsgNotCompilation};
        return info;
    }
    std::array<uint8_t, progfile::kHeaderSize> raw;
    uint32_t err = 0;
    if (!src.ReadAt(0, raw.data(), raw.size(), err)) {
        info.file_error = err;
        return info;
    }
    // Parsed once as stored, so the magic can be checked before the tail is unscrambled.
    info.header = progfile::ParseHeader(raw);
    info.korv_magic = info.header.HasKorvMagic();
    if (info.korv_magic) {
        // Only a real compilation has its tail scrambled; a foreign file is shown as is.
        progfile::UnscrambleHeaderTail(raw);
        info.header = progfile::ParseHeader(raw);
        const auto& h = info.header;
        if (h.resource_table_size > 0) {
            // The offset is compared first so that file_size - offset cannot wrap: with a
            // 1000-byte file, offset 900 and size 200, 200 > 100 rejects the table.
            if (h.resource_table_offset > info.file_size ||
                h.resource_table_size > info.file_size - h.resource_table_offset) {
                info.file_error = kDiskReadError;
                return info;
            }
            info.resource_table.resize(h.resource_table_size);
            if (!src.ReadAt(h.resource_table_offset, info.resource_table.data(),
                            info.resource_table.size(), err)) {
                info.file_error = err;
                return info;
            }
            // The table kept in the Inspection is plain; Bind scrambles its shifted copy again
            // before writing it.
            if (h.scramble_flags & progfile::kScrambleResourceTable) {
                progfile::Unscramble(info.resource_table, progfile::kScrambleSeed);
            }
            if (!info.resources.Parse(info.resource_table, h.resource_count)) {
                info.file_error = kDiskReadError;
                return info;
            }
        }
    }
    // A file without the magic still counts when its header kind says program; its header then
    // stays as read.
    info.compilation = info.korv_magic || info.header.IsProgramKind();
    if (!info.compilation) {
        info.remarks = {kMsgNotCompilation};
        return info;
    }
    const auto& h = info.header;
    info.linkable = true;
    // Either the old version or the inclusive range: 0x0100, 0x0400 and 0x0450 pass, while 0x0451
    // and 0x0200 do not.
    const bool known_version =
        h.version == kVersionOld || (h.version >= kVersionFirst && h.version <= kVersionLast);
    if (!known_version) {
        // The version remark comes first because Bind shows only the first remark when it refuses.
        info.remarks.insert(info.remarks.end(), {kMsgOtherVersion, kMsgCannotLink, kMsgCompileNew});
        info.linkable = false;
    }
    // A chain flag also blocks linking; its remark follows any version remarks.
    if (h.chain_flag == 1) {
        info.remarks.push_back(kMsgChain);
        info.linkable = false;
    }
    // Debug information only costs speed and size: advice, not a refusal.
    if (h.line_info == 1) info.remarks.push_back(kMsgDebug);
    return info;
}

std::string YesNo(bool v) {
    // "No " carries a trailing space so both answers are three characters wide.
    return v ? "Yes" : "No ";
}

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string DirectoryOf(const std::string& path) {
    std::filesystem::path p(path);
    std::string dir = p.parent_path().string();
    // A bare file name has an empty parent; "." keeps later joins and stat calls aimed at the
    // current folder.
    return dir.empty() ? "." : dir;
}

BindResult FileFailure(uint32_t code) {
    BindResult r;
    r.file_error = code;
    r.message = FileErrorText(code);
    return r;
}

BindResult Aborted() {
    BindResult r;
    r.aborted = true;
    r.message = kMsgTerminated;
    return r;
}

BindResult Refusal(std::string message) {
    BindResult r;
    r.message = std::move(message);
    return r;
}

// The output executable, written beside the target and renamed over it only when whole.
class PendingOutput {
  public:
    uint32_t Create(const std::string& target) {
        AtomicFileOptions options;
        // An executable for its owner and runnable by everyone, as an installed program.
        options.mode = 0755;
        // The errno-style result of creation is turned into a file error code, kFileOk on success.
        return FileErrorFromErrno(file_.Create(target, options));
    }
    bool Write(const uint8_t* data, size_t size, uint32_t& err) {
        err = FileErrorFromErrno(file_.Write(data, size));
        return err == kFileOk;
    }
    uint32_t Commit() {
        // A failed flush is reported as a plain write error before the commit is tried.
        if (file_.Flush() != 0) return kDiskWriteError;
        return FileErrorFromErrno(file_.Commit());
    }

  private:
    AtomicFile file_;
};

}  // namespace

// Codes follow the DOS numbering used across the program; any other code is reported by number, so
// 42 gives "File error 42.".
std::string FileErrorText(uint32_t code) {
    switch (code) {
        case 1:
            return "General DOS error. ";
        case 2:
            return "File not found.";
        case 3:
            return "Path not found";
        case 4:
            return "Too many open files.";
        case 5:
            return "Access denied.";
        case 6:
            return "Invalid file handle.";
        case 15:
            return "Invalid drive.";
        case 100:
            return "Error reading file.";
        case 101:
            return "Error writing file.";
        case 102:
            return "File not assigned.";
        case 103:
            return "File not opened.";
        case 104:
            return "File not opened for read.";
        case 105:
            return "File not opened for write.";
        case 150:
            return "Disk is write protected.";
        case 152:
            return "Disk not ready.";
        case 158:
            return "Sector not found.";
        case 160:
            return "Error writing periph. device.";
        case 161:
            return "Error reading periph. device.";
        default:
            return "File error " + std::to_string(code) + ".";
    }
}

Inspection InspectProgram(const std::string& host_path) {
    progfile::FileSource file;
    // A failed open yields an Inspection holding only the error, with compilation left false.
    if (uint32_t err = file.Open(host_path)) {
        Inspection info;
        info.file_error = err;
        return info;
    }
    return Inspect(file);
}

Inspection InspectProgramBytes(std::span<const uint8_t> bytes) {
    progfile::MemorySource src(bytes);
    return Inspect(src);
}

std::vector<std::pair<std::string, std::string>> InfoRows(const Inspection& info) {
    std::vector<std::pair<std::string, std::string>> rows;
    // Nothing is shown for a file that is not a compilation; the labels are padded with spaces to
    // line up the values.
    if (!info.compilation) return rows;
    const auto& h = info.header;
    rows.emplace_back("Korvel Version     ",
                      std::to_string(h.version >> 8) + "." + std::to_string(h.version & 0xFF));
    rows.emplace_back("Target system        ", h.target_system == 1 ? "Windows" : "DOS");
    // Shown as DD.MM.YYYY HH:MM:SS; tm_mon counts from 0 and tm_year from 1900, hence the + 1 and
    // + 1900.
    std::tm t = progfile::UnpackDosDateTime(h.compile_time);
    rows.emplace_back("Compilation date   ", TwoDigits(t.tm_mday) + "." + TwoDigits(t.tm_mon + 1) +
                                                 "." + std::to_string(t.tm_year + 1900) + "  " +
                                                 TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) +
                                                 ":" + TwoDigits(t.tm_sec));
    rows.emplace_back("Width                    ", std::to_string(h.width));
    rows.emplace_back("Height                  ", std::to_string(h.height));
    // Absolute screen wins over full screen; otherwise the window parts that are on are listed
    // with commas, and the row's value is empty when none is.
    if (h.absolute_screen) {
        rows.emplace_back("Absolute Screen", "");
    } else if (h.window_mode == progfile::kWindowFullScreen) {
        rows.emplace_back("Fullscreen", "");
    } else {
        std::string options;
        auto add = [&](bool on, const char* text) {
            if (!on) return;
            if (!options.empty()) options += ", ";
            options += text;
        };
        add(h.caption, "window caption");
        add(h.system_menu, "system menu");
        add(h.caption_buttons & 1, "minimize box");
        add(h.caption_buttons & 2, "maximize box");
        rows.emplace_back("Window", options);
    }
    rows.emplace_back("Window mode     ", std::to_string(h.window_mode));
    // Programs of the first format version carry frame and instance settings of their
    // own; later ones take them from the window mode, so the lines would say nothing.
    if (h.version == kVersionOld) {
        static const char* const kFrames[] = {"no frame", "single frame", "dialog frame",
                                              "sizeable frame"};
        // A frame style outside the four names is shown as its bare number.
        rows.emplace_back("Frame            ", h.frame_style < 4 ? kFrames[h.frame_style]
                                                                 : std::to_string(h.frame_style));
        rows.emplace_back("Multiple Instances", YesNo(h.multiple_instances != 0));
    }
    rows.emplace_back("Debug information       ", YesNo(h.line_info == 1));
    rows.emplace_back("Linked resources         ",
                      info.resources.empty() ? "None  " : std::to_string(info.resources.size()));
    return rows;
}

// Each entry is 9 bytes plus a name whose length is held in byte 8, and starts with a 32-bit
// little-endian offset into the file. Once the stub sits in front, every offset grows by the
// stub's length: 0x1000 behind a 50000-byte stub becomes 54096. Works on a copy and gives nullopt
// when an entry runs past the table or a moved offset no longer fits in 32 bits.
std::optional<std::vector<uint8_t>> ShiftResourceTable(std::span<const uint8_t> plain,
                                                       uint32_t count, uint64_t stub_length) {
    std::vector<uint8_t> out(plain.begin(), plain.end());
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The 9-byte check comes before byte 8 is read; at never passes out.size(), so the
        // subtraction cannot wrap.
        if (out.size() - at < 9) return std::nullopt;
        const size_t entry_size = 9 + out[at + 8];
        if (out.size() - at < entry_size) return std::nullopt;
        const uint64_t moved = uint64_t{LoadLE32(&out[at])} + stub_length;
        if (moved > UINT32_MAX) return std::nullopt;
        StoreLE32(&out[at], static_cast<uint32_t>(moved));
        at += entry_size;
    }
    return out;
}

// Layout: the name from byte 0, cut to kMaxSaverName and zero-filled; the program offset at 32 and
// size at 40, each 64-bit little-endian; the icon size at 48; bytes 52 to 55 left zero; the magic
// at 56.
std::array<uint8_t, kTrailerSize> EncodeTrailer(const Trailer& t) {
    std::array<uint8_t, kTrailerSize> b{};
    std::memcpy(b.data(), t.display_name.data(), std::min(t.display_name.size(), kMaxSaverName));
    for (int i = 0; i < 8; ++i) {
        b[32 + i] = static_cast<uint8_t>(t.program_offset >> (8 * i));
        b[40 + i] = static_cast<uint8_t>(t.program_size >> (8 * i));
    }
    StoreLE32(&b[48], t.icon_size);
    std::memcpy(b.data() + 56, kTrailerMagic.data(), kTrailerMagic.size());
    return b;
}

std::optional<Trailer> DecodeTrailer(std::span<const uint8_t, kTrailerSize> b, uint64_t file_size) {
    if (std::memcmp(b.data() + 56, kTrailerMagic.data(), kTrailerMagic.size()) != 0) {
        return std::nullopt;
    }
    Trailer t;
    // The two 64-bit fields are assembled byte by byte, lowest byte first, matching EncodeTrailer.
    for (int i = 0; i < 8; ++i) {
        t.program_offset |= uint64_t{b[32 + i]} << (8 * i);
        t.program_size |= uint64_t{b[40 + i]} << (8 * i);
    }
    t.icon_size = LoadLE32(&b[48]);
    // Everything must add up exactly, so a stray match of the magic in some other file
    // (or a file cut short in a copy) is never taken for a bound program.
    if (file_size < kTrailerSize || t.program_size <= progfile::kHeaderSize ||
        (t.icon_size != 0 && t.icon_size != kIconImageSize) || b[52] | b[53] | b[54] | b[55] ||
        t.program_offset > file_size - kTrailerSize ||
        file_size - kTrailerSize - t.program_offset < t.icon_size ||
        t.program_size != file_size - kTrailerSize - t.program_offset - t.icon_size) {
        return std::nullopt;
    }
    // The name ends at the first zero byte, or after kMaxSaverName bytes when there is none.
    size_t name_len = 0;
    while (name_len < kMaxSaverName && b[name_len] != 0)
        ++name_len;
    t.display_name.assign(reinterpret_cast<const char*>(b.data()), name_len);
    return t;
}

std::optional<Trailer> ReadTrailer(const std::string& host_path) {
    progfile::FileSource file;
    // A file that cannot be opened or read, or is shorter than a trailer, is treated the same as
    // one without a trailer.
    if (file.Open(host_path) != 0 || file.Size() < kTrailerSize) return std::nullopt;
    std::array<uint8_t, kTrailerSize> b;
    uint32_t err = 0;
    if (!file.ReadAt(file.Size() - kTrailerSize, b.data(), b.size(), err)) return std::nullopt;
    return DecodeTrailer(b, file.Size());
}

std::vector<uint8_t> ReadBoundIcon(const std::string& host_path, const Trailer& t) {
    std::vector<uint8_t> image;
    // The icon lies right after the program; any other size, a read failure or an image that fails
    // IsIconImage gives an empty result.
    if (t.icon_size != kIconImageSize) return image;
    progfile::FileSource file;
    if (file.Open(host_path) != 0) return image;
    image.resize(t.icon_size);
    uint32_t err = 0;
    if (!file.ReadAt(t.program_offset + t.program_size, image.data(), image.size(), err) ||
        !IsIconImage(image)) {
        image.clear();
    }
    return image;
}

std::vector<std::string> ResourceRows(const Inspection& info) {
    std::vector<std::string> rows;
    for (const auto& e : info.resources.entries()) {
        std::string name = e.name;
        // Names shorter than 18 characters are padded so the sizes line up; longer names are kept
        // whole.
        if (name.size() < 18) name.resize(18, ' ');
        rows.push_back(name + "\t  " + std::to_string(e.size));
    }
    return rows;
}

std::string ProjectSettingsPath(const std::string& program_path) {
    const size_t slash = program_path.find_last_of('/');
    const size_t dot = program_path.find_last_of('.');
    // Only a dot after the last slash starts an extension: "/a/b.x/prog" gives "/a/b.x/prog.KVP"
    // and "/a/prog.bin" gives "/a/prog.KVP".
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? program_path.substr(0, dot) : program_path) + ".KVP";
}

namespace {
// An existing file, whatever letter case its name is written in on disk.
std::string ExistingFile(const std::string& host_path) {
    std::error_code ec;
    // The exact name is tried first, and the mapped one only when that fails; an empty string
    // means neither exists.
    if (std::filesystem::is_regular_file(host_path, ec)) return host_path;
    // Folders written on Windows may differ in case: map the name the way programs' are.
    std::string mapped = platform::MapPath(host_path);
    return std::filesystem::is_regular_file(mapped, ec) ? mapped : std::string();
}
}  // namespace

std::string ProjectIconPath(const std::string& program_path) {
    const std::string settings = ExistingFile(ProjectSettingsPath(program_path));
    if (settings.empty()) return {};
    const std::string icon = platform::ReadProfileString(settings, "ANIMATION", "Icon", "");
    if (icon.empty()) return {};
    // A relative name means the program's folder, wherever the builder was started.
    std::string mapped = platform::MapPath(icon);
    // A mapped name not starting with '/' is joined to the program's folder rather than the
    // current one.
    if (!mapped.empty() && mapped.front() != '/') mapped = DirectoryOf(program_path) + "/" + mapped;
    return ExistingFile(mapped);
}

uint32_t WriteProjectIcon(const std::string& program_path, const std::string& icon_host_path) {
    std::string settings = ExistingFile(ProjectSettingsPath(program_path));
    // With no settings file on disk under either spelling, the exact computed name is used.
    if (settings.empty()) settings = ProjectSettingsPath(program_path);
    std::error_code ec;
    // The absolute form keeps the setting valid wherever the builder runs later; if it cannot be
    // formed, the path is stored as given.
    const std::string absolute = std::filesystem::absolute(icon_host_path, ec).string();
    return platform::WriteProfileString(settings, "ANIMATION", "Icon",
                                        ec ? icon_host_path : absolute);
}

// Drops leading folders until the rest, behind "/..", fits the width: "/home/user/games/prog" at
// width 15 gives "/../user/games/prog" (19) and then "/../games/prog" (14). When none fits, the
// last attempt, holding only the final part, is returned anyway.
std::string ShortenPath(const std::string& path, size_t width) {
    if (path.size() <= width) return path;
    std::vector<std::string> parts;
    size_t start = path.front() == '/' ? 1 : 0;
    // The condition start <= size lets a trailing slash add an empty last part.
    while (start <= path.size()) {
        size_t cut = path.find('/', start);
        if (cut == std::string::npos) cut = path.size();
        parts.push_back(path.substr(start, cut - start));
        start = cut + 1;
    }
    std::string shortened;
    for (size_t drop = 1; drop < parts.size(); ++drop) {
        shortened = "/..";
        for (size_t i = drop; i < parts.size(); ++i)
            shortened += "/" + parts[i];
        if (shortened.size() <= width) break;
    }
    return shortened.empty() ? path : shortened;
}

std::string DefaultOutputPath(const std::string& program_path, Target target) {
    std::filesystem::path p(program_path);
    std::string name = p.filename().string();
    size_t dot = name.find_last_of('.');
    // A name starting with its only dot, such as ".prog", is kept whole rather than left with an
    // empty stem.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string out = target == Target::kScreenSaver ? stem + ".scr" : stem;
    // A program without an extension would otherwise be overwritten by its executable.
    if (out == name) out += ".bin";
    return (p.parent_path() / out).string();
}

BindResult Bind(const BindRequest& req, const Inspection& program) {
    auto status = [&](const std::string& s) {
        if (req.status) req.status(s);
    };
    // Every refusal that needs only the Inspection comes before any file is opened.
    if (program.file_error) return FileFailure(program.file_error);
    if (!program.linkable) {
        return Refusal(program.remarks.empty() ? kMsgNotCompilation : program.remarks.front());
    }
    std::error_code ec;
    // equivalent returns false when the output does not exist yet, so a new target passes the
    // check.
    if (std::filesystem::equivalent(req.output_path, req.program_path, ec) ||
        std::filesystem::equivalent(req.output_path, req.stub_path, ec)) {
        return Refusal("The target would overwrite the program or the stub.");
    }
    status("Assemble runonly interpreter ...");

    progfile::FileSource stub;
    if (uint32_t err = stub.Open(req.stub_path)) return FileFailure(err);
    const uint64_t stub_length = stub.Size();
    std::array<uint8_t, 4> magic{};
    uint32_t err = 0;
    // The first four bytes must be the ELF magic.
    if (stub_length < magic.size() || !stub.ReadAt(0, magic.data(), magic.size(), err) ||
        magic != kElfMagic) {
        return Refusal("The stub " + req.stub_path + " is not an executable.");
    }
    // A stub already carrying a trailer is refused, so programs are never stacked behind one
    // another.
    if (ReadTrailer(req.stub_path)) {
        return Refusal("The stub " + req.stub_path + " already carries a program.");
    }

    progfile::FileSource prog;
    if (uint32_t e = prog.Open(req.program_path)) return FileFailure(e);
    const uint64_t program_size = prog.Size();
    if (!req.icon_image.empty() && !IsIconImage(req.icon_image)) {
        return Refusal(IconErrorText(kIconTypeNotUsable));
    }
    // Stub, program, icon and trailer together are the exact size of the output.
    const uint64_t needed = stub_length + program_size + req.icon_image.size() + kTrailerSize;
    // A folder that is not there has no free space either: name the real reason.
    const std::string folder = DirectoryOf(req.output_path);
    struct stat folder_stat {};
    int folder_errno = 0;
    if (::stat(folder.c_str(), &folder_stat) != 0)
        folder_errno = errno;
    else if (!S_ISDIR(folder_stat.st_mode))
        folder_errno = ENOTDIR;
    if (folder_errno != 0) {
        // A missing folder is a path that was not found, whatever errno calls it.
        BindResult r =
            FileFailure(folder_errno == ENOENT ? kPathNotFound : FileErrorFromErrno(folder_errno));
        r.message += " (" + folder + ": " + std::strerror(folder_errno) + ")";
        return r;
    }
    // Exactly the needed number of bytes free is refused as well; the result carries only the
    // message, no file error.
    if (req.free_space && req.free_space(folder) <= needed) {
        BindResult r = Refusal(kMsgNoDiskSpace);
        r.file_error = 0;
        return r;
    }

    const auto& h = program.header;
    // Only a file with the magic has a resource table that Inspect has read and unscrambled.
    const bool has_resources = program.korv_magic && h.resource_table_size > 0;
    // The program's start, up to the end of its resource table or else its string list, is read
    // whole into memory so the table can be patched; the rest is streamed in blocks.
    const uint64_t first_part = has_resources
                                    ? uint64_t{h.resource_table_offset} + h.resource_table_size
                                    : uint64_t{h.string_list_offset} + h.string_list_size;
    // Header offsets beyond the file's end mean it is cut short.
    if (first_part > program_size) return FileFailure(kDiskReadError);

    PendingOutput out;
    if (uint32_t e = out.Create(req.output_path)) return FileFailure(e);

    // The icon travels behind the program, where the stub finds it through the trailer;
    // the ELF image itself has no place for one.
    if (!req.icon_image.empty()) status(" Copy icon...");
    status(" Link files...");
    std::vector<uint8_t> block(kCopyBlock);
    // The stub is copied unchanged; abort is not checked during this copy.
    for (uint64_t at = 0; at < stub_length;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), stub_length - at));
        if (!stub.ReadAt(at, block.data(), n, err)) return FileFailure(err);
        if (!out.Write(block.data(), n, err)) return FileFailure(err);
        at += n;
    }

    std::vector<uint8_t> head(static_cast<size_t>(first_part));
    if (!prog.ReadAt(0, head.data(), head.size(), err)) return FileFailure(err);
    if (has_resources) {
        status(" Copy resources...");
        auto shifted = ShiftResourceTable(program.resource_table, h.resource_count, stub_length);
        if (!shifted) return Refusal("The linked resources do not fit behind this stub.");
        if (h.scramble_flags & progfile::kScrambleResourceTable) {
            progfile::Scramble(*shifted, progfile::kScrambleSeed);
        }
        // The shifted table is the same size as the one read, so it overwrites it in place at its
        // offset inside the head.
        std::memcpy(head.data() + h.resource_table_offset, shifted->data(), shifted->size());
    }
    if (!out.Write(head.data(), head.size(), err)) return FileFailure(err);
    // Abort is checked before each block and once more after the last; block_done is called once
    // per copied block.
    for (uint64_t at = first_part; at < program_size;) {
        if (req.abort && req.abort->load()) return Aborted();
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), program_size - at));
        if (!prog.ReadAt(at, block.data(), n, err)) return FileFailure(err);
        if (!out.Write(block.data(), n, err)) return FileFailure(err);
        at += n;
        if (req.block_done) req.block_done();
    }
    if (req.abort && req.abort->load()) return Aborted();
    if (!req.icon_image.empty()) {
        if (!out.Write(req.icon_image.data(), req.icon_image.size(), err)) return FileFailure(err);
    }

    // The trailer records where the program starts, right after the stub; only a screen saver gets
    // a display name, which defaults when empty and is cut to kMaxSaverName.
    Trailer t;
    t.program_offset = stub_length;
    t.program_size = program_size;
    t.icon_size = static_cast<uint32_t>(req.icon_image.size());
    if (req.target == Target::kScreenSaver) {
        t.display_name = req.saver_name.empty() ? kDefaultSaverName : req.saver_name;
        if (t.display_name.size() > kMaxSaverName) t.display_name.resize(kMaxSaverName);
    }
    auto trailer = EncodeTrailer(t);
    if (!out.Write(trailer.data(), trailer.size(), err)) return FileFailure(err);
    // Every return before this point leaves the output uncommitted.
    if (uint32_t e = out.Commit()) return FileFailure(e);
    status(kMsgFinished);
    BindResult r;
    r.ok = true;
    r.message = kMsgFinished;
    return r;
}

namespace {

// A value of a desktop entry: one line, backslashes escaped.
std::string EntryValue(const std::string& s) {
    // Backslashes are doubled and line breaks become spaces, so a value always stays on its own
    // line.
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// A program path as an argument of an entry's Exec key: quoted, with the characters the
// launcher's quoting rules reserve escaped (and those escapes escaped as any value).
std::string ExecArgument(const std::string& path) {
    // Escaped twice: once for Exec quoting and once more by EntryValue, so one backslash in the
    // path becomes four and a double quote becomes two backslashes and the quote.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return EntryValue(quoted);
}

// A word for /bin/sh: single quotes, each quote inside closed and escaped.
std::string ShellWord(const std::string& s) {
    // Each single quote closes the word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

uint32_t WriteWhole(const std::string& path, std::string_view bytes) {
    return FileErrorFromErrno(ReplaceFileContents(path, bytes));
}

}  // namespace

std::string DesktopEntryText(const std::string& target, const std::string& name,
                             const std::string& icon_png) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + EntryValue(name) +
                       "\nExec=" + ExecArgument(target) +
                       "\nPath=" + EntryValue(DirectoryOf(target)) + "\n";
    // The Icon line is written only when a PNG path was given.
    if (!icon_png.empty()) text += "Icon=" + EntryValue(icon_png) + "\n";
    text += "Terminal=false\nCategories=Game;\n";
    return text;
}

uint32_t WriteDesktopFiles(const std::string& target, const std::string& name,
                           DesktopFiles* written) {
    auto trailer = ReadTrailer(target);
    // Only a file carrying a trailer gets desktop files; otherwise nothing is written.
    if (!trailer) return kFileNotFound;
    DesktopFiles files;
    std::error_code ec;
    // The absolute, normalised path keeps the entry valid from any folder; if it cannot be formed,
    // the path is used as given.
    const std::string absolute = std::filesystem::absolute(target, ec).lexically_normal().string();
    const std::string base = ec ? target : absolute;
    std::vector<uint8_t> icon = ReadBoundIcon(base, *trailer);
    // A PNG is written only for a valid bound icon; otherwise png_path stays empty and the entry
    // gets no Icon line.
    if (!icon.empty()) {
        const auto pixels = IconPixels(icon);
        const auto png = EncodePng(pixels, kIconSide, kIconSide);
        files.png_path = base + ".png";
        if (uint32_t e =
                WriteWhole(files.png_path,
                           std::string_view(reinterpret_cast<const char*>(png.data()), png.size())))
            return e;
    }
    files.desktop_path = base + ".desktop";
    if (uint32_t e = WriteWhole(files.desktop_path, DesktopEntryText(base, name, files.png_path)))
        return e;
    // The paths are reported only when every file has been written.
    if (written) *written = files;
    return kFileOk;
}

std::string XScreenSaverProgramsLine(const std::string& saver, const std::string& name) {
    // xscreensaver runs each entry through /bin/sh and names its window in
    // XSCREENSAVER_WINDOW; -root covers daemons that only hand over the root window.
    std::string quoted_name;
    for (char c : name) {
        if (c != '"' && c != '\n' && c != '\r') quoted_name += c;
    }
    // The name loses its quotes and line breaks; the line ends with the characters \n and a
    // backslash before the real newline, continuing a multi-line programs entry.
    return "  \"" + quoted_name + "\"  " + ShellWord(saver) + " -root  \\n\\\n";
}

std::string SaverDesktopEntryText(const std::string& saver, const std::string& name) {
    return "[Desktop Entry]\nType=Application\nName=" + EntryValue(name) +
           "\nExec=" + ExecArgument(saver) + " -root\nTryExec=" + EntryValue(saver) +
           "\nNoDisplay=true\nCategories=Screensaver;\n";
}

uint32_t WriteSaverRegistration(const std::string& saver, const std::string& name) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(saver, ec).lexically_normal().string();
    const std::string base = ec ? saver : absolute;
    // Both files go beside the saver; the first failure stops and is returned.
    if (uint32_t e = WriteWhole(base + ".xscreensaver", XScreenSaverProgramsLine(base, name)))
        return e;
    return WriteWhole(base + ".desktop", SaverDesktopEntryText(base, name));
}

uint32_t CopyBeside(const std::string& target, const std::string& library) {
    const std::filesystem::path to =
        std::filesystem::path(DirectoryOf(target)) / std::filesystem::path(library).filename();
    std::error_code ec;
    // Nothing is copied unless the target's folder exists.
    if (!std::filesystem::is_directory(to.parent_path(), ec)) return kPathNotFound;
    // When the library already is the file beside the target, there is nothing to copy.
    if (std::filesystem::equivalent(library, to, ec)) return kFileOk;
    std::filesystem::copy_file(library, to, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? FileErrorFromErrno(ec.value()) : kFileOk;
}

}  // namespace korvel::exebind

#include "exebind/exebind.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/atomic_file.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "progfile/scramble.h"
#include "progfile/source.h"

namespace korvel::exebind {

namespace {

constexpr uint16_t kVersionOld = 0x0100;
constexpr uint16_t kVersionFirst = 0x0400;
constexpr uint16_t kVersionLast = 0x0450;
constexpr size_t kCopyBlock = 200000;
constexpr std::array<uint8_t, 4> kElfMagic{0x7F, 'E', 'L', 'F'};

Inspection Inspect(progfile::ByteSource& src) {
    Inspection info;
    info.file_size = src.Size();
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
    info.header = progfile::ParseHeader(raw);
    info.korv_magic = info.header.HasKorvMagic();
    if (info.korv_magic) {
        // Only a real compilation has its tail scrambled; a foreign file is shown as is.
        progfile::UnscrambleHeaderTail(raw);
        info.header = progfile::ParseHeader(raw);
        const auto& h = info.header;
        if (h.resource_table_size > 0) {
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
            if (h.scramble_flags & progfile::kScrambleResourceTable) {
                progfile::Unscramble(info.resource_table, progfile::kScrambleSeed);
            }
            if (!info.resources.Parse(info.resource_table, h.resource_count)) {
                info.file_error = kDiskReadError;
                return info;
            }
        }
    }
    info.compilation = info.korv_magic || info.header.IsProgramKind();
    if (!info.compilation) {
        info.remarks = {kMsgNotCompilation};
        return info;
    }
    const auto& h = info.header;
    info.linkable = true;
    const bool known_version =
        h.version == kVersionOld || (h.version >= kVersionFirst && h.version <= kVersionLast);
    if (!known_version) {
        info.remarks.insert(info.remarks.end(), {kMsgOtherVersion, kMsgCannotLink, kMsgCompileNew});
        info.linkable = false;
    }
    if (h.chain_flag == 1) {
        info.remarks.push_back(kMsgChain);
        info.linkable = false;
    }
    // Debug information only costs speed and size: advice, not a refusal.
    if (h.line_info == 1) info.remarks.push_back(kMsgDebug);
    return info;
}

std::string YesNo(bool v) {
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
    return dir.empty() ? "." : dir;
}

BindResult FileFailure(uint32_t code) {
    BindResult r;
    r.file_error = code;
    r.message = FileErrorText(code);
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
        return FileErrorFromErrno(file_.Create(target, options));
    }
    bool Write(const uint8_t* data, size_t size, uint32_t& err) {
        err = FileErrorFromErrno(file_.Write(data, size));
        return err == kFileOk;
    }
    uint32_t Commit() {
        if (file_.Flush() != 0) return kDiskWriteError;
        return FileErrorFromErrno(file_.Commit());
    }

  private:
    AtomicFile file_;
};

}  // namespace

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
    if (!info.compilation) return rows;
    const auto& h = info.header;
    rows.emplace_back("Korvel Version     ",
                      std::to_string(h.version >> 8) + "." + std::to_string(h.version & 0xFF));
    rows.emplace_back("Target system        ", h.target_system == 1 ? "Windows" : "DOS");
    std::tm t = progfile::UnpackDosDateTime(h.compile_time);
    rows.emplace_back("Compilation date   ", TwoDigits(t.tm_mday) + "." + TwoDigits(t.tm_mon + 1) +
                                                 "." + std::to_string(t.tm_year + 1900) + "  " +
                                                 TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) +
                                                 ":" + TwoDigits(t.tm_sec));
    rows.emplace_back("Width                    ", std::to_string(h.width));
    rows.emplace_back("Height                  ", std::to_string(h.height));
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
    static const char* const kFrames[] = {"no frame", "single frame", "dialog frame",
                                          "sizeable frame"};
    rows.emplace_back("Frame            ",
                      h.frame_style < 4 ? kFrames[h.frame_style] : std::to_string(h.frame_style));
    rows.emplace_back("Multiple Instances", YesNo(h.multiple_instances != 0));
    rows.emplace_back("Debug information       ", YesNo(h.line_info == 1));
    rows.emplace_back("Linked resources         ",
                      info.resources.empty() ? "None  " : std::to_string(info.resources.size()));
    return rows;
}

std::optional<std::vector<uint8_t>> ShiftResourceTable(std::span<const uint8_t> plain,
                                                       uint32_t count, uint64_t stub_length) {
    std::vector<uint8_t> out(plain.begin(), plain.end());
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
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

std::array<uint8_t, kTrailerSize> EncodeTrailer(const Trailer& t) {
    std::array<uint8_t, kTrailerSize> b{};
    std::memcpy(b.data(), t.display_name.data(), std::min(t.display_name.size(), kMaxSaverName));
    for (int i = 0; i < 8; ++i) {
        b[32 + i] = static_cast<uint8_t>(t.program_offset >> (8 * i));
        b[40 + i] = static_cast<uint8_t>(t.program_size >> (8 * i));
    }
    std::memcpy(b.data() + 56, kTrailerMagic.data(), kTrailerMagic.size());
    return b;
}

std::optional<Trailer> DecodeTrailer(std::span<const uint8_t, kTrailerSize> b, uint64_t file_size) {
    if (std::memcmp(b.data() + 56, kTrailerMagic.data(), kTrailerMagic.size()) != 0) {
        return std::nullopt;
    }
    Trailer t;
    for (int i = 0; i < 8; ++i) {
        t.program_offset |= uint64_t{b[32 + i]} << (8 * i);
        t.program_size |= uint64_t{b[40 + i]} << (8 * i);
    }
    // Everything must add up exactly, so a stray match of the magic in some other file
    // (or a file cut short in a copy) is never taken for a bound program.
    if (file_size < kTrailerSize || t.program_size <= progfile::kHeaderSize ||
        t.program_offset > file_size - kTrailerSize ||
        t.program_size != file_size - kTrailerSize - t.program_offset) {
        return std::nullopt;
    }
    size_t name_len = 0;
    while (name_len < kMaxSaverName && b[name_len] != 0)
        ++name_len;
    t.display_name.assign(reinterpret_cast<const char*>(b.data()), name_len);
    return t;
}

std::optional<Trailer> ReadTrailer(const std::string& host_path) {
    progfile::FileSource file;
    if (file.Open(host_path) != 0 || file.Size() < kTrailerSize) return std::nullopt;
    std::array<uint8_t, kTrailerSize> b;
    uint32_t err = 0;
    if (!file.ReadAt(file.Size() - kTrailerSize, b.data(), b.size(), err)) return std::nullopt;
    return DecodeTrailer(b, file.Size());
}

std::string DefaultOutputPath(const std::string& program_path, Target target) {
    std::filesystem::path p(program_path);
    std::string name = p.filename().string();
    size_t dot = name.find_last_of('.');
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
    if (program.file_error) return FileFailure(program.file_error);
    if (!program.linkable) {
        return Refusal(program.remarks.empty() ? kMsgNotCompilation : program.remarks.front());
    }
    std::error_code ec;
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
    if (stub_length < magic.size() || !stub.ReadAt(0, magic.data(), magic.size(), err) ||
        magic != kElfMagic) {
        return Refusal("The stub " + req.stub_path + " is not an executable.");
    }
    if (ReadTrailer(req.stub_path)) {
        return Refusal("The stub " + req.stub_path + " already carries a program.");
    }

    progfile::FileSource prog;
    if (uint32_t e = prog.Open(req.program_path)) return FileFailure(e);
    const uint64_t program_size = prog.Size();
    const uint64_t needed = stub_length + program_size + kTrailerSize;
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
    if (req.free_space && req.free_space(folder) <= needed) {
        BindResult r = Refusal(kMsgNoDiskSpace);
        r.file_error = 0;
        return r;
    }

    const auto& h = program.header;
    const bool has_resources = program.korv_magic && h.resource_table_size > 0;
    const uint64_t first_part = has_resources
                                    ? uint64_t{h.resource_table_offset} + h.resource_table_size
                                    : uint64_t{h.string_list_offset} + h.string_list_size;
    if (first_part > program_size) return FileFailure(kDiskReadError);

    PendingOutput out;
    if (uint32_t e = out.Create(req.output_path)) return FileFailure(e);

    status(" Link files...");
    std::vector<uint8_t> block(kCopyBlock);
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
        std::memcpy(head.data() + h.resource_table_offset, shifted->data(), shifted->size());
    }
    if (!out.Write(head.data(), head.size(), err)) return FileFailure(err);
    for (uint64_t at = first_part; at < program_size;) {
        if (req.abort && req.abort->load()) {
            BindResult r;
            r.aborted = true;
            r.message = "Terminated.";
            return r;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), program_size - at));
        if (!prog.ReadAt(at, block.data(), n, err)) return FileFailure(err);
        if (!out.Write(block.data(), n, err)) return FileFailure(err);
        at += n;
    }
    if (req.abort && req.abort->load()) {
        BindResult r;
        r.aborted = true;
        r.message = "Terminated.";
        return r;
    }

    Trailer t;
    t.program_offset = stub_length;
    t.program_size = program_size;
    if (req.target == Target::kScreenSaver) {
        t.display_name = req.saver_name.empty() ? kDefaultSaverName : req.saver_name;
        if (t.display_name.size() > kMaxSaverName) t.display_name.resize(kMaxSaverName);
    }
    auto trailer = EncodeTrailer(t);
    if (!out.Write(trailer.data(), trailer.size(), err)) return FileFailure(err);
    if (uint32_t e = out.Commit()) return FileFailure(e);
    status(kMsgFinished);
    BindResult r;
    r.ok = true;
    r.message = kMsgFinished;
    return r;
}

}  // namespace korvel::exebind

/*
 * Assembles a program file from a ProgramImage. CompleteHeader derives every size and offset from
 * the image, and MakeFrontParts lays out header, numeric block, procedure, code and string list in
 * that order, with the header tail and string list scrambled. WriteProgramFile writes these,
 * copies each linked file after them and goes back to fill the resource table it reserved.
 * BuildProgramBytes produces the same front part in memory for images without resources. Any
 * failure returns a WriteResult with a file error and a text, and the output is committed only at
 * the end.
 */
#include "progfile/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>

#include "common/atomic_file.h"
#include "common/bytes.h"
#include "common/file_error.h"
#include "progfile/resources.h"
#include "progfile/scramble.h"

namespace korvel::progfile {

namespace {

constexpr size_t kCopyChunk = 65520;

// Each string becomes a length byte followed by at most its first 255 bytes; CompleteHeader counts
// the list the same way, so the two sizes agree. For "AB" and "" the list is 02 'A' 'B' 00, four
// bytes.
std::vector<uint8_t> StringList(const std::vector<std::string>& strings) {
    ByteWriter w;
    for (const auto& s : strings) {
        size_t n = s.size() > 255 ? 255 : s.size();
        w.U8(static_cast<uint8_t>(n));
        w.Bytes(std::string_view(s).substr(0, n));
    }
    return std::move(w.bytes());
}

// Must equal what ResourceTable::Serialize produces for the same names, since WriteProgramFile
// reserves exactly this many bytes and writes the table over them.
size_t ResourceTableSize(const ProgramImage& image) {
    size_t n = 0;
    for (const auto& r : image.resources) n += 9 + ResourceName(r.name).size();
    return n;
}

// Header, numeric block, procedure segment, code and string list, in file order. The
// segments are the image's own bytes: written from where they are, not copied first.
struct FrontParts {
    std::vector<uint8_t> head;  // header and numeric block
    std::span<const uint8_t> procedure;
    std::span<const uint8_t> code;
    std::vector<uint8_t> strings;
};

FrontParts MakeFrontParts(const ProgramImage& image, const ProgramHeader& h) {
    FrontParts parts;
    auto raw = SerializeHeader(h);
    // Turns the plain tail CompleteHeader produced into its stored, scrambled form.
    UnscrambleHeaderTail(raw);  // scrambling is the same transform
    parts.head.assign(raw.begin(), raw.end());
    parts.head.insert(parts.head.end(), image.numeric.begin(), image.numeric.end());
    parts.procedure = image.procedure;
    parts.code = image.code;
    parts.strings = StringList(image.strings);
    if (h.scramble_flags & kScrambleStrings) {
        Scramble(parts.strings.data(), parts.strings.size(), kScrambleSeed);
    }
    return parts;
}

std::vector<uint8_t> FrontBytes(const ProgramImage& image, const ProgramHeader& h) {
    const FrontParts parts = MakeFrontParts(image, h);
    std::vector<uint8_t> out;
    out.reserve(parts.head.size() + parts.procedure.size() + parts.code.size() +
                parts.strings.size());
    out.insert(out.end(), parts.head.begin(), parts.head.end());
    out.insert(out.end(), parts.procedure.begin(), parts.procedure.end());
    out.insert(out.end(), parts.code.begin(), parts.code.end());
    out.insert(out.end(), parts.strings.begin(), parts.strings.end());
    return out;
}

// Examples: "prog.kor" gives ".", "/prog.kor" gives "/", "out/prog.kor" gives "out".
std::string DirectoryOf(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// The program file being written, with the file errors the compiler reports.
class OutFile {
  public:
    uint32_t Create(const std::string& target) {
        const int err = file_.Create(target);
        // Creating a file fails with ENOENT only when a directory on the way is missing.
        return err == ENOENT ? kPathNotFound : FileErrorFromErrno(err);
    }
    // The position advances only after a successful write; resource offsets are taken from it.
    uint32_t Write(const void* data, size_t size) {
        if (int err = file_.Write(data, size)) return FileErrorFromErrno(err);
        pos_ += size;
        return kFileOk;
    }
    // Overwrites bytes already written without moving the position used for offsets.
    uint32_t WriteAt(uint64_t offset, const void* data, size_t size) {
        return FileErrorFromErrno(file_.WriteAt(offset, data, size));
    }
    uint32_t Commit() {
        // Whatever keeps the bytes from the disk, the user hears "disk write error".
        if (file_.Flush() != 0) return kDiskWriteError;
        return FileErrorFromErrno(file_.Commit());
    }
    uint64_t pos() const { return pos_; }

  private:
    AtomicFile file_;
    uint64_t pos_ = 0;
};

WriteResult Fail(uint32_t code, std::string detail) {
    WriteResult r;
    r.file_error = code;
    r.detail = std::move(detail);
    return r;
}

}  // namespace

// Gives 0 when the file system cannot be queried, which makes any resource link fail the space
// check.
uint64_t FreeSpaceOf(const std::string& dir) {
    struct statvfs st;
    if (::statvfs(dir.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// With 8 numeric bytes, no procedure, 100 code bytes and strings "AB" and "", the numeric block
// starts at kHeaderSize, procedure_offset stays 0, code starts at kHeaderSize + 8, the four-byte
// string list at kHeaderSize + 108 and any resource table at kHeaderSize + 112.
ProgramHeader CompleteHeader(const ProgramImage& image) {
    ProgramHeader h = image.header;
    h.magic = {'K', 'O', 'R', 'V'};
    h.reserved_04 = 0;
    h.kind = image.chain ? std::array<char, 4>{'C', 'H', 'N', 'X'}
                         : std::array<char, 4>{'P', 'R', 'O', 'G'};
    h.chain_flag = image.chain ? 1 : 0;
    // Header tail, strings and resource table scrambled; code stays plain.
    h.scramble_flags = kScrambleHeaderTail | kScrambleResourceTable | kScrambleStrings;
    h.reserved_0d = {0xBB, 0xCC, 0x01};
    h.version = kFormatVersion;
    h.constant_12 = 0x0000AFFE;
    h.reserved_1a = 1;
    const uint32_t numeric_size = static_cast<uint32_t>(image.numeric.size());
    const uint32_t proc_size = static_cast<uint32_t>(image.procedure.size());
    h.numeric_count = static_cast<uint16_t>(numeric_size / 4);
    h.data_size = numeric_size;
    h.data_offset = kHeaderSize;
    h.procedure_present = proc_size > 0 ? 1 : 0;
    h.procedure_size = proc_size;
    h.procedure_offset = proc_size > 0 ? kHeaderSize + numeric_size : 0;
    h.code_size = static_cast<uint32_t>(image.code.size());
    h.code_offset = kHeaderSize + numeric_size + proc_size;
    h.string_count = static_cast<uint16_t>(image.strings.size());
    uint32_t list_size = 0;
    for (const auto& s : image.strings) list_size += 1 + static_cast<uint32_t>(s.size() > 255 ? 255 : s.size());
    h.string_list_size = list_size;
    h.string_list_offset = h.code_offset + h.code_size;
    // Without resources all three table fields are zero, and nothing follows the string list.
    if (image.resources.empty()) {
        h.resource_count = 0;
        h.resource_table_size = 0;
        h.resource_table_offset = 0;
    } else {
        h.resource_count = static_cast<uint16_t>(image.resources.size());
        h.resource_table_size = static_cast<uint32_t>(ResourceTableSize(image));
        h.resource_table_offset = h.string_list_offset + list_size;
    }
    return h;
}

std::vector<uint8_t> BuildProgramBytes(const ProgramImage& image) {
    // The copy drops linked files, so the header describes no resource table and the returned
    // bytes are the whole file.
    ProgramImage plain = image;
    plain.resources.clear();
    return FrontBytes(plain, CompleteHeader(plain));
}

WriteResult WriteProgramFile(const std::string& host_path, const ProgramImage& image,
                             const FreeSpaceProbe& free_space) {
    const ProgramHeader h = CompleteHeader(image);
    const FrontParts front = MakeFrontParts(image, h);

    OutFile out;
    if (uint32_t err = out.Create(host_path)) return Fail(err, "cannot create " + host_path);
    for (std::span<const uint8_t> part : {std::span<const uint8_t>(front.head), front.procedure,
                                          front.code, std::span<const uint8_t>(front.strings)}) {
        if (uint32_t err = out.Write(part.data(), part.size())) {
            return Fail(err, "cannot write " + host_path);
        }
    }

    if (!image.resources.empty()) {
        ResourceTable table;
        // Zero bytes hold the table's place, so the linked files can follow at their final offsets
        // before the table itself is known.
        std::vector<uint8_t> placeholder(h.resource_table_size, 0);
        if (uint32_t err = out.Write(placeholder.data(), placeholder.size())) {
            return Fail(err, "cannot write " + host_path);
        }
        const std::string dir = DirectoryOf(host_path);
        std::vector<uint8_t> chunk(kCopyChunk);
        for (const auto& res : image.resources) {
            int fd = ::open(res.host_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return Fail(FileErrorFromErrno(errno), "cannot open " + res.host_path);
            struct stat st;
            // Only regular files whose size fits the table's 32-bit size field are linked.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFll) {
                ::close(fd);
                return Fail(kFileAccessDenied, "cannot link " + res.host_path);
            }
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            // Each file needs more than its own size plus 65536 bytes free on the output's file
            // system, checked just before it is copied.
            if (free_space(dir) <= size + 65536) {
                ::close(fd);
                return Fail(kErrNoDiskSpace, "not enough free space for " + res.host_path);
            }
            // The offset field is 32 bits, so linking stops once the position has grown past that
            // range.
            if (out.pos() > 0xFFFFFFFFull) {
                ::close(fd);
                return Fail(kDiskWriteError, "program file grows past 4 GiB");
            }
            ResourceEntry entry;
            entry.offset = static_cast<uint32_t>(out.pos());
            entry.size = static_cast<uint32_t>(size);
            entry.name = ResourceName(res.name);
            uint64_t left = size;
            // Copies in chunks; a read that ends early, including at end of file before the size
            // fstat reported, fails the link.
            while (left > 0) {
                size_t want = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
                ssize_t n = ::read(fd, chunk.data(), want);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(fd);
                    return Fail(kDiskReadError, "cannot read " + res.host_path);
                }
                if (uint32_t err = out.Write(chunk.data(), static_cast<size_t>(n))) {
                    ::close(fd);
                    return Fail(err, "cannot write " + host_path);
                }
                left -= static_cast<uint64_t>(n);
            }
            ::close(fd);
            table.Add(std::move(entry));
        }
        // Serialised after every file is copied, when each offset is known, then scrambled and
        // written over the placeholder at the offset CompleteHeader chose.
        std::vector<uint8_t> stored = table.Serialize();
        Scramble(stored.data(), stored.size(), kScrambleSeed);
        if (uint32_t err = out.WriteAt(h.resource_table_offset, stored.data(), stored.size())) {
            return Fail(err, "cannot write " + host_path);
        }
    }
    // Nothing is committed if any earlier step returned.
    if (uint32_t err = out.Commit()) return Fail(err, "cannot complete " + host_path);
    WriteResult ok;
    ok.ok = true;
    return ok;
}

}  // namespace korvel::progfile

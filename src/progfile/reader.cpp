/*
 * Loads a main program or a chain from a ByteSource into a Program. It reads the header and checks
 * it, copies each block into its own buffer and unscrambles the blocks the header flags mark.
 * Every block read goes through ReadBlock, which checks offset and size against the source size
 * before allocating. A failure comes back as a LoadResult with a file error code, a runtime error
 * code or only a text detail; ok is set only after every step has passed. The Load functions open
 * a host file and run the matching sequence on it.
 */
#include "progfile/reader.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "progfile/scramble.h"

namespace korvel::progfile {

namespace {

// The three failure shapes differ only in which code they set; Failure leaves both codes at their
// defaults.
LoadResult FileFailure(uint32_t file_error, std::string detail) {
    LoadResult r;
    r.file_error = file_error;
    r.detail = std::move(detail);
    return r;
}

LoadResult RuntimeFailure(uint32_t error, std::string detail) {
    LoadResult r;
    r.runtime_error = error;
    r.detail = std::move(detail);
    return r;
}

LoadResult Failure(std::string detail) {
    LoadResult r;
    r.detail = std::move(detail);
    return r;
}

// Reads `size` bytes at `offset` into a fresh buffer with `padding` zero bytes after
// them. Sizes are checked against the source first, so a hostile size never turns into
// a huge allocation.
bool ReadBlock(ByteSource& src, uint64_t offset, uint32_t size, size_t padding,
               std::vector<uint8_t>& out, uint32_t& file_error) {
    // The check compares size with Size() - offset, after confirming offset fits, so offset + size
    // is never formed and cannot wrap. For example, offset 0x100 with size 0xFFFFFFF0 in a
    // 0x200-byte file fails here. Out-of-range blocks are reported as kDiskReadError.
    if (offset > src.Size() || size > src.Size() - offset) {
        file_error = kDiskReadError;
        return false;
    }
    // Allocation happens only after the range check; the padding bytes after the data stay zero.
    out.assign(static_cast<size_t>(size) + padding, 0);
    return src.ReadAt(offset, out.data(), size, file_error);
}

bool ReadHeader(ByteSource& src, ProgramHeader& header, uint32_t& file_error) {
    std::array<uint8_t, kHeaderSize> raw;
    if (!src.ReadAt(0, raw.data(), raw.size(), file_error)) return false;
    // The tail is unscrambled before parsing, so tail fields such as chain_flag are read plain.
    UnscrambleHeaderTail(raw);
    header = ParseHeader(raw);
    return true;
}

// Step shared by both sequences: the string initialiser list lies directly after the
// main code segment.
bool ReadStrings(ByteSource& src, const ProgramHeader& h, Program& out, LoadResult& fail) {
    out.strings.clear();
    // A zero count yields no strings, whatever string_list_size says.
    if (h.string_count == 0) return true;
    std::vector<uint8_t> list;
    // The list is found after the main code, not at string_list_offset. The sum is taken in 64
    // bits so it cannot wrap.
    uint64_t at = static_cast<uint64_t>(h.code_offset) + h.code_size;
    uint32_t err = 0;
    if (!ReadBlock(src, at, h.string_list_size, 0, list, err)) {
        fail = FileFailure(err, "string initialiser list lies outside the file");
        return false;
    }
    if (h.scramble_flags & kScrambleStrings) Unscramble(list.data(), list.size(), kScrambleSeed);
    if (!ParseStringList(list, h.string_count, out.strings)) {
        fail = FileFailure(kDiskReadError, "string initialiser list is shorter than its count");
        return false;
    }
    return true;
}

bool ReadResources(ByteSource& src, const ProgramHeader& h, Program& out, LoadResult& fail) {
    out.resources.Clear();
    // Whether a table is present is decided by its size, not by resource_count.
    if (h.resource_table_size < 1) return true;
    std::vector<uint8_t> table;
    uint32_t err = 0;
    if (!ReadBlock(src, h.resource_table_offset, h.resource_table_size, 0, table, err)) {
        fail = FileFailure(err, "linked resource table lies outside the file");
        return false;
    }
    if (h.scramble_flags & kScrambleResourceTable) {
        Unscramble(table.data(), table.size(), kScrambleSeed);
    }
    if (!out.resources.Parse(table, h.resource_count)) {
        fail = FileFailure(kDiskReadError, "linked resource table is shorter than its count");
        return false;
    }
    return true;
}

}  // namespace

bool ParseStringList(std::span<const uint8_t> list, uint32_t count,
                     std::vector<CountedString>& out) {
    out.clear();
    // Every entry takes at least its length byte.
    if (count > list.size()) return false;
    out.resize(count);
    ByteReader r(list);
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry is a length byte followed by that many characters; r.ok() catches a length
        // that runs past the list.
        uint8_t len = r.U8();
        auto chars = r.Bytes(len);
        if (!r.ok()) {
            // Clearing here means a failed parse never leaves a partial list behind.
            out.clear();
            return false;
        }
        out[i].assign(std::string_view(reinterpret_cast<const char*>(chars.data()), chars.size()));
    }
    return true;
}

LoadResult ReadMainProgram(ByteSource& src, Program& out) {
    out = Program{};
    // A file of exactly 128 bytes holds only a header and is refused.
    if (src.Size() <= kHeaderSize) return Failure("file is 128 bytes or shorter");

    ProgramHeader h;
    uint32_t err = 0;
    std::array<uint8_t, kHeaderSize> raw;
    if (!src.ReadAt(0, raw.data(), raw.size(), err)) return FileFailure(err, "cannot read header");
    // This first parse, still scrambled, only checks magic and kind, which lie in the plain part.
    // A mismatch is reported as kErrNotAProgram rather than as a file error.
    ProgramHeader plain = ParseHeader(raw);
    if (!plain.HasKorvMagic() || !plain.IsProgramKind()) {
        return RuntimeFailure(kErrNotAProgram, "no KORV/PROG signature");
    }
    UnscrambleHeaderTail(raw);
    h = ParseHeader(raw);

    // The limits are exclusive: a data size of exactly 65520 is refused.
    if (h.data_size >= kMaxDataSize) return Failure("numeric variable block too large");
    if (h.code_size >= kMaxCodeSize) return Failure("main code segment too large");
    if (h.width > kMaxWindowSide || h.height > kMaxWindowSide) {
        return Failure("window size " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                       " is larger than " + std::to_string(kMaxWindowSide) + " pixels on a side");
    }

    if (!ReadBlock(src, h.data_offset, h.data_size, kDataPadding, out.numeric, err)) {
        return FileFailure(err, "numeric variable block lies outside the file");
    }
    const bool scrambled_code = (h.scramble_flags & kScrambleCode) != 0;
    // The procedure segment is read whenever its size is nonzero, whatever procedure_present
    // holds.
    if (h.procedure_size != 0) {
        if (!ReadBlock(src, h.procedure_offset, h.procedure_size, kCodePadding, out.procedure,
                       err)) {
            return FileFailure(err, "procedure segment lies outside the file");
        }
        // Only the real bytes are unscrambled, so the padding after them stays zero.
        if (scrambled_code) Unscramble(out.procedure.data(), h.procedure_size, kScrambleSeed);
    }
    if (!ReadBlock(src, h.code_offset, h.code_size, kCodePadding, out.code, err)) {
        return FileFailure(err, "main code segment lies outside the file");
    }
    if (scrambled_code) Unscramble(out.code.data(), h.code_size, kScrambleSeed);

    LoadResult fail;
    if (!ReadStrings(src, h, out, fail)) return fail;
    if (!ReadResources(src, h, out, fail)) return fail;

    // The header is stored only on success. On a failure, out keeps whatever blocks were read
    // before it.
    out.header = h;
    LoadResult ok;
    ok.ok = true;
    return ok;
}

LoadResult ReadChainProgram(ByteSource& src, Program& out) {
    out = Program{};
    ProgramHeader h;
    uint32_t err = 0;
    if (!ReadHeader(src, h, err)) return FileFailure(err, "cannot read header");
    // A chain is recognised by its magic and chain_flag == 1; kind and the size limits of
    // ReadMainProgram are not checked here. Its code is kept as stored, with no code unscrambling
    // step.
    if (!h.HasKorvMagic() || h.chain_flag != 1) {
        return RuntimeFailure(kErrNotAChain, "no KORV signature or chain flag");
    }
    if (!ReadBlock(src, h.data_offset, h.data_size, kDataPadding, out.numeric, err)) {
        return FileFailure(err, "numeric variable block lies outside the file");
    }
    if (!ReadBlock(src, h.code_offset, h.code_size, kCodePadding, out.code, err)) {
        return FileFailure(err, "main code segment lies outside the file");
    }
    LoadResult fail;
    if (!ReadStrings(src, h, out, fail)) return fail;
    if (!ReadResources(src, h, out, fail)) return fail;
    // A chain never has a procedure segment, whatever its header says.
    h.procedure_present = 0;
    // These fields are cleared only after all blocks are read, so nothing above depends on them.
    h.procedure_size = 0;
    h.procedure_offset = 0;
    out.header = h;
    LoadResult ok;
    ok.ok = true;
    return ok;
}

LoadResult LoadMainProgramFile(const std::string& host_path, Program& out, uint64_t base) {
    FileSource file;
    // Open returns zero on success and a file error code otherwise.
    if (uint32_t err = file.Open(host_path)) return FileFailure(err, "cannot open " + host_path);
    // With a nonzero base, the same sequence runs on an OffsetSource built from the file and base.
    if (base == 0) return ReadMainProgram(file, out);
    OffsetSource window(file, base);
    return ReadMainProgram(window, out);
}

LoadResult LoadChainFile(const std::string& host_path, Program& out) {
    FileSource file;
    if (uint32_t err = file.Open(host_path)) return FileFailure(err, "cannot open " + host_path);
    return ReadChainProgram(file, out);
}

}  // namespace korvel::progfile

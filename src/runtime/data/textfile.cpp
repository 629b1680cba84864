// READTEXT and SAVETEXT: text fields to and from files of CR LF lines.
//
// Reading keeps one fixed line rule, because programs and their data files are made for
// it: a line ends at a CR, and the byte after the CR is skipped whatever it is (it is
// meant to be the LF). So CR LF files read as expected, a file with bare CRs loses the
// first character of every line after the first, and a file with bare LFs is a single
// line. Big files are read in chunks; a chunk only hands out lines that start early
// enough for a line of 255 characters to lie wholly inside it, and the next chunk starts
// at the first line not taken.
#include <cstring>
#include <memory>

#include "common/file_error.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "progfile/operand_kinds.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;
using progfile::OperandKind;

namespace {

// Files of this size or more are read in chunks.
constexpr uint64_t kChunkedFrom = 200000;
constexpr size_t kChunkSize = 199984;
// In a chunk, lines are taken only while they start before this byte.
constexpr size_t kLastLineStart = 199724;
constexpr size_t kMaxElementLength = 255;
constexpr size_t kWriteBuffer = 1 << 16;

// The text field a command names, with its storage; null with error 420 when there is none.
interp::TextField* TextFieldOf(Machine& m, const interp::Ref& ref) {
    interp::TextField* f = nullptr;
    if (ref.kind == OperandKind::kTextElement || ref.kind == OperandKind::kTextField)
        f = interp::FindTextField(m, ref.number);
    if (!f || !f->storage) {
        interp::SetRuntimeError(m, kErrNotDimensioned);
        return nullptr;
    }
    return f;
}

// Elements [first, first + count) as offsets from the field's first element; false with
// error 423 when they do not all lie in the field (or in its storage).
bool ElementRange(Machine& m, const interp::TextField& f, int32_t first, int32_t count,
                  uint64_t& offset) {
    const int64_t from = static_cast<int64_t>(first) - m.values.field_base;
    const uint64_t stride = static_cast<uint64_t>(f.width) + 1;
    if (from < 0 || from + count > static_cast<int64_t>(f.count) ||
        static_cast<uint64_t>(from + count) * stride > f.storage_size) {
        interp::SetRuntimeError(m, kErrTextIndex);
        return false;
    }
    offset = static_cast<uint64_t>(from);
    return true;
}

size_t ElementLimit(const interp::TextField& f) {
    return f.width < kMaxElementLength ? f.width : kMaxElementLength;
}

void OpReadText(Machine& m) {
    FieldFileOperands o = ReadFieldFileOperands(m);
    if (o.count == 0) o.count = 1;  // a line count of 0 means one line
    interp::TextField* f = TextFieldOf(m, o.field);
    uint64_t element = 0;
    if (!f || !ElementRange(m, *f, o.first, o.count, element)) return;

    ReadFile file;
    if (!OpenForReading(m, o.name, file)) return;
    const uint64_t total = file.Size();
    int32_t lines = 0;
    int32_t wanted = o.count;
    const bool chunked = total >= kChunkedFrom;
    const size_t chunk = chunked ? kChunkSize : static_cast<size_t>(total);
    const size_t limit = chunked ? kLastLineStart : chunk;
    const size_t stride = static_cast<size_t>(f->width) + 1;
    const size_t max_length = ElementLimit(*f);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk ? chunk : 1]);

    uint64_t consumed = 0;  // bytes of the file behind us
    // The previous chunk ended inside a line too long for any chunk: the rest of that line
    // is skipped, so the next element gets the next line.
    bool in_long_line = false;
    while (wanted > 0 && consumed < total) {
        const size_t n = static_cast<size_t>(total - consumed < chunk ? total - consumed : chunk);
        uint32_t error = 0;
        if (!file.ReadAt(consumed, buffer.get(), n, error)) {
            interp::SetFileError(m, error);
            break;
        }
        const uint8_t* data = buffer.get();
        size_t start = 0;  // where the next line starts in this chunk
        if (in_long_line) {
            const void* cr = std::memchr(data, '\r', n);
            if (!cr) {
                consumed += n;
                continue;
            }
            start = static_cast<size_t>(static_cast<const uint8_t*>(cr) - data) + 2;
            in_long_line = false;
        }
        while (wanted > 0 && start < n && start < limit) {
            const void* cr = std::memchr(data + start, '\r', n - start);
            const size_t end = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - data) : n;
            size_t length = end - start;
            if (length > max_length) length = max_length;
            uint8_t* slot = f->storage + (element + static_cast<uint64_t>(lines)) * stride;
            slot[0] = static_cast<uint8_t>(length);
            std::memcpy(slot + 1, data + start, length);
            ++lines;
            --wanted;
            if (!cr && consumed + n < total) {
                in_long_line = true;
                start = n;
                break;
            }
            start = end + 2;
        }
        consumed += start;
    }
    SetTransferCount(m, lines);
}

void OpSaveText(Machine& m) {
    FieldFileOperands o = ReadFieldFileOperands(m);
    if (o.count == 0) o.count = 1;  // a line count of 0 means one line
    interp::TextField* f = TextFieldOf(m, o.field);
    uint64_t element = 0;
    if (!f || !ElementRange(m, *f, o.first, o.count, element)) return;
    m.err.last_file_name = o.name;
    if (o.name.empty()) {
        interp::SetFileError(m, kFileNotFound);
        return;
    }
    ReplacingFile out;
    uint32_t e = out.Create(platform::MapPath(o.name));
    const size_t stride = static_cast<size_t>(f->width) + 1;
    const size_t max_length = ElementLimit(*f);
    std::string text;
    text.reserve(kWriteBuffer + max_length + 2);
    for (int32_t i = 0; i < o.count && e == kFileOk; ++i) {
        const uint8_t* slot = f->storage + (element + static_cast<uint64_t>(i)) * stride;
        size_t length = slot[0] < max_length ? slot[0] : max_length;
        text.append(reinterpret_cast<const char*>(slot + 1), length);
        text.append("\r\n");
        if (text.size() >= kWriteBuffer) {
            e = out.Write(text.data(), text.size());
            text.clear();
        }
    }
    if (e == kFileOk) e = out.Write(text.data(), text.size());
    if (e == kFileOk) e = out.Commit();
    if (e != kFileOk) interp::SetFileError(m, e);
}

}  // namespace

void RegisterTextCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::SAVETEXT, OpSaveText},
        {Op::READTEXT, OpReadText},
    };
    t.Register(kCommands);
}

}  // namespace korvel::data

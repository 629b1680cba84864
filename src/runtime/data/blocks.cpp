// Byte fields as raw bytes: READBLOCK, SAVEBLOCK, READARR, SAVEARR, COPYBLOCK, MOVEBLOCK
// and POSITION. A byte field is any numeric field, addressed as its storage bytes; index
// i (from the field index base) is byte i - base.
#include <cstring>

#include "common/file_error.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "progfile/opcodes.h"
#include "progfile/operand_kinds.h"
#include "runtime/data/state.h"

namespace korvel::data {

using interp::Machine;
using progfile::OperandKind;

namespace {

// The numeric field a whole-field reference names; null when the reference is of
// another kind.
interp::NumericField* PlainByteField(Machine& m, const interp::Ref& ref) {
    if (ref.kind != OperandKind::kField) return nullptr;
    interp::NumericField* f = interp::FindNumericField(m, ref.number);
    return f;
}

// The byte field, or null with error 420 when the name is not one with storage.
interp::NumericField* ByteField(Machine& m, const interp::Ref& ref) {
    interp::NumericField* f = PlainByteField(m, ref);
    if (!f || !f->storage) {
        interp::SetRuntimeError(m, kErrNotDimensioned);
        return nullptr;
    }
    return f;
}

// Byte offset of index `first`; false with 422 below the base, 424 when `count` bytes
// from there pass the field's end.
bool BlockOffset(Machine& m, const interp::NumericField& f, int32_t first, int32_t count,
                 uint64_t& offset) {
    const int64_t at = static_cast<int64_t>(first) - m.values.field_base;
    if (at < 0) {
        interp::SetRuntimeError(m, kErrFieldIndex);
        return false;
    }
    if (static_cast<uint64_t>(at) + static_cast<uint64_t>(count) > f.storage_size) {
        interp::SetRuntimeError(m, kErrBeyondField);
        return false;
    }
    offset = static_cast<uint64_t>(at);
    return true;
}

// Reads `count` bytes of the file into the field from index `first`.
void ReadBlock(Machine& m, const interp::Ref& ref, const std::string& name, int32_t first,
               int32_t count) {
    if (ref.kind != OperandKind::kField) return;
    interp::NumericField* f = ByteField(m, ref);
    uint64_t offset = 0;
    if (!f || !BlockOffset(m, *f, first, count, offset)) return;
    ReadFile file;
    if (!OpenForReading(m, name, file)) return;
    uint64_t n = static_cast<uint64_t>(count);
    if (n > file.Size()) n = file.Size();
    uint32_t error = 0;
    if (n > 0 && !file.ReadAt(0, f->storage.get() + offset, static_cast<size_t>(n), error)) {
        interp::SetFileError(m, error);
        return;
    }
    SetTransferCount(m, static_cast<int32_t>(n));
}

// Writes `count` bytes of the field from index `first` as a whole new file.
void SaveBlock(Machine& m, const interp::Ref& ref, const std::string& name, int32_t first,
               int32_t count) {
    if (ref.kind != OperandKind::kField) return;
    interp::NumericField* f = ByteField(m, ref);
    if (!f) return;
    m.err.last_file_name = name;
    if (name.empty()) {
        interp::SetFileError(m, kFileNotFound);
        return;
    }
    uint64_t offset = 0;
    if (!BlockOffset(m, *f, first, count, offset)) return;
    ReplacingFile out;
    uint32_t e = out.Create(platform::MapPath(name));
    if (e == kFileOk && count > 0)
        e = out.Write(f->storage.get() + offset, static_cast<size_t>(count));
    if (e == kFileOk) e = out.Commit();
    if (e != kFileOk) interp::SetFileError(m, e);
}

void OpReadBlock(Machine& m) {
    FieldFileOperands o = ReadFieldFileOperands(m);
    ReadBlock(m, o.field, o.name, o.first, o.count);
}

void OpSaveBlock(Machine& m) {
    FieldFileOperands o = ReadFieldFileOperands(m);
    SaveBlock(m, o.field, o.name, o.first, o.count);
}

// READARR and SAVEARR: the whole field from its first element. A field larger than
// 2147483647 bytes cannot be asked for by count; it is then moved up to that size.
int32_t WholeFieldCount(const interp::NumericField* f) {
    constexpr uint64_t kMax = 2147483647;
    if (!f) return 0;
    return static_cast<int32_t>(f->storage_size < kMax ? f->storage_size : kMax);
}

void OpReadArr(Machine& m) {
    interp::Ref ref = interp::ReadRef(m);
    std::string name = ReadPrefixedName(m);
    ReadBlock(m, ref, name, static_cast<int32_t>(m.values.field_base),
              WholeFieldCount(PlainByteField(m, ref)));
}

void OpSaveArr(Machine& m) {
    interp::Ref ref = interp::ReadRef(m);
    std::string name = ReadPrefixedName(m);
    SaveBlock(m, ref, name, static_cast<int32_t>(m.values.field_base),
              WholeFieldCount(PlainByteField(m, ref)));
}

// COPYBLOCK and MOVEBLOCK (one handler, told apart by the opcode): source field and
// index, target field and index, count, insert flag.
void OpCopyBlock(Machine& m) {
    const bool move = m.code.opcode == static_cast<uint32_t>(progfile::Op::MOVEBLOCK);
    interp::Ref source_ref = interp::ReadRef(m);
    int32_t source_index = interp::ReadNat(m);
    interp::Ref target_ref = interp::ReadRef(m);
    int32_t target_index = interp::ReadNat(m);
    int32_t count = interp::ReadNat(m);
    bool insert = interp::ReadWord(m) != 0;

    interp::NumericField* source = ByteField(m, source_ref);
    if (!source) return;
    interp::NumericField* target = ByteField(m, target_ref);
    if (!target) return;
    uint64_t from = 0, to = 0;
    if (!BlockOffset(m, *source, source_index, count, from)) return;
    if (!BlockOffset(m, *target, target_index, count, to)) return;
    if (count == 0) return;
    const size_t n = static_cast<size_t>(count);
    uint8_t* s = source->storage.get();
    uint8_t* t = target->storage.get();
    const bool same = source == target;
    if (insert && !same) {
        // Make room: the target's bytes from the index on move up, the last ones fall off.
        const uint64_t tail = target->storage_size - to - n;
        std::memmove(t + to + n, t + to, static_cast<size_t>(tail));
    }
    std::memmove(t + to, s + from, n);
    if (move && !same) {
        const uint64_t tail = source->storage_size - from - n;
        std::memmove(s + from, s + from + n, static_cast<size_t>(tail));
        std::memset(s + source->storage_size - n, 0, n);
    }
}

// POSITION: field, result variable, start index, byte value. The compiler's three-argument
// form (no start index) searches the whole field for its last operand.
void OpPosition(Machine& m) {
    interp::Ref ref = interp::ReadRef(m);
    interp::Ref result = interp::ReadRef(m);
    const int32_t third = interp::ReadInt(m);
    int32_t start = static_cast<int32_t>(m.values.field_base);
    int32_t value = third;
    if (MoreOperands(m)) {
        start = interp::ClampInt(third, 0, 2147483647);
        value = interp::ReadInt(m);
    }
    interp::NumericField* f = ByteField(m, ref);
    if (!f) return;
    const int64_t at = static_cast<int64_t>(start) - m.values.field_base;
    if (at < 0 || static_cast<uint64_t>(at) >= f->storage_size) {
        interp::SetRuntimeError(m, kErrFieldIndex);
        return;
    }
    int32_t found = -1;
    if (value >= 0 && value <= 255) {
        const uint8_t* base = f->storage.get();
        const void* p = std::memchr(base + at, value, static_cast<size_t>(f->storage_size - at));
        if (p) {
            const uint64_t index =
                static_cast<uint64_t>(static_cast<const uint8_t*>(p) - base) + m.values.field_base;
            if (index <= 2147483647u) found = static_cast<int32_t>(index);
        }
    }
    StoreResult(m, found, result);
}

}  // namespace

void RegisterBlockCommands(interp::DispatchTable& t) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::READARR, OpReadArr},
        {Op::SAVEARR, OpSaveArr},
        {Op::READBLOCK, OpReadBlock},
        {Op::SAVEBLOCK, OpSaveBlock},
        {Op::COPYBLOCK, OpCopyBlock},
        {Op::MOVEBLOCK, OpCopyBlock},
        {Op::POSITION, OpPosition},
    };
    t.Register(kCommands);
}

}  // namespace korvel::data

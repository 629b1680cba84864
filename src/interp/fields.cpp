// NEW, DISPOSE and the field index base.
#include <new>

#include "interp/component.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "interp/predecode.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

using progfile::kErrAlreadyDimensioned;
using progfile::kErrFieldNoMemory;
using progfile::kErrNotDimensioned;
using progfile::kErrTextNoMemory;
using progfile::OperandKind;

// Storage the interpreter agrees to allocate for one field; beyond it NEW reports the
// field's out-of-memory error instead of asking the system for absurd amounts.
constexpr uint64_t kMaxFieldBytes = 1ull << 31;

// True while a chain is active; text field 1 then maps onto the caller's common storage instead of
// getting storage of its own.
bool InChain(const Machine& m) {
    return m.prog.chain != nullptr;
}

// Returns null when the size exceeds kMaxFieldBytes or the remaining budget, or when the nothrow
// allocation fails. A zero size still allocates one byte, so an empty field has non-null storage
// and counts as dimensioned. Only a successful allocation is charged to field_allocation_budget.
std::unique_ptr<uint8_t[]> ZeroedStorage(Machine& m, uint64_t size) {
    if (size > kMaxFieldBytes || size > m.field_allocation_budget) return nullptr;
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[size == 0 ? 1 : size]());
    if (storage) m.field_allocation_budget -= size;
    return storage;
}

// Operands are a type word (0 makes NEW do nothing), a dimension count, then one size per
// dimension. Every size is read, even past the eighth, so the operand pointer ends after the
// instruction, but only the first eight are kept. An existing field keeps the type and sizes from
// its first creation; the operands just read are then ignored.
void NewNumericField(Machine& m, uint8_t number) {
    int32_t type = ReadWord(m);
    if (type == 0) return;
    int32_t dims = ReadNat(m);
    std::array<uint32_t, 8> sizes{};
    for (int32_t k = 0; k < dims; ++k) {
        int32_t d = ReadNat(m);
        if (k < 8) sizes[k] = static_cast<uint32_t>(d);
        // Stops after an operand read that set an error, before any field is created.
        if (!m.running()) return;
    }
    NumericField* f = FindNumericField(m, number);
    if (!f) {
        auto field = std::make_unique<NumericField>();
        field->number = number;
        // Type and dimension count are clamped to a byte range. With more than 8 dimensions only
        // the eight stored sizes are used.
        field->type = static_cast<uint8_t>(type > 255 ? 255 : type);
        field->dims = static_cast<uint8_t>(dims > 8 ? 8 : dims);
        field->dim_size = sizes;
        f = m.values.AddNumericField(std::move(field));
        // Instructions naming the field were left to their handlers until now.
        DropDecoded(m);
    }
    // A field that already has storage means a second NEW without DISPOSE.
    if (f->storage) {
        SetRuntimeError(m, kErrAlreadyDimensioned);
        return;
    }
    // Bytes are the element size times each dimension. For example, type 4 with sizes 10 and 20
    // gives 4*10*20 = 800. Multiplying stops once past kMaxFieldBytes, so the product stays below
    // 2^63 (each factor is under 2^32), and ZeroedStorage then refuses it.
    uint64_t total = f->ElementSize();
    for (int k = 0; k < f->dims; ++k) {
        total *= f->dim_size[k];
        if (total > kMaxFieldBytes) break;
    }
    auto storage = ZeroedStorage(m, total);
    if (!storage) {
        SetRuntimeError(m, kErrFieldNoMemory);
        return;
    }
    f->storage = std::move(storage);
    f->storage_size = total;
    // The storage holds every element (a larger total was refused above).
    f->quick_count = f->dims == 1 ? f->dim_size[0] : 0;
}

}  // namespace

// Creates text field `number` with N = count entries of W = width characters, each taking width +
// 1 bytes; width 256 and count 10 give 2570 bytes. Returns false after setting a runtime error
// when the field already has storage or memory is refused. An existing field without storage keeps
// its first width and count.
bool CreateTextField(Machine& m, uint8_t number, uint32_t width, uint32_t count) {
    TextField* f = FindTextField(m, number);
    if (!f) {
        auto field = std::make_unique<TextField>();
        field->number = number;
        field->width = width;
        field->count = count;
        f = field.get();
        m.values.text_fields.push_back(std::move(field));
        m.values.text_list_exists = true;
    } else if (f->storage) {
        SetRuntimeError(m, kErrAlreadyDimensioned);
        return false;
    }
    // The width is widened to 64 bits before adding 1, so a width of 0xFFFFFFFF cannot wrap to 0.
    const uint64_t size = static_cast<uint64_t>(f->width + 1ull) * f->count;
    CommonText& common = m.values.common;
    // This applies only once common storage exists; otherwise the chain's field 1 gets storage of
    // its own below. storage_size is then the common size, not this field's (W+1)*N.
    if (number == 1 && InChain(m) && common.storage) {
        // Inside a chain, text field 1 is the caller's common storage seen through the
        // chain's own width and count.
        f->storage = common.storage.get();
        f->storage_size = common.size;
        f->uses_common = true;
        return true;
    }
    auto storage = ZeroedStorage(m, size);
    if (!storage) {
        SetRuntimeError(m, kErrTextNoMemory);
        return false;
    }
    // Outside a chain, field 1's storage becomes the common storage that later chains see,
    // replacing any earlier common storage.
    if (number == 1 && !InChain(m)) {
        common.storage = std::move(storage);
        common.size = size;
        f->storage = common.storage.get();
        f->uses_common = true;
    } else {
        f->owned = std::move(storage);
        f->storage = f->owned.get();
        f->uses_common = false;
    }
    f->storage_size = size;
    return true;
}

// The field stays in the list with no storage, so a later NEW can give it storage again.
void DisposeTextField(Machine& m, TextField& f) {
    if (f.uses_common) {
        // Outside a chain the field owns the common storage, which goes with it; inside
        // a chain it is only detached.
        if (!InChain(m) && f.storage == m.values.common.storage.get()) {
            m.values.common.storage.reset();
            m.values.common.size = 0;
        }
    } else {
        f.owned.reset();
    }
    f.storage = nullptr;
    f.storage_size = 0;
    f.uses_common = false;
}

void OpNew(Machine& m) {
    Ref ref = ReadRef(m);
    switch (ref.kind) {
        case OperandKind::kField:
            NewNumericField(m, ref.number);
            return;
        // Text elements are treated as their field. The two words before width and count are read
        // and discarded.
        case OperandKind::kTextElement:
        case OperandKind::kTextField: {
            ReadWord(m);
            ReadWord(m);
            uint32_t width = static_cast<uint32_t>(ReadNat(m));
            uint32_t count = static_cast<uint32_t>(ReadNat(m));
            if (!m.running()) return;
            CreateTextField(m, ref.number, width, count);
            return;
        }
        case OperandKind::kStringList:
            // Without an installed list store, NEW of a string list does nothing.
            if (m.lists) m.lists->New(m, ref.number);
            return;
        default:
            return;
    }
}

// The numeric field record survives DISPOSE, so its number, type and sizes stay in place for a
// later NEW.
void OpDispose(Machine& m) {
    Ref ref = ReadRef(m);
    switch (ref.kind) {
        case OperandKind::kField: {
            NumericField* f = FindNumericField(m, ref.number);
            if (!f || !f->storage) {
                SetRuntimeError(m, kErrNotDimensioned);
                return;
            }
            f->storage.reset();
            f->storage_size = 0;
            f->quick_count = 0;
            return;
        }
        case OperandKind::kTextElement:
        case OperandKind::kTextField: {
            // For text, only an empty field list is an error; an unknown or already disposed text
            // field is silently ignored.
            if (m.values.text_fields.empty()) {
                SetRuntimeError(m, kErrNotDimensioned);
                return;
            }
            TextField* f = FindTextField(m, ref.number);
            if (f && f->storage) DisposeTextField(m, *f);
            return;
        }
        case OperandKind::kStringList:
            if (m.lists) m.lists->Dispose(m, ref.number);
            return;
        default:
            return;
    }
}

// The index base is clamped to 0 or 1.
void OpFieldBase(Machine& m) {
    m.values.field_base = static_cast<uint32_t>(ReadIntClamped(m, 0, 1));
}

}  // namespace korvel::interp

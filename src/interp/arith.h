// The arithmetic of expressions and the element access of numeric fields, shared by the
// byte-reading operand readers and the compiled operands of the fast path, so both
// compute exactly the same values and raise the same errors.
#pragma once

#include <cstdint>
#include <limits>

#include "common/bytes.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

// Operator `op` of an integer group (strictly left to right); division by zero sets
// the error and keeps the left value.
[[gnu::always_inline]] inline int32_t ApplyInt(Machine& m, uint8_t op, int32_t l, int32_t r) {
    const uint32_t ul = static_cast<uint32_t>(l);
    const uint32_t ur = static_cast<uint32_t>(r);
    using progfile::kErrDivision;
    switch (op) {
        case 1:
            return static_cast<int32_t>(ul + ur);
        case 2:
            return static_cast<int32_t>(ul - ur);
        case 3:
            return static_cast<int32_t>(ul * ur);
        case 4:
        case 12:
            if (r == 0) {
                SetRuntimeError(m, kErrDivision);
                return l;
            }
            if (l == std::numeric_limits<int32_t>::min() && r == -1) return l;  // wraps
            return l / r;
        case 13:
            if (r == 0) {
                SetRuntimeError(m, kErrDivision);
                return l;
            }
            if (r == -1) return 0;
            return l % r;
        case 7:
            return l & r;
        case 8:
            return l | r;
        case 9:
            return l ^ r;
        case 10:
            return static_cast<int32_t>(ul << (ur & 31));
        case 11:
            return static_cast<int32_t>(ul >> (ur & 31));
        case 16:
            return (l != 0 && r != 0) ? 1 : 0;
        case 17:
            return (l != 0 || r != 0) ? 1 : 0;
        case 18:
            return l == r;
        case 19:
            return l < r;
        case 20:
            return l > r;
        case 21:
            return l <= r;
        case 22:
            return l >= r;
        case 23:
            return l != r;
        default:
            return l;
    }
}

// The same in a float group.
[[gnu::always_inline]] inline float ApplyFloat(Machine& m, uint8_t op, float l, float r) {
    using progfile::kErrDivision;
    switch (op) {
        case 1:
            return l + r;
        case 2:
            return l - r;
        case 3:
            return l * r;
        case 4:
            if (r == 0.0f) {
                SetRuntimeError(m, kErrDivision);
                return l;
            }
            return l / r;
        case 16:
            return (l != 0.0f && r != 0.0f) ? 1.0f : 0.0f;
        case 17:
            return (l != 0.0f || r != 0.0f) ? 1.0f : 0.0f;
        case 18:
            return l == r ? 1.0f : 0.0f;
        case 19:
            return l < r ? 1.0f : 0.0f;
        case 20:
            return l > r ? 1.0f : 0.0f;
        case 21:
            return l <= r ? 1.0f : 0.0f;
        case 22:
            return l >= r ? 1.0f : 0.0f;
        case 23:
            return l != r ? 1.0f : 0.0f;
        default:
            return l;
    }
}

// How many passes a FOR loop makes (step not 0): at least one, at most INT32_MAX.
inline int32_t ForCount(int32_t start, int32_t end, int32_t step) {
    int64_t count = (static_cast<int64_t>(end) - start) / step + 1;
    if (count < 1) count = 1;
    if (count > INT32_MAX) count = INT32_MAX;
    return static_cast<int32_t>(count);
}

// Value of element `linear` of a dimensioned field, by the field's element type.
inline Number LoadElement(const NumericField& f, uint32_t linear) {
    const uint8_t* s = f.storage.get();
    switch (f.type) {
        case 1:
            return {s[linear], kTypeInt};
        case 2:
            return {
                static_cast<uint32_t>(static_cast<int32_t>(LoadLE16s(s + 2 * uint64_t{linear}))),
                kTypeInt};
        case 3:
            return {LoadLE16(s + 2 * uint64_t{linear}), kTypeInt};
        case 5:
            return {LoadLE32(s + 4 * uint64_t{linear}), kTypeFloat};
        default:
            return {LoadLE32(s + 4 * uint64_t{linear}), kTypeInt};
    }
}

inline void StoreElement(NumericField& f, uint32_t linear, uint32_t bits) {
    uint8_t* s = f.storage.get();
    switch (f.type) {
        case 1:
            s[linear] = static_cast<uint8_t>(bits);
            break;
        case 2:
        case 3:
            StoreLE16(s + 2 * uint64_t{linear}, static_cast<uint16_t>(bits));
            break;
        default:
            StoreLE32(s + 4 * uint64_t{linear}, bits);
            break;
    }
}

}  // namespace korvel::interp

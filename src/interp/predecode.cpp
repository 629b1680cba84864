#include "interp/predecode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/bytes.h"
#include "interp/arith.h"
#include "interp/engine.h"
#include "interp/frames.h"
#include "interp/loop.h"
#include "interp/operands.h"
#include "progfile/builtins.h"
#include "progfile/opcodes.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

using progfile::kErrDivision;
using progfile::kErrFieldIndex;
using progfile::kFaultStackOverflow;
using progfile::Op;
using progfile::OperandKind;

constexpr uint8_t kFloatElement = 5;
// A string part read by ReadString where it stands (no operand kind uses 0).
constexpr uint8_t kBytesText = 0;

// --- evaluation of compiled numeric operands ---

int32_t AsInt(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

uint32_t ConstBits(Machine&, const Node& n) {
    return n.a;
}
float ConstFloat(Machine&, const Node& n) {
    return n.fa;
}
bool ConstTruth(Machine&, const Node& n) {
    return n.fa != 0.0f;
}

uint32_t GlobalBits(Machine& m, const Node& n) {
    return LoadLE32(m.values.numeric.data() + n.a);
}
float GlobalIntFloat(Machine& m, const Node& n) {
    return static_cast<float>(AsInt(GlobalBits(m, n)));
}
float GlobalFloatFloat(Machine& m, const Node& n) {
    return BitsToFloat(GlobalBits(m, n));
}

uint8_t* FrameCell(Machine& m, uint32_t offset, uint32_t size) {
    const ValueState& v = m.values;
    return offset + size <= v.frame_size ? v.frame_data + offset : nullptr;
}
uint32_t FrameBits(Machine& m, const Node& n) {
    const uint8_t* p = FrameCell(m, n.a, 4);
    return p ? LoadLE32(p) : 0u;
}
float FrameIntFloat(Machine& m, const Node& n) {
    return static_cast<float>(AsInt(FrameBits(m, n)));
}
float FrameFloatFloat(Machine& m, const Node& n) {
    return BitsToFloat(FrameBits(m, n));
}

// Any node's value as the integer and the float readers take it, the common leaves
// without a call.
[[gnu::always_inline]] inline uint32_t BitsOf(Machine& m, const Node& n) {
    switch (n.tag) {
        case kTagConst:
            return n.a;
        case kTagGlobalInt:
        case kTagGlobalFloat:
            return LoadLE32(m.values.numeric.data() + n.a);
        case kTagFrameInt:
        case kTagFrameFloat:
            return FrameBits(m, n);
        default:
            return n.bits(m, n);
    }
}
[[gnu::always_inline]] inline float FloatOf(Machine& m, const Node& n) {
    switch (n.tag) {
        case kTagConst:
            return n.fa;
        case kTagGlobalInt:
            return static_cast<float>(AsInt(LoadLE32(m.values.numeric.data() + n.a)));
        case kTagGlobalFloat:
            return BitsToFloat(LoadLE32(m.values.numeric.data() + n.a));
        case kTagFrameInt:
            return static_cast<float>(AsInt(FrameBits(m, n)));
        case kTagFrameFloat:
            return BitsToFloat(FrameBits(m, n));
        default:
            return n.flt(m, n);
    }
}

// A bare operand as a condition: its value converted to float, compared with zero.
bool LeafTruth(Machine& m, const Node& n) {
    return n.flt(m, n) != 0.0f;
}

// The field and linear index of an element from compiled indices, with the errors the
// element reader raises; null when there is no element. A field that is missing or
// disposed is not covered: the instruction is then run again from its bytes (which reads
// no indices in that case). Nothing an instruction with field elements evaluates can
// dispose a field, so the field stays valid to the end of the instruction.
[[gnu::noinline]] NumericField* FieldAddressSlow(Machine& m, uint32_t number, const Node* index,
                                                 uint16_t dims, uint32_t& linear) {
    NumericField* f = m.values.field_by_number[number & 0xFF];
    if (!f || !f->storage || f->dims != dims) {
        m.fast_retry = true;
        return nullptr;
    }
    const int64_t base = m.values.field_base;
    if (dims == 1) {
        const int64_t i = static_cast<int64_t>(AsInt(BitsOf(m, index[0]))) - base;
        if (i < 0 || i >= static_cast<int64_t>(f->dim_size[0]) ||
            static_cast<uint64_t>(i + 1) * f->ElementSize() > f->storage_size) {
            SetRuntimeError(m, kErrFieldIndex);
            return nullptr;
        }
        linear = static_cast<uint32_t>(i);
        return f;
    }
    uint64_t at = 0;
    uint64_t stride = 1;
    bool ok = true;
    for (uint16_t k = 0; k < dims; ++k) {
        const int64_t i = static_cast<int64_t>(AsInt(BitsOf(m, index[k]))) - base;
        if (i < 0 || i >= static_cast<int64_t>(f->dim_size[k])) {
            if (ok) SetRuntimeError(m, kErrFieldIndex);
            ok = false;
            continue;
        }
        at += static_cast<uint64_t>(i) * stride;
        stride *= f->dim_size[k];
    }
    if (!ok) return nullptr;
    if ((at + 1) * f->ElementSize() > f->storage_size) {
        SetRuntimeError(m, kErrFieldIndex);
        return nullptr;
    }
    linear = static_cast<uint32_t>(at);
    return f;
}

// The common case inline: one index inside a field of one dimension; anything else,
// errors included, through the full rules above.
inline NumericField* FieldAddress(Machine& m, uint32_t number, const Node* index, uint16_t dims,
                                  uint32_t& linear) {
    NumericField* f = m.values.field_by_number[number & 0xFF];
    if (dims == 1 && f && f->quick_count != 0) [[likely]] {
        const uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(AsInt(BitsOf(m, index[0]))) -
                                                 m.values.field_base);
        if (i < f->quick_count) [[likely]] {
            linear = static_cast<uint32_t>(i);
            return f;
        }
    }
    return FieldAddressSlow(m, number, index, dims, linear);
}

// An index of a kind fixed at compile time: a constant or a global integer read in place,
// any other through BitsOf.
template <uint8_t kIndexTag>
inline uint32_t IndexBits(Machine& m, const Node& n) {
    if constexpr (kIndexTag == kTagConst)
        return n.a;
    else if constexpr (kIndexTag == kTagGlobalInt)
        return LoadLE32(m.values.numeric.data() + n.a);
    else
        return BitsOf(m, n);
}
// FieldAddress for an element compiled with one index (a field made with more
// dimensions has no quick count and takes the full rules).
template <uint8_t kIndexTag>
inline NumericField* FieldAddress1(Machine& m, uint32_t number, const Node* index,
                                   uint32_t& linear) {
    NumericField* f = m.values.field_by_number[number & 0xFF];
    if (f && f->quick_count != 0) [[likely]] {
        const uint64_t i = static_cast<uint64_t>(
            static_cast<int64_t>(AsInt(IndexBits<kIndexTag>(m, index[0]))) - m.values.field_base);
        if (i < f->quick_count) [[likely]] {
            linear = static_cast<uint32_t>(i);
            return f;
        }
    }
    return FieldAddressSlow(m, number, index, 1, linear);
}
// The index kinds with their own element readers and stores.
constexpr uint8_t IndexKindOf(const Node& index) {
    return index.tag == kTagConst || index.tag == kTagGlobalInt ? index.tag
                                                                : static_cast<uint8_t>(kTagCall);
}

Number FieldValue(Machine& m, const Node& n) {
    uint32_t linear = 0;
    const NumericField* f = FieldAddress(m, n.a, n.kids, n.count, linear);
    if (!f) return {0, kTypeInt};
    return LoadElement(*f, linear);
}
template <uint8_t kIndexTag>
Number Field1Value(Machine& m, const Node& n) {
    uint32_t linear = 0;
    const NumericField* f = FieldAddress1<kIndexTag>(m, n.a, n.kids, linear);
    if (!f) return {0, kTypeInt};
    return LoadElement(*f, linear);
}
// A leaf that yields a typed number, as the integer and the float readers take it.
template <Number (*kValue)(Machine&, const Node&)>
uint32_t ValueBits(Machine& m, const Node& n) {
    return kValue(m, n).bits;
}
template <Number (*kValue)(Machine&, const Node&)>
float ValueFloat(Machine& m, const Node& n) {
    return kValue(m, n).to_float();
}

// Groups: strictly left to right, every term evaluated before its operator applies.
uint32_t IntGroupBits(Machine& m, const Node& n) {
    int32_t v = AsInt(BitsOf(m, n.kids[0]));
    for (uint16_t i = 1; i < n.count; ++i) {
        const Node& k = n.kids[i];
        const int32_t r = AsInt(BitsOf(m, k));
        v = ApplyInt(m, k.op, v, r);
    }
    return static_cast<uint32_t>(v);
}
template <uint8_t kOp>
uint32_t IntPairBits(Machine& m, const Node& n) {
    const int32_t l = AsInt(BitsOf(m, n.kids[0]));
    const int32_t r = AsInt(BitsOf(m, n.kids[1]));
    return static_cast<uint32_t>(ApplyInt(m, kOp, l, r));
}
template <uint8_t kOp>
bool IntPairTruth(Machine& m, const Node& n) {
    return IntPairBits<kOp>(m, n) != 0;
}
// A variable leaf of a known tag, read as BitsOf / FloatOf read it.
template <uint8_t kTag>
inline uint32_t LeafBits(Machine& m, const Node& n) {
    if constexpr (kTag == kTagGlobalInt || kTag == kTagGlobalFloat)
        return LoadLE32(m.values.numeric.data() + n.a);
    else
        return FrameBits(m, n);
}
template <uint8_t kTag>
inline float LeafFloat(Machine& m, const Node& n) {
    const uint32_t bits = LeafBits<kTag>(m, n);
    if constexpr (kTag == kTagGlobalFloat || kTag == kTagFrameFloat)
        return BitsToFloat(bits);
    else
        return static_cast<float>(AsInt(bits));
}
// A variable joined to a constant (N + 1, I * 3, K < 2), the commonest pair: the same
// reads and the same arithmetic as the pair readers, with the leaf kinds fixed at compile
// time.
template <uint8_t kOp, uint8_t kTag>
uint32_t IntPairConstBits(Machine& m, const Node& n) {
    const int32_t l = AsInt(LeafBits<kTag>(m, n.kids[0]));
    return static_cast<uint32_t>(ApplyInt(m, kOp, l, AsInt(n.kids[1].a)));
}
template <uint8_t kOp, uint8_t kTag>
bool IntPairConstTruth(Machine& m, const Node& n) {
    return IntPairConstBits<kOp, kTag>(m, n) != 0;
}
template <uint8_t kOp, uint8_t kTag>
float FloatPairConstFloat(Machine& m, const Node& n) {
    return ApplyFloat(m, kOp, LeafFloat<kTag>(m, n.kids[0]), n.kids[1].fa);
}
float FloatGroupFloat(Machine& m, const Node& n) {
    float v = FloatOf(m, n.kids[0]);
    for (uint16_t i = 1; i < n.count; ++i) {
        const Node& k = n.kids[i];
        const float r = FloatOf(m, k);
        v = ApplyFloat(m, k.op, v, r);
    }
    return v;
}
template <uint8_t kOp>
float FloatPairFloat(Machine& m, const Node& n) {
    const float l = FloatOf(m, n.kids[0]);
    const float r = FloatOf(m, n.kids[1]);
    return ApplyFloat(m, kOp, l, r);
}

// The readers of a two-term group by its operator, fixed at compile time.
struct PairReaders {
    uint32_t (*bits)(Machine&, const Node&);
    float (*flt)(Machine&, const Node&);
    bool (*truth)(Machine&, const Node&);
};
// Calls make(std::integral_constant<uint8_t, op>) for an operator of the groups; a
// PairReaders of nulls for anything else.
template <typename Make>
PairReaders ByOperator(uint8_t op, Make make) {
    switch (op) {
#define KORVEL_PAIR_OP(k) \
    case k:               \
        return make(std::integral_constant<uint8_t, k>{});
        KORVEL_PAIR_OP(1)
        KORVEL_PAIR_OP(2)
        KORVEL_PAIR_OP(3)
        KORVEL_PAIR_OP(4)
        KORVEL_PAIR_OP(7)
        KORVEL_PAIR_OP(8)
        KORVEL_PAIR_OP(9)
        KORVEL_PAIR_OP(10)
        KORVEL_PAIR_OP(11)
        KORVEL_PAIR_OP(12)
        KORVEL_PAIR_OP(13)
        KORVEL_PAIR_OP(16)
        KORVEL_PAIR_OP(17)
        KORVEL_PAIR_OP(18)
        KORVEL_PAIR_OP(19)
        KORVEL_PAIR_OP(20)
        KORVEL_PAIR_OP(21)
        KORVEL_PAIR_OP(22)
        KORVEL_PAIR_OP(23)
#undef KORVEL_PAIR_OP
        default:
            return {nullptr, nullptr, nullptr};
    }
}
PairReaders Pair(uint8_t op) {
    return ByOperator(op, [](auto k) -> PairReaders {
        return {IntPairBits<k()>, FloatPairFloat<k()>, IntPairTruth<k()>};
    });
}
// The readers of `variable op constant`, or nulls when the variable is not a plain one.
PairReaders PairConst(uint8_t op, uint8_t tag) {
    return ByOperator(op, [tag](auto k) -> PairReaders {
        constexpr uint8_t kOp = k();
        switch (tag) {
            case kTagGlobalInt:
                return {IntPairConstBits<kOp, kTagGlobalInt>,
                        FloatPairConstFloat<kOp, kTagGlobalInt>,
                        IntPairConstTruth<kOp, kTagGlobalInt>};
            case kTagGlobalFloat:
                return {IntPairConstBits<kOp, kTagGlobalFloat>,
                        FloatPairConstFloat<kOp, kTagGlobalFloat>,
                        IntPairConstTruth<kOp, kTagGlobalFloat>};
            case kTagFrameInt:
                return {IntPairConstBits<kOp, kTagFrameInt>, FloatPairConstFloat<kOp, kTagFrameInt>,
                        IntPairConstTruth<kOp, kTagFrameInt>};
            case kTagFrameFloat:
                return {IntPairConstBits<kOp, kTagFrameFloat>,
                        FloatPairConstFloat<kOp, kTagFrameFloat>,
                        IntPairConstTruth<kOp, kTagFrameFloat>};
            default:
                return {nullptr, nullptr, nullptr};
        }
    });
}
// Three terms joined by +, - or *, the commonest longer group (x * a + b), with both
// operators fixed at compile time; the same order of evaluation as the group readers.
template <uint8_t kFirst, uint8_t kSecond>
uint32_t IntTripleBits(Machine& m, const Node& n) {
    const int32_t a = AsInt(BitsOf(m, n.kids[0]));
    const int32_t b = AsInt(BitsOf(m, n.kids[1]));
    const int32_t v = ApplyInt(m, kFirst, a, b);
    const int32_t c = AsInt(BitsOf(m, n.kids[2]));
    return static_cast<uint32_t>(ApplyInt(m, kSecond, v, c));
}
template <uint8_t kFirst, uint8_t kSecond>
float FloatTripleFloat(Machine& m, const Node& n) {
    const float a = FloatOf(m, n.kids[0]);
    const float b = FloatOf(m, n.kids[1]);
    const float v = ApplyFloat(m, kFirst, a, b);
    const float c = FloatOf(m, n.kids[2]);
    return ApplyFloat(m, kSecond, v, c);
}
// The readers of a three-term group by its operators (1 +, 2 -, 3 *).
struct TripleReaders {
    uint32_t (*bits)(Machine&, const Node&);
    float (*flt)(Machine&, const Node&);
};
template <uint8_t kFirst, uint8_t kSecond>
constexpr TripleReaders Triple() {
    return {IntTripleBits<kFirst, kSecond>, FloatTripleFloat<kFirst, kSecond>};
}
constexpr TripleReaders kTriples[3][3] = {
    {Triple<1, 1>(), Triple<1, 2>(), Triple<1, 3>()},
    {Triple<2, 1>(), Triple<2, 2>(), Triple<2, 3>()},
    {Triple<3, 1>(), Triple<3, 2>(), Triple<3, 3>()},
};

bool IntGroupTruth(Machine& m, const Node& n) {
    return n.bits(m, n) != 0;
}
// A float expression at the top: the integer readers take its bits.
uint32_t FloatExprBits(Machine& m, const Node& n) {
    return FloatToBits(n.flt(m, n));
}
bool FloatExprTruth(Machine& m, const Node& n) {
    return n.flt(m, n) != 0.0f;
}

// Arguments of a call whose offsets were all checked against its frame size when it was
// compiled (`args_fit`), written into the new frame.
[[gnu::always_inline]] inline uint32_t WriteFittingArguments(Machine& m, const Node& call,
                                                             Frame* f) {
    const uint32_t count = call.count;
    if (count == 0) return 0;
    uint8_t* memory = f->memory.data();
    const Node* a = call.kids;
    const Node* const end = a + count;
    do {
        if (a->kind == OperandKind::kFrameInt)
            StoreLE32(memory + a->offset, BitsOf(m, *a));
        else
            StoreLEFloat(memory + a->offset, FloatOf(m, *a));
    } while (++a != end);
    return 4u * count;
}

// Arguments of a call written into the new frame, as PushFrame writes them (the calls
// whose arguments fit take WriteFittingArguments instead).
uint32_t WriteArguments(Machine& m, const Node& call, Frame* f) {
    uint32_t params_size = 0;
    if (call.frame_size == 0) return 0;
    for (uint16_t i = 0; i < call.count; ++i) {
        const Node& a = call.kids[i];
        const uint32_t offset = a.offset;
        if (a.kind == OperandKind::kFrameInt) {
            const uint32_t bits = BitsOf(m, a);
            if (offset + 4 <= f->size) StoreLE32(f->memory.data() + offset, bits);
        } else {
            const float value = FloatOf(m, a);
            if (offset + 4 <= f->size) StoreLEFloat(f->memory.data() + offset, value);
        }
        params_size += 4;
    }
    return params_size;
}

void Return(Machine& m, const Insn&);

// Whether nothing asks the loop to look up: no message waiting, no event pending, the
// window active, no single stepping.
inline bool Calm(const Machine& m) {
    return m.queue.Empty() && m.events_pending.load(std::memory_order_relaxed) == 0 &&
           !m.window_inactive && !m.trace.stepping;
}

// Runs the body of the user function called by `n`, whose frame `f` is current, as a
// nested run of the command loop from the call's target (RunNested's steps): the body's
// compiled records without a break word run here one after the other (those that call
// functions too, recursion included) and the function's own RETURN is taken here;
// anything else goes on in the general loop. True when the RETURN was taken here:
// `result` then holds the function's value (also left in fn_result, as PopFrame leaves
// it), the error word is clear and the caller's frame is current again.
[[gnu::always_inline]] inline bool RunFunction(Machine& m, const Node& n, Frame* f,
                                               uint32_t& result) {
    NestedRun run(m, n.target);
    CodeState& c = m.code;
    bool returned = false;
    // An error raised earlier in the calling expression ends the run before the body.
    if (KeepsRunningBetweenRecords(m)) {
        const Insn* in = nullptr;
        const bool entered_calm_run = m.calm_run;
        if (m.decoded && (entered_calm_run || Calm(m))) {
            // Calm from here on, for the calls inside the body, until something clears it.
            m.calm_run = true;
            DecodeCache& cache = *m.decoded.get();
            if (n.body_generation == cache.generation()) {
                in = n.body;
            } else {
                in = cache.Find(m, c.current, c.pc);
                n.body = in;
                n.body_generation = cache.generation();
            }
            while (in && in->body_step != kBodyLeaves) {
                // The frame was made by the call above: it has no by-reference parameters.
                if (in->body_step == kBodyReturns && m.values.frame == f && m.poll_countdown > 1) {
                    // The code state of the body's last instruction is put back by Leave.
                    --m.poll_countdown;
                    result = PopNumericFunctionFrame(m, f);
                    returned = true;
                    break;
                }
                c.length = in->length;
                in->run(m, *in);
                c.pc += c.length;
                if (in->calls && (m.err.file_error != 0 || !m.calm_run)) {
                    // The calls ran code that may have posted, polled or changed the
                    // window: the general steps after the instruction, then the general
                    // loop goes on.
                    AfterInstruction(m);
                    in = nullptr;
                    break;
                }
                if (--m.poll_countdown == 0) {
                    PollWindowSystem(m);
                    if (!m.queue.Empty()) TakeOneMessage(m);
                    in = nullptr;
                    break;
                }
                if (!KeepsRunningBetweenRecords(m)) break;
                const Insn* next = in->stays ? (c.length != 0 ? in->next : in->taken) : nullptr;
                if (!next) {
                    next = cache.Find(m, c.current, c.pc);
                    if (in->stays) (c.length != 0 ? in->next : in->taken) = next;
                }
                in = next;
            }
            // The caller's run was not known to be calm: it looks for itself.
            if (!entered_calm_run) m.calm_run = false;
        }
        if (!returned && KeepsRunning(m)) {
            RunLoop(m);
            m.calm_run = false;
        }
    }
    run.Leave(returned);
    return returned;
}

// A user function inside an expression; `kResultKind` is kResultInt or kResultFloat.
template <int32_t kResultKind>
[[gnu::always_inline]] inline Number CallValue(Machine& m, const Node& n) {
    constexpr int32_t result_kind = kResultKind;
    Frame* const caller = m.values.frame;
    const Segment caller_code = m.code.current;
    Frame* f = NewFrame(m, n.frame_size);
    const uint32_t params = n.args_fit ? WriteFittingArguments(m, n, f) : WriteArguments(m, n, f);
    EnterFrame(m, f, m.code.pc + m.code.length, result_kind, params);
    uint32_t result;
    if (RunFunction(m, n, f, result)) return {result, static_cast<uint16_t>(result_kind)};
    if (m.err.word != 0 || m.values.frame != caller)
        FinishUserFunction(m, caller, caller_code, result_kind);
    return {m.values.fn_result, m.values.fn_result_type};
}

// Operands the trees do not model (built-in functions, system variables, string
// comparisons, chain parameters, string functions...) are read by the byte readers at
// their place in the code: the same reads, the same side effects.
Number BytesValue(Machine& m, const Node& n) {
    m.calm_run = false;
    m.code.op = n.a;
    return ReadNumber(m);
}
uint32_t ComparisonBits(Machine& m, const Node& n) {
    m.calm_run = false;
    m.code.op = n.a;
    return ReadStringComparison(m) ? 1u : 0u;
}
float ComparisonFloat(Machine& m, const Node& n) {
    return ComparisonBits(m, n) != 0 ? 1.0f : 0.0f;
}
bool ComparisonTruth(Machine& m, const Node& n) {
    return ComparisonBits(m, n) != 0;
}

// --- compiling operands from the code bytes ---

// Reads operand bytes as the byte readers would, bounded by the readable limit; any
// read the byte reader would fault on makes the instruction take the byte path.
struct Compiler {
    Machine& m;
    DecodeCache& cache;
    const uint8_t* base;
    uint32_t limit;
    uint32_t pos;
    bool ok = true;
    bool has_field = false;
    bool has_call = false;
    bool in_arguments = false;

    // True when `n` more bytes are readable; otherwise the compile has failed.
    bool Fits(uint32_t n) {
        if (pos + n > limit) ok = false;
        return ok;
    }
    uint8_t Byte() { return Fits(1) ? base[pos++] : 0; }
    uint8_t Peek(uint32_t ahead = 0) { return Fits(ahead + 1) ? base[pos + ahead] : 0; }
    uint16_t U16() {
        if (!Fits(2)) return 0;
        pos += 2;
        return LoadLE16(base + pos - 2);
    }
    uint32_t U32() {
        if (!Fits(4)) return 0;
        pos += 4;
        return LoadLE32(base + pos - 4);
    }
    uint32_t Jump() {
        const uint8_t kind = Byte();
        return kind == OperandKind::kInt32 ? U32() : U16();
    }

    void Constant(Node& n, uint32_t bits, uint16_t type) {
        n.bits = ConstBits;
        n.flt = ConstFloat;
        n.truth = ConstTruth;
        n.tag = kTagConst;
        n.a = bits;
        n.fa = type == kTypeFloat ? BitsToFloat(bits) : static_cast<float>(AsInt(bits));
    }

    // Skipping an operand the way the byte readers consume it, for operands read from the
    // bytes when they run. False when the extent depends on run-time state (a field
    // element's indices, a by-reference field element, STARTFSEL's variable) or is not
    // known.
    bool SkipNumber() {  // as ReadNumber
        const uint8_t marker = Peek();
        if (!ok) return false;
        if (marker == OperandKind::kIntExpression || marker == OperandKind::kFloatExpression) {
            Byte();
            const uint32_t length = Byte();
            pos += length;
            return ok;
        }
        return SkipLeaf();
    }
    bool SkipLeaf() {  // as ReadNumericOperand
        const uint8_t kind = Byte();
        switch (kind) {
            case OperandKind::kInt8:
            case OperandKind::kGlobalInt:
            case OperandKind::kGlobalFloat:
            case OperandKind::kSystemVariable:
                Byte();
                return ok;
            case OperandKind::kInt16:
            case OperandKind::kUint16:
            case OperandKind::kCharLiteral:
            case OperandKind::kFrameInt:
            case OperandKind::kFrameFloat:
            case OperandKind::kChainInt:
            case OperandKind::kChainFloat:
                U16();
                return ok;
            case OperandKind::kInt32:
            case OperandKind::kFloat:
                U32();
                return ok;
            case OperandKind::kBuiltin: {
                const uint8_t number = Byte();
                // Numbers below the numeric functions and past the table read nothing more.
                if (number <= progfile::kLastStringBuiltin || number > progfile::kBuiltinCount)
                    return ok;
                return SkipArguments(number);
            }
            case OperandKind::kCallInt:
            case OperandKind::kCallFloat:
            case OperandKind::kCallString:
            case OperandKind::kCallChar:
                return SkipCall();
            default:
                return false;
        }
    }
    bool SkipArguments(uint8_t number) {
        for (char a : progfile::kBuiltinTable[number - 1].args) {
            if (a == 's' || a == 'c') {
                if (!SkipString()) return false;
            } else if (a == 'l') {
                return false;
            } else if (!SkipNumber()) {
                return false;
            }
        }
        return ok;
    }
    bool SkipString() {  // as ReadString
        const uint8_t kind = Byte();
        switch (kind) {
            case OperandKind::kStringLiteral: {
                const uint8_t length = Byte();
                if (!ok || pos + length > limit) return false;
                pos += length;
                return true;
            }
            case OperandKind::kCharLiteral:
            case OperandKind::kFrameString:
            case OperandKind::kChainString:
                U16();
                return ok;
            case OperandKind::kGlobalString:
                Byte();
                return ok;
            case OperandKind::kGlobalStringChar:
            case OperandKind::kTextElement:
            case OperandKind::kStringList:
                Byte();
                return SkipNumber();
            case OperandKind::kFrameChar:
                U16();
                return SkipNumber();
            case OperandKind::kTextElementChar:
                Byte();
                return SkipNumber() && SkipNumber();
            case OperandKind::kBuiltin: {
                const uint8_t number = Byte();
                if (number < 1 || number > progfile::kLastStringBuiltin) return ok;
                if (!m.string_functions || !m.string_functions[number]) return ok;
                return SkipArguments(number);
            }
            case OperandKind::kCallString:
                return SkipCall();
            case OperandKind::kStringExpression: {
                const uint32_t length = Byte();
                pos += length;
                return ok;
            }
            default:
                return false;
        }
    }
    bool SkipCall() {  // jump target and parameter list, as PushFrame reads them
        Jump();
        const uint16_t size = U16();
        const uint8_t count = Byte();
        if (!ok) return false;
        if (size == 0) return true;
        for (uint8_t i = 0; i < count; ++i) {
            const uint8_t kind = Byte();
            if (kind == OperandKind::kByRef) {
                const uint8_t ref = Byte();
                if (ref == OperandKind::kFieldElement) return false;
                if (ref >= OperandKind::kFrameInt && ref <= OperandKind::kFrameChar)
                    U16();
                else
                    Byte();
                continue;
            }
            U16();
            if (kind == OperandKind::kFrameInt || kind == OperandKind::kFrameFloat) {
                if (!SkipNumber()) return false;
            } else if (kind == OperandKind::kFrameString) {
                if (!SkipString()) return false;
            }
            if (!ok) return false;
        }
        return ok;
    }

    // A numeric operand left to the byte readers: runs whatever it runs, so the
    // instruction is no longer quiet.
    bool BytesLeaf(Node& n, uint32_t start) {
        pos = start;
        if (in_arguments || !SkipLeaf()) return false;
        has_call = true;
        n.a = start;
        n.tag = kTagCall;
        n.bits = ValueBits<BytesValue>;
        n.flt = ValueFloat<BytesValue>;
        n.truth = LeafTruth;
        return true;
    }

    // One operand as ReadNumericOperand reads it.
    bool Leaf(Node& n) {
        const uint32_t start = pos;
        const uint8_t kind = Byte();
        if (!ok) return false;
        n.kind = kind;
        n.truth = LeafTruth;
        switch (kind) {
            case OperandKind::kInt8:
                Constant(n,
                         static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(Byte()))),
                         kTypeInt);
                return ok;
            case OperandKind::kInt16:
                Constant(n,
                         static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(U16()))),
                         kTypeInt);
                return ok;
            case OperandKind::kUint16:
            case OperandKind::kCharLiteral:
                Constant(n, U16(), kTypeInt);
                return ok;
            case OperandKind::kInt32:
                Constant(n, U32(), kTypeInt);
                return ok;
            case OperandKind::kFloat:
                Constant(n, U32(), kTypeFloat);
                return ok;
            case OperandKind::kGlobalInt:
            case OperandKind::kGlobalFloat:
                n.a = 4u * Byte();
                n.tag = kind == OperandKind::kGlobalInt ? kTagGlobalInt : kTagGlobalFloat;
                n.bits = GlobalBits;
                n.flt = kind == OperandKind::kGlobalInt ? GlobalIntFloat : GlobalFloatFloat;
                return ok;
            case OperandKind::kFrameInt:
            case OperandKind::kFrameFloat:
                n.a = U16();
                n.tag = kind == OperandKind::kFrameInt ? kTagFrameInt : kTagFrameFloat;
                n.bits = FrameBits;
                n.flt = kind == OperandKind::kFrameInt ? FrameIntFloat : FrameFloatFloat;
                return ok;
            case OperandKind::kFieldElement:
                return FieldOperand(n);
            case OperandKind::kCallInt:
            case OperandKind::kCallFloat:
                return Call(n);
            default:
                return BytesLeaf(n, start);
        }
    }

    bool FieldOperand(Node& n) {
        if (in_arguments) return false;
        const uint8_t number = Byte();
        if (!ok) return false;
        const NumericField* f = FindNumericField(m, number);
        if (!f) return false;  // compiled again once NEW has made it
        has_field = true;
        Node* index = cache.NewNodes(f->dims);
        for (int k = 0; k < f->dims; ++k) {
            if (!Top(index[k])) return false;
        }
        n.a = number;
        n.kids = index;
        n.count = f->dims;
        n.bits = ValueBits<FieldValue>;
        n.flt = ValueFloat<FieldValue>;
        if (f->dims == 1) {
            switch (IndexKindOf(index[0])) {
                case kTagConst:
                    n.bits = ValueBits<Field1Value<kTagConst>>;
                    n.flt = ValueFloat<Field1Value<kTagConst>>;
                    break;
                case kTagGlobalInt:
                    n.bits = ValueBits<Field1Value<kTagGlobalInt>>;
                    n.flt = ValueFloat<Field1Value<kTagGlobalInt>>;
                    break;
                default:
                    n.bits = ValueBits<Field1Value<kTagCall>>;
                    n.flt = ValueFloat<Field1Value<kTagCall>>;
                    break;
            }
        }
        return true;
    }

    // A user function call: jump target and parameter list of plain values.
    bool Call(Node& n) {
        if (in_arguments) return false;
        has_call = true;
        n.target = Jump();
        n.frame_size = U16();
        const uint8_t count = Byte();
        if (!ok) return false;
        if (n.frame_size == 0 && count != 0) return false;
        if (!Arguments(n, count)) return false;
        if (n.kind == OperandKind::kCallInt) {
            n.bits = ValueBits<CallValue<kResultInt>>;
            n.flt = ValueFloat<CallValue<kResultInt>>;
        } else {
            n.bits = ValueBits<CallValue<kResultFloat>>;
            n.flt = ValueFloat<CallValue<kResultFloat>>;
        }
        return true;
    }

    bool Arguments(Node& call, uint8_t count) {
        if (call.frame_size == 0) return true;
        Node* args = cache.NewNodes(count);
        in_arguments = true;
        for (uint8_t i = 0; i < count; ++i) {
            const uint8_t kind = Byte();
            if (kind != OperandKind::kFrameInt && kind != OperandKind::kFrameFloat) return false;
            const uint16_t offset = U16();
            if (!Top(args[i])) return false;
            args[i].kind = kind;
            args[i].offset = offset;
        }
        in_arguments = false;
        call.kids = args;
        call.count = count;
        call.args_fit = true;
        for (uint8_t i = 0; i < count; ++i)
            call.args_fit = call.args_fit && args[i].offset + 4u <= call.frame_size;
        return ok;
    }

    static bool StartsStringComparison(uint8_t kind, uint8_t next) {
        if (kind == OperandKind::kBuiltin) return next >= 1 && next <= progfile::kLastStringBuiltin;
        return kind >= OperandKind::kStringLiteral || progfile::IsStringKind(kind);
    }

    // An operand inside a group: a nested group or a single operand.
    bool Term(Node& n, uint32_t end, bool first) {
        const uint8_t kind = Peek();
        if (!ok) return false;
        if (kind == OperandKind::kIntExpression) {
            Byte();
            if (!Group(n, end)) return false;
            if (pos < end && Peek() == OperandKind::kGroupEnd) Byte();
            return ok;
        }
        if (first && StartsStringComparison(kind, pos + 1 < limit ? base[pos + 1] : 0)) {
            if (in_arguments) return false;
            const uint32_t start = pos;
            if (!SkipString()) return false;
            Byte();  // the relation
            if (!SkipString()) return false;
            has_call = true;
            n.a = start;
            n.bits = ComparisonBits;
            n.flt = ComparisonFloat;
            n.truth = ComparisonTruth;
            return true;
        }
        return Leaf(n);
    }

    bool Group(Node& n, uint32_t end) {
        Node terms[64];
        uint16_t count = 0;
        if (!Term(terms[count++], end, true)) return false;
        while (pos < end && Peek() != OperandKind::kGroupEnd) {
            if (!ok || count == 64) return false;
            const uint8_t op = Byte();
            Node& t = terms[count++];
            if (!Term(t, end, false)) return false;
            t.op = op;
        }
        if (!ok) return false;
        Node* kids = cache.NewNodes(count);
        std::copy(terms, terms + count, kids);
        n.kids = kids;
        n.count = count;
        n.bits = IntGroupBits;
        n.flt = FloatGroupFloat;
        n.truth = IntGroupTruth;
        if (count == 2) {
            PairReaders p = Pair(kids[1].op);
            if (kids[1].tag == kTagConst) {
                const PairReaders c = PairConst(kids[1].op, kids[0].tag);
                if (c.bits) p = c;
            }
            if (p.bits) {
                n.bits = p.bits;
                n.flt = p.flt;
                n.truth = p.truth;
            }
        }
        if (count == 3) {
            const uint8_t first = kids[1].op;
            const uint8_t second = kids[2].op;
            if (first >= 1 && first <= 3 && second >= 1 && second <= 3) {
                n.bits = kTriples[first - 1][second - 1].bits;
                n.flt = kTriples[first - 1][second - 1].flt;
            }
        }
        return true;
    }

    // A whole numeric operand as ReadNumber / ReadInt / ReadFloat / ReadCondition read
    // it: an expression with its length, or a single operand.
    bool Top(Node& n) {
        const uint8_t marker = Peek();
        if (!ok) return false;
        if (marker == OperandKind::kIntExpression || marker == OperandKind::kFloatExpression) {
            Byte();
            const uint32_t length = Byte();
            if (!ok) return false;
            const uint32_t end = pos + length;
            if (!Group(n, end)) return false;
            pos = end;
            if (marker == OperandKind::kFloatExpression) {
                n.bits = FloatExprBits;
                n.truth = FloatExprTruth;
            }
            return true;
        }
        return Leaf(n);
    }

    // A store target as ReadRef reads it: global and frame variables, field elements.
    bool Target(Insn& in, bool allow_field) {
        const uint8_t kind = Peek();
        if (!ok) return false;
        in.target_kind = kind;
        switch (kind) {
            case OperandKind::kGlobalInt:
            case OperandKind::kGlobalFloat:
            case OperandKind::kGlobalString:
                Byte();
                in.target_a = Byte();
                if (kind != OperandKind::kGlobalString) in.target_a *= 4;
                return ok;
            case OperandKind::kFrameInt:
            case OperandKind::kFrameFloat:
            case OperandKind::kFrameString:
                Byte();
                in.target_a = U16();
                return ok;
            case OperandKind::kFieldElement: {
                if (!allow_field) return false;
                Node n;
                if (!Leaf(n)) return false;
                in.target_a = n.a;
                in.target_index = n.kids;
                in.target_dims = n.count;
                return true;
            }
            default:
                return false;
        }
    }

    // A string operand as ReadString reads it, for the forms that need no evaluation of
    // numbers: literals, variables and their concatenation.
    bool Text(StrNode& s) {
        const uint32_t start = pos;
        const uint8_t kind = Byte();
        if (!ok) return false;
        s.kind = kind;
        switch (kind) {
            case OperandKind::kStringLiteral: {
                s.length = Byte();
                if (!ok || pos + s.length > limit) return false;
                s.text = reinterpret_cast<const char*>(base + pos);
                pos += s.length;
                return true;
            }
            case OperandKind::kCharLiteral:
                s.a = Byte();
                Byte();
                return ok;
            case OperandKind::kGlobalString:
                s.a = Byte();
                return ok;
            case OperandKind::kFrameString:
                s.a = U16();
                return ok;
            case OperandKind::kStringExpression: {
                const uint32_t length = Byte();
                if (!ok) return false;
                const uint32_t end = pos + length;
                StrNode parts[32];
                uint16_t count = 0;
                if (!Text(parts[count++])) return false;
                if (parts[0].kind == OperandKind::kStringExpression) return false;
                while (pos < end && Peek() == progfile::kConcatenation) {
                    if (!ok || count == 32) return false;
                    Byte();
                    if (!Text(parts[count])) return false;
                    if (parts[count].kind == OperandKind::kStringExpression) return false;
                    ++count;
                }
                if (!ok) return false;
                StrNode* p = cache.NewStrNodes(count);
                std::copy(parts, parts + count, p);
                s.parts = p;
                s.count = count;
                pos = end;
                return true;
            }
            default:
                // Read by the byte reader where it stands.
                pos = start;
                if (in_arguments || !SkipString()) return false;
                has_call = true;
                s.kind = kBytesText;
                s.a = start;
                return true;
        }
    }
};

// --- evaluation of compiled strings ---

void AppendText(Machine& m, const StrNode& s, CountedString& out) {
    switch (s.kind) {
        case OperandKind::kStringLiteral:
            out.append(std::string_view(s.text, s.length));
            return;
        case OperandKind::kCharLiteral: {
            const char c = static_cast<char>(s.a);
            out.append(std::string_view(&c, 1));
            return;
        }
        case OperandKind::kGlobalString: {
            auto& strings = m.values.strings;
            if (s.a == 0 || s.a > strings.size()) return;
            const uint8_t* slot = strings[s.a - 1].data();
            out.append(std::string_view(reinterpret_cast<const char*>(slot + 1), slot[0]));
            return;
        }
        case OperandKind::kFrameString:
            if (const uint8_t* slot = FrameCell(m, s.a, 256))
                out.append(std::string_view(reinterpret_cast<const char*>(slot + 1), slot[0]));
            return;
        case kBytesText: {
            m.calm_run = false;
            m.code.op = s.a;
            CountedString part;
            ReadString(m, part);
            out.append(part.view());
            return;
        }
        default:
            for (uint16_t i = 0; i < s.count; ++i)
                AppendText(m, s.parts[i], out);
            return;
    }
}

// --- instruction runners ---

inline void JumpTo(Machine& m, uint32_t target) {
    m.code.pc = target;
    m.code.length = 0;
}

bool ErrorPending(const Machine& m) {
    return (m.err.word & kErrorMask) != 0;
}

// A compiled operand met a state it does not cover: nothing has been stored yet, so the
// instruction runs again from its code bytes (errors raised so far are raised again).
[[gnu::noinline]] void RunFromBytes(Machine& m, const Insn& in) {
    m.fast_retry = false;
    m.err.word = 0;
    m.code.opcode = in.opcode;
    m.code.op = in.op;
    in.handler(m);
}

// A handler reads its operands from the code state; the compiled forms carry their own
// operand positions, so only the handlers get the opcode and the first operand set.
void RunHandler(Machine& m, const Insn& in) {
    m.code.opcode = in.opcode;
    m.code.op = in.op;
    in.handler(m);
}

uint8_t* TargetCell(Machine& m, const Insn& in) {
    switch (in.target_kind) {
        case OperandKind::kGlobalInt:
        case OperandKind::kGlobalFloat:
            return m.values.numeric.data() + in.target_a;
        default:
            return FrameCell(m, in.target_a, 4);
    }
}

// The stores of an integer value, by the tag of the value fixed at compile time. kTagCall:
// the value is not a leaf and is read through its reader. Otherwise it is a constant or a
// variable (a global or a frame one, integer or float alike), whose read neither raises an
// error nor sends the instruction to the byte path (the loop starts every record with a
// clear error word).
template <uint8_t kTag>
uint32_t IntValueOf(Machine& m, const Node& n) {
    if constexpr (kTag == kTagCall)
        return n.bits(m, n);
    else if constexpr (kTag == kTagConst)
        return n.a;
    else
        return LeafBits<kTag>(m, n);
}
// The value tags the integer stores have their own forms for: integer and float variables
// are read alike.
constexpr uint8_t StoreTagOf(uint8_t tag) {
    return tag == kTagGlobalFloat  ? static_cast<uint8_t>(kTagGlobalInt)
           : tag == kTagFrameFloat ? static_cast<uint8_t>(kTagFrameInt)
                                   : tag;
}
// One of the forms of an integer store by the value's tag (StoreTagOf).
FastRun ForValueTag(uint8_t tag, FastRun computed, FastRun constant, FastRun global,
                    FastRun frame) {
    switch (tag) {
        case kTagConst:
            return constant;
        case kTagGlobalInt:
            return global;
        case kTagFrameInt:
            return frame;
        default:
            return computed;
    }
}
template <uint8_t kTag>
void LetGlobalInt(Machine& m, const Insn& in) {
    constexpr bool kComputed = kTag == kTagCall;
    const uint32_t bits = IntValueOf<kTag>(m, in.value[0]);
    if (kComputed && m.fast_retry) return RunFromBytes(m, in);
    StoreLE32(m.values.numeric.data() + in.target_a, bits);
    if (kComputed && ErrorPending(m)) Stop(m);
}
// An integer set from `variable op constant` with + - or * (RESULT := N + 1, X := X + 1):
// the pair read in place. Such a pair raises no error and never sends the instruction to
// the byte path, so nothing is checked after it.
template <bool kFrameTarget, uint8_t kOp, uint8_t kTag>
void LetIntPairConst(Machine& m, const Insn& in) {
    const uint32_t bits = IntPairConstBits<kOp, kTag>(m, in.value[0]);
    if constexpr (kFrameTarget) {
        if (uint8_t* p = FrameCell(m, in.target_a, 4)) StoreLE32(p, bits);
    } else {
        StoreLE32(m.values.numeric.data() + in.target_a, bits);
    }
}
// The form above for a value read by the pair reader of an integer variable of tag kTag
// and one of kOps; null for any other value.
template <bool kFrameTarget, uint8_t kTag, uint8_t... kOps>
FastRun IntPairConstStoreOf(const Node& v, std::integer_sequence<uint8_t, kOps...>) {
    FastRun found = nullptr;
    ((v.bits == IntPairConstBits<kOps, kTag> ? (found = LetIntPairConst<kFrameTarget, kOps, kTag>)
                                             : found),
     ...);
    return found;
}
template <bool kFrameTarget>
FastRun IntPairConstStore(const Node& v) {
    using Sums = std::integer_sequence<uint8_t, 1, 2, 3>;
    if (FastRun run = IntPairConstStoreOf<kFrameTarget, kTagGlobalInt>(v, Sums{})) return run;
    return IntPairConstStoreOf<kFrameTarget, kTagFrameInt>(v, Sums{});
}
void LetGlobalFloat(Machine& m, const Insn& in) {
    const uint32_t bits = FloatToBits(FloatOf(m, in.value[0]));
    if (m.fast_retry) return RunFromBytes(m, in);
    StoreLE32(m.values.numeric.data() + in.target_a, bits);
    if (ErrorPending(m)) Stop(m);
}
// A local integer (RESULT := N + 1, the commonest store in a function).
template <uint8_t kTag>
void LetFrameInt(Machine& m, const Insn& in) {
    constexpr bool kComputed = kTag == kTagCall;
    const uint32_t bits = IntValueOf<kTag>(m, in.value[0]);
    if (kComputed && m.fast_retry) return RunFromBytes(m, in);
    if (uint8_t* p = FrameCell(m, in.target_a, 4)) StoreLE32(p, bits);
    if (kComputed && ErrorPending(m)) Stop(m);
}
void LetFrame(Machine& m, const Insn& in) {
    const Node& v = in.value[0];
    const uint32_t bits =
        in.target_kind == OperandKind::kFrameInt ? BitsOf(m, v) : FloatToBits(FloatOf(m, v));
    if (m.fast_retry) return RunFromBytes(m, in);
    if (uint8_t* p = FrameCell(m, in.target_a, 4)) StoreLE32(p, bits);
    if (ErrorPending(m)) Stop(m);
}

// kIndexTag: the target has one index of that kind (IndexKindOf); kTagMany: any number.
constexpr uint8_t kTagMany = 0xFF;
template <uint8_t kIndexTag>
void LetField(Machine& m, const Insn& in) {
    // The reference is read before the value; the value is read by the element type even
    // when the index was bad.
    uint32_t linear = 0;
    NumericField* f = kIndexTag == kTagMany
                          ? FieldAddress(m, in.target_a, in.target_index, in.target_dims, linear)
                          : FieldAddress1<kIndexTag>(m, in.target_a, in.target_index, linear);
    if (m.fast_retry) return RunFromBytes(m, in);
    const NumericField* typed = f ? f : FindNumericField(m, static_cast<int>(in.target_a));
    const Node& v = in.value[0];
    const uint32_t bits =
        typed && typed->type == kFloatElement ? FloatToBits(FloatOf(m, v)) : BitsOf(m, v);
    if (m.fast_retry) return RunFromBytes(m, in);
    if (f) StoreElement(*f, linear, bits);
    if (ErrorPending(m)) Stop(m);
}

void LetString(Machine& m, const Insn& in) {
    CountedString s;
    AppendText(m, *in.text, s);
    Ref ref;
    ref.kind = in.target_kind;
    if (in.target_kind == OperandKind::kGlobalString)
        ref.number = static_cast<uint8_t>(in.target_a);
    else
        ref.offset = static_cast<uint16_t>(in.target_a);
    StoreString(m, s.view(), ref);
    if (ErrorPending(m)) Stop(m);
}

// INC/ADD and DEC/SUB on a global or frame variable.
template <int kSign>
void Count(Machine& m, const Insn& in) {
    const int32_t delta = AsInt(BitsOf(m, in.value[0]));
    if (m.fast_retry) return RunFromBytes(m, in);
    uint8_t* p = TargetCell(m, in);
    const uint32_t cur = p ? LoadLE32(p) : 0u;
    uint32_t bits;
    if (in.target_kind == OperandKind::kGlobalFloat || in.target_kind == OperandKind::kFrameFloat) {
        const float d = static_cast<float>(delta);
        bits = FloatToBits(kSign > 0 ? BitsToFloat(cur) + d : BitsToFloat(cur) - d);
    } else {
        bits = kSign > 0 ? cur + static_cast<uint32_t>(delta) : cur - static_cast<uint32_t>(delta);
    }
    if (p) StoreLE32(p, bits);
}

template <int kSign>
void CountElement(Machine& m, const Insn& in) {
    uint32_t linear = 0;
    NumericField* f = FieldAddress(m, in.target_a, in.target_index, in.target_dims, linear);
    const int32_t delta = AsInt(BitsOf(m, in.value[0]));
    if (m.fast_retry) return RunFromBytes(m, in);
    const Number cur = f ? LoadElement(*f, linear) : Number{};
    uint32_t bits;
    if (cur.type == kTypeFloat) {
        const float d = static_cast<float>(delta);
        bits = FloatToBits(kSign > 0 ? cur.as_float() + d : cur.as_float() - d);
    } else {
        bits = kSign > 0 ? cur.bits + static_cast<uint32_t>(delta)
                         : cur.bits - static_cast<uint32_t>(delta);
    }
    if (f) StoreElement(*f, linear, bits);
    if (ErrorPending(m)) Stop(m);
}

// The hidden FOR counter: count and step in two consecutive cells.
uint8_t* CounterCells(Machine& m, const Insn& in) {
    if (in.counter_kind == OperandKind::kGlobalInt || in.counter_kind == OperandKind::kGlobalFloat)
        return m.values.numeric.data() + in.counter_a;
    return FrameCell(m, in.counter_a, 8);
}

void For(Machine& m, const Insn& in) {
    const int32_t start = AsInt(BitsOf(m, in.value[0]));
    const int32_t end = AsInt(BitsOf(m, in.value[1]));
    const int32_t step = AsInt(BitsOf(m, in.value[2]));
    if (m.fast_retry) return RunFromBytes(m, in);
    if (step == 0) {
        SetRuntimeError(m, kErrDivision);
        return;
    }
    const int32_t count = ForCount(start, end, step);
    if (uint8_t* p = TargetCell(m, in)) StoreLE32(p, static_cast<uint32_t>(start));
    if (uint8_t* cells = CounterCells(m, in)) {
        StoreLE32(cells, static_cast<uint32_t>(count));
        StoreLE32(cells + 4, static_cast<uint32_t>(step));
    }
}

void Next(Machine& m, const Insn& in) {
    uint8_t* var = TargetCell(m, in);
    const uint32_t value = var ? LoadLE32(var) : 0u;
    uint8_t* cells = CounterCells(m, in);
    if (!cells) return;
    const int32_t count = LoadLE32s(cells) - 1;
    StoreLE32(cells, static_cast<uint32_t>(count));
    if (count < 1) return;
    const uint32_t step = LoadLE32(cells + 4);
    if (var) StoreLE32(var, value + step);
    JumpTo(m, in.jump);
}
// The commonest NEXT: a global variable counted in global cells. The same reads and
// stores, in the same order, as above.
void NextGlobal(Machine& m, const Insn& in) {
    uint8_t* numeric = m.values.numeric.data();
    uint8_t* var = numeric + in.target_a;
    uint8_t* cells = numeric + in.counter_a;
    const uint32_t value = LoadLE32(var);
    const int32_t count = LoadLE32s(cells) - 1;
    StoreLE32(cells, static_cast<uint32_t>(count));
    if (count < 1) return;
    StoreLE32(var, value + LoadLE32(cells + 4));
    JumpTo(m, in.jump);
}

void If(Machine& m, const Insn& in) {
    const Node& c = in.value[0];
    const bool yes = c.truth(m, c);
    if (m.fast_retry) return RunFromBytes(m, in);
    if (!yes) JumpTo(m, in.jump);
}

// IF, WHILE or UNTIL on `integer variable relation constant` (K < 2): the comparison
// read in place. It raises no error and never sends the instruction to the byte path.
template <uint8_t kOp, uint8_t kTag>
void IfPairConst(Machine& m, const Insn& in) {
    if (!IntPairConstTruth<kOp, kTag>(m, in.value[0])) JumpTo(m, in.jump);
}
template <uint8_t kTag, uint8_t... kOps>
FastRun IfPairConstOf(const Node& v, std::integer_sequence<uint8_t, kOps...>) {
    FastRun found = nullptr;
    ((v.truth == IntPairConstTruth<kOps, kTag> ? (found = IfPairConst<kOps, kTag>) : found), ...);
    return found;
}
// The form above for a condition read by the condition form of an integer variable's
// comparison with a constant; null for any other condition.
FastRun IfPairConstRun(const Node& v) {
    using Relations = std::integer_sequence<uint8_t, 18, 19, 20, 21, 22, 23>;
    if (FastRun run = IfPairConstOf<kTagGlobalInt>(v, Relations{})) return run;
    return IfPairConstOf<kTagFrameInt>(v, Relations{});
}

void Goto(Machine& m, const Insn& in) {
    JumpTo(m, in.jump);
}

void Loop(Machine& m, const Insn& in) {
    uint8_t* p = TargetCell(m, in);
    const int32_t n = p ? LoadLE32s(p) : 0;
    if (n > 1) {
        if (p) StoreLE32(p, static_cast<uint32_t>(n - 1));
        JumpTo(m, in.jump);
    }
}

// RETURN. A procedure's frame without by-reference parameters is taken down here (what
// PopFrame does for it); the record of the call it returns to is handed to the loop.
void Return(Machine& m, const Insn&) {
    ValueState& v = m.values;
    Frame* f = v.frame;
    if (!f || f->result_kind != kResultProcedure || !f->by_ref.empty()) {
        m.returned_to = nullptr;
        PopFrame(m);
        return;
    }
    m.returned_to =
        f->call_record != nullptr && m.decoded && f->call_generation == m.decoded->generation()
            ? f->call_record
            : nullptr;
    v.SetFrame(f->previous);
    --v.frame_depth;
    CodeState& c = m.code;
    c.pc = f->return_offset;
    c.current = f->saved_code;
    c.length = 0;
    ReleaseFrame(v, f);
}

void CallProcedure(Machine& m, const Insn& in) {
    const Node& call = in.value[0];
    Frame* f = NewFrame(m, call.frame_size);
    const uint32_t params =
        call.args_fit ? WriteFittingArguments(m, call, f) : WriteArguments(m, call, f);
    if (m.fast_retry) {
        // An argument met a field it does not cover: the call runs from its bytes.
        ReleaseFrame(m.values, f);
        return RunFromBytes(m, in);
    }
    EnterFrame(m, f, m.code.pc + m.code.length, kResultProcedure, params);
    f->call_record = &in;
    f->call_generation = m.decoded->generation();
    JumpTo(m, call.target);
}

// Chooses the compiled form of an instruction, or leaves it to its handler.
bool CompileInstruction(Compiler& c, Insn& in) {
    const auto op = static_cast<Op>(in.opcode);
    switch (op) {
        case Op::LET: {
            if (!c.Target(in, true)) return false;
            switch (in.target_kind) {
                case OperandKind::kGlobalString:
                case OperandKind::kFrameString: {
                    StrNode* s = c.cache.NewStrNodes(1);
                    if (!c.Text(*s)) return false;
                    in.text = s;
                    in.run = LetString;
                    return true;
                }
                default:
                    break;
            }
            if (!c.Top(in.value[0])) return false;
            const uint8_t value_tag = StoreTagOf(in.value[0].tag);
            switch (in.target_kind) {
                case OperandKind::kGlobalInt:
                    in.run = ForValueTag(value_tag, LetGlobalInt<kTagCall>, LetGlobalInt<kTagConst>,
                                         LetGlobalInt<kTagGlobalInt>, LetGlobalInt<kTagFrameInt>);
                    if (FastRun pair = IntPairConstStore<false>(in.value[0])) in.run = pair;
                    break;
                case OperandKind::kGlobalFloat:
                    in.run = LetGlobalFloat;
                    break;
                case OperandKind::kFieldElement:
                    if (in.target_dims != 1) {
                        in.run = LetField<kTagMany>;
                    } else {
                        switch (IndexKindOf(in.target_index[0])) {
                            case kTagConst:
                                in.run = LetField<kTagConst>;
                                break;
                            case kTagGlobalInt:
                                in.run = LetField<kTagGlobalInt>;
                                break;
                            default:
                                in.run = LetField<kTagCall>;
                                break;
                        }
                    }
                    break;
                case OperandKind::kFrameInt:
                    in.run = ForValueTag(value_tag, LetFrameInt<kTagCall>, LetFrameInt<kTagConst>,
                                         LetFrameInt<kTagGlobalInt>, LetFrameInt<kTagFrameInt>);
                    if (FastRun pair = IntPairConstStore<true>(in.value[0])) in.run = pair;
                    break;
                default:
                    in.run = LetFrame;
                    break;
            }
            return true;
        }
        case Op::INC:
        case Op::ADD:
        case Op::DEC:
        case Op::SUB: {
            if (!c.Target(in, true)) return false;
            if (in.target_kind == OperandKind::kGlobalString ||
                in.target_kind == OperandKind::kFrameString)
                return false;
            if (!c.Top(in.value[0])) return false;
            const bool up = op == Op::INC || op == Op::ADD;
            if (in.target_kind == OperandKind::kFieldElement)
                in.run = up ? CountElement<1> : CountElement<-1>;
            else
                in.run = up ? Count<1> : Count<-1>;
            return true;
        }
        case Op::FOR: {
            if (!c.Target(in, false)) return false;
            if (in.target_kind == OperandKind::kGlobalString ||
                in.target_kind == OperandKind::kFrameString)
                return false;
            if (!c.Top(in.value[0])) return false;
            Insn counter;
            if (!c.Target(counter, false)) return false;
            if (counter.target_kind != OperandKind::kGlobalInt &&
                counter.target_kind != OperandKind::kFrameInt)
                return false;
            in.counter_kind = counter.target_kind;
            in.counter_a = counter.target_a;
            if (!c.Top(in.value[1])) return false;
            if (!c.Top(in.value[2])) return false;
            in.run = For;
            return true;
        }
        case Op::NEXT: {
            if (!c.Target(in, false)) return false;
            if (in.target_kind == OperandKind::kGlobalString ||
                in.target_kind == OperandKind::kFrameString)
                return false;
            Insn counter;
            if (!c.Target(counter, false)) return false;
            if (counter.target_kind != OperandKind::kGlobalInt &&
                counter.target_kind != OperandKind::kFrameInt)
                return false;
            in.counter_kind = counter.target_kind;
            in.counter_a = counter.target_a;
            in.jump = c.Jump();
            const bool global_var = in.target_kind == OperandKind::kGlobalInt ||
                                    in.target_kind == OperandKind::kGlobalFloat;
            in.run = global_var && in.counter_kind == OperandKind::kGlobalInt ? NextGlobal : Next;
            return c.ok;
        }
        case Op::IF:
        case Op::UNTIL:
        case Op::WHILE:
            in.jump = c.Jump();
            if (!c.Top(in.value[0])) return false;
            in.run = If;
            if (FastRun run = IfPairConstRun(in.value[0])) in.run = run;
            return true;
        case Op::GOTO:
            in.jump = c.Jump();
            in.run = Goto;
            return c.ok;
        case Op::LOOP:
            in.jump = c.Jump();
            if (!c.Target(in, false)) return false;
            if (in.target_kind == OperandKind::kGlobalString ||
                in.target_kind == OperandKind::kFrameString)
                return false;
            in.run = Loop;
            return true;
        case Op::RETURN:
            in.run = Return;
            return true;
        case Op::OP_117: {
            Node& call = in.value[0];
            call.target = c.Jump();
            call.frame_size = c.U16();
            const uint8_t count = c.Byte();
            if (!c.ok || (call.frame_size == 0 && count != 0)) return false;
            if (!c.Arguments(call, count)) return false;
            in.run = CallProcedure;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

bool FastPathFromEnvironment() {
    const char* v = std::getenv("KORVEL_NOFAST");
    return v == nullptr || v[0] == '\0' || (v[0] == '0' && v[1] == '\0');
}

Node* DecodeCache::NewNodes(size_t n) {
    nodes_.push_back(std::make_unique<Node[]>(n == 0 ? 1 : n));
    return nodes_.back().get();
}

StrNode* DecodeCache::NewStrNodes(size_t n) {
    str_nodes_.push_back(std::make_unique<StrNode[]>(n == 0 ? 1 : n));
    return str_nodes_.back().get();
}

void DecodeCache::Clear() {
    ++generation_;
    segments_.clear();
    cur_ = nullptr;
    cur_base_ = nullptr;
    prev_ = nullptr;
    prev_base_ = nullptr;
    // Records still running (an instruction that ended a chain from inside a nested
    // run) stay valid until the loop is back at the top level.
    for (auto& i : insns_)
        retired_insns_.push_back(std::move(i));
    insns_.clear();
    for (auto& n : nodes_)
        retired_nodes_.push_back(std::move(n));
    nodes_.clear();
    for (auto& n : str_nodes_)
        retired_str_nodes_.push_back(std::move(n));
    str_nodes_.clear();
    has_retired_ = true;
}

void DecodeCache::ReleaseRetired() {
    has_retired_ = false;
    retired_insns_.clear();
    retired_nodes_.clear();
    retired_str_nodes_.clear();
}

void DecodeCache::Switch(Machine& m, const Segment& s) {
    // Nothing decoded earlier is running when the outermost loop fetches.
    if (has_retired_ && m.nested_runs == 0) ReleaseRetired();
    for (auto& seg : segments_) {
        if (seg.base == s.base) {
            prev_ = cur_;
            prev_base_ = cur_base_;
            cur_ = &seg;
            cur_base_ = s.base;
            return;
        }
    }
    SegmentIndex seg;
    seg.base = s.base;
    seg.size = s.size;
    seg.at = std::make_unique<const Insn*[]>(s.size);
    segments_.push_back(std::move(seg));
    // The vector may have moved: nothing earlier is remembered.
    cur_ = &segments_.back();
    cur_base_ = s.base;
    prev_ = nullptr;
    prev_base_ = nullptr;
}

const Insn* DecodeCache::Decode(Machine& m, const Segment& s, uint32_t pc) {
    if (pc >= s.size || pc >= cur_->size) return nullptr;
    const uint8_t* base = s.base;
    uint32_t p = pc;
    uint32_t len = base[p++];
    auto slow = [&]() -> const Insn* {
        cur_->at[pc] = &slow_;
        return nullptr;
    };
    if (len == 255) {
        uint32_t b;
        do {
            if (p >= s.limit) return slow();
            b = base[p++];
            len += b;
        } while (b == 255);
    }
    if (p + 2 > s.limit) return slow();
    const uint32_t b = base[p++];
    uint32_t opcode;
    if (b < 0xFA) {
        opcode = b;
    } else if (b == 0xFF) {
        opcode = 256 + base[p++];
    } else {
        return slow();  // the wide form and the reserved bytes keep the byte path
    }
    Insn in;
    if (m.code.line_info) {
        if (p + 4 > s.limit) return slow();
        in.line = LoadLE16(base + p);
        in.break_at = p + 2;
        p += 4;
    }
    if (len < p - pc || opcode > static_cast<uint32_t>(kMaxOpcode) || !m.dispatch) return slow();
    in.length = len;
    in.opcode = opcode;
    in.op = p;
    in.handler = m.dispatch[kFunctionEntries + opcode];
    in.run = RunHandler;
    if (in.handler != NotSupported && in.handler != NoOperation) {
        Compiler c{m, *this, base, s.limit, p};
        Insn compiled = in;
        if (CompileInstruction(c, compiled) && c.ok && !(c.has_field && c.has_call)) {
            in = compiled;
            in.quiet = !c.has_call;
            in.calls = c.has_call;
            // A call goes on at its fixed target (the record there is remembered as for a
            // jump); RETURN's successor depends on the caller.
            in.stays = in.run != Return;
        }
    }
    in.chains = (in.quiet || in.calls) && in.break_at == 0;
    if (in.chains) in.body_step = in.run == Return ? kBodyReturns : kBodyRuns;
    insns_.push_back(std::make_unique<Insn>(in));
    cur_->at[pc] = insns_.back().get();
    return cur_->at[pc];
}

void DropDecoded(Machine& m) {
    if (m.decoded) m.decoded->Clear();
}

void RunLoopFast(Machine& m) {
    if (!m.decoded) m.decoded.Create();
    DecodeCache& cache = *m.decoded.get();
    CodeState& c = m.code;
    // Calm: no message waiting, no event pending, the window active, no single stepping,
    // as found after the last instruction that could have changed any of it. A compiled
    // instruction that runs no nested code changes none of them, so a run of those skips
    // the checks until the next poll of the window system; other threads' timers and
    // messages are seen there, at most kPollInterval instructions later.
    bool calm = Calm(m);
    m.calm_run = false;
    // The current segment's record table, looked up again when the segment changes and
    // after any instruction that may have dropped the records.
    const uint8_t* table_base = nullptr;
    const Insn* const* table = nullptr;
    uint32_t table_size = 0;
    const Insn* const slow = cache.slow_marker();
    // The record at the program counter; null when it takes the byte path.
    uint32_t table_generation = 0;
    auto fetch = [&]() -> const Insn* {
        const Segment& s = c.current;
        if (s.base != table_base || table_generation != cache.generation()) {
            table = cache.Table(m, s);
            table_base = s.base;
            table_size = s.size;
            table_generation = cache.generation();
        }
        const uint32_t pc = c.pc;
        if (pc >= table_size) return nullptr;
        const Insn* in = table[pc];
        if (!in) return cache.DecodeAt(m, s, pc);
        return in == slow ? nullptr : in;
    };
    auto settle = [&]() { calm = Calm(m); };
    const Insn* carried = nullptr;
    while (KeepsRunning(m)) {
        if (!calm && !BeforeInstruction(m)) break;
        const Insn* in = carried ? carried : m.trace.stepping ? nullptr : fetch();
        carried = nullptr;
        if (in && in->break_at) {
            uint8_t* word = c.current.base + in->break_at;
            if ((word[1] & 0xC0) != 0) {
                in = nullptr;  // a breakpoint: the byte path stops there
            } else {
                c.line = in->line;
                c.module = word[0];
                word[1] &= 0x80;
                c.break_word_offset = in->break_at;
            }
        }
        if (in) {
            c.length = in->length;
            m.calm_run = calm && (in->quiet || in->calls);
            in->run(m, *in);
            c.pc += c.length;
            if (m.calm_run) {
                // A run of compiled instructions that raise no file error, post nothing
                // and run no nested code: only the poll is due now and then. Each one
                // remembers where it went on (falling through or jumping to its fixed
                // target), so the next record needs no lookup. An instruction that called
                // user functions stays in the run when the calls left everything calm: no
                // file error, and `calm_run` still set (nothing polled, no general loop
                // ran, no operand went to the byte readers; only those can post, change
                // the window or events, or drop the records).
                bool unsettled = false;
                for (;;) {
                    if (in->calls && (m.err.file_error != 0 || !m.calm_run)) {
                        unsettled = true;  // the general steps after an instruction
                        break;
                    }
                    // The poll is counted for every instruction, the last one too.
                    if (--m.poll_countdown == 0) {
                        PollWindowSystem(m);
                        if (!m.queue.Empty()) TakeOneMessage(m);
                        settle();
                        break;
                    }
                    if (!KeepsRunningBetweenRecords(m)) break;
                    const Insn* next = nullptr;
                    if (in->stays) {
                        next = c.length != 0 ? in->next : in->taken;
                        if (!next) {
                            next = fetch();
                            (c.length != 0 ? in->next : in->taken) = next;
                        }
                    } else if (const Insn* call = in->run == Return ? m.returned_to : nullptr) {
                        // Back after a decoded call: the record after the call is its `next`.
                        next = call->next;
                        if (!next) {
                            next = fetch();
                            call->next = next;
                        }
                    } else {
                        next = fetch();
                    }
                    if (!next || !next->chains) {
                        carried = next;  // found already: the loop above takes it from here
                        break;
                    }
                    in = next;
                    c.length = in->length;
                    in->run(m, *in);
                    c.pc += c.length;
                }
                if (!unsettled) continue;
            }
        } else if (!StepFromCode(m)) {
            break;
        }
        AfterInstruction(m);
        settle();
    }
    m.calm_run = false;
    if (m.nested_runs == 0) cache.ReleaseRetired();
}

}  // namespace korvel::interp

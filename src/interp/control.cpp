// Jumps, conditions, loops, procedure calls and returns, timed jumps.
#include "common/bytes.h"
#include "interp/arith.h"
#include "interp/core.h"
#include "interp/errors.h"
#include "interp/frames.h"
#include "interp/operands.h"
#include "platform/clock.h"
#include "progfile/operand_kinds.h"
#include "progfile/runtime_errors.h"

namespace korvel::interp {

namespace {

using progfile::kErrDivision;
using progfile::OperandKind;

// Zeroes the length as well, because the step loop adds the length to the program counter after
// the handler returns; with zero added, the counter stays on the target.
inline void Jump(Machine& m, uint32_t target) {
    m.code.pc = target;
    m.code.length = 0;
}

void OpRem(Machine&) {}

void OpGoto(Machine& m) {
    Jump(m, ReadJump(m));
}

// IF and UNTIL: jump when the condition is false.
void OpIf(Machine& m) {
    // The jump target is the first operand, so it is read even when no jump follows; this keeps
    // the operand pointer in order. WHILE shares this handler.
    uint32_t target = ReadJump(m);
    if (!ReadCondition(m)) Jump(m, target);
}

// Counts the variable down and jumps back while it is above 1. A value of 3 stores 2 and jumps,
// then stores 1 and jumps, then falls through without storing. A value of 1 or less never jumps.
void OpLoop(Machine& m) {
    uint32_t target = ReadJump(m);
    Ref var = ReadRef(m);
    int32_t n = LoadNumber(m, var).as_int();
    if (n > 1) {
        StoreNumber(m, static_cast<uint32_t>(n - 1), var);
        Jump(m, target);
    }
}

// The hidden counter of a FOR loop: count and step in two consecutive cells, global or
// in the current frame, after the counter reference.
uint8_t* CounterCells(Machine& m, const Ref& counter) {
    // A frame counter needs both 4-byte cells inside the frame (offset + 8 ≤ frame size), else the
    // result is null. Globals sit at 4 bytes per variable number. Any other kind gives null, and
    // FOR and NEXT then leave the counter alone.
    if (counter.kind == OperandKind::kFrameInt || counter.kind == OperandKind::kFrameFloat) {
        const ValueState& v = m.values;
        if (counter.offset + 8u > v.frame_size) return nullptr;
        return v.frame_data + counter.offset;
    }
    if (counter.kind == OperandKind::kGlobalInt || counter.kind == OperandKind::kGlobalFloat) {
        return m.values.numeric.data() + 4u * counter.number;
    }
    return nullptr;
}

void OpFor(Machine& m) {
    Ref var = ReadRef(m);
    int32_t start = ReadInt(m);
    Ref counter = ReadRef(m);
    int32_t end = ReadInt(m);
    int32_t step = ReadInt(m);
    // A zero step is reported as a division error, and nothing is written to the variable or the
    // counter.
    if (step == 0) {
        SetRuntimeError(m, kErrDivision);
        return;
    }
    const int32_t count = ForCount(start, end, step);
    StoreNumber(m, static_cast<uint32_t>(start), var);
    if (uint8_t* cells = CounterCells(m, counter)) {
        StoreLE32(cells, static_cast<uint32_t>(count));
        StoreLE32(cells + 4, static_cast<uint32_t>(step));
    }
}

// The first operand is read twice: once as a reference, then, after the operand pointer is
// rewound, as the variable's current value. The count is decremented and stored before the test.
// Below 1, the loop ends with the variable unchanged. Otherwise the variable gets value plus step
// in unsigned arithmetic, so it wraps on overflow.
void OpNext(Machine& m) {
    uint32_t at = m.code.op;
    Ref var = ReadRef(m);
    m.code.op = at;
    int32_t value = ReadInt(m);
    Ref counter = ReadRef(m);
    uint32_t target = ReadJump(m);
    uint8_t* cells = CounterCells(m, counter);
    if (!cells) return;
    int32_t count = LoadLE32s(cells) - 1;
    StoreLE32(cells, static_cast<uint32_t>(count));
    if (count < 1) return;
    int32_t step = LoadLE32s(cells + 4);
    StoreNumber(m, static_cast<uint32_t>(value) + static_cast<uint32_t>(step), var);
    Jump(m, target);
}

void OpCall(Machine& m) {
    uint32_t target = ReadJump(m);
    // The return address is the next instruction, pc + length, taken before Jump zeroes the
    // length.
    PushFrame(m, m.code.pc + m.code.length, kResultProcedure);
    Jump(m, target);
}

void OpReturn(Machine& m) {
    PopFrame(m);
}

void OpTimeout(Machine& m) {
    uint32_t target = ReadJump(m);
    // Clamping to a day keeps the wait below 86,400,001 ms, so it fits 32 bits. The unsigned
    // difference of tick counts stays correct across a counter wrap. A key, a click or an error
    // ends the wait without jumping.
    int32_t seconds = ReadIntClamped(m, 0, 86400);
    if (!m.clock) return;
    const uint32_t start = m.clock->TickCount();
    const uint32_t wait_ms = static_cast<uint32_t>(seconds) * 1000u;
    for (;;) {
        if (m.host && m.host->PollKeyOrClick(m)) return;
        if (m.err.word != 0) return;
        if (m.clock->TickCount() - start >= wait_ms) {
            Jump(m, target);
            return;
        }
        if (m.host)
            m.host->Idle(m);
        else
            m.clock->SleepMs(1);
    }
}

void OpCheckTime(Machine& m) {
    uint32_t target = ReadJump(m);
    int32_t when = ReadInt(m);
    if (!m.clock) return;
    auto t = m.clock->LocalTime();
    // Time as HHMMSS: 14:05:09 gives 140509. The jump is taken once the given time is reached or
    // past.
    int32_t now = t.hour * 10000 + t.minute * 100 + t.second;
    if (when <= now) Jump(m, target);
}

void OpCheckDate(Machine& m) {
    uint32_t target = ReadJump(m);
    int32_t ddmmyyyy = ReadInt(m);
    if (!m.clock) return;
    // The DDMMYYYY operand is rearranged to YYYYMMDD, so one integer comparison orders by year,
    // then month, then day. The jump is taken only for a date before today.
    int32_t day = ddmmyyyy / 1000000;
    int32_t month = (ddmmyyyy / 10000) % 100;
    int32_t year = ddmmyyyy % 10000;
    int32_t given = day + month * 100 + year * 10000;
    auto t = m.clock->LocalTime();
    int32_t today = t.day + t.month * 100 + t.year * 10000;
    if (given < today) Jump(m, target);
}

}  // namespace

void RegisterCore(DispatchTable& t) {
    using progfile::Op;
    // SetCommand throws on an opcode given twice, so each opcode may appear only once across this
    // table and the two registries called after it.
    static constexpr CommandEntry kCommands[] = {
        {Op::REM, OpRem},
        {Op::END, OpEnd},
        {Op::DECLARECHAIN, OpRem},  // DECLARECHAIN: declarations only
        {Op::GOTO, OpGoto},
        {Op::TIMEOUT, OpTimeout},
        {Op::IF, OpIf},
        {Op::CALLCHAIN, OpCallChain},
        {Op::CHECKTIME, OpCheckTime},
        {Op::CHECKDATE, OpCheckDate},
        {Op::LOOP, OpLoop},
        {Op::RETURN, OpReturn},
        {Op::OP_117, OpCall},
        {Op::UNTIL, OpIf},
        {Op::FOR, OpFor},
        {Op::NEXT, OpNext},
        {Op::DISPOSE, OpDispose},
        {Op::NEW, OpNew},
        {Op::WHILE, OpIf},
        {Op::FIELDBASE, OpFieldBase},
    };
    t.Register(kCommands);
    RegisterErrorCommands(t);
    RegisterBuiltins(t);
}

}  // namespace korvel::interp

// Runs byte-code programs in a machine with the language core, a virtual clock and a
// host that records message boxes, for tests.
#pragma once

#include <string>
#include <vector>

#include "bytecode.h"
#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/clock.h"
#include "progfile/reader.h"

namespace korvel::testing {

// Stands in for the window host: MessageBox stores the title, text and style and returns 1 without
// showing anything, while the other overrides only count calls, so tests read results from these
// public vectors.
class RecordingHost : public interp::Host {
  public:
    struct Box {
        std::string title, text;
        uint32_t style;
    };
    std::vector<Box> boxes;
    // What the recording opcodes saw, in order.
    std::vector<uint32_t> numbers;
    // Parallel to numbers: RecordNumber pushes to both, so entry k here is the type tag of
    // numbers[k].
    std::vector<uint16_t> types;
    std::vector<std::string> texts;
    // Counts TraceStep calls; traced_lines gets m.code.line at each one, so both grow together.
    int trace_steps = 0;
    std::vector<uint16_t> traced_lines;
    int dispatched = 0;
    void TraceStep(interp::Machine& m) override {
        ++trace_steps;
        traced_lines.push_back(m.code.line);
    }
    void DispatchMessage(interp::Machine&, const platform::Message&) override { ++dispatched; }
    int MessageBox(interp::Machine&, const std::string& title, const std::string& text,
                   uint32_t style) override {
        boxes.push_back({title, text, style});
        return 1;
    }
};

// Test-only opcodes: record a number (ReadNumber) or a string (ReadString).
inline constexpr int kRecordNumber = 200;
inline constexpr int kRecordString = 195;
// Test-only stores: a reference, then a number or a string.
inline constexpr int kStoreNumber = 198;
inline constexpr int kStoreString = 193;

// The reference is read before the value, so the byte code must carry the target first and the
// number second.
inline void StoreNumberOp(interp::Machine& m) {
    interp::Ref ref = interp::ReadRef(m);
    interp::StoreNumber(m, interp::ReadNumber(m).bits, ref);
}
inline void StoreStringOp(interp::Machine& m) {
    interp::Ref ref = interp::ReadRef(m);
    // Element targets carry their index behind the reference, as for LET.
    if (ref.kind == 0xD0 || ref.kind == 0xD1 || ref.kind == 0xD2) {
        ref.index = static_cast<uint32_t>(interp::ReadInt(m));
    }
    CountedString s;
    interp::ReadString(m, s);
    interp::StoreString(m, s.view(), ref);
}

inline void RecordNumber(interp::Machine& m) {
    // Relies on m.host being a RecordingHost, which the TestMachine constructor sets.
    auto* h = static_cast<RecordingHost*>(m.host);
    interp::Number n = interp::ReadNumber(m);
    h->numbers.push_back(n.bits);
    h->types.push_back(n.type);
}
inline void RecordString(interp::Machine& m) {
    auto* h = static_cast<RecordingHost*>(m.host);
    CountedString s;
    interp::ReadString(m, s);
    h->texts.push_back(s.str());
}

// Reinterprets the bit pattern rather than converting the value, e.g. 0x40600000 gives 3.5f,
// matching how Number.bits holds a float.
inline float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

class TestMachine {
  public:
    // Core commands go in first, then the four test opcodes; ResetMachine comes last, after the
    // host and clock pointers are set.
    TestMachine() {
        interp::RegisterCore(table);
        table.SetCommand(static_cast<progfile::Op>(kRecordNumber), RecordNumber);
        table.SetCommand(static_cast<progfile::Op>(kRecordString), RecordString);
        table.SetCommand(static_cast<progfile::Op>(kStoreNumber), StoreNumberOp);
        table.SetCommand(static_cast<progfile::Op>(kStoreString), StoreStringOp);
        table.Attach(m);
        m.host = &host;
        m.clock = &clock;
        interp::ResetMachine(m);
    }

    // Loads the program (as a file image in memory) and runs it to its end.
    bool Run(const ProgramBuilder& b) {
        if (!Load(b)) return false;
        interp::Run(m);
        return true;
    }
    // Keeps the built image in the member bytes, which outlives this call; on a reader failure it
    // returns false and installs nothing.
    bool Load(const ProgramBuilder& b) {
        bytes = b.Build();
        progfile::MemorySource src(bytes);
        progfile::Program p;
        auto r = progfile::ReadMainProgram(src, p);
        if (!r.ok) return false;
        interp::InstallProgram(m, std::move(p));
        return true;
    }

    // Int and Float reinterpret the same four bytes from Cell, so a slot carries no type of its
    // own here.
    int32_t Int(uint8_t var) const { return static_cast<int32_t>(Cell(var)); }
    float Float(uint8_t var) const {
        uint32_t u = Cell(var);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // String slots are numbered from 1 (at(var - 1) throws past the table); each holds a length
    // byte, then the characters, e.g. {2,'H','i'} gives "Hi".
    std::string String(uint8_t var) const {
        const auto& s = m.values.strings.at(var - 1);
        return std::string(reinterpret_cast<const char*>(s.data() + 1), s[0]);
    }
    // Assembles slot var from the four bytes at offset 4 * var, low byte first: bytes 78 56 34 12
    // give 0x12345678.
    uint32_t Cell(uint8_t var) const {
        const uint8_t* p = m.values.numeric.data() + 4u * var;
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    // Error keeps only the bits under kErrorMask; Stopped tests kStopFlag in the same word.
    uint32_t Error() const { return m.err.word & interp::kErrorMask; }
    bool Stopped() const { return (m.err.word & interp::kStopFlag) != 0; }

    interp::DispatchTable table;
    RecordingHost host;
    platform::VirtualClock clock;
    interp::Machine m;
    // Holds the last built program image; each Load overwrites it.
    Bytes bytes;
};

}  // namespace korvel::testing

// A small assembler for interpreter tests and benchmarks: builds instructions and
// operands byte for byte as the compiler writes them, so the engine can be tested
// before and beside the compiler.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "progfile/writer.h"

namespace korvel::testing {

using Bytes = std::vector<uint8_t>;

struct Operand {
    Bytes bytes;
    // Jump operands patched when the label is placed: (position in bytes, label id).
    std::vector<std::pair<size_t, int>> fixups;
};

inline void Append(Operand& to, const Operand& from) {
    for (auto [pos, label] : from.fixups)
        to.fixups.push_back({pos + to.bytes.size(), label});
    to.bytes.insert(to.bytes.end(), from.bytes.begin(), from.bytes.end());
}

inline Operand Raw(std::initializer_list<uint8_t> b) {
    return Operand{Bytes(b), {}};
}

inline Operand U16(uint16_t v) {
    return Raw({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

// Numeric constants, in the form the compiler picks for the value.
inline Operand Int(int32_t v) {
    if (v >= -128 && v <= 127) return Raw({0x01, static_cast<uint8_t>(v)});
    if (v >= -32768 && v <= 32767)
        return Raw({0x02, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    uint32_t u = static_cast<uint32_t>(v);
    return Raw({0x04, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)});
}
inline Operand Int32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return Raw({0x04, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)});
}
inline Operand Flt(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Operand o = Int32(static_cast<int32_t>(u));
    o.bytes[0] = 0x0A;
    return o;
}

// Variables and references.
inline Operand IVar(uint8_t n) {
    return Raw({0x10, n});
}
inline Operand FVar(uint8_t n) {
    return Raw({0x12, n});
}
inline Operand SVar(uint8_t n) {
    return Raw({0x90, n});
}
inline Operand SysVar(uint8_t n) {
    return Raw({0x11, n});
}
inline Operand FrameInt(uint16_t off) {
    return Raw({0x40, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8)});
}
inline Operand FrameFlt(uint16_t off) {
    return Raw({0x41, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8)});
}
inline Operand FrameStr(uint16_t off) {
    return Raw({0x42, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8)});
}
inline Operand ChainInt(uint16_t off) {
    return Raw({0x60, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8)});
}
inline Operand ChainFlt(uint16_t off) {
    return Raw({0x61, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8)});
}
inline Operand ChainStr(uint16_t off) {
    return Raw({0x62, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8)});
}
inline Operand WholeField(uint8_t n) {
    return Raw({0x21, n});
}
inline Operand TextFieldRef(uint8_t n) {
    return Raw({0xD0, n});
}

inline Operand Cat(std::initializer_list<Operand> parts) {
    Operand o;
    for (const auto& p : parts)
        Append(o, p);
    return o;
}

// Field element: 0x20, field, one integer operand per index.
inline Operand Elem(uint8_t field, std::initializer_list<Operand> indexes) {
    Operand o = Raw({0x20, field});
    for (const auto& i : indexes)
        Append(o, i);
    return o;
}
// Text field element 0xD0 n i, and character j of it (0xF8).
inline Operand TextElem(uint8_t field, const Operand& index) {
    return Cat({Raw({0xD0, field}), index});
}
inline Operand TextChar(uint8_t field, const Operand& index, const Operand& ch) {
    return Cat({Raw({0xF8, field}), index, ch});
}
inline Operand StrChar(uint8_t var, const Operand& index) {
    return Cat({Raw({0xB8, var}), index});
}

inline Operand Str(const std::string& s) {
    Operand o = Raw({0x80, static_cast<uint8_t>(s.size())});
    o.bytes.reserve(2 + s.size());
    o.bytes.insert(o.bytes.end(), s.begin(), s.end());
    return o;
}
inline Operand Ch(char c) {
    return Raw({0x88, static_cast<uint8_t>(c), 0});
}

// String expression: operands joined by concatenation.
inline Operand StrExpr(std::initializer_list<Operand> parts) {
    Operand body;
    bool first = true;
    for (const auto& p : parts) {
        if (!first) body.bytes.push_back(0x01);
        Append(body, p);
        first = false;
    }
    Operand o = Raw({0xFF, static_cast<uint8_t>(body.bytes.size())});
    Append(o, body);
    return o;
}

// Built-in function call: 0x14 n, then its operands.
inline Operand Fn(uint8_t n, std::initializer_list<Operand> args = {}) {
    Operand o = Raw({0x14, n});
    for (const auto& a : args)
        Append(o, a);
    return o;
}

// Operators of expressions.
enum ExprOp : uint8_t {
    kAdd = 1,
    kSub = 2,
    kMul = 3,
    kDiv = 4,
    kAnd = 7,
    kOr = 8,
    kXor = 9,
    kShl = 10,
    kShr = 11,
    kIDiv = 12,
    kMod = 13,
    kLogAnd = 16,
    kLogOr = 17,
    kEq = 18,
    kLt = 19,
    kGt = 20,
    kLe = 21,
    kGe = 22,
    kNe = 23,
};
inline Operand O(ExprOp op) {
    return Raw({op});
}

// Expression tokens: operands and operators in order.
inline Operand Tokens(std::initializer_list<Operand> parts) {
    return Cat(parts);
}
// (group) without length byte, closed by 0x06.
inline Operand Group(std::initializer_list<Operand> parts) {
    Operand o = Raw({0x05});
    for (const auto& p : parts)
        Append(o, p);
    o.bytes.push_back(0x06);
    return o;
}
inline Operand IExpr(std::initializer_list<Operand> parts) {
    Operand body = Cat(parts);
    Operand o = Raw({0x05, static_cast<uint8_t>(body.bytes.size())});
    Append(o, body);
    return o;
}
inline Operand FExpr(std::initializer_list<Operand> parts) {
    Operand o = IExpr(parts);
    o.bytes[0] = 0x07;
    return o;
}

struct Label {
    int id = -1;
};

// Label positions shared by the segments of one program: a call in the main segment
// names a procedure in the procedure segment.
struct LabelTable {
    std::vector<int64_t> pos;
};

// One code segment under construction.
class Segment {
  public:
    Segment(bool line_info, LabelTable& labels) : line_info_(line_info), labels_(labels) {}

    Label Make() {
        labels_.pos.push_back(-1);
        return Label{static_cast<int>(labels_.pos.size()) - 1};
    }
    void Place(Label l) { labels_.pos.at(l.id) = static_cast<int64_t>(code_.size()); }
    Label Here() {
        Label l = Make();
        Place(l);
        return l;
    }
    uint32_t size() const { return static_cast<uint32_t>(code_.size()); }

    // Emits one instruction; returns its offset. `line` and `break_word` are written
    // when the program carries line information.
    uint32_t Emit(int opcode, std::initializer_list<Operand> operands = {}, uint16_t line = 0,
                  uint16_t break_word = 1) {
        Operand body;
        if (opcode < 0xFA) {
            body.bytes.push_back(static_cast<uint8_t>(opcode));
        } else {
            body.bytes.push_back(0xFF);
            body.bytes.push_back(static_cast<uint8_t>(opcode - 256));
        }
        if (line_info_) {
            Append(body, U16(line ? line : ++auto_line_));
            Append(body, U16(break_word));
        }
        for (const auto& o : operands)
            Append(body, o);
        Bytes prefix = LengthPrefix(body.bytes.size());
        uint32_t at = size();
        code_.insert(code_.end(), prefix.begin(), prefix.end());
        for (auto [pos, label] : body.fixups)
            fixups_.push_back({at + prefix.size() + pos, label});
        code_.insert(code_.end(), body.bytes.begin(), body.bytes.end());
        return at;
    }

    // Raw bytes (hostile or unusual encodings).
    void EmitRaw(const Bytes& b) { code_.insert(code_.end(), b.begin(), b.end()); }

    Bytes Finish() const {
        Bytes out = code_;
        for (auto [pos, label] : fixups_) {
            int64_t target = labels_.pos.at(label);
            if (target < 0) throw std::runtime_error("label not placed");
            uint32_t t = static_cast<uint32_t>(target);
            out[pos] = static_cast<uint8_t>(t);
            out[pos + 1] = static_cast<uint8_t>(t >> 8);
            out[pos + 2] = static_cast<uint8_t>(t >> 16);
            out[pos + 3] = static_cast<uint8_t>(t >> 24);
        }
        return out;
    }

    // Length prefix for an instruction whose body (opcode onward) has `body` bytes, as
    // the compiler writes it: one byte below 255, else 255 and (total - 255).
    static Bytes LengthPrefix(size_t body) {
        if (body + 1 < 255) return {static_cast<uint8_t>(body + 1)};
        size_t total = body + 2;
        return {255, static_cast<uint8_t>(total - 255)};
    }

  private:
    bool line_info_;
    LabelTable& labels_;
    uint16_t auto_line_ = 0;
    Bytes code_;
    std::vector<std::pair<size_t, int>> fixups_;
};

// Jump target operand (kind 4, 32-bit offset) to a label of the same segment.
inline Operand Jump(Label l) {
    Operand o = Raw({4, 0, 0, 0, 0});
    o.fixups.push_back({1, l.id});
    return o;
}
inline Operand JumpTo(uint32_t offset) {
    return Raw({4, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)});
}

// Frame operands of a call: size, entry count, entries (kind, offset, value).
struct Arg {
    uint8_t kind;  // 0x40 int, 0x41 float, 0x42 string, 0x13 by reference
    uint16_t offset;
    Operand value;  // the value, or the variable operand for 0x13
};
inline Operand FrameOps(uint16_t size, std::initializer_list<Arg> args = {}) {
    Operand o = Cat({U16(size), Raw({static_cast<uint8_t>(args.size())})});
    for (const auto& a : args) {
        o.bytes.push_back(a.kind);
        if (a.kind != 0x13) Append(o, U16(a.offset));
        Append(o, a.value);
    }
    return o;
}
// User function call operand: kind 0x15 int, 0x16 float, 0x17 string.
inline Operand Call(uint8_t kind, Label target, const Operand& frame) {
    return Cat({Raw({kind}), Jump(target), frame});
}

// A whole program: numeric variables, strings, procedure and main segments.
class ProgramBuilder {
  public:
    explicit ProgramBuilder(bool line_info = false)
        : line_info(line_info), procs(line_info, labels), main(line_info, labels) {}
    ProgramBuilder(const ProgramBuilder&) = delete;

    bool line_info;
    LabelTable labels;
    Segment procs;
    Segment main;
    std::vector<int32_t> numeric = {639, 479};  // ~XMAX, ~YMAX
    std::vector<std::string> strings;
    uint16_t entry = 0;

    uint8_t AddInt(int32_t init = 0) {
        numeric.push_back(init);
        return static_cast<uint8_t>(numeric.size());
    }
    uint8_t AddFloat(float init = 0) {
        uint32_t u;
        std::memcpy(&u, &init, 4);
        numeric.push_back(static_cast<int32_t>(u));
        return static_cast<uint8_t>(numeric.size());
    }
    uint8_t AddString(const std::string& init = "") {
        strings.push_back(init);
        return static_cast<uint8_t>(strings.size());
    }

    progfile::ProgramImage Image() const {
        progfile::ProgramImage img;
        img.header.line_info = line_info ? 1 : 0;
        img.header.entry = entry;
        for (int32_t v : numeric) {
            uint32_t u = static_cast<uint32_t>(v);
            for (int i = 0; i < 4; ++i)
                img.numeric.push_back(static_cast<uint8_t>(u >> (8 * i)));
        }
        img.procedure = procs.Finish();
        img.code = main.Finish();
        img.strings = strings;
        return img;
    }
    Bytes Build() const { return progfile::BuildProgramBytes(Image()); }
};

}  // namespace korvel::testing

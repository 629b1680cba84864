// Expressions: operands and operators in source order, with grouping marks inserted so
// that the interpreter's strict left-to-right evaluation gives the usual precedence.
#include "common/bytes.h"
#include "compiler/state.h"

namespace korvel::compiler {

namespace {

// The precedence level that ReadOperator gives to =, <, >, <=, >= and <>. String operands accept
// only operators of this level.
constexpr int kComparisonLevel = 3;
// One expression's tokens must fit the single length byte of its header.
constexpr size_t kMaxExpressionBytes = 255;

// Only letters, '@' and '_' start a name. Operand hands anything else to ReadNumber as a literal.
bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@' || c == '_';
}

// Integer-or-float function results (ABS, SQR, SQRT, SGN) count as float where the
// compiler must pick one type. Where only integers are accepted the pick is integer: a
// float header there would hand an integer argument the raw bits of a float.
uint8_t UnionType(uint8_t t, uint8_t mask) {
    // Any type other than the exact int-or-float pair passes through unchanged.
    if (t != (kTypeInt | kTypeFloat)) return t;
    // For example, mask kTypeInt|kTypeFloat gives float, and mask kTypeInt alone gives int.
    return (mask & kTypeFloat) ? kTypeFloat : kTypeInt;
}

}  // namespace

// Emits the shortest operand form for a constant: one byte for -128..127, two bytes for
// -32768..-129 and 128..255, and two unsigned bytes for 256..65535. Everything else takes four
// bytes.
void Compiler::IntegerToken(int32_t v) {
    if (v >= -128 && v <= 127) {
        ops_.push_back(OperandKind::kInt8);
        ops_.push_back(static_cast<uint8_t>(v));
    } else if ((v >= -32768 && v <= -129) || (v >= 128 && v <= 255)) {
        ops_.push_back(OperandKind::kInt16);
        Put16(ops_, static_cast<uint32_t>(v));
    } else if (v >= 256 && v <= 65535) {
        ops_.push_back(OperandKind::kUint16);
        Put16(ops_, static_cast<uint32_t>(v));
    } else {
        ops_.push_back(OperandKind::kInt32);
        Put32(ops_, static_cast<uint32_t>(v));
    }
}

// Wraps the bytes written since `start` in a two-byte header (marker, length) only when they form
// more than one bare operand. A lone operand stays unwrapped.
void Compiler::FinishExpression(size_t start, bool compound, uint8_t marker) {
    if (!compound) return;
    size_t length = ops_.size() - start;
    // The length counts the body without its header. For example, a 5-byte body becomes marker, 5,
    // then those 5 bytes.
    if (length > kMaxExpressionBytes) throw CompileError{kErrExpressionTooLong};
    const uint8_t header[2] = {marker, static_cast<uint8_t>(length)};
    // The header goes in front of the already-written body, which is why the whole body must exist
    // first; every body byte moves two places on.
    ops_.insert(ops_.begin() + static_cast<std::ptrdiff_t>(start), header, header + 2);
}

// Compiles one numeric expression limited by the type mask and returns the OR of its operand
// types. The header marker is float whenever any operand was float.
uint8_t Compiler::CompileExpression(uint8_t mask) {
    size_t start = ops_.size();
    bool compound = false;
    uint8_t type = ExpressionBody(mask, compound);
    FinishExpression(
        start, compound,
        (type & kTypeFloat) ? OperandKind::kFloatExpression : OperandKind::kIntExpression);
    return type;
}

// Left-to-right evaluation is made to respect precedence by bracketing. When an operator binds
// tighter than the one before it, an opening mark goes in front of its left operand; when a looser
// one follows, a group end is written.
uint8_t Compiler::ExpressionBody(uint8_t mask, bool& compound) {
    // Zero means no operator has been seen yet, so the first operator never opens a group.
    int previous_level = 0;
    bool group_open = false;
    // This is the first byte of the latest operand, where an opening mark is inserted if the next
    // operator binds tighter.
    size_t operand_start = ops_.size();
    uint8_t type = Term(mask, true, compound);
    for (;;) {
        char c = Peek();
        // The expression ends at the end of the line or at a comma, ')' or ']'. That separator
        // belongs to the caller and is left unread.
        if (AtEnd() || c == ',' || c == ')' || c == ']') break;
        uint8_t token = 0;
        int level = ReadOperator(true, token);
        if (level == 0) throw CompileError{kErrOperatorExpected};
        // Trace of a + b * c: '+' (level 4) follows nothing, while '*' (level 6) is tighter, so a
        // mark goes before b. The result is a + (b * c), closed at the end.
        if (previous_level != 0 && level > previous_level) {
            ops_.insert(ops_.begin() + static_cast<std::ptrdiff_t>(operand_start),
                        OperandKind::kIntExpression);
            group_open = true;
        } else if (group_open && level < previous_level) {
            ops_.push_back(OperandKind::kGroupEnd);
            group_open = false;
        }
        ops_.push_back(token);
        previous_level = level;
        // Any operator makes the expression compound, so CompileExpression gives it a header.
        compound = true;
        operand_start = ops_.size();
        // Types accumulate, so int + float carries both bits and CompileExpression picks the float
        // marker.
        type |= Term(mask, false, compound);
    }
    // A group still open at the end is closed here, as in a + b * c.
    if (group_open) ops_.push_back(OperandKind::kGroupEnd);
    return type;
}

// Compiles one operand or a parenthesised subexpression. A textual name in first position makes it
// rewind and compile a string comparison instead, whose result is an integer.
uint8_t Compiler::Term(uint8_t mask, bool first, bool& compound) {
    if (Peek() == '(' && !AtEnd()) {
        ++pos_;
        SkipBlanks();
        // A parenthesised group is bounded by an opening mark and kGroupEnd rather than a length
        // header, so the inner compound flag is not needed.
        ops_.push_back(OperandKind::kIntExpression);
        bool inner = false;
        uint8_t type = ExpressionBody(mask, inner);
        Expect(')', kErrCloseParenExpected);
        ops_.push_back(OperandKind::kGroupEnd);
        // A group counts as compound, so even an expression like (a) gets a header.
        compound = true;
        return type;
    }
    // Operand may already have consumed a name before it reports it as textual, so position and
    // output are saved for rewinding.
    size_t saved_pos = pos_;
    size_t saved_ops = ops_.size();
    uint8_t type = 0;
    // Operand returns false only for lists and for textual names the mask does not allow.
    if (Operand(mask, type)) return UnionType(type, mask);
    // A string name where a number is wanted: only the first operand of an expression
    // or group may begin a string comparison.
    if (!first) throw CompileError{kErrTypeMismatch};
    pos_ = saved_pos;
    ops_.resize(saved_ops);
    // For example, name = 'x' compiles as a string expression, the comparison token, then a string
    // expression.
    StringComparison();
    compound = true;
    return kTypeInt;
}

// Emits one numeric operand and reports its type. It returns false when the name is textual or a
// list; the name is consumed but nothing is emitted, so Term can retry it as a string.
bool Compiler::Operand(uint8_t mask, uint8_t& type) {
    // A comma where an operand should start means an argument is missing.
    if (Peek() == ',' && !AtEnd()) throw CompileError{kErrVariableExpected};
    if (!AtEnd() && IsNameStart(Peek())) {
        Symbol s = LookupName();
        if ((s.type & (kTypeString | kTypeChar)) && !(s.type & mask)) return false;
        if (s.flags & kFlagList) return false;
        // A numeric name of a type outside the mask, such as a float variable where only integers
        // are allowed, is an error rather than a string retry.
        if (!(s.type & mask)) throw CompileError{kErrTypeMismatch};
        type = s.type;
        // Constants are folded into literal operands built from their stored value.
        if (s.flags & kFlagConstant) {
            if (s.type == kTypeFloat) {
                ops_.push_back(OperandKind::kFloat);
                Put32(ops_, s.global->value);
            } else {
                IntegerToken(static_cast<int32_t>(s.global->value));
            }
        } else if (s.flags & kFlagSystem) {
            type = kTypeInt;
            if (int key = KeyCode(s.number); key >= 0) {
                ops_.push_back(OperandKind::kCharLiteral);
                Put16(ops_, static_cast<uint32_t>(key));
            } else if (int on = SwitchValue(s.number); on >= 0) {
                ops_.push_back(OperandKind::kInt8);
                ops_.push_back(static_cast<uint8_t>(on));
            } else {
                ops_.push_back(OperandKind::kSystemVariable);
                ops_.push_back(static_cast<uint8_t>(s.number));
            }
        } else if (s.builtin || s.proc) {
            FunctionCall(s);
        } else {
            CompileVariable(s, false);
            // The float flag decides the reported type, so an element of a float array reports
            // float.
            type = (s.flags & kFlagFloat) ? kTypeFloat : kTypeInt;
        }
        return true;
    }
    // This is the ReadNumber mode: 0 when both int and float are allowed, 2 when only float is
    // allowed (integer literals are converted), and 1 whenever float is not allowed.
    int mode = (mask & kTypeFloat) ? ((mask & kTypeInt) ? 0 : 2) : 1;
    uint32_t bits = 0;
    type = ReadNumber(mode, bits);
    if (type == kTypeFloat) {
        ops_.push_back(OperandKind::kFloat);
        Put32(ops_, bits);
    } else {
        IntegerToken(static_cast<int32_t>(bits));
    }
    return true;
}

// Compiles string, comparison, string. A missing operator and a non-comparison operator after the
// first string are reported as different errors.
void Compiler::StringComparison() {
    CompileStringExpression();
    uint8_t token = 0;
    int level = ReadOperator(true, token);
    if (level == 0) throw CompileError{kErrBooleanOperatorExpected};
    if (level != kComparisonLevel) throw CompileError{kErrComparisonExpected};
    ops_.push_back(token);
    CompileStringExpression();
}

// Compiles string terms joined by '+', with parenthesised terms compiled recursively. The string
// header is added only when there is more than one term or a parenthesis.
void Compiler::CompileStringExpression() {
    size_t start = ops_.size();
    bool compound = false;
    auto term = [&] {
        if (Peek() == '(' && !AtEnd()) {
            ++pos_;
            SkipBlanks();
            // The inner call adds its own header when needed, so the parentheses leave no mark of
            // their own.
            CompileStringExpression();
            Expect(')', kErrCloseParenExpected);
            compound = true;
        } else {
            StringOperand();
        }
    };
    term();
    while (Peek() == '+' && !AtEnd()) {
        ++pos_;
        SkipBlanks();
        ops_.push_back(progfile::kConcatenation);
        term();
        compound = true;
    }
    char c = Peek();
    // Looks at the next operator without consuming it. A comparison, or text that is no operator,
    // is left to the caller such as StringComparison; any other known operator is refused.
    if (!AtEnd() && c != ',' && c != ')' && c != ']') {
        uint8_t token = 0;
        int level = ReadOperator(false, token);
        if (level != 0 && level != kComparisonLevel) throw CompileError{kErrOperatorNotApplicable};
    }
    FinishExpression(start, compound, OperandKind::kStringExpression);
}

// Emits one string operand. It may be a quoted or '#' literal, a textual constant, a textual
// function call, a key-code system name, or a string variable or list element.
void Compiler::StringOperand() {
    char c = Peek();
    if (!AtEnd() && (c == '\'' || c == '#')) {
        uint8_t type = 0;
        std::string text = ReadStringConstant(type);
        // A one-character text becomes a char literal followed by a zero byte, the same three-byte
        // shape as the key-code literal emitted below with Put16.
        if (text.size() == 1) {
            ops_.push_back(OperandKind::kCharLiteral);
            ops_.push_back(static_cast<uint8_t>(text[0]));
            ops_.push_back(0);
        } else {
            ops_.push_back(OperandKind::kStringLiteral);
            ops_.push_back(static_cast<uint8_t>(text.size()));
            ops_.insert(ops_.end(), text.begin(), text.end());
        }
        return;
    }
    if (AtEnd() || !IsNameStart(c)) throw CompileError{kErrTypeMismatch};
    Symbol s = LookupName();
    const bool textual = (s.type & (kTypeString | kTypeChar)) != 0;
    if (s.flags & kFlagConstant) {
        if (!textual) throw CompileError{kErrTypeMismatch};
        ops_.push_back(OperandKind::kStringLiteral);
        ops_.push_back(static_cast<uint8_t>(s.global->text.size()));
        ops_.insert(ops_.end(), s.global->text.begin(), s.global->text.end());
    } else if (s.builtin || s.proc) {
        if (!textual) throw CompileError{kErrTypeMismatch};
        FunctionCall(s);
    } else if (s.flags & kFlagSystem) {
        int key = KeyCode(s.number);
        if (key < 0) throw CompileError{kErrTypeMismatch};
        ops_.push_back(OperandKind::kCharLiteral);
        Put16(ops_, static_cast<uint32_t>(key));
    } else if (textual || (s.flags & kFlagList)) {
        CompileStringVariable(s);
    } else {
        throw CompileError{kErrTypeMismatch};
    }
}

// Returns the precedence level of the operator at pos_, from 1 (loosest) to 6 (tightest), and sets
// its token; it returns 0 when there is none. With consume false, pos_ stays put so callers can
// peek.
int Compiler::ReadOperator(bool consume, uint8_t& token) {
    if (AtEnd()) return 0;
    const size_t n = line_.size();
    char c = line_[pos_];
    char d = pos_ + 1 < n ? line_[pos_ + 1] : '\0';
    size_t length = 1;
    int level = 0;
    // Matches a two-character operator whose second character is `second`, setting token, level
    // and a length of 2.
    auto two = [&](char second, uint8_t t, int l) {
        if (d != second) return false;
        token = t;
        level = l;
        length = 2;
        return true;
    };
    switch (c) {
        case '+':
            token = 0x01, level = 4;
            break;
        case '-':
            token = 0x02, level = 4;
            break;
        case '*':
            token = 0x03, level = 6;
            break;
        case '/':
            token = 0x04, level = 6;
            break;
        case '&':
            token = 0x10, level = 2;
            break;
        case '|':
            token = 0x11, level = 1;
            break;
        case '=':
            token = 0x12, level = 3;
            break;
        case '<':
            // The two-character forms <=, <> and << are tried before plain '<'. For example, in
            // a<>b the following '>' selects the comparison at level 3.
            if (!two('=', 0x15, 3) && !two('>', 0x17, 3) && !two('<', 0x0A, 5))
                token = 0x13, level = 3;
            break;
        case '>':
            if (!two('=', 0x16, 3) && !two('>', 0x0B, 5)) token = 0x14, level = 3;
            break;
        default: {
            struct Word {
                const char* text;
                uint8_t token;
                int level;
            };
            static constexpr Word kWords[] = {{"AND", 0x07, 5}, {"OR", 0x08, 4},  {"XOR", 0x09, 4},
                                              {"SHL", 0x0A, 5}, {"SHR", 0x0B, 5}, {"DIV", 0x0C, 6},
                                              {"MOD", 0x0D, 6}};
            for (const Word& w : kWords) {
                size_t len = std::char_traits<char>::length(w.text);
                // A word needs at least one character after it, because that character decides how
                // much is consumed.
                if (pos_ + len >= n) continue;
                bool match = true;
                for (size_t i = 0; i < len && match; ++i) {
                    char x = line_[pos_ + i];
                    // Only the line's letters are upper-cased, making the word comparison
                    // case-insensitive.
                    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
                    match = x == w.text[i];
                }
                if (!match) continue;
                char after = line_[pos_ + len];
                // Before '(' only the word is consumed, and before a blank or control character
                // that character goes too. Any other follower, as in ORDER or ANDY, means the word
                // is part of a name.
                if (after == '(') {
                    length = len;
                } else if (static_cast<uint8_t>(after) <= 32) {
                    length = len + 1;
                } else {
                    continue;
                }
                token = w.token;
                level = w.level;
                break;
            }
            // Level 0 here means no word matched.
            if (level == 0) return 0;
        }
    }
    if (consume) {
        pos_ += length;
        SkipBlanks();
    }
    return level;
}

// Emits a numeric variable operand, optionally preceded by the by-reference mark, in element,
// frame, chain-parameter or global form. System names, functions, constants, strings and lists are
// each rejected with their own error.
void Compiler::CompileVariable(const Symbol& s, bool by_ref) {
    if (s.flags & kFlagSystem) throw CompileError{kErrSystemVariableAssignment};
    if (s.builtin || s.proc || (s.flags & kFlagConstant)) throw CompileError{kErrVariableExpected};
    if ((s.type & (kTypeString | kTypeChar)) || (s.flags & kFlagList))
        throw CompileError{kErrTypeMismatch};
    const bool is_float = (s.flags & kFlagFloat) != 0;
    if (by_ref) ops_.push_back(OperandKind::kByRef);
    // An array needs one integer expression per dimension inside brackets, separated by commas.
    // For example, a two-dimensional array reads [i, j].
    if (s.flags & kFlagArray) {
        if (Peek() != '[' || AtEnd()) throw CompileError{kErrOpenBracketExpected};
        ++pos_;
        SkipBlanks();
        ops_.push_back(OperandKind::kFieldElement);
        ops_.push_back(static_cast<uint8_t>(s.number));
        for (size_t d = 0; d < s.global->dims.size(); ++d) {
            if (d > 0) Expect(',', kErrCommaExpected);
            CompileExpression(kTypeInt);
        }
        Expect(']', kErrCloseBracketExpected);
    } else if (s.flags & kFlagLocal) {
        // Frame and chain forms carry the 16-bit offset that AddLocal assigned in the frame
        // layout.
        ops_.push_back(is_float ? OperandKind::kFrameFloat : OperandKind::kFrameInt);
        Put16(ops_, s.offset);
    } else if (s.flags & kFlagChainParam) {
        ops_.push_back(is_float ? OperandKind::kChainFloat : OperandKind::kChainInt);
        Put16(ops_, s.offset);
    } else {
        ops_.push_back(is_float ? OperandKind::kGlobalFloat : OperandKind::kGlobalInt);
        ops_.push_back(static_cast<uint8_t>(s.number));
    }
}

void Compiler::CompileStringVariable(const Symbol& s) {
    if (s.builtin || s.proc || (s.flags & (kFlagConstant | kFlagSystem)))
        throw CompileError{kErrStringVariableExpected};
    auto index = [&] {
        if (Peek() != '[' || AtEnd()) throw CompileError{kErrOpenBracketExpected};
        ++pos_;
        SkipBlanks();
        CompileExpression(kTypeInt);
    };
    // A list element is kStringList, the list number, then one index inside brackets.
    if (s.flags & kFlagList) {
        ops_.push_back(OperandKind::kStringList);
        ops_.push_back(static_cast<uint8_t>(s.number));
        index();
        Expect(']', kErrCloseBracketExpected);
        return;
    }
    if (!(s.type & (kTypeString | kTypeChar))) throw CompileError{kErrStringVariableExpected};
    if (s.flags & kFlagArray) {
        // The kind byte's position is kept so that a second index after a comma can switch it to
        // kTextElementChar.
        size_t kind_at = ops_.size();
        ops_.push_back(OperandKind::kTextElement);
        ops_.push_back(static_cast<uint8_t>(s.number));
        index();
        if (Accept(',')) {
            ops_[kind_at] = OperandKind::kTextElementChar;
            CompileExpression(kTypeInt);
        }
        Expect(']', kErrCloseBracketExpected);
    } else if (s.flags & kFlagLocal) {
        // `indexed` comes from a '[' that ReadIdentifier appended to the name, which is still
        // unread at pos_ for index().
        ops_.push_back(s.indexed ? OperandKind::kFrameChar : OperandKind::kFrameString);
        Put16(ops_, s.offset);
        if (s.indexed) {
            index();
            Expect(']', kErrCloseBracketExpected);
        }
    } else if (s.flags & kFlagChainParam) {
        // Chain parameters cannot be indexed.
        if (s.indexed) throw CompileError{kErrIndexedString};
        ops_.push_back(OperandKind::kChainString);
        Put16(ops_, s.offset);
    } else {
        ops_.push_back(s.indexed ? OperandKind::kGlobalStringChar : OperandKind::kGlobalString);
        ops_.push_back(static_cast<uint8_t>(s.number));
        if (s.indexed) {
            index();
            Expect(']', kErrCloseBracketExpected);
        }
    }
}

// Builtins go to BuiltinCall. User functions emit a call kind chosen by result type, then the
// address, frame size and parameter count, then the arguments.
void Compiler::FunctionCall(const Symbol& s) {
    if (s.builtin) {
        BuiltinCall(*s.builtin);
        return;
    }
    const Procedure& p = *s.proc;
    uint8_t kind = p.result_type == kTypeFloat    ? OperandKind::kCallFloat
                   : p.result_type == kTypeString ? OperandKind::kCallString
                   : p.result_type == kTypeChar   ? OperandKind::kCallChar
                                                  : OperandKind::kCallInt;
    ops_.push_back(kind);
    EmitAddress(p.address);
    Put16(ops_, FrameSize(p));
    ops_.push_back(static_cast<uint8_t>(p.param_count));
    // Marks the function as used; the symbol only holds it through a const pointer.
    const_cast<Procedure&>(p).used = true;
    // A function without parameters is called without parentheses, since only ArgumentList reads
    // '('.
    if (p.param_count > 0) ArgumentList(p, false, false);
}

// The parentheses are required even when the builtin takes no arguments.
void Compiler::BuiltinCall(const Builtin& b) {
    Expect('(', kErrOpenParenExpected);
    ops_.push_back(OperandKind::kBuiltin);
    ops_.push_back(static_cast<uint8_t>(b.number));
    for (int i = 0; i < b.arg_count; ++i) {
        if (i > 0) Expect(',', kErrCommaExpected);
        // Such arguments must be number literals or numeric constant names. They are read in mode
        // 0, so each keeps its own type.
        if (b.literal_arg) {
            uint32_t bits = 0;
            if (ReadNumber(0, bits) == kTypeFloat) {
                ops_.push_back(OperandKind::kFloat);
                Put32(ops_, bits);
            } else {
                IntegerToken(static_cast<int32_t>(bits));
            }
        } else if (b.args[i] == 4 || b.args[i] == 12) {
            CompileStringExpression();
        } else {
            CompileExpression(b.args[i]);
        }
    }
    Expect(')', kErrCloseParenExpected);
}

// Compiles each argument as a store into the callee's parameter slot. By-reference arguments emit
// the address of a plain global; all others emit a frame or chain slot kind, the offset, then the
// value. `opened` means the caller already read '('.
void Compiler::ArgumentList(const Procedure& p, bool chain, bool opened) {
    if (!opened) Expect('(', kErrOpenParenExpected);
    for (int i = 0; i < p.param_count; ++i) {
        if (i > 0) {
            // Running out of arguments early is reported as a missing parameter rather than a
            // missing comma.
            if (Peek() == ')' || AtEnd()) throw CompileError{kErrParameterExpected};
            Expect(',', kErrCommaExpected);
        }
        if (AtEnd() || Peek() == ')') throw CompileError{kErrParameterExpected};
        const LocalName n = NamesOf(p)[static_cast<size_t>(i)];
        if (n.flags & kFlagByRef) {
            // Only plain global variables pass by reference. Locals, arrays, constants, system
            // names, lists, chain parameters, indexed names and functions are all refused.
            if (!IsNameStart(Peek())) throw CompileError{kErrPlainVariableExpected};
            Symbol s = LookupName();
            constexpr uint32_t kNotPlain = kFlagLocal | kFlagSystem | kFlagFunction | kFlagArray |
                                           kFlagConstant | kFlagIndexed | kFlagChainParam |
                                           kFlagList;
            if ((s.flags & kNotPlain) || s.builtin || s.proc)
                throw CompileError{kErrPlainVariableExpected};
            // A CHAR parameter takes a string variable by reference.
            uint8_t want = n.type == kTypeChar ? kTypeString : n.type;
            if (s.type != want) throw CompileError{kErrTypeMismatch};
            ops_.push_back(OperandKind::kByRef);
            ops_.push_back(s.type == kTypeString  ? OperandKind::kGlobalString
                           : s.type == kTypeFloat ? OperandKind::kGlobalFloat
                                                  : OperandKind::kGlobalInt);
            ops_.push_back(static_cast<uint8_t>(s.number));
            continue;
        }
        // The string and float kinds follow the integer kind of their family.
        const uint8_t base = chain ? OperandKind::kChainInt : OperandKind::kFrameInt;
        if (n.type == kTypeString || n.type == kTypeChar) {
            // For example, a STRING parameter in a chain call is emitted as kChainInt + 2.
            ops_.push_back(base + 2);
            Put16(ops_, n.offset);
            CompileStringExpression();
        } else if (n.type == kTypeFloat) {
            ops_.push_back(base + 1);
            Put16(ops_, n.offset);
            CompileExpression(kTypeInt | kTypeFloat);
        } else {
            ops_.push_back(base);
            Put16(ops_, n.offset);
            CompileExpression(kTypeInt);
        }
    }
    // Extra arguments fail here because ')' is expected after the last parameter.
    Expect(')', kErrCloseParenExpected);
}

}  // namespace korvel::compiler

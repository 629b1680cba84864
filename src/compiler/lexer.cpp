// Source lines, words, literals and the symbol tables.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "compiler/state.h"

namespace korvel::compiler {

namespace {

// AddNumericVariable numbers variables from 1, so with this limit every number fits the single
// byte the operands use.
constexpr int kMaxVariables = 254;
// Caps the labels DefineLabel adds in pass 0; updates to hidden labels do not count.
constexpr int kMaxLabels = 8096;

// Character classes, looked up rather than compared one by one in the scanning loops.
enum : uint8_t {
    kNameChar = 1,    // in a name
    kWordChar = 2,    // in the first word of a line (classification)
    kEndsNumber = 4,  // may follow a number literal
};

// Built at compile time, holding for each byte value the OR of the classes it belongs to.
constexpr std::array<uint8_t, 256> kCharClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit || c == '#' || c == '$' || c == '%' || c == '@' || c == '_')
            t[c] |= kNameChar;
        // The word characters are digits, '$', '!', '%', the range from '?' to '`' (which holds
        // the capitals), lower-case letters, and every byte from '{' up.
        if (digit || c == '$' || c == '!' || c == '%' || (c >= 0x3F && c <= 0x60) ||
            (c >= 'a' && c <= 'z') || c >= 123) {
            t[c] |= kWordChar;
        }
        // Any letter is left out, so a literal like 12X makes ReadNumber report a bad constant.
        if (c <= 32 || std::string_view("&'()*+,-./:;<=>[\\]{|}").find(static_cast<char>(c)) !=
                           std::string_view::npos) {
            t[c] |= kEndsNumber;
        }
    }
    return t;
}();

bool Is(char c, uint8_t cls) {
    // The cast to uint8_t keeps negative chars inside the table.
    return (kCharClass[static_cast<uint8_t>(c)] & cls) != 0;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
bool IsNameChar(char c) {
    return Is(c, kNameChar);
}
bool IsWordChar(char c) {
    return Is(c, kWordChar);
}
bool EndsNumber(char c) {
    return Is(c, kEndsNumber);
}

}  // namespace

// --- lines and words ---

int Compiler::ClassifyLine() {
    // Returns 0 for a blank or comment-only line and a fixed code for a line starting with ':'.
    // Otherwise it returns the REM op, a command number, or the assignment op. The first word is
    // upper-cased in place, and pos_ is left after a command word.
    size_t n = line_.size();
    size_t first = 0;
    while (first < n && static_cast<uint8_t>(line_[first]) <= 32)
        ++first;
    if (first == n) return 0;
    // A comment runs from "//" outside a quoted string to the end of the line. Most lines
    // hold no '/' at all, which memchr tells fastest.
    bool quoted = false;
    const bool slash = std::memchr(line_.data() + first, '/', n - first) != nullptr;
    // The quote flag toggles at each apostrophe, so the "//" in 'a//b' is not a comment.
    for (size_t i = first; slash && i + 1 < n; ++i) {
        if (line_[i] == '\'') {
            quoted = !quoted;
        } else if (!quoted && line_[i] == '/' && line_[i + 1] == '/') {
            // The comment is cut from the line itself, so later scanning never sees it.
            line_.resize(i);
            n = i;
            break;
        }
    }
    while (first < n && static_cast<uint8_t>(line_[first]) <= 32)
        ++first;
    // A line that held only a comment is blank by now.
    if (first == n) return 0;
    pos_ = first;
    if (line_[first] == ':') return 70;
    size_t end = first;
    while (end < n && IsWordChar(line_[end])) {
        line_[end] = Upper(line_[end]);
        ++end;
    }
    std::string_view word(line_.data() + first, end - first);
    // Any word beginning with REM, such as REMARK, counts as REM.
    if (word.substr(0, 3) == "REM") return OpNumber(Op::REM);
    int command = CommandNumber(word);
    // An unknown first word means an assignment, and pos_ stays at its start so the statement is
    // read again from there.
    if (command == 0) return OpNumber(kOpAssignment);
    pos_ = end;
    return command;
}

std::string_view Compiler::ReadIdentifier() {
    // Reads a name into ident_, upper-cased and cut to kSignificant characters. A '[' directly
    // after it is appended but not consumed, so Resolve sees an indexed use and the caller still
    // reads the bracket.
    char c = Peek();
    if (AtEnd() || c == ',' || c == ')') throw CompileError{kErrIdentifierExpected};
    if (c == '\'') throw CompileError{kErrProcedureIdentifier};
    char u = Upper(c);
    if (!(u == '@' || (u >= 'A' && u <= 'Z') || u == '_'))
        throw CompileError{kErrIdentifierExpected};
    // ident_ must hold kSignificant characters plus the '['.
    static_assert(sizeof ident_ > kSignificant + 1);
    size_t length = 0;
    const char* text = line_.data();
    const size_t n = line_.size();
    size_t at = pos_;
    for (; at < n && IsNameChar(text[at]); ++at) {
        // Extra characters are consumed but dropped, so names that agree in their first
        // kSignificant characters resolve alike.
        if (length < kSignificant) ident_[length++] = Upper(text[at]);
    }
    pos_ = at;
    if (Peek() == '[' && !AtEnd()) {
        // Blanks are not skipped first, so "name [" with a space is not an indexed use.
        ident_[length++] = '[';
    } else {
        SkipBlanks();
    }
    return std::string_view(ident_, length);
}

// --- symbols ---

Procedure* Compiler::OpenProcedure() {
    // Only the last procedure can be open; once it is closed, no locals are in scope.
    if (procs_.empty()) return nullptr;
    Procedure* p = &procs_.back();
    return p->closed ? nullptr : p;
}

const Procedure* Compiler::FindProcedure(std::string_view name) const {
    const NameEntry* e = names_.Find(name);
    return e ? e->proc : nullptr;
}

Symbol Compiler::LookupName() {
    Symbol s = Resolve(ReadIdentifier());
    // Zero flags means Resolve found nothing.
    if (s.flags == 0) throw CompileError{kErrUndeclared};
    return s;
}

Symbol Compiler::PeekName() {
    // Restores pos_, but ident_ keeps the name just read.
    size_t saved = pos_;
    Symbol s = LookupName();
    pos_ = saved;
    return s;
}

namespace {

Symbol FromLocal(const LocalName& n, bool indexed) {
    Symbol s;
    s.flags = n.flags;
    s.type = n.type;
    s.offset = n.offset;
    s.indexed = indexed;
    // An indexed string local becomes a char symbol carrying the indexed flag.
    if (indexed && n.type == kTypeString) {
        s.flags |= kFlagIndexed;
        s.type = kTypeChar;
    }
    return s;
}

const LocalName* FindLocal(std::span<const LocalName> names, std::string_view name) {
    // Both sides padded with zeros to their full size: a comparison of fixed length.
    const ShortName key(name);
    for (const auto& n : names) {
        if (n.name.length == key.length &&
            std::memcmp(n.name.text, key.text, sizeof key.text) == 0) {
            return &n;
        }
    }
    return nullptr;
}

}  // namespace

// Looks up a name in order: a trailing '[' marks it indexed and a leading '_' skips locals, then
// come the open procedure's locals, the global table, and last the chain declaration's names. Most
// kinds OR their number into flags; zero flags means not found.
Symbol Compiler::Resolve(std::string_view name) {
    Symbol s;
    if (!name.empty() && name.back() == '[') {
        name.remove_suffix(1);
        s.indexed = true;
    }
    bool global_only = false;
    if (!name.empty() && name[0] == '_') {
        name.remove_prefix(1);
        global_only = true;
    }
    // A name that was only '_' or '[' is not found.
    if (name.empty()) return s;
    if (!global_only) {
        if (const Procedure* p = OpenProcedure()) {
            if (const LocalName* n = FindLocal(NamesOf(*p), name)) return FromLocal(*n, s.indexed);
        }
    }
    const NameEntry* e = names_.Find(name);
    if (!e) {
        // The chain declaration's names are searched only when the global table has no match or
        // its entry is none of the kinds below.
        if (chain_decl_) {
            if (const LocalName* n = FindLocal(NamesOf(*chain_decl_), name))
                return FromLocal(*n, s.indexed);
        }
        return s;
    }
    if (const Global* g = e->global) {
        s.global = g;
        s.number = g->number;
        switch (g->kind) {
            case GlobalKind::kArray:
                s.flags = kFlagArray | static_cast<uint32_t>(g->number);
                if (g->element_kind == 5) s.flags |= kFlagFloat;
                if (g->element_kind == 0) s.flags |= kFlagString;
                s.type = g->type;
                return s;
            case GlobalKind::kList:
                s.flags = kFlagList | static_cast<uint32_t>(g->number);
                s.type = kTypeString;
                return s;
            case GlobalKind::kString:
                if (s.indexed) {
                    s.flags = kFlagIndexed | kFlagString | static_cast<uint32_t>(g->number);
                    s.type = kTypeChar;
                } else {
                    s.flags = kFlagString | static_cast<uint32_t>(g->number);
                    s.type = kTypeString;
                }
                return s;
            case GlobalKind::kNumeric:
                s.flags =
                    static_cast<uint32_t>(g->number) | (g->type == kTypeFloat ? kFlagFloat : 0);
                s.type = g->type;
                return s;
            case GlobalKind::kConstant:
                s.flags = kFlagConstant;
                if (g->type == kTypeFloat) s.flags |= kFlagFloat;
                if (g->type & (kTypeString | kTypeChar)) s.flags |= kFlagString;
                s.type = g->type;
                return s;
        }
    }
    if (int n = e->system_variable) {
        s.flags = kFlagSystem + static_cast<uint32_t>(n);
        s.number = n;
        s.type = kTypeInt;
        return s;
    }
    if (const Builtin* b = e->builtin) {
        s.builtin = b;
        s.number = b->number;
        s.flags = kFlagFunction + static_cast<uint32_t>(b->number);
        if (b->result == kTypeString) s.flags |= kFlagString;
        if (b->result == kTypeChar) s.flags |= kFlagString | kFlagIndexed;
        if (b->result == kTypeFloat) s.flags |= kFlagFloat;
        s.type = b->result;
        return s;
    }
    // Only function procedures resolve as symbols; other procedures fall through.
    if (const Procedure* p = e->proc; p && p->kind == ProcKind::kFunction) {
        s.proc = p;
        s.flags = 0x20400u + (static_cast<uint32_t>(p->number) & 0xFF);
        if (p->result_type == kTypeString) s.flags |= kFlagString;
        s.type = p->result_type;
        return s;
    }
    if (chain_decl_) {
        if (const LocalName* n = FindLocal(NamesOf(*chain_decl_), name))
            return FromLocal(*n, s.indexed);
    }
    return s;
}

void Compiler::CheckNewName(std::string_view name) {
    // A leading '_' is Resolve's global-only prefix and cannot start a declared name.
    if (name.empty() || name[0] == '_') throw CompileError{kErrVariableDeclaration};
    // Any name Resolve already finds, whether local, global or chain, counts as redefined.
    if (Resolve(name).flags != 0) throw CompileError{kErrRedefined};
}

// The caller has made sure the name is new; a global already there is the one returned.
Global& Compiler::AddGlobal(std::string_view name, GlobalKind kind) {
    // An existing global entry is returned as it is, without changing its kind.
    NameEntry& e = names_.Add(name);
    if (!e.global) {
        Global& g = globals_.emplace_back();
        g.kind = kind;
        e.global = &g;
    }
    return const_cast<Global&>(*e.global);
}

// Numbers start at 1 and run up to kMaxVariables; adding the next variable throws.
int Compiler::AddNumericVariable(std::string_view name, uint8_t type, uint32_t init) {
    if (static_cast<int>(numeric_.size()) >= kMaxVariables)
        throw CompileError{kErrTooManyVariables};
    Global& g = AddGlobal(name, GlobalKind::kNumeric);
    g.type = type;
    g.value = init;
    g.number = static_cast<int>(numeric_.size()) + 1;
    numeric_.push_back(&g);
    return g.number;
}

// --- literals ---

uint8_t Compiler::ReadNumber(int mode, uint32_t& bits) {
    // Reads a numeric literal or a numeric constant's name and returns its type along with its raw
    // bits. Mode 1 refuses floats, mode 2 converts integers to float bits, and mode 0 keeps either
    // type.
    if (AtEnd()) throw CompileError{kErrIntegerConstantExpected};
    char c = Peek();
    uint8_t type = kTypeInt;
    // Anything that cannot start a literal must be the name of a numeric constant.
    if (!(c == '$' || c == '%' || c == '\'' || c == '+' || c == '-' || IsDigit(c))) {
        Symbol s = Resolve(ReadIdentifier());
        if (!(s.flags & kFlagConstant) || !(s.type & (kTypeInt | kTypeFloat))) {
            throw CompileError{kErrIntegerConstantExpected};
        }
        bits = s.global->value;
        type = s.type;
    } else if (c == '\'') {
        throw CompileError{kErrTypeMismatch};
    } else {
        size_t start = pos_;
        bool valid = true;
        if (c == '$' || c == '%') {
            // '$' reads hexadecimal with up to 8 digits, and '%' reads binary with up to 32.
            const int radix = c == '$' ? 16 : 2;
            const size_t max_digits = c == '$' ? 8 : 32;
            ++pos_;
            uint64_t v = 0;
            size_t digits = 0;
            // Hex reads one extra digit so that $123456789 counts 9 digits and fails. Binary stops
            // at 32 digits, and a 33rd digit then fails the EndsNumber check.
            while (pos_ < line_.size() && digits < max_digits + (radix == 16 ? 1 : 0)) {
                char d = line_[pos_];
                int value = IsDigit(d)                             ? d - '0'
                            : (Upper(d) >= 'A' && Upper(d) <= 'F') ? Upper(d) - 'A' + 10
                                                                   : 99;
                if (value >= radix) break;
                if (radix == 2 && digits == max_digits) break;
                v = v * radix + static_cast<uint64_t>(value);
                ++digits;
                ++pos_;
            }
            valid = digits > 0 && digits <= max_digits;
            bits = static_cast<uint32_t>(v);
        } else {
            if (c == '+' || c == '-') ++pos_;
            bool is_float = false;
            while (pos_ < line_.size()) {
                char d = line_[pos_];
                // Any '.', 'E' or 'e' among the digits makes the literal a float. strtod then has
                // to consume all of it, so "1.2.3" fails.
                if (d == '.' || d == 'E' || d == 'e') {
                    is_float = true;
                } else if (!IsDigit(d)) {
                    break;
                }
                ++pos_;
            }
            if (is_float) {
                std::string text = line_.substr(start, pos_ - start);
                char* end = nullptr;
                double d = std::strtod(text.c_str(), &end);
                // The value needs a digit, full consumption and a finite double. It must also stay
                // finite as a float, so 1E39 fails.
                valid = text.find_first_of("0123456789") != std::string::npos &&
                        end == text.c_str() + text.size() && std::isfinite(d);
                float f = static_cast<float>(d);
                valid = valid && std::isfinite(f);
                bits = FloatToBits(f);
                type = kTypeFloat;
            } else {
                // A sign and decimal digits only: at least one digit, within 32 bits.
                size_t i = start;
                const bool negative = line_[i] == '-';
                if (line_[i] == '+' || line_[i] == '-') ++i;
                valid = i < pos_;
                uint64_t v = 0;
                for (; i < pos_ && valid; ++i) {
                    v = v * 10 + static_cast<uint64_t>(line_[i] - '0');
                    // The magnitude may reach 2^31 only when negative. For example, -2147483648
                    // passes but 2147483648 fails.
                    valid = v <= (negative ? 0x80000000ull : 0x7FFFFFFFull);
                }
                // A negative value is stored as the unsigned negation of its magnitude.
                bits = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            }
        }
        // A valid float in mode 1 reports the integer-expected error rather than a malformed
        // constant.
        if (mode == 1 && type == kTypeFloat && valid)
            throw CompileError{kErrIntegerConstantExpected};
        // A literal must end the line or be followed by a character in the kEndsNumber class.
        if (!valid || (!AtEnd() && !EndsNumber(Peek()))) throw CompileError{kErrConstant};
        SkipBlanks();
    }
    // This check covers float constant names read in mode 1.
    if (mode == 1 && type == kTypeFloat) throw CompileError{kErrIntegerConstantExpected};
    if (mode == 2 && type == kTypeInt) {
        // For example, 3 read in mode 2 becomes the bits of 3.0f.
        bits = FloatToBits(static_cast<float>(static_cast<int32_t>(bits)));
        type = kTypeFloat;
    }
    return type;
}

// '#' with decimal digits gives one character of that code, from 0 to 255. Apostrophes enclose
// literal text, and an apostrophe cannot appear inside it.
std::string Compiler::ReadStringConstant(uint8_t& type) {
    if (line_.size() - pos_ < 2 || pos_ >= line_.size())
        throw CompileError{kErrStringConstantExpected};
    std::string text;
    if (Peek() == '#') {
        ++pos_;
        int value = 0;
        size_t digits = 0;
        while (pos_ < line_.size() && IsDigit(line_[pos_])) {
            // The value stops growing once past 255, so a long digit run cannot overflow and is
            // still refused. For example, #300 fails.
            if (value <= 255) value = value * 10 + (line_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        if (digits == 0 || value > 255) throw CompileError{kErrConstant};
        text.assign(1, static_cast<char>(value));
    } else if (Peek() == '\'') {
        size_t close = line_.find('\'', pos_ + 1);
        if (close == std::string::npos) throw CompileError{kErrQuoteExpected};
        text = line_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
    } else {
        throw CompileError{kErrStringConstantExpected};
    }
    SkipBlanks();
    type = text.size() == 1 ? kTypeChar : kTypeString;
    return text;
}

std::string Compiler::ReadConstString() {
    uint8_t type = 0;
    // Accepts a literal or the name of a textual constant, and returns the text either way.
    if (Peek() == '\'' || Peek() == '#') return ReadStringConstant(type);
    char c = Upper(Peek());
    if (AtEnd() || !((c >= 'A' && c <= 'Z') || c == '@' || c == '_'))
        throw CompileError{kErrStringConstantExpected};
    Symbol s = Resolve(ReadIdentifier());
    if (!(s.flags & kFlagConstant) || !(s.type & (kTypeString | kTypeChar))) {
        throw CompileError{kErrStringConstantExpected};
    }
    return s.global->text;
}

// --- procedure headers and LOCALS ---

uint8_t Compiler::ReadTypeName(bool allow_char) {
    const size_t start = pos_;
    while (pos_ < line_.size() && IsNameChar(line_[pos_]))
        ++pos_;
    // Longer words name no type; they are cut so the comparisons below fail.
    char upper[8];
    const size_t length = std::min(pos_ - start, sizeof upper);
    for (size_t i = 0; i < length; ++i)
        upper[i] = Upper(line_[start + i]);
    const std::string_view word(upper, length);
    SkipBlanks();
    if (word.empty()) throw CompileError{kErrTypeExpected};
    if (word == "INTEGER") return kTypeInt;
    if (word == "FLOAT") return kTypeFloat;
    if (word == "STRING") return kTypeString;
    // CHAR is a type only where the caller allows it.
    if (word == "CHAR" && allow_char) return kTypeChar;
    throw CompileError{kErrUnknownType};
}

// Appends a local or parameter at the current frame size. Strings and chars take 256 bytes and
// numbers 4, so "x: INTEGER; s: STRING; f: FLOAT" gets offsets 0, 4 and 260.
void Compiler::AddLocal(Procedure& proc, std::string_view name, uint8_t type, bool by_ref,
                        bool chain) {
    if (FindLocal(NamesOf(proc), name)) throw CompileError{kErrLocalRedefined};
    size_t limit = proc.kind == ProcKind::kFunction ? 33 : 32;
    if (proc.name_count >= limit) throw CompileError{kErrTooManyLocals};
    LocalName n;
    n.name = ShortName(name);
    n.type = type;
    n.offset = static_cast<uint16_t>(proc.frame_size);
    // The low bits of the flags hold the name's index within its procedure.
    n.flags = proc.name_count | (chain ? kFlagChainParam : kFlagLocal);
    if (type == kTypeFloat) n.flags |= kFlagFloat;
    if (type == kTypeString || type == kTypeChar) n.flags |= kFlagString;
    if (by_ref) n.flags |= kFlagByRef;
    proc.frame_size += (type == kTypeString || type == kTypeChar) ? 256 : 4;
    // A procedure's names stay in one run at the end of the list; should another's have
    // come in between, its run moves to the end first.
    if (proc.first_name + proc.name_count != local_names_.size()) {
        const size_t first = local_names_.size();
        for (uint32_t i = 0; i < proc.name_count; ++i)
            local_names_.push_back(local_names_[proc.first_name + i]);
        proc.first_name = static_cast<uint32_t>(first);
    }
    local_names_.push_back(n);
    ++proc.name_count;
}

// The names of a parameter list or LOCALS, after its "(" up to and including ")".
// `header`: VAR allowed (parameters); otherwise VAR is error 306.
void Compiler::ReadNameList(Procedure& proc, bool header, bool chain) {
    // Reuses a member buffer; names wait here until their type is known.
    std::vector<PendingName>& pending = pending_names_;
    pending.clear();
    auto flush = [&](uint8_t type) {
        for (const PendingName& p : pending)
            AddLocal(proc, p.name.view(), type, p.by_ref, chain);
        pending.clear();
    };
    SkipBlanks();
    if (Accept(')')) return;
    for (;;) {
        bool by_ref = false;
        // VAR counts only when followed by a blank or control character, so VARX is an ordinary
        // name.
        if (line_.size() - pos_ > 3 && Upper(line_[pos_]) == 'V' && Upper(line_[pos_ + 1]) == 'A' &&
            Upper(line_[pos_ + 2]) == 'R' && static_cast<uint8_t>(line_[pos_ + 3]) <= 32) {
            if (!header) throw CompileError{kErrDeclarationNotAllowed};
            by_ref = true;
            pos_ += 3;
            SkipBlanks();
        }
        ShortName name;
        while (pos_ < line_.size() && IsNameChar(line_[pos_])) {
            if (name.length < kSignificant) name.text[name.length++] = Upper(line_[pos_]);
            ++pos_;
        }
        SkipBlanks();
        if (name.length == 0 || name.text[0] == '_') throw CompileError{kErrVariableDeclaration};
        pending.push_back({name, by_ref});
        // A comma before any type keeps collecting, so in "a, b: FLOAT" both names become FLOAT.
        if (Accept(',')) continue;
        if (Accept(':')) flush(ReadTypeName(false));
        // After a type, ';' or ',' starts the next group. Without a type, ';' gives the waiting
        // names INTEGER.
        if (Accept(';') || Accept(',')) {
            flush(kTypeInt);
            // A separator directly before ')' or at the end of the line leaves a name missing.
            if (AtEnd() || Peek() == ')') throw CompileError{kErrIdentifierExpected};
            continue;
        }
        // Names still untyped at ')' default to INTEGER.
        flush(kTypeInt);
        Expect(')', kErrCloseParenExpected);
        return;
    }
}

// --- labels ---

void Compiler::DefineLabel(int proc, std::string_view name, uint32_t offset, bool hidden,
                           int loop) {
    // Labels are recorded only in pass 0; later passes read them through LabelAddress.
    if (pass_ != 0) return;
    uint32_t* known = loop >= 0 ? labels_.FindLoopExit(proc, loop) : labels_.Find(proc, name);
    if (known) {
        // A program label defined twice is an error, while a hidden label simply takes its new
        // offset.
        if (!hidden) throw CompileError{kErrLabelRedefined};
        *known = offset;
        return;
    }
    // Only new labels count toward the limit.
    if (label_count_ >= kMaxLabels) throw CompileError{kErrTooManyLabels};
    ++label_count_;
    if (loop >= 0) {
        labels_.AddLoopExit(proc, loop, offset);
    } else {
        labels_.Add(proc, name, offset);
    }
}

uint32_t Compiler::LabelAddress(std::string_view name) {
    // Pass 0 returns 0 without a lookup, because labels defined further on are not recorded yet.
    if (pass_ == 0) return 0;
    // A name containing a blank can never be a label.
    if (name.find(' ') != std::string_view::npos) throw CompileError{kErrLabelNotFound};
    const uint32_t* offset = labels_.Find(CurrentProcNumber(), name);
    if (!offset) throw CompileError{kErrLabelNotFound};
    return *offset;
}

}  // namespace korvel::compiler

// Source lines, words, literals and the symbol tables.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "compiler/state.h"

namespace korvel::compiler {

namespace {

constexpr size_t kSignificant = 16;
constexpr int kMaxVariables = 254;
constexpr int kMaxLabels = 8096;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '#' || c == '$' || c == '%' || c == '@' || c == '_';
}
// Characters of the first word of a line (classification).
bool IsWordChar(char c) {
    auto u = static_cast<uint8_t>(c);
    return IsDigit(c) || c == '$' || c == '!' || c == '%' || (u >= 0x3F && u <= 0x60) ||
           (c >= 'a' && c <= 'z') || u >= 123;
}
// What may follow a number literal.
bool EndsNumber(char c) {
    return static_cast<uint8_t>(c) <= 32 || std::strchr("&'()*+,-./:;<=>[\\]{|}", c) != nullptr;
}

}  // namespace

// --- lines and words ---

int Compiler::ClassifyLine() {
    size_t n = line_.size();
    size_t first = 0;
    while (first < n && static_cast<uint8_t>(line_[first]) <= 32)
        ++first;
    if (first == n) return 0;
    // A comment runs from "//" outside a quoted string to the end of the line.
    bool quoted = false;
    for (size_t i = first; i + 1 < n; ++i) {
        if (line_[i] == '\'') {
            quoted = !quoted;
        } else if (!quoted && line_[i] == '/' && line_[i + 1] == '/') {
            line_.resize(i);
            n = i;
            break;
        }
    }
    while (first < n && static_cast<uint8_t>(line_[first]) <= 32)
        ++first;
    if (first == n) return 0;
    pos_ = first;
    if (line_[first] == ':') return 70;
    size_t end = first;
    while (end < n && IsWordChar(line_[end])) {
        line_[end] = Upper(line_[end]);
        ++end;
    }
    std::string_view word(line_.data() + first, end - first);
    if (word.substr(0, 3) == "REM") return OpNumber(Op::REM);
    int command = CommandNumber(word);
    if (command == 0) return OpNumber(kOpAssignment);
    pos_ = end;
    return command;
}

void Compiler::SkipBlanks() {
    while (pos_ < line_.size() && static_cast<uint8_t>(line_[pos_]) <= 32)
        ++pos_;
}

bool Compiler::Accept(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    SkipBlanks();
    return true;
}

void Compiler::Expect(char c, int error) {
    if (!Accept(c)) throw CompileError{error};
}

std::string Compiler::ReadIdentifier() {
    char c = Peek();
    if (AtEnd() || c == ',' || c == ')') throw CompileError{kErrIdentifierExpected};
    if (c == '\'') throw CompileError{kErrProcedureIdentifier};
    char u = Upper(c);
    if (!(u == '@' || (u >= 'A' && u <= 'Z') || u == '_'))
        throw CompileError{kErrIdentifierExpected};
    std::string name;
    while (pos_ < line_.size() && IsNameChar(line_[pos_])) {
        if (name.size() < kSignificant) name += Upper(line_[pos_]);
        ++pos_;
    }
    if (Peek() == '[' && !AtEnd()) {
        name += '[';
    } else {
        SkipBlanks();
    }
    return name;
}

// --- symbols ---

Procedure* Compiler::OpenProcedure() {
    if (procs_.empty()) return nullptr;
    Procedure* p = procs_.back().get();
    return p->closed ? nullptr : p;
}

const Procedure* Compiler::FindProcedure(const std::string& name) const {
    auto it = proc_index_.find(name);
    return it == proc_index_.end() ? nullptr : it->second;
}

const Global* Compiler::FindGlobal(const std::string& name) const {
    auto it = globals_.find(name);
    return it == globals_.end() ? nullptr : &it->second;
}

Symbol Compiler::LookupName() {
    Symbol s = Resolve(ReadIdentifier());
    if (s.flags == 0) throw CompileError{kErrUndeclared};
    return s;
}

Symbol Compiler::PeekName() {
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
    if (indexed && n.type == kTypeString) {
        s.flags |= kFlagIndexed;
        s.type = kTypeChar;
    }
    return s;
}

const LocalName* FindLocal(const Procedure& p, const std::string& name) {
    for (const auto& n : p.names) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

}  // namespace

Symbol Compiler::Resolve(std::string name) {
    Symbol s;
    if (!name.empty() && name.back() == '[') {
        name.pop_back();
        s.indexed = true;
    }
    bool global_only = false;
    if (!name.empty() && name[0] == '_') {
        name.erase(0, 1);
        global_only = true;
    }
    if (name.empty()) return s;
    if (!global_only) {
        if (const Procedure* p = OpenProcedure()) {
            if (const LocalName* n = FindLocal(*p, name)) return FromLocal(*n, s.indexed);
        }
    }
    if (const Global* g = FindGlobal(name)) {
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
    if (int n = SystemVariableNumber(name)) {
        s.flags = kFlagSystem + static_cast<uint32_t>(n);
        s.number = n;
        s.type = kTypeInt;
        return s;
    }
    if (const Builtin* b = FindBuiltin(name)) {
        s.builtin = b;
        s.number = b->number;
        s.flags = kFlagFunction + static_cast<uint32_t>(b->number);
        if (b->result == kTypeString) s.flags |= kFlagString;
        if (b->result == kTypeChar) s.flags |= kFlagString | kFlagIndexed;
        if (b->result == kTypeFloat) s.flags |= kFlagFloat;
        s.type = b->result;
        return s;
    }
    if (const Procedure* p = FindProcedure(name); p && p->kind == ProcKind::kFunction) {
        s.proc = p;
        s.flags = 0x20400u + (static_cast<uint32_t>(p->number) & 0xFF);
        if (p->result_type == kTypeString) s.flags |= kFlagString;
        s.type = p->result_type;
        return s;
    }
    if (chain_decl_) {
        if (const LocalName* n = FindLocal(*chain_decl_, name)) return FromLocal(*n, s.indexed);
    }
    return s;
}

void Compiler::CheckNewName(const std::string& name) {
    if (name.empty() || name[0] == '_') throw CompileError{kErrVariableDeclaration};
    if (Resolve(name).flags != 0) throw CompileError{kErrRedefined};
}

Global& Compiler::AddGlobal(const std::string& name, GlobalKind kind) {
    Global g;
    g.kind = kind;
    return globals_.emplace(name, std::move(g)).first->second;
}

int Compiler::AddNumericVariable(const std::string& name, uint8_t type, uint32_t init) {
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
    if (AtEnd()) throw CompileError{kErrIntegerConstantExpected};
    char c = Peek();
    uint8_t type = kTypeInt;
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
            const int radix = c == '$' ? 16 : 2;
            const size_t max_digits = c == '$' ? 8 : 32;
            ++pos_;
            uint64_t v = 0;
            size_t digits = 0;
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
                if (d == '.' || d == 'E' || d == 'e') {
                    is_float = true;
                } else if (!IsDigit(d)) {
                    break;
                }
                ++pos_;
            }
            std::string text = line_.substr(start, pos_ - start);
            char* end = nullptr;
            if (is_float) {
                double d = std::strtod(text.c_str(), &end);
                valid = text.find_first_of("0123456789") != std::string::npos &&
                        end == text.c_str() + text.size() && std::isfinite(d);
                float f = static_cast<float>(d);
                valid = valid && std::isfinite(f);
                bits = FloatToBits(f);
                type = kTypeFloat;
            } else {
                errno = 0;
                long long v = std::strtoll(text.c_str(), &end, 10);
                valid = !text.empty() && end == text.c_str() + text.size() && errno == 0 &&
                        v >= INT32_MIN && v <= INT32_MAX;
                bits = static_cast<uint32_t>(static_cast<int32_t>(v));
            }
        }
        if (mode == 1 && type == kTypeFloat && valid)
            throw CompileError{kErrIntegerConstantExpected};
        if (!valid || (!AtEnd() && !EndsNumber(Peek()))) throw CompileError{kErrConstant};
        SkipBlanks();
    }
    if (mode == 1 && type == kTypeFloat) throw CompileError{kErrIntegerConstantExpected};
    if (mode == 2 && type == kTypeInt) {
        bits = FloatToBits(static_cast<float>(static_cast<int32_t>(bits)));
        type = kTypeFloat;
    }
    return type;
}

std::string Compiler::ReadStringConstant(uint8_t& type) {
    if (line_.size() - pos_ < 2 || pos_ >= line_.size())
        throw CompileError{kErrStringConstantExpected};
    std::string text;
    if (Peek() == '#') {
        ++pos_;
        int value = 0;
        size_t digits = 0;
        while (pos_ < line_.size() && IsDigit(line_[pos_])) {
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
    std::string word;
    while (pos_ < line_.size() && IsNameChar(line_[pos_]))
        word += Upper(line_[pos_++]);
    SkipBlanks();
    if (word.empty()) throw CompileError{kErrTypeExpected};
    if (word == "INTEGER") return kTypeInt;
    if (word == "FLOAT") return kTypeFloat;
    if (word == "STRING") return kTypeString;
    if (word == "CHAR" && allow_char) return kTypeChar;
    throw CompileError{kErrUnknownType};
}

void Compiler::AddLocal(Procedure& proc, const std::string& name, uint8_t type, bool by_ref,
                        bool chain) {
    for (const auto& n : proc.names) {
        if (n.name == name) throw CompileError{kErrLocalRedefined};
    }
    size_t limit = proc.kind == ProcKind::kFunction ? 33 : 32;
    if (proc.names.size() >= limit) throw CompileError{kErrTooManyLocals};
    LocalName n;
    n.name = name;
    n.type = type;
    n.offset = static_cast<uint16_t>(proc.frame_size);
    n.flags = static_cast<uint32_t>(proc.names.size()) | (chain ? kFlagChainParam : kFlagLocal);
    if (type == kTypeFloat) n.flags |= kFlagFloat;
    if (type == kTypeString || type == kTypeChar) n.flags |= kFlagString;
    if (by_ref) n.flags |= kFlagByRef;
    proc.frame_size += (type == kTypeString || type == kTypeChar) ? 256 : 4;
    proc.names.push_back(std::move(n));
}

// The names of a parameter list or LOCALS, after its "(" up to and including ")".
// `header`: VAR allowed (parameters); otherwise VAR is error 306.
void Compiler::ReadNameList(Procedure& proc, bool header, bool chain) {
    struct Pending {
        std::string name;
        bool by_ref;
    };
    std::vector<Pending> pending;
    auto flush = [&](uint8_t type) {
        for (auto& p : pending)
            AddLocal(proc, p.name, type, p.by_ref, chain);
        pending.clear();
    };
    SkipBlanks();
    if (Accept(')')) return;
    for (;;) {
        bool by_ref = false;
        if (line_.size() - pos_ > 3 && Upper(line_[pos_]) == 'V' && Upper(line_[pos_ + 1]) == 'A' &&
            Upper(line_[pos_ + 2]) == 'R' && static_cast<uint8_t>(line_[pos_ + 3]) <= 32) {
            if (!header) throw CompileError{kErrDeclarationNotAllowed};
            by_ref = true;
            pos_ += 3;
            SkipBlanks();
        }
        std::string name;
        while (pos_ < line_.size() && IsNameChar(line_[pos_])) {
            if (name.size() < kSignificant) name += Upper(line_[pos_]);
            ++pos_;
        }
        SkipBlanks();
        if (name.empty() || name[0] == '_') throw CompileError{kErrVariableDeclaration};
        pending.push_back({std::move(name), by_ref});
        if (Accept(',')) continue;
        if (Accept(':')) flush(ReadTypeName(false));
        if (Accept(';') || Accept(',')) {
            flush(kTypeInt);
            if (AtEnd() || Peek() == ')') throw CompileError{kErrIdentifierExpected};
            continue;
        }
        flush(kTypeInt);
        Expect(')', kErrCloseParenExpected);
        return;
    }
}

// --- labels ---

void Compiler::DefineLabel(int proc, const std::string& name, uint32_t offset, bool hidden) {
    if (pass_ != 0) return;
    std::string key = std::to_string(proc) + ':' + name;
    auto it = labels_.find(key);
    if (it != labels_.end()) {
        if (!hidden) throw CompileError{kErrLabelRedefined};
        it->second = offset;
        return;
    }
    if (label_count_ >= kMaxLabels) throw CompileError{kErrTooManyLabels};
    ++label_count_;
    labels_.emplace(std::move(key), offset);
}

uint32_t Compiler::LabelAddress(const std::string& name) {
    if (pass_ == 0) return 0;
    if (name.find(' ') != std::string::npos) throw CompileError{kErrLabelNotFound};
    auto it = labels_.find(std::to_string(CurrentProcNumber()) + ':' + name);
    if (it == labels_.end()) throw CompileError{kErrLabelNotFound};
    return it->second;
}

}  // namespace korvel::compiler

// The compiler's working state, shared by the lexer, the expression and statement
// compilers and the driver. One Compiler object runs one compilation.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/compile_errors.h"
#include "compiler/compiler.h"
#include "compiler/labels.h"
#include "compiler/names.h"
#include "compiler/source_text.h"
#include "compiler/tables.h"
#include "progfile/opcodes.h"
#include "progfile/operand_kinds.h"

namespace korvel::compiler {

using progfile::kOpAssignment;
using progfile::kOpProcedureCall;
using progfile::Op;
using progfile::OperandKind;
using progfile::OpNumber;

// Symbol flag bits (the lookup's answer).
// Deepest INCLUDE nesting (the main file counts 1): the depth is the module byte of the
// line information.
inline constexpr size_t kMaxIncludeDepth = 255;
inline constexpr uint32_t kFlagLocal = 0x100;
inline constexpr uint32_t kFlagSystem = 0x200;
inline constexpr uint32_t kFlagFunction = 0x400;
inline constexpr uint32_t kFlagFloat = 0x800;
inline constexpr uint32_t kFlagString = 0x1000;
inline constexpr uint32_t kFlagArray = 0x2000;
inline constexpr uint32_t kFlagIndexed = 0x4000;
inline constexpr uint32_t kFlagByRef = 0x8000;
inline constexpr uint32_t kFlagConstant = 0x10000;
inline constexpr uint32_t kFlagDeclaredFunction = 0x20000;
inline constexpr uint32_t kFlagChainParam = 0x40000;
inline constexpr uint32_t kFlagList = 0x80000;  // string list (DEFLIST)

inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// Thrown at the first error; the driver records the place and ends the pass.
struct CompileError {
    int number;
};

enum class ProcKind { kProcedure, kFunction, kChain, kChainDeclaration };

// Characters of a name that count; the rest is read and ignored.
inline constexpr size_t kSignificant = 16;

// A name's significant characters, upper-cased, held in place (no allocation per name).
struct ShortName {
    char text[kSignificant] = {};
    uint8_t length = 0;

    ShortName() = default;
    explicit ShortName(std::string_view s)
        : length(static_cast<uint8_t>(s.copy(text, kSignificant))) {}
    std::string_view view() const { return {text, length}; }
    bool operator==(std::string_view s) const { return view() == s; }
};

struct LocalName {
    ShortName name;
    uint8_t type = kTypeInt;
    uint16_t offset = 0;
    uint32_t flags = 0;
};

inline constexpr int kMaxForLevels = 8;

struct Procedure {
    int number = 0;
    ProcKind kind = ProcKind::kProcedure;
    uint32_t address = 0;
    int param_count = 0;
    // Its names (parameters first, then RESULT, then locals) in the compiler's list of
    // local names, from `first_name` on.
    uint32_t first_name = 0;
    uint32_t name_count = 0;
    uint32_t frame_size = 0;
    int for_depth = 0;
    uint16_t for_slots[kMaxForLevels] = {};  // frame offset of each FOR level's counter
    int for_slot_count = 0;
    uint8_t result_type = 0;
    bool closed = false;
    bool used = false;
};

enum class GlobalKind { kNumeric, kString, kArray, kConstant, kList };

struct Global {
    GlobalKind kind;
    int number = 0;  // variable, array or list number
    uint8_t type = kTypeInt;
    uint32_t value = 0;  // numeric initial value or constant bits
    std::string text;    // string initial value or constant
    // Arrays: element kind (0 string, 1 byte, 2 integer, 3 word, 4 long, 5 float), sizes.
    int element_kind = 0;
    std::vector<uint32_t> dims;
};

// Everything a spelling names outside a procedure's locals; the lookup's order decides.
struct NameEntry {
    std::string name;
    const Global* global = nullptr;
    Procedure* proc = nullptr;  // of the running pass
    int system_variable = 0;
    const Builtin* builtin = nullptr;
};

// What a name stands for at the place it is used.
struct Symbol {
    uint32_t flags = 0;
    uint8_t type = 0;
    uint16_t offset = 0;  // frame offset of locals and chain parameters
    int number = 0;       // variable, array, system variable or function number
    const Global* global = nullptr;
    const Procedure* proc = nullptr;  // declared function
    const Builtin* builtin = nullptr;
    bool indexed = false;  // written with a following '['
};

struct LoopRecord {
    int number;
    int kind;  // 0 DO, 1 FOR, 2 REPEAT, 3 WHILE
    uint32_t start;
    std::vector<uint8_t> variable;  // FOR: the loop variable's operand bytes
    std::vector<uint8_t> counter;   // FOR: the hidden counter's operand bytes
    size_t exit_patch = 0;          // WHILE: code position of its jump operand
};

struct IfRecord {
    size_t patch;  // code position of the pending jump operand
    bool else_seen = false;
    bool one_line = false;
};

struct SourceReader {
    std::string name;           // as written (or as passed for the main file)
    std::string path;           // host path of an included file; empty for the main file
    std::string host;           // host path
    std::string_view contents;  // the text, owned by the compiler's source cache
    size_t position = 0;
    int line = 0;
};

class Compiler {
  public:
    explicit Compiler(const Options& options);
    Result Run(progfile::ProgramImage* image);

  private:
    friend class ExpressionCompiler;

    // --- driver (driver.cpp) ---
    void InitSymbols();
    bool RunPass(int pass);
    bool NextLine();
    void CheckLayout(int command);
    void CompileLineStatement(int command);
    bool BreakpointHere() const;
    bool OpenSource(const std::string& name, const std::string& path, bool main);
    std::string ResolveSourcePath(const std::string& windows_name) const;
    void BuildImage(progfile::ProgramImage& image);
    void SetError(int number);

    // --- lexer and symbols (lexer.cpp) ---
    int ClassifyLine();
    void SkipBlanks() {
        while (pos_ < line_.size() && static_cast<uint8_t>(line_[pos_]) <= 32)
            ++pos_;
    }
    bool AtEnd() const { return pos_ >= line_.size(); }
    char Peek() const { return pos_ < line_.size() ? line_[pos_] : '\0'; }
    void Expect(char c, int error) {
        if (!Accept(c)) throw CompileError{error};
    }
    bool Accept(char c) {
        if (Peek() != c || AtEnd()) return false;
        ++pos_;
        SkipBlanks();
        return true;
    }
    // Upper-cased, cut to its significant length, with a '[' appended when one follows;
    // valid until the next call.
    std::string_view ReadIdentifier();
    Symbol LookupName();
    Symbol PeekName();
    Symbol Resolve(std::string_view name);
    // Number literal or numeric constant name. mode 1: integer wanted, 2: float wanted.
    uint8_t ReadNumber(int mode, uint32_t& bits);
    // String or character constant; false when the position holds none.
    std::string ReadStringConstant(uint8_t& type);
    std::string ReadConstString();
    uint8_t ReadTypeName(bool allow_char);
    void ReadNameList(Procedure& proc, bool header, bool chain);
    void AddLocal(Procedure& proc, std::string_view name, uint8_t type, bool by_ref, bool chain);
    Procedure* OpenProcedure();
    std::span<const LocalName> NamesOf(const Procedure& p) const {
        return {local_names_.data() + p.first_name, p.name_count};
    }
    const Procedure* FindProcedure(std::string_view name) const;
    void CheckNewName(std::string_view name);
    Global& AddGlobal(std::string_view name, GlobalKind kind);
    int AddNumericVariable(std::string_view name, uint8_t type, uint32_t init);
    // `loop`, unless negative, makes the label that loop's exit (name unused).
    void DefineLabel(int proc, std::string_view name, uint32_t offset, bool hidden, int loop = -1);
    uint32_t LabelAddress(std::string_view name);

    // --- expressions (expr.cpp) ---
    uint8_t CompileExpression(uint8_t mask);
    uint8_t ExpressionBody(uint8_t mask, bool& compound);
    uint8_t Term(uint8_t mask, bool first, bool& compound);
    bool Operand(uint8_t mask, uint8_t& type);  // false: a string name (comparison)
    void StringComparison();
    void CompileStringExpression();
    void StringOperand();
    int ReadOperator(bool consume, uint8_t& token);
    void IntegerToken(int32_t v);
    void CompileVariable(const Symbol& s, bool by_ref);
    void CompileStringVariable(const Symbol& s);
    void FunctionCall(const Symbol& s);
    void BuiltinCall(const Builtin& b);
    void ArgumentList(const Procedure& p, bool chain, bool opened);
    uint16_t FrameSize(const Procedure& p) const;
    void FinishExpression(size_t start, bool compound, uint8_t marker);

    // --- statements (stmt.cpp) ---
    void CompileStatement(int command);
    void Generic(int command, const char* signature);
    void Argument(char kind);
    void Declaration(int command);
    void DeclareArray(int command);
    void Header(int command);
    void DeclareChain();
    void Locals();
    void Return();
    void If();
    void Else();
    void EndIf();
    void LoopClose(int kind);
    void For();
    void Next();
    void IncDec(int command);
    void NewDispose(int command);
    void Block(int command);
    void LabelLine();
    void Include();
    void LinkResource();
    void Screen();
    void Assignment();
    void ProcedureCall(const Procedure& p);
    void ProcedureArgument();
    void LabelArgument();
    void ArrayArgument(bool strings_only);
    void ListArgument();
    void Begin();
    void End();
    void Jump(int opcode, uint32_t target);
    void Jump(Op op, uint32_t target) { Jump(OpNumber(op), target); }
    uint32_t ExitLabelAddress(const LoopRecord& loop);
    void CloseOneLineIf();
    // Where `pattern` (upper case) first stands in the line from `from` on, in any letter
    // case; npos when nowhere.
    size_t FindUpper(std::string_view pattern, size_t from) const;
    // The line seen as ending at `end` (an expression in it must end there too) until
    // RestoreLine puts the rest back. Cuts do not nest.
    void CutLine(size_t end);
    void RestoreLine();

    // --- emission (driver.cpp) ---
    void StartInstruction(int opcode);
    void StartInstruction(Op op) { StartInstruction(OpNumber(op)); }
    size_t FinishInstruction();  // returns the code position of the first operand
    void EmitAddress(uint32_t value);
    void PatchAddress(size_t code_position, uint32_t value);
    std::vector<uint8_t>& Code() { return *active_; }
    uint32_t CodeOffset() const { return static_cast<uint32_t>(active_->size()); }
    int CurrentProcNumber() const { return procedure_count_; }

    const Options& opt_;
    // Every source read so far by host path: both passes (and repeated INCLUDEs) read the
    // text once.
    std::unordered_map<std::string, SourceText> sources_;
    std::function<bool(const std::string&)> file_exists_;
    std::string main_dir_;  // host directory of the main source

    // Line buffer.
    std::string line_;
    size_t pos_ = 0;
    char ident_[24];        // ReadIdentifier's answer
    std::string cut_tail_;  // the part of the line CutLine took away
    struct PendingName {
        ShortName name;
        bool by_ref;
    };
    std::vector<PendingName> pending_names_;  // ReadNameList's names still without a type
    int command_ = 0;

    // Pass state.
    int pass_ = 0;
    int error_ = 0;
    int error_line_ = 0;
    int error_column_ = 0;
    std::string error_file_;
    std::string error_path_;
    std::string error_detail_;  // the reason behind a file error (Result::detail)
    std::vector<std::unique_ptr<SourceReader>> readers_;
    int running_line_ = 0;
    uint16_t depth_word_ = 0;  // include depth, bit 15 the breakpoint mark
    bool begin_seen_ = false;
    bool end_seen_ = false;
    int procedure_count_ = 0;
    bool in_procedure_ = false;
    bool uses_sound_ = false;
    bool uses_internet_ = false;
    bool screen_given_ = false;
    int begin_line_ = 0;
    uint32_t procedure_size_ = 0;
    uint32_t start_offset_ = 0;
    int loop_counter_ = 0;
    int main_for_depth_ = 0;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point last_pump_;

    // Code.
    bool two_buffers_ = true;
    std::vector<uint8_t> code_;
    std::vector<uint8_t> procedures_;
    std::vector<uint8_t>* active_ = nullptr;
    std::vector<uint8_t> ops_;  // operands of the instruction being built
    int instr_opcode_ = 0;
    // Address operand forms chosen in pass 0 (true: 32-bit), replayed in pass 1 so both
    // passes lay out every instruction alike.
    std::vector<uint8_t> address_forms_;
    size_t address_index_ = 0;
    std::vector<size_t> pending_addresses_;  // operand offsets in ops_ of 32-bit addresses

    // Symbols (numeric variables, strings, arrays, constants and labels survive pass 0).
    // Globals, procedures, system variables and built-in functions by name.
    NameTable<NameEntry> names_;
    std::deque<Global> globals_;
    std::vector<const Global*> numeric_;  // by number - 1
    std::vector<const Global*> strings_;
    int array_count_ = 0;
    int list_count_ = 0;
    std::vector<int> main_for_slots_;  // first hidden variable of each FOR level
    LabelTable labels_;
    int label_count_ = 0;
    std::deque<Procedure> procs_;  // made anew in every pass
    // The names of every procedure of this pass, each procedure's in one run.
    std::vector<LocalName> local_names_;
    std::vector<NameEntry*> proc_names_;  // entries naming a procedure of this pass
    std::unique_ptr<Procedure> chain_decl_;
    std::vector<uint32_t> final_frame_sizes_;  // by procedure number, from pass 0
    std::vector<LoopRecord> loops_;
    std::vector<IfRecord> ifs_;
    struct Resource {
        std::string path;
        std::string name;
    };
    std::vector<Resource> resources_;
    int screen_width_ = 0, screen_height_ = 0, screen_depth_ = 0;
};

}  // namespace korvel::compiler

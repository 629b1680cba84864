// The compiler's working state, shared by the lexer, the expression and statement
// compilers and the driver. One Compiler object runs one compilation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/compile_errors.h"
#include "compiler/compiler.h"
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

struct LocalName {
    std::string name;
    uint32_t flags = 0;
    uint16_t offset = 0;
    uint8_t type = kTypeInt;
};

struct Procedure {
    int number = 0;
    std::string name;
    ProcKind kind = ProcKind::kProcedure;
    uint32_t address = 0;
    int param_count = 0;
    std::vector<LocalName> names;  // parameters first, then RESULT, then locals
    uint32_t frame_size = 0;
    int for_depth = 0;
    std::vector<uint16_t> for_slots;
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
    std::string name;  // as written (or as passed for the main file)
    std::string path;  // host path of an included file; empty for the main file
    std::string host;  // host path
    std::string contents;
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
    void SkipBlanks();
    bool AtEnd() const { return pos_ >= line_.size(); }
    char Peek() const { return pos_ < line_.size() ? line_[pos_] : '\0'; }
    void Expect(char c, int error);
    bool Accept(char c);
    std::string ReadIdentifier();
    Symbol LookupName();
    Symbol PeekName();
    Symbol Resolve(std::string name);
    // Number literal or numeric constant name. mode 1: integer wanted, 2: float wanted.
    uint8_t ReadNumber(int mode, uint32_t& bits);
    // String or character constant; false when the position holds none.
    std::string ReadStringConstant(uint8_t& type);
    std::string ReadConstString();
    uint8_t ReadTypeName(bool allow_char);
    void ReadNameList(Procedure& proc, bool header, bool chain);
    void AddLocal(Procedure& proc, const std::string& name, uint8_t type, bool by_ref, bool chain);
    Procedure* OpenProcedure();
    const Procedure* FindProcedure(const std::string& name) const;
    const Global* FindGlobal(const std::string& name) const;
    void CheckNewName(const std::string& name);
    Global& AddGlobal(const std::string& name, GlobalKind kind);
    int AddNumericVariable(const std::string& name, uint8_t type, uint32_t init);
    void DefineLabel(int proc, const std::string& name, uint32_t offset, bool hidden);
    uint32_t LabelAddress(const std::string& name);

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
    std::function<bool(const std::string&, std::string&)> read_file_;
    std::string read_failure_;  // why the real file system refused the last source read
    std::function<bool(const std::string&)> file_exists_;
    std::string main_dir_;  // host directory of the main source

    // Line buffer.
    std::string line_;
    size_t pos_ = 0;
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
    std::vector<bool> address_forms_;
    size_t address_index_ = 0;
    std::vector<size_t> pending_addresses_;  // operand offsets in ops_ of 32-bit addresses

    // Symbols (numeric variables, strings, arrays, constants and labels survive pass 0).
    std::unordered_map<std::string, Global> globals_;
    std::vector<const Global*> numeric_;  // by number - 1
    std::vector<const Global*> strings_;
    int array_count_ = 0;
    int list_count_ = 0;
    std::vector<int> main_for_slots_;                   // first hidden variable of each FOR level
    std::unordered_map<std::string, uint32_t> labels_;  // "<proc>:<name>"
    int label_count_ = 0;
    std::vector<std::unique_ptr<Procedure>> procs_;  // rebuilt every pass
    std::unordered_map<std::string, Procedure*> proc_index_;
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

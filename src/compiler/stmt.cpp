// Statements: the generic routine driven by each command's signature, and the own
// handlers of declarations, structure and control flow.
#include <algorithm>

#include "common/codepage.h"
#include "compiler/state.h"
#include "platform/paths.h"
#include "progfile/header.h"
#include "progfile/opcodes.h"

namespace korvel::compiler {

namespace {

// Upper limit on the byte size of a non-string array, meaning element size times every dimension.
// DeclareArray checks it after each dimension is read, so a declaration fails as soon as the
// running product goes past it. For example, DEFAL(a,2048,2048) gives 4·2048·2048 = 16777216,
// which is exactly the limit and is accepted.
constexpr uint32_t kMaxArrayBytes = 16777216;
// Largest single dimension a non-string array may have. String arrays use their own limits
// instead: 255 for the first dimension and 65535 for the second.
constexpr uint32_t kMaxDimension = 16777215;

// Maps the kind of the innermost open loop to the error naming the closing word it still waits
// for. The kinds are 0 for DO, 1 for FOR, 2 for REPEAT and 3 for WHILE. The table is indexed
// directly, so only kinds 0 to 3 are valid.
int LoopOpenError(int kind) {
    static constexpr int kErrors[] = {kErrLoopExpected, kErrNextExpected, kErrUntilNotFound,
                                      kErrWendExpected};
    return kErrors[kind];
}

// A string-variable argument ('w') must begin with an ASCII letter, '@' or '_'. A digit or any
// other byte there gives the string-variable error before any lookup is done.
bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@' || c == '_';
}

// Bytes per element, indexed by element kind. Kinds 0 (strings) and 1 take 1 byte, kinds 2 and 3
// take 2, and kinds 4 and 5 take 4. DeclareArray starts its byte product from this value.
int ElementSize(int kind) {
    static constexpr int kSizes[] = {1, 1, 2, 2, 4, 4};
    return kSizes[kind];
}

}  // namespace

uint16_t Compiler::FrameSize(const Procedure& p) const {
    // A call inside the procedure's own body (recursion) is compiled before the rest of
    // the body has declared its locals and FOR slots; the size pass 0 ended with covers
    // them all, so every activation gets a frame large enough for the whole body.
    uint32_t size = p.frame_size;
    // Pass 0, chain procedures and numbers beyond the recorded sizes keep the current frame_size.
    // For example, a recursive call seen when frame_size is 12, with a final pass-0 size of 40,
    // gets 40 in pass 1.
    if (pass_ == 1 && p.kind != ProcKind::kChain &&
        static_cast<size_t>(p.number) < final_frame_sizes_.size()) {
        size = std::max(size, final_frame_sizes_[static_cast<size_t>(p.number)]);
    }
    // The frame size travels as a 16-bit value, so larger sizes are cut down to their low 16 bits.
    return static_cast<uint16_t>(size);
}

// Dispatches one classified command to its own handler, or to Generic, which is driven by the
// opcode table's signature string. Declaration-like commands do their work only in pass 0, so
// their names are added once while both passes still walk the same lines.
void Compiler::CompileStatement(int command) {
    // Commands without arguments look at the character right behind their word.
    if (command == OpNumber(kOpAssignment) || *progfile::kOpTable[command].signature) SkipBlanks();
    switch (static_cast<Op>(command)) {
        case Op::CHAIN:
        case Op::PROCEDURE:
        case Op::FUNCTION:
            Header(command);
            return;
        case Op::END:
            End();
            return;
        case Op::INCLUDE:
            Include();
            return;
        case Op::DECLARECHAIN:
            DeclareChain();
            return;
        case Op::IF:
            If();
            return;
        case Op::ELSE:
            Else();
            return;
        case Op::ENDIF:
            EndIf();
            return;
        case Op::LABEL:
            LabelLine();
            return;
        case Op::CALLCHAIN:  // CALLCHAIN is written by chain procedure calls only
            return;
        case Op::DEFS:
        case Op::DEF:
        case Op::DEFF:
        case Op::CONST:
        case Op::DEFLIST:
            if (pass_ == 0) Declaration(command);
            return;
        case Op::DEFAF:
        case Op::DEFAS:
        case Op::DEFAB:
        case Op::DEFAI:
        case Op::DEFAW:
        case Op::DEFAL:
            if (pass_ == 0) DeclareArray(command);
            return;
        case Op::LINKRESOURCE:
            if (pass_ == 0) LinkResource();
            return;
        case Op::SCREEN:
            if (pass_ == 0) Screen();
            return;
        case Op::INC:
        case Op::DEC:
            IncDec(command);
            return;
        case Op::LOOP:
            // LOOP, UNTIL and WEND share LoopClose, and the number passed is the loop kind each
            // must match. FOR is closed by NEXT instead.
            LoopClose(0);
            return;
        case Op::UNTIL:
            LoopClose(2);
            return;
        case Op::WEND:
            LoopClose(3);
            return;
        case Op::DO:
        case Op::REPEAT:
            // DO and REPEAT emit no code. They record a new loop number, the kind (0 for DO, 2 for
            // REPEAT) and the current offset, which is where the closing LOOP or UNTIL jumps back
            // to.
            loops_.push_back(
                {++loop_counter_, command == OpNumber(Op::DO) ? 0 : 2, CodeOffset(), {}, {}, 0});
            return;
        case Op::WHILE: {
            // The offset taken right after StartInstruction becomes the loop start, so WEND's jump
            // comes back to this WHILE and the condition is tested again. The placeholder address
            // is later filled by WEND with the offset after its jump, so a false condition leaves
            // the loop.
            StartInstruction(Op::WHILE);
            uint32_t start = CodeOffset();
            EmitAddress(0);
            CompileExpression(0x13);
            size_t exit = FinishInstruction();
            loops_.push_back({++loop_counter_, 3, start, {}, {}, exit});
            return;
        }
        case Op::RETURN:
            Return();
            return;
        case Op::BEGIN:
            Begin();
            return;
        case Op::LOCALS:
            Locals();
            return;
        case Op::FOR:
            For();
            return;
        case Op::NEXT:
            Next();
            return;
        case Op::DISPOSE:
        case Op::NEW:
            NewDispose(command);
            return;
        case Op::BREAK:
            // BREAK jumps to the unnamed exit label that LoopClose or Next defines for the
            // innermost loop's number. In pass 0 the target is 0, and the real address is looked
            // up in pass 1.
            if (loops_.empty()) throw CompileError{kErrOutsideLoop};
            Jump(Op::GOTO, ExitLabelAddress(loops_.back()));
            return;
        // EXIT jumps to the "~EXIT" label of the current procedure. Return defines that label
        // inside procedures, and End defines it for the main program as procedure 0. The target
        // stays 0 in pass 0, and also in pass 1 when no such label exists.
        case Op::EXIT: {
            uint32_t target = 0;
            if (pass_ == 1) {
                if (const uint32_t* exit = labels_.Find(CurrentProcNumber(), "~EXIT"))
                    target = *exit;
            }
            Jump(Op::GOTO, target);
            return;
        }
        case Op::COPYBLOCK:
        case Op::MOVEBLOCK:
            Block(command);
            return;
        case kOpAssignment:
            Assignment();
            return;
        default:
            Generic(command, progfile::kOpTable[command].signature);
            return;
    }
}

// Emits one complete instruction whose only operand is an address, as used by GOTO-style jumps.
void Compiler::Jump(int opcode, uint32_t target) {
    StartInstruction(opcode);
    EmitAddress(target);
    FinishInstruction();
}

uint32_t Compiler::ExitLabelAddress(const LoopRecord& loop) {
    // Labels are only complete after pass 0, so during pass 0 a placeholder 0 is emitted. The
    // instruction therefore has the same size in both passes.
    if (pass_ == 0) return 0;
    const uint32_t* exit = labels_.FindLoopExit(CurrentProcNumber(), loop.number);
    return exit ? *exit : 0;
}

// --- generic commands ---

void Compiler::Generic(int command, const char* signature) {
    // Each signature character stands for one argument, in order, and is compiled by Argument. An
    // empty signature means the command takes no parentheses. For example, a signature "ns"
    // accepts CMD(integer expression, string expression).
    StartInstruction(command);
    if (*signature == '\0') {
        // Only a byte above 32 counts as text here. Spaces and control characters after an
        // argument-less command are accepted as blank.
        if (!AtEnd() && static_cast<uint8_t>(Peek()) > 32) throw CompileError{kErrSyntax};
        FinishInstruction();
        return;
    }
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    // A comma right after '(' means the first argument was left out, which is reported as a
    // missing variable rather than a syntax error.
    if (Peek() == ',' && !AtEnd()) throw CompileError{kErrVariableExpected};
    for (const char* k = signature; *k; ++k) {
        // Commas are expected only between arguments, never before the first one.
        if (k != signature) Expect(',', kErrCommaExpected);
        Argument(*k);
    }
    Expect(')', kErrCloseParenExpected);
    FinishInstruction();
}

// Compiles one argument by its signature letter. 'n' is an integer expression, 'x' is an integer
// or float expression, 's' is a string expression, 'v' is any variable and 'w' is a string
// variable. 'p' is a parameterless procedure, 'a' is any array, 't' is a string array or string
// list, 'l' is a label named by a string constant and 'q' is a string list. Any other letter is a
// syntax error.
void Compiler::Argument(char kind) {
    switch (kind) {
        case 'n':
            CompileExpression(kTypeInt);
            return;
        case 'x':
            CompileExpression(kTypeInt | kTypeFloat);
            return;
        case 's':
            CompileStringExpression();
            return;
        case 'v':
            CompileVariable(LookupName(), false);
            return;
        case 'w': {
            if (AtEnd() || !IsNameStart(Peek())) throw CompileError{kErrStringVariableExpected};
            CompileStringVariable(LookupName());
            return;
        }
        case 'p':
            ProcedureArgument();
            return;
        case 'a':
            ArrayArgument(false);
            return;
        case 't':
            ArrayArgument(true);
            return;
        case 'l':
            LabelArgument();
            return;
        case 'q':
            ListArgument();
            return;
        default:
            throw CompileError{kErrSyntax};
    }
}

void Compiler::ProcedureArgument() {
    std::string_view name = ReadIdentifier();
    // A name read with a trailing '[' is an indexed form, and an indexed form cannot name a
    // procedure.
    if (!name.empty() && name.back() == '[') throw CompileError{kErrProcedureIdentifierExpected};
    const Procedure* p = FindProcedure(name);
    if (!p || p->kind == ProcKind::kChain) throw CompileError{kErrProcedureIdentifierExpected};
    // Procedures passed as values are invoked without arguments, so only ones with no parameters
    // are accepted. For a function the count excludes its RESULT local.
    if (p->param_count > 0) throw CompileError{kErrProcedureType};
    // Marking the procedure used goes through a cast, because FindProcedure hands back a const
    // pointer.
    const_cast<Procedure*>(p)->used = true;
    EmitAddress(p->address);
    // The argument consists of the procedure's code address followed by its frame size, taken from
    // FrameSize so that the pass-1 size covers the whole body.
    Put16(ops_, FrameSize(*p));
}

void Compiler::ArrayArgument(bool strings_only) {
    Symbol s = LookupName();
    // When only strings are allowed, a string list is also accepted. It is passed as a list
    // reference, not as an array field.
    if (strings_only && (s.flags & kFlagList)) {
        ops_.push_back(OperandKind::kStringList);
        ops_.push_back(static_cast<uint8_t>(s.number));
        return;
    }
    if (!(s.flags & kFlagArray)) throw CompileError{kErrArrayTypeExpected};
    // Element kind 0 marks a string array. Such an array is passed as a text field, and every
    // other kind is passed as a plain field. The operand is a kind byte followed by the array
    // number as one byte.
    const bool strings = s.global->element_kind == 0;
    if (strings_only && !strings) throw CompileError{kErrArrayTypeExpected};
    ops_.push_back(strings ? OperandKind::kTextField : OperandKind::kField);
    ops_.push_back(static_cast<uint8_t>(s.number));
}

void Compiler::ListArgument() {
    Symbol s = LookupName();
    if (!(s.flags & kFlagList)) throw CompileError{kErrArrayTypeExpected};
    ops_.push_back(OperandKind::kStringList);
    ops_.push_back(static_cast<uint8_t>(s.number));
}

void Compiler::LabelArgument() {
    uint8_t type = 0;
    // The label's name is written as a string constant. The constant's type that
    // ReadStringConstant reports is ignored.
    std::string name = ReadStringConstant(type);
    EmitAddress(LabelAddress(name));
}

// --- declarations (pass 0 only) ---

void Compiler::Declaration(int command) {
    // Every declaration has the shape WORD(name[, value]). A name ending in '[' would be an
    // indexed form and is refused before CheckNewName sees it.
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    const std::string name(ReadIdentifier());
    if (!name.empty() && name.back() == '[') throw CompileError{kErrVariableDeclaration};
    CheckNewName(name);
    switch (static_cast<Op>(command)) {
        case Op::DEF: {  // DEF
            uint32_t bits = 0;
            // The optional start value of DEF must be read as an integer constant. Without a comma
            // the variable starts from bits = 0.
            if (Accept(',') && ReadNumber(0, bits) != kTypeInt)
                throw CompileError{kErrIntegerVariableExpected};
            Expect(')', kErrCloseParenExpected);
            AddNumericVariable(name, kTypeInt, bits);
            return;
        }
        case Op::DEFF: {  // DEFF
            uint32_t bits = 0;
            if (Accept(',')) ReadNumber(2, bits);
            Expect(')', kErrCloseParenExpected);
            AddNumericVariable(name, kTypeFloat, bits);
            return;
        }
        case Op::DEFS: {  // DEFS
            std::string init;
            if (Accept(',')) init = ReadConstString();
            Expect(')', kErrCloseParenExpected);
            // At most 254 string variables are allowed. They are numbered from 1 in order of
            // declaration, so the first DEFS gets number 1 because the size is taken before the
            // push.
            if (strings_.size() >= 254) throw CompileError{kErrTooManyVariables};
            Global& g = AddGlobal(name, GlobalKind::kString);
            g.type = kTypeString;
            g.text = std::move(init);
            g.number = static_cast<int>(strings_.size()) + 1;
            strings_.push_back(&g);
            return;
        }
        case Op::DEFLIST: {  // DEFLIST
            Expect(')', kErrCloseParenExpected);
            // String lists have their own counter. The pre-increment numbers them from 1 up to
            // 254.
            if (list_count_ >= 254) throw CompileError{kErrTooManyVariables};
            Global& g = AddGlobal(name, GlobalKind::kList);
            g.type = kTypeString;
            g.number = ++list_count_;
            return;
        }
        // CONST requires a value. A leading quote or '#' makes it a string constant, with its type
        // set by the reader, and anything else is read as a number. The Global is filled locally
        // and then moved over the entry, replacing whatever AddGlobal put there.
        default: {  // CONST
            Expect(',', kErrCommaExpected);
            Global g;
            g.kind = GlobalKind::kConstant;
            if (Peek() == '\'' || Peek() == '#') {
                g.text = ReadStringConstant(g.type);
            } else {
                g.type = ReadNumber(0, g.value);
            }
            Expect(')', kErrCloseParenExpected);
            AddGlobal(name, GlobalKind::kConstant) = std::move(g);
            return;
        }
    }
}

void Compiler::DeclareArray(int command) {
    // Maps the six array commands, taken in order DEFAF to DEFAL, to element kinds. DEFAF gets
    // kind 5 (float), DEFAS gets 0 (string), and DEFAB to DEFAL get 1 to 4. The index is the
    // command's distance from the first of them.
    static constexpr int kElementKinds[] = {5, 0, 1, 2, 3, 4};  // DEFAF..DEFAL
    const int element = kElementKinds[command - 154];
    const bool strings = element == 0;
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    const std::string name(ReadIdentifier());
    if (!name.empty() && name.back() == '[') throw CompileError{kErrVariableDeclaration};
    CheckNewName(name);
    std::vector<uint32_t> dims;
    uint64_t bytes = static_cast<uint64_t>(ElementSize(element));
    while (Accept(',')) {
        // String arrays take at most 2 dimensions, and other arrays at most 8.
        if (dims.size() == (strings ? 2u : 8u)) throw CompileError{kErrTooManyDimensions};
        uint32_t bits = 0;
        if (ReadNumber(0, bits) != kTypeInt) throw CompileError{kErrIntegerExpressionExpected};
        // The constant's bits are read as signed, so a negative size fails the v < 1 test instead
        // of passing as a huge unsigned value.
        auto v = static_cast<int32_t>(bits);
        // A non-string dimension may be 1 to kMaxDimension. For string arrays the first dimension
        // is limited to 255 and the second to 65535.
        int64_t limit = !strings ? kMaxDimension : dims.empty() ? 255 : 65535;
        if (v < 1 || v > limit) throw CompileError{kErrArraySize};
        dims.push_back(static_cast<uint32_t>(v));
        // The product is kept in 64 bits and is checked after each step for non-string arrays, so
        // it cannot wrap. For example, DEFAW(a,1000,1000) with 2-byte elements reaches 2000000 and
        // is accepted.
        bytes *= static_cast<uint32_t>(v);
        // String arrays skip this byte check. Their size is already bounded by the 255 and 65535
        // limits on their two dimensions.
        if (!strings && bytes > kMaxArrayBytes) throw CompileError{kErrArraySize};
    }
    // A string array needs both of its dimensions, and any other array needs at least one.
    if (dims.size() < (strings ? 2u : 1u)) throw CompileError{kErrVariableExpected};
    Expect(')', kErrCloseParenExpected);
    if (array_count_ >= 254) throw CompileError{kErrTooManyVariables};
    Global& g = AddGlobal(name, GlobalKind::kArray);
    g.number = ++array_count_;
    g.element_kind = element;
    // Float arrays get the float type, string arrays the string type, and every other element kind
    // is treated as integer.
    g.type = strings ? kTypeString : element == 5 ? kTypeFloat : kTypeInt;
    g.dims = std::move(dims);
}

void Compiler::LinkResource() {
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    uint8_t type = 0;
    std::string name = ReadStringConstant(type);
    Expect(')', kErrCloseParenExpected);
    // The name is resolved to a path, and that file must exist when the program is compiled. The
    // resolved path is stored together with the name as written.
    std::string path = ResolveSourcePath(name);
    if (!file_exists_(path)) throw CompileError{kErrResourceNotFound};
    // Resources are found by their bare upper-case name: a second file of the same name
    // could never be reached.
    std::string bare = AnsiUpper(platform::SplitName(name));
    for (const auto& r : resources_) {
        if (AnsiUpper(platform::SplitName(r.name)) == bare)
            throw CompileError{kErrTooManyResources};
    }
    resources_.push_back({path, name});
}

void Compiler::Screen() {
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    uint32_t w = 0, h = 0, depth = 0;
    // Sides are whole pixels up to the largest window the interpreters open.
    auto side = [&](uint32_t& value) {
        // Width and height are each capped by progfile::kMaxWindowSide. The depth is read the same
        // way but has no bound here.
        ReadNumber(1, value);
        if (value > progfile::kMaxWindowSide) throw CompileError{kErrConstant};
    };
    side(w);
    Expect(',', kErrCommaExpected);
    side(h);
    Expect(',', kErrCommaExpected);
    ReadNumber(1, depth);
    Expect(')', kErrCloseParenExpected);
    // SCREEN has no check for repeats, so a later SCREEN line simply overwrites the values of an
    // earlier one.
    screen_given_ = true;
    screen_width_ = static_cast<int>(w);
    screen_height_ = static_cast<int>(h);
    screen_depth_ = static_cast<int>(depth);
}

void Compiler::Include() {
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    uint8_t type = 0;
    std::string name = ReadStringConstant(type);
    Expect(')', kErrCloseParenExpected);
    // The include depth is a byte of every instruction's line information; a file that
    // includes itself, directly or through others, would otherwise nest without end.
    if (readers_.size() >= kMaxIncludeDepth) {
        error_detail_ = "INCLUDE nested more than " + std::to_string(kMaxIncludeDepth) +
                        " files deep (does a file include itself?)";
        throw CompileError{kErrIncludeRead};
    }
    // A file that cannot be opened gives the same include error as too deep nesting. In that case
    // error_detail_ is left untouched here.
    if (!OpenSource(name, ResolveSourcePath(name), false)) throw CompileError{kErrIncludeRead};
}

// --- procedures ---

void Compiler::Header(int command) {
    // CHAIN headers are closed at once and do not set in_procedure_. They may therefore appear
    // while a PROCEDURE or FUNCTION is open, which the other two kinds may not.
    const bool chain = command == OpNumber(Op::CHAIN);
    if (!chain && in_procedure_) throw CompileError{kErrNestedProcedure};
    SkipBlanks();
    const std::string name(ReadIdentifier());
    if (!name.empty() && name.back() == '[') throw CompileError{kErrProcedureIdentifier};
    NameEntry& entry = names_.Add(name);
    if (entry.proc) throw CompileError{kErrRedefined};
    Procedure p;
    p.kind = chain                               ? ProcKind::kChain
             : command == OpNumber(Op::FUNCTION) ? ProcKind::kFunction
                                                 : ProcKind::kProcedure;
    // Procedure numbers count up from 1, and Begin resets the counter to 0. The procedure's code
    // starts at the current offset, and its local names begin at the current end of local_names_.
    p.number = ++procedure_count_;
    p.address = CodeOffset();
    p.first_name = static_cast<uint32_t>(local_names_.size());
    if (Accept('(')) ReadNameList(p, true, chain);
    // The count is taken right after the parameter list is read. It therefore covers only
    // parameters, not the RESULT local of a function or names added later by LOCALS.
    p.param_count = static_cast<int>(p.name_count);
    if (p.kind == ProcKind::kFunction) {
        Expect(':', kErrColonExpected);
        p.result_type = ReadTypeName(true);
        AddLocal(p, "RESULT", p.result_type, false, false);
    }
    // Nothing may follow the header: no further parameter list and no stray text.
    if (!AtEnd()) throw CompileError{kErrTooManyArguments};
    if (chain) {
        p.closed = true;
    } else {
        in_procedure_ = true;
    }
    procs_.push_back(p);
    // The name entry remembers the procedure. A second header with the same name then fails with
    // the redefined error.
    entry.proc = &procs_.back();
    proc_names_.push_back(&entry);
}

void Compiler::DeclareChain() {
    // DECLARECHAIN is only allowed in chain mode and only once. Its parameter list is read like a
    // chain procedure's, but it is stored apart from procs_ and the name table.
    if (opt_.mode != Mode::kChain) throw CompileError{kErrChainOnly};
    if (chain_decl_) throw CompileError{kErrChainRedefined};
    SkipBlanks();
    auto p = std::make_unique<Procedure>();
    p->kind = ProcKind::kChainDeclaration;
    ReadIdentifier();  // the chain's name is not kept
    p->closed = true;
    p->first_name = static_cast<uint32_t>(local_names_.size());
    if (Accept('(')) ReadNameList(*p, true, true);
    p->param_count = static_cast<int>(p->name_count);
    if (!AtEnd()) throw CompileError{kErrTooManyArguments};
    chain_decl_ = std::move(p);
}

void Compiler::Locals() {
    Procedure* p = OpenProcedure();
    // LOCALS needs an open, non-chain procedure. Its names are appended after the parameters,
    // without parameter status.
    if (!in_procedure_ || !p) throw CompileError{kErrNotAllowedHere};
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    ReadNameList(*p, false, false);
}

void Compiler::Return() {
    Procedure* p = OpenProcedure();
    if (!p) throw CompileError{kErrReturnTooMuch};
    // RETURN closes the procedure, so every IF block inside it must already be ended.
    if (!ifs_.empty()) throw CompileError{kErrEndifExpected};
    in_procedure_ = false;
    // The FOR nesting count is reset to 0. The slots already allocated stay in the frame for the
    // pass-0 size.
    p->for_depth = 0;
    p->closed = true;
    // The "~EXIT" label is placed at the RETURN instruction, so EXIT inside this procedure jumps
    // here.
    DefineLabel(p->number, "~EXIT", CodeOffset(), true);
    StartInstruction(Op::RETURN);
    FinishInstruction();
}

void Compiler::Begin() {
    if (begin_seen_) throw CompileError{kErrBeginRedefined};
    begin_seen_ = true;
    begin_line_ = running_line_;
    procedure_count_ = 0;
    // When a separate procedure buffer is used and holds code, the main program starts at offset 0
    // of code_, and procedure_size_ records how much procedure code precedes it. Otherwise
    // procedure_size_ is 0 and the main program starts at the current offset.
    if (two_buffers_ && !procedures_.empty()) {
        procedure_size_ = static_cast<uint32_t>(procedures_.size());
        start_offset_ = 0;
    } else {
        procedure_size_ = 0;
        start_offset_ = CodeOffset();
    }
    // From here on, instructions are written to the main code buffer.
    active_ = &code_;
}

void Compiler::End() {
    // Procedure number 0 stands for the main program. EXIT there jumps to this END instruction.
    DefineLabel(0, "~EXIT", CodeOffset(), true);
    StartInstruction(Op::END);
    FinishInstruction();
    end_seen_ = true;
}

// --- IF ---

size_t Compiler::FindUpper(std::string_view pattern, size_t from) const {
    // Searches the current line for an upper-case pattern from position `from`, folding only the
    // letters a to z to upper case. It returns the first match or npos. For example, on "if x
    // then" the pattern " THEN" is found at 4.
    const size_t n = line_.size(), m = pattern.size();
    for (size_t i = from; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m) {
            char c = line_[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (c != pattern[k]) break;
            ++k;
        }
        if (k == m) return i;
    }
    return std::string::npos;
}

void Compiler::CutLine(size_t end) {
    // Hides the rest of the line from position `end` onward, so the expression compiler stops
    // there. RestoreLine must follow before the line is read further, and only one cut can be held
    // at a time because there is a single cut_tail_.
    cut_tail_.assign(line_, end);
    line_.resize(end);
}

void Compiler::RestoreLine() {
    line_ += cut_tail_;
}

void Compiler::If() {
    SkipBlanks();
    const size_t condition = pos_;
    // A " THEN" that starts before the condition does not count, so the IF is then compiled as a
    // block IF.
    const size_t then = FindUpper(" THEN", 0);
    const bool one_line = then != std::string::npos && then >= condition;
    StartInstruction(Op::IF);
    // This placeholder is the jump taken when the condition is false. ENDIF, ELSE or
    // CloseOneLineIf fills it in through the returned patch position.
    EmitAddress(0);
    if (one_line) {
        CutLine(then);
        CompileExpression(0x13);
        RestoreLine();
        // The condition and the word THEN are blanked out, so the rest of the line can be
        // classified as a fresh statement. For "IF a>1 THEN INC(b)", THEN sits at position 6, and
        // pos_ becomes 11, just after THEN.
        std::fill(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(then + 5), ' ');
        pos_ = then + 5;
        SkipBlanks();
        if (AtEnd()) throw CompileError{kErrIdentifierExpected};
    } else {
        CompileExpression(0x13);
    }
    size_t patch = FinishInstruction();
    ifs_.push_back({patch, false, one_line});
    if (!one_line) return;
    int command = ClassifyLine();
    // Only classifications above 1 are compiled as statements. The IF is closed right after that
    // statement, whether or not one was compiled.
    if (command > 1) CompileLineStatement(command);
    CloseOneLineIf();
}

void Compiler::CloseOneLineIf() {
    if (ifs_.empty()) return;
    // The pending jump now points just past the one-line IF's statement.
    PatchAddress(ifs_.back().patch, CodeOffset());
    ifs_.pop_back();
}

void Compiler::Else() {
    if (ifs_.empty()) throw CompileError{kErrIfNotFound};
    IfRecord& r = ifs_.back();
    // A one-line IF cannot take ELSE, and a block IF takes at most one ELSE.
    if (r.one_line) throw CompileError{kErrElseNotAllowed};
    if (r.else_seen) throw CompileError{kErrEndifExpected};
    // The new GOTO skips the ELSE part once the THEN part has run. The false-condition jump lands
    // right after it, and the record keeps this GOTO's patch so that ENDIF can fill it.
    StartInstruction(Op::GOTO);
    EmitAddress(0);
    size_t patch = FinishInstruction();
    PatchAddress(r.patch, CodeOffset());
    r.patch = patch;
    r.else_seen = true;
}

void Compiler::EndIf() {
    if (ifs_.empty()) throw CompileError{kErrIfNotFound};
    if (ifs_.back().one_line) throw CompileError{kErrEndifNotAllowed};
    // The pending jump is filled with the offset of ENDIF. That jump is the IF's own false jump,
    // or the GOTO written by ELSE.
    PatchAddress(ifs_.back().patch, CodeOffset());
    ifs_.pop_back();
}

// --- loops ---

void Compiler::LoopClose(int kind) {
    static constexpr int kNoLoop[] = {kErrDoExpected, kErrForNotFound, kErrRepeatNotFound,
                                      kErrWhileExpected};
    // With no loop open, the error names the opening word that is missing. A loop of another kind
    // gives the error of that loop's own closing word.
    if (loops_.empty()) throw CompileError{kNoLoop[kind]};
    const LoopRecord& loop = loops_.back();
    if (loop.kind != kind) throw CompileError{LoopOpenError(loop.kind)};
    switch (kind) {
        case 0: {  // LOOP(variable)
            StartInstruction(Op::LOOP);
            EmitAddress(loop.start);
            SkipBlanks();
            Expect('(', kErrOpenParenExpected);
            Symbol s = LookupName();
            // LOOP needs a plain integer variable. System variables, constants, functions,
            // builtins and procedure names are refused.
            if (s.type != kTypeInt || (s.flags & (kFlagSystem | kFlagConstant | kFlagFunction)) ||
                s.builtin || s.proc) {
                throw CompileError{kErrIntegerVariableExpected};
            }
            CompileVariable(s, false);
            Expect(')', kErrCloseParenExpected);
            FinishInstruction();
            break;
        }
        case 2:  // UNTIL condition
            StartInstruction(Op::UNTIL);
            EmitAddress(loop.start);
            SkipBlanks();
            CompileExpression(0x13);
            FinishInstruction();
            break;
        default:  // WEND
            Jump(Op::GOTO, loop.start);
            // WEND fills the WHILE's exit placeholder with the offset after its jump back, so a
            // failing WHILE condition continues from here.
            PatchAddress(loop.exit_patch, CodeOffset());
            break;
    }
    // The loop's unnamed exit label, keyed by its number, sits after the closing code. BREAK in
    // pass 1 jumps here.
    DefineLabel(CurrentProcNumber(), {}, CodeOffset(), true, loop.number);
    loops_.pop_back();
}

// Compiles FOR var := a TO b [STEP s] DO, or var := a DOWNTO b DO. The operands are the variable,
// the start expression, a hidden counter, the limit, and then the step. Without STEP the step is
// the constant 1, or -1 for DOWNTO.
void Compiler::For() {
    StartInstruction(Op::FOR);
    SkipBlanks();
    Symbol s = LookupName();
    constexpr uint32_t kNotPlain = kFlagSystem | kFlagFunction | kFlagArray | kFlagConstant |
                                   kFlagChainParam | kFlagList | kFlagFloat | kFlagString;
    if ((s.flags & kNotPlain) || s.builtin || s.proc || s.type != kTypeInt)
        throw CompileError{kErrIntegerVariableExpected};
    size_t var_start = ops_.size();
    CompileVariable(s, false);
    // The variable's operand bytes are copied so that NEXT can check it names exactly the same
    // variable.
    std::vector<uint8_t> variable(ops_.begin() + static_cast<std::ptrdiff_t>(var_start),
                                  ops_.end());
    if (!(Peek() == ':' && pos_ + 1 < line_.size() && line_[pos_ + 1] == '='))
        throw CompileError{kErrAssignExpected};
    pos_ += 2;
    const size_t after_assign = pos_;
    SkipBlanks();
    bool downto = false;
    // " TO" is searched first and " DOWNTO" only when there is no " TO".
    size_t keyword = FindUpper(" TO", after_assign > 0 ? after_assign - 1 : 0);
    if (keyword == std::string::npos) {
        keyword = FindUpper(" DOWNTO", after_assign > 0 ? after_assign - 1 : 0);
        if (keyword == std::string::npos) throw CompileError{kErrToExpected};
        downto = true;
    }
    const size_t after_keyword = keyword + (downto ? 7 : 3);
    size_t step = FindUpper(" STEP", after_keyword);
    if (downto && step != std::string::npos) throw CompileError{kErrStepNotAllowed};
    const size_t do_at = FindUpper(" DO", step != std::string::npos ? step + 5 : after_keyword);
    // DO must end the line or be followed by a blank, so a word that merely begins with DO does
    // not count.
    const bool do_ok = do_at != std::string::npos &&
                       (do_at + 3 >= line_.size() || static_cast<uint8_t>(line_[do_at + 3]) <= 32);

    // Compiles the expression between `from` and `to`; it must use all of that text.
    auto part = [&](size_t from, size_t to, int error) {
        CutLine(to);
        pos_ = from;
        SkipBlanks();
        CompileExpression(kTypeInt);
        // The expression must use up all the text in its range. Leftover text before TO, STEP or
        // DO is an error.
        bool exact = AtEnd();
        RestoreLine();
        if (!exact) throw CompileError{error};
    };
    part(pos_, keyword, kErrToExpected);
    if (!do_ok) throw CompileError{kErrForDoExpected};

    // The hidden counter: a pair of global cells per nesting level of the main program,
    // 8 bytes of the frame per level inside a procedure.
    std::vector<uint8_t> counter;
    if (Procedure* p = in_procedure_ ? OpenProcedure() : nullptr) {
        int depth = ++p->for_depth;
        if (depth > kMaxForLevels) throw CompileError{kErrTooManyLoops};
        // Slots are allocated per nesting depth and reused. Two FOR loops one after the other
        // share slot 0, while a nested FOR adds a second slot and 8 more bytes to the frame.
        if (depth > p->for_slot_count) {
            p->for_slots[p->for_slot_count++] = static_cast<uint16_t>(p->frame_size);
            p->frame_size += 8;
        }
        counter.push_back(OperandKind::kFrameInt);
        Put16(counter, p->for_slots[depth - 1]);
    } else {
        int depth = ++main_for_depth_;
        if (static_cast<size_t>(depth) > main_for_slots_.size()) {
            // The main program's counters are globals named "~FOR<n>" and "~STEP<n>", made once
            // per depth. Only the number of the first one is recorded.
            int first = AddNumericVariable("~FOR" + std::to_string(depth), kTypeInt, 0);
            AddNumericVariable("~STEP" + std::to_string(depth), kTypeInt, 0);
            main_for_slots_.push_back(first);
        }
        counter.push_back(OperandKind::kGlobalInt);
        counter.push_back(static_cast<uint8_t>(main_for_slots_[static_cast<size_t>(depth - 1)]));
    }
    // The counter operand goes between the start expression and the limit.
    ops_.insert(ops_.end(), counter.begin(), counter.end());
    part(after_keyword, step != std::string::npos ? step : do_at, kErrForDoExpected);
    if (step != std::string::npos) {
        part(step + 5, do_at, kErrForDoExpected);
    } else {
        IntegerToken(downto ? -1 : 1);
    }
    // The line is fully consumed, because DO was located by search and not by parsing.
    pos_ = line_.size();
    FinishInstruction();
    // The loop starts after the FOR instruction. The saved variable and counter bytes are what
    // NEXT writes.
    loops_.push_back(
        {++loop_counter_, 1, CodeOffset(), std::move(variable), std::move(counter), 0});
}

void Compiler::Next() {
    StartInstruction(Op::NEXT);
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    Symbol s = LookupName();
    constexpr uint32_t kNotPlain =
        kFlagSystem | kFlagFunction | kFlagArray | kFlagConstant | kFlagList | kFlagString;
    if ((s.flags & kNotPlain) || s.builtin || s.proc) throw CompileError{kErrTypeMismatch};
    size_t var_start = ops_.size();
    CompileVariable(s, false);
    if (loops_.empty()) throw CompileError{kErrForNotFound};
    const LoopRecord& loop = loops_.back();
    if (loop.kind != 1) throw CompileError{LoopOpenError(loop.kind)};
    // NEXT must compile to the very bytes the FOR's variable produced. A different variable, or
    // the same name reached another way, fails.
    if (!std::equal(ops_.begin() + static_cast<std::ptrdiff_t>(var_start), ops_.end(),
                    loop.variable.begin(), loop.variable.end())) {
        throw CompileError{kErrNextVariable};
    }
    // The FOR's counter operand and loop start are appended, so the NEXT instruction carries
    // everything it needs to test and jump back.
    ops_.insert(ops_.end(), loop.counter.begin(), loop.counter.end());
    EmitAddress(loop.start);
    Expect(')', kErrCloseParenExpected);
    FinishInstruction();
    // This mirrors the depth count kept by FOR, so the next FOR at this level reuses the freed
    // slot.
    if (Procedure* p = in_procedure_ ? OpenProcedure() : nullptr) {
        if (p->for_depth > 0) --p->for_depth;
    } else if (main_for_depth_ > 0) {
        --main_for_depth_;
    }
    DefineLabel(CurrentProcNumber(), {}, CodeOffset(), true, loop.number);
    loops_.pop_back();
}

// --- value and field statements ---

void Compiler::IncDec(int command) {
    StartInstruction(command);
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    CompileVariable(LookupName(), false);
    if (Accept(',')) {
        CompileExpression(kTypeInt);
    } else {
        // Without a second argument, the amount is the constant 1.
        IntegerToken(1);
    }
    Expect(')', kErrCloseParenExpected);
    FinishInstruction();
}

void Compiler::NewDispose(int command) {
    StartInstruction(command);
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    Symbol s = LookupName();
    if (s.flags & kFlagList) {
        // A string list is passed by reference only, for both NEW and DISPOSE.
        ops_.push_back(OperandKind::kStringList);
        ops_.push_back(static_cast<uint8_t>(s.number));
    } else {
        if (!(s.flags & kFlagArray)) throw CompileError{kErrTypeMismatch};
        const Global& a = *s.global;
        ops_.push_back(a.element_kind == 0 ? OperandKind::kTextField : OperandKind::kField);
        ops_.push_back(static_cast<uint8_t>(a.number));
        // NEW also passes the element kind, the dimension count and each dimension. DISPOSE passes
        // the array reference alone.
        if (command == OpNumber(Op::NEW)) {
            IntegerToken(a.element_kind);
            IntegerToken(static_cast<int32_t>(a.dims.size()));
            for (uint32_t d : a.dims) {
                // Each dimension is written as a 16-bit operand when it lies between 1 and 65535,
                // and as a 32-bit one otherwise. For example, dims {255, 65535} take two 16-bit
                // operands, while {100000} takes one 32-bit operand.
                if (d >= 1 && d <= 65535) {
                    ops_.push_back(OperandKind::kUint16);
                    Put16(ops_, d);
                } else {
                    ops_.push_back(OperandKind::kInt32);
                    Put32(ops_, d);
                }
            }
        }
    }
    Expect(')', kErrCloseParenExpected);
    FinishInstruction();
}

void Compiler::Block(int command) {
    StartInstruction(command);
    SkipBlanks();
    Expect('(', kErrOpenParenExpected);
    // Each block operand may be a whole array, passed by field when it is unindexed, or a string
    // or character variable, or any other variable. An indexed name that is not an array is
    // refused.
    auto block = [&] {
        Symbol s = LookupName();
        if ((s.flags & kFlagArray) && !s.indexed) {
            ops_.push_back(s.global->element_kind == 0 ? OperandKind::kTextField
                                                       : OperandKind::kField);
            ops_.push_back(static_cast<uint8_t>(s.number));
        } else if ((s.flags & kFlagIndexed) && !(s.flags & kFlagArray)) {
            throw CompileError{kErrIndexedString};
        } else if (s.type & (kTypeString | kTypeChar)) {
            CompileStringVariable(s);
        } else {
            CompileVariable(s, false);
        }
    };
    // The argument order is block, integer, block, then three more integers: six arguments in all.
    block();
    Expect(',', kErrCommaExpected);
    CompileExpression(kTypeInt);
    Expect(',', kErrCommaExpected);
    block();
    for (int i = 0; i < 3; ++i) {
        Expect(',', kErrCommaExpected);
        CompileExpression(kTypeInt);
    }
    Expect(')', kErrCloseParenExpected);
    FinishInstruction();
}

// --- labels, assignments and calls ---

void Compiler::LabelLine() {
    // pos_ rests on the label's colon. The name runs to the next blank, so ":loop INC(a)" defines
    // "loop" at the current offset in the current procedure.
    const size_t colon = pos_;
    size_t end = colon + 1;
    while (end < line_.size() && static_cast<uint8_t>(line_[end]) > 32)
        ++end;
    std::string name = line_.substr(colon + 1, end - colon - 1);
    if (name.empty()) throw CompileError{kErrLabelIdentifier};
    pos_ = colon + 1;
    DefineLabel(CurrentProcNumber(), name, CodeOffset(), false);
    // The label text is blanked, so the rest of the line is classified and compiled like a line of
    // its own.
    std::fill(line_.begin() + static_cast<std::ptrdiff_t>(colon),
              line_.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    int command = ClassifyLine();
    if (command > 1) CompileLineStatement(command);
}

void Compiler::Assignment() {
    std::string_view name = ReadIdentifier();
    // A trailing '[' marks an indexed name, which cannot be a procedure call. Only ordinary
    // procedures and chain procedures are callable as statements. A function name falls through to
    // the s.proc check and gives a syntax error.
    if (name.back() != '[') {
        if (const Procedure* p = FindProcedure(name);
            p && (p->kind == ProcKind::kProcedure || p->kind == ProcKind::kChain)) {
            ProcedureCall(*p);
            return;
        }
    }
    Symbol s = Resolve(name);
    if (s.flags == 0) throw CompileError{kErrUndeclared};
    if (s.flags & kFlagConstant) throw CompileError{kErrConstantAssignment};
    if (s.flags & kFlagSystem) throw CompileError{kErrSystemVariableAssignment};
    if (s.builtin || s.proc) throw CompileError{kErrSyntax};
    StartInstruction(Op::LET);
    auto assign = [&] {
        if (!(Peek() == ':' && pos_ + 1 < line_.size() && line_[pos_ + 1] == '=')) {
            throw CompileError{kErrAssignExpected};
        }
        pos_ += 2;
        SkipBlanks();
    };
    // Strings, characters and string lists are assigned through the string path. Other targets
    // take an integer expression, or an integer or float expression when the target is a float.
    if ((s.type & (kTypeString | kTypeChar)) || (s.flags & kFlagList)) {
        CompileStringVariable(s);
        assign();
        CompileStringExpression();
        if (!AtEnd()) throw CompileError{kErrOperatorExpected};
    } else {
        CompileVariable(s, false);
        assign();
        CompileExpression((s.flags & kFlagFloat) ? (kTypeInt | kTypeFloat) : kTypeInt);
        // After a numeric expression, only a stray ')' or ']' is reported here as a missing
        // operator.
        if (!AtEnd() && (Peek() == ')' || Peek() == ']')) throw CompileError{kErrOperatorExpected};
    }
    FinishInstruction();
}

void Compiler::ProcedureCall(const Procedure& p) {
    const_cast<Procedure&>(p).used = true;
    // A chain call names its target with a string expression inside the parentheses, followed by
    // the frame size and parameter count. The arguments come after a comma when the chain
    // procedure has parameters.
    if (p.kind == ProcKind::kChain) {
        StartInstruction(Op::CALLCHAIN);
        Expect('(', kErrOpenParenExpected);
        CompileStringExpression();
        Put16(ops_, FrameSize(p));
        ops_.push_back(static_cast<uint8_t>(p.param_count));
        if (p.param_count > 0) {
            Expect(',', kErrCommaExpected);
            ArgumentList(p, true, true);
        } else {
            Expect(')', kErrCloseParenExpected);
        }
    } else {
        StartInstruction(kOpProcedureCall);
        EmitAddress(p.address);
        Put16(ops_, FrameSize(p));
        ops_.push_back(static_cast<uint8_t>(p.param_count));
        // A parameterless procedure is called by its bare name, and any text after the name is an
        // error.
        if (p.param_count == 0) {
            if (!AtEnd()) throw CompileError{kErrCloseParenExpected};
        } else {
            ArgumentList(p, false, false);
        }
    }
    FinishInstruction();
}

}  // namespace korvel::compiler

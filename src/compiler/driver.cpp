// The driver: passes over the sources, program layout rules, instruction emission and
// the program file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "common/bytes.h"
#include "common/codepage.h"
#include "common/file_error.h"
#include "compiler/state.h"
#include "platform/paths.h"
#include "platform/tempdir.h"
#include "progfile/builtins.h"
#include "progfile/header.h"
#include "progfile/sysvars.h"

namespace korvel::compiler {

namespace {

constexpr size_t kMaxLine = 255;
// After every statement at least 512 bytes of the 200000-byte segment buffer stay free.
constexpr uint32_t kSegmentLimit = 200000 - 512;
constexpr size_t kMaxInstruction = 509;  // 255 + 254: the two length bytes' reach
constexpr auto kPumpInterval = std::chrono::milliseconds(150);

// Where the line from `start` ends: its first CR or LF, or `limit`. Eight bytes at a
// time: a byte equal to CR or LF turns into a zero byte of w ^ CR or w ^ LF.
size_t LineEnd(const char* text, size_t start, size_t limit) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    constexpr uint64_t kCr = kOnes * '\r', kLf = kOnes * '\n';
    auto zeros = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    static_assert(std::endian::native == std::endian::little, "byte k of a word is bits 8k..");
    size_t i = start;
    for (; i + 8 <= limit; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        // The lowest marked byte is the first CR or LF (marks above a zero may be false).
        if (const uint64_t found = zeros(w ^ kCr) | zeros(w ^ kLf))
            return i + static_cast<size_t>(std::countr_zero(found)) / 8;
    }
    while (i < limit && text[i] != '\r' && text[i] != '\n')
        ++i;
    return i;
}

bool RealFileExists(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::string HostDirectory(const std::string& path) {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) abs = std::string(buf) + "/" + abs;
    }
    size_t cut = abs.find_last_of('/');
    return cut == std::string::npos || cut == 0 ? "/" : abs.substr(0, cut);
}

// A set of command numbers, looked up by index (the layout rules ask on every line).
class CommandSet {
  public:
    constexpr CommandSet(std::initializer_list<int> commands) {
        for (int c : commands)
            has_[static_cast<size_t>(c)] = true;
    }
    bool Contains(int c) const {
        return c >= 0 && static_cast<size_t>(c) < has_.size() && has_[static_cast<size_t>(c)];
    }

  private:
    std::array<bool, progfile::kOpcodeCount> has_{};
};

constexpr CommandSet kNotInProcedure{5, 122, 223, 224, 270};
constexpr CommandSet kBeforeAnyProcedure{5,   13,  16,  286, 27,  133, 263, 90,  154, 155,
                                         156, 157, 158, 159, 267, 259, 270, 122, 328};
constexpr CommandSet kBetweenProcedures{5, 13, 16, 286, 259, 270, 122};
constexpr CommandSet kNotAfterBegin{5, 259, 16, 286, 90, 133, 116, 270, 328};

uint32_t StartColor(int background) {
    switch (background) {
        case 1:
            return 0x00C0C0C0;
        case 2:
            return 0x00808080;
        case 3:
            return 0x00404040;
        case 4:
            return 0;
        case 5:
            return progfile::kNoStartColor;
        default:
            return 0x00FFFFFF;
    }
}

}  // namespace

const char* ErrorText(int number) {
    for (const CompileErrorInfo& e : kCompileErrors) {
        if (e.number == number) return e.text;
    }
    return "";
}

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (IsAsciiLower(x)) x = static_cast<char>(x - 32);
        if (IsAsciiLower(y)) y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Where the extension of the last name in `path` starts (its dot), or npos.
size_t ExtensionDot(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string::npos
               : dot;
}

// `upper` (an upper-case extension) written in the letter case of `model`: each letter
// takes the case of the model's letter at the same place or, where the model has none
// there, of its nearest letter before that place (after it, when there is none before).
// A model without letters leaves `upper` as it is.
std::string InCaseOf(std::string_view model, std::string_view upper) {
    std::string out(upper);
    for (size_t i = 0; i < out.size(); ++i) {
        if (!IsAsciiLetter(out[i])) continue;
        int chosen = -1;
        for (size_t j = std::min(i + 1, model.size()); j-- > 0 && chosen < 0;) {
            if (IsAsciiLetter(model[j])) chosen = static_cast<int>(j);
        }
        for (size_t j = i + 1; j < model.size() && chosen < 0; ++j) {
            if (IsAsciiLetter(model[j])) chosen = static_cast<int>(j);
        }
        if (chosen >= 0 && IsAsciiLower(model[static_cast<size_t>(chosen)]))
            out[i] = static_cast<char>(out[i] + 32);
    }
    return out;
}

// After `written` replaced the output of an earlier compilation: removes the same name
// with the extension in another letter case ("GAME.KV4" beside a new "GAME.kv4"), so a
// folder does not keep two programs of one source. Only plain files are removed.
void RemoveCaseVariants(const std::string& written) {
    namespace fs = std::filesystem;
    const size_t dot = ExtensionDot(written);
    if (dot == std::string::npos) return;
    const fs::path path(written);
    const std::string name = path.filename().string();
    const size_t name_dot = name.size() - (written.size() - dot);
    std::error_code ec;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        if (other == name || other.size() != name.size() ||
            other.compare(0, name_dot, name, 0, name_dot) != 0 ||
            !EqualIgnoringAsciiCase(std::string_view(other).substr(name_dot),
                                    std::string_view(name).substr(name_dot))) {
            continue;
        }
        std::error_code type_ec;
        if (fs::is_regular_file(fs::symlink_status(it->path(), type_ec))) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);  // a variant that stays is no failure
        }
    }
}

}  // namespace

std::string OutputName(const std::string& source, Mode mode, const std::string& temp_dir) {
    if (mode == Mode::kRun) {
        std::string dir = temp_dir.empty() ? platform::TempDir() : temp_dir;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        return dir + "KORANI.KV45";
    }
    const char* ext = mode == Mode::kChain ? ".KC4" : ".KV4";
    const size_t dot = ExtensionDot(source);
    std::string out = dot == std::string::npos
                          ? source + ext
                          : source.substr(0, dot) + InCaseOf(source.substr(dot), ext);
    if (out == source) out = source + InCaseOf(source.substr(dot), ext);
    return out;
}

Compiler::Compiler(const Options& options) : opt_(options) {
    file_exists_ = opt_.file_exists ? opt_.file_exists : RealFileExists;
    main_dir_ = HostDirectory(opt_.source);
    two_buffers_ = opt_.mode != Mode::kChain;
    // A segment never grows much past its limit, so with room for all of it the buffer is
    // never copied; pages nothing is written to are never touched.
    code_.reserve(kSegmentLimit + 4096);
    if (two_buffers_) procedures_.reserve(kSegmentLimit + 4096);
    ops_.reserve(1024);
}

std::string Compiler::ResolveSourcePath(const std::string& name) const {
    bool absolute = (name.size() >= 2 && name[1] == ':') ||
                    (!name.empty() && (name[0] == '\\' || name[0] == '/'));
    if (absolute) return platform::MapPath(name);
    return platform::MapPath(platform::ToWindowsPath(main_dir_) + "\\" + name);
}

bool Compiler::OpenSource(const std::string& name, const std::string& path, bool main) {
    auto r = std::make_unique<SourceReader>();
    r->name = name;
    r->path = main ? std::string() : path;
    r->host = path;
    auto cached = sources_.find(path);
    if (cached == sources_.end()) {
        SourceText text;
        if (opt_.read_file) {
            std::string contents;
            if (!opt_.read_file(path, contents)) {
                error_detail_.clear();
                return false;
            }
            text = SourceText(std::move(contents));
        } else if (!text.ReadFile(path, error_detail_)) {
            return false;
        }
        cached = sources_.emplace(path, std::move(text)).first;
    }
    r->contents = cached->second.view();
    readers_.push_back(std::move(r));
    depth_word_ = static_cast<uint16_t>((depth_word_ & 0xFF00) | readers_.size());
    if (opt_.progress) opt_.progress->File(name);
    return true;
}

void Compiler::InitSymbols() {
    // The fixed names go into the table of the program's own, so a name costs one lookup.
    for (const auto& v : progfile::kSysVarTable) {
        if (v.has_name()) names_.Add(v.name).system_variable = SystemVariableNumber(v.name);
    }
    for (const auto& b : progfile::kBuiltinTable)
        names_.Add(b.name).builtin = FindBuiltin(b.name);
    AddNumericVariable("~XMAX", kTypeInt, static_cast<uint32_t>(opt_.app.width - 1));
    AddNumericVariable("~YMAX", kTypeInt, static_cast<uint32_t>(opt_.app.height - 1));
    Global& pi = AddGlobal("PI", GlobalKind::kConstant);
    pi.type = kTypeFloat;
    pi.value = 0x40490FDB;
    Global& common = AddGlobal("COMMON", GlobalKind::kArray);
    common.number = ++array_count_;
    common.element_kind = 0;
    common.type = kTypeString;
    common.dims = {255, 255};
    labels_.Add(0, "#27", 0);
    label_count_ = 1;
}

// Reads the next line of the top source into the line buffer; finished includes go back
// to their parent. False at the end of the main file.
bool Compiler::NextLine() {
    for (;;) {
        SourceReader& r = *readers_.back();
        const size_t size = r.contents.size();
        if (r.position >= size) {
            if (readers_.size() == 1) {
                line_.clear();
                pos_ = 0;
                // An empty file still has its one, empty line for the report.
                if (r.line == 0) r.line = 1;
                throw CompileError{kErrEndExpected};
            }
            readers_.pop_back();
            depth_word_ = static_cast<uint16_t>((depth_word_ & 0xFF00) | readers_.size());
            if (opt_.progress) opt_.progress->File(readers_.back()->name);
            continue;
        }
        const char* text = r.contents.data();
        size_t start = r.position;
        size_t end = LineEnd(text, start, std::min(size, start + kMaxLine));
        line_.assign(text + start, end - start);
        // A line end right behind a cut line still belongs to it.
        if (end < size && text[end] == '\r') {
            ++end;
            if (end < size && text[end] == '\n') ++end;
        } else if (end < size && text[end] == '\n') {
            ++end;
        }
        r.position = end;
        ++r.line;
        ++running_line_;
        pos_ = 0;
        return true;
    }
}

void Compiler::CheckLayout(int c) {
    if (!begin_seen_) {
        if (in_procedure_) {
            if (kNotInProcedure.Contains(c)) throw CompileError{kErrNotAllowedHere};
        } else if (procedure_count_ == 0) {
            if (!kBeforeAnyProcedure.Contains(c)) throw CompileError{kErrBeginExpected};
        } else if (!kBetweenProcedures.Contains(c)) {
            throw CompileError{kErrBeginExpected};
        }
    } else if (kNotAfterBegin.Contains(c)) {
        throw CompileError{kErrNotAllowedHere};
    }
}

void Compiler::CompileLineStatement(int command) {
    CheckLayout(command);
    if (command == OpNumber(Op::SOUND) || command == OpNumber(Op::READSOUND)) uses_sound_ = true;
    if (command == OpNumber(Op::OPENURL)) uses_internet_ = true;
    CompileStatement(command);
}

bool Compiler::BreakpointHere() const {
    if (!opt_.debug_info || opt_.breakpoints.empty()) return false;
    const SourceReader& r = *readers_.back();
    for (const Breakpoint& b : opt_.breakpoints) {
        if (b.line != r.line) continue;
        // No file names the main source, whatever path it was opened by.
        if (b.file.empty() ? readers_.size() == 1 : b.file == r.path) return true;
    }
    return false;
}

bool Compiler::RunPass(int pass) {
    pass_ = pass;
    error_ = 0;
    error_detail_.clear();
    readers_.clear();
    running_line_ = 0;
    depth_word_ = 0;
    begin_seen_ = end_seen_ = false;
    procedure_count_ = 0;
    in_procedure_ = false;
    uses_sound_ = uses_internet_ = false;
    begin_line_ = 0;
    procedure_size_ = 0;
    start_offset_ = 0;
    loop_counter_ = 0;
    main_for_depth_ = 0;
    procs_.clear();
    local_names_.clear();
    for (NameEntry* e : proc_names_)
        e->proc = nullptr;
    proc_names_.clear();
    chain_decl_.reset();
    loops_.clear();
    ifs_.clear();
    code_.clear();
    procedures_.clear();
    active_ = two_buffers_ ? &procedures_ : &code_;
    address_index_ = 0;
    if (pass == 0) address_forms_.clear();

    if (!OpenSource(opt_.source, opt_.source, true)) {
        SetError(kErrDataRead);
        error_file_ = error_path_ = opt_.source;
        return false;
    }
    if (pass == 0 && opt_.progress) opt_.progress->Line(1);
    try {
        while (!end_seen_ && !cancelled_) {
            NextLine();
            int command = ClassifyLine();
            if (command <= 1) continue;
            if (opt_.progress) {
                auto now = std::chrono::steady_clock::now();
                if (now - last_pump_ >= kPumpInterval) {
                    last_pump_ = now;
                    if (pass == 0) opt_.progress->Line(readers_.back()->line);
                    opt_.progress->Pump();
                }
            }
            command_ = command;
            if (BreakpointHere()) depth_word_ |= 0x8000;
            CompileLineStatement(command);
            if (CodeOffset() >= kSegmentLimit) throw CompileError{kErrFileTooLong};
            if (opt_.progress && opt_.progress->Cancelled()) cancelled_ = true;
        }
        if (pass == 0 && opt_.progress) opt_.progress->Line(readers_.back()->line);
        if (cancelled_) return false;
        // End-of-pass checks, innermost open structure first.
        if (!loops_.empty())
            throw CompileError{[&] {
                switch (loops_.back().kind) {
                    case 0:
                        return kErrLoopExpected;
                    case 1:
                        return kErrNextExpected;
                    case 2:
                        return kErrUntilNotFound;
                    default:
                        return kErrWendExpected;
                }
            }()};
        for (const Procedure& p : procs_) {
            if (!p.closed) throw CompileError{kErrReturnExpected};
        }
        if (!ifs_.empty()) {
            pos_ = 0;
            throw CompileError{kErrEndifExpected};
        }
    } catch (const CompileError& e) {
        SetError(e.number);
        return false;
    }
    if (pass == 0) {
        final_frame_sizes_.assign(procs_.size() + 1, 0);
        for (const Procedure& p : procs_)
            final_frame_sizes_[static_cast<size_t>(p.number)] = p.frame_size;
    }
    return true;
}

void Compiler::SetError(int number) {
    error_ = number;
    if (readers_.empty()) {
        // The main file could not be read: the error belongs to no line of it.
        error_line_ = error_column_ = 0;
        return;
    }
    error_column_ = static_cast<int>(pos_) + 1;
    error_file_ = readers_.back()->name;
    error_path_ = readers_.back()->host;
    error_line_ = readers_.back()->line;
}

// --- emission ---

void Compiler::StartInstruction(int opcode) {
    instr_opcode_ = opcode;
    ops_.clear();
}

size_t Compiler::FinishInstruction() {
    uint8_t head[8];
    size_t head_size = 0;
    if (instr_opcode_ < 256) {
        head[head_size++] = static_cast<uint8_t>(instr_opcode_);
    } else {
        head[head_size++] = 0xFF;
        head[head_size++] = static_cast<uint8_t>(instr_opcode_ - 256);
    }
    if (opt_.debug_info) {
        StoreLE16(head + head_size, static_cast<uint16_t>(running_line_));
        StoreLE16(head + head_size + 2, depth_word_);
        head_size += 4;
        // The breakpoint mark belongs to the first instruction of its line only.
        depth_word_ &= 0x00FF;
    }
    size_t length = 1 + head_size + ops_.size();
    if (length >= 255) ++length;  // a second length byte
    if (length > kMaxInstruction) throw CompileError{kErrInstructionTooLong};
    std::vector<uint8_t>& code = Code();
    if (length >= 255) {
        code.push_back(0xFF);
        code.push_back(static_cast<uint8_t>(length - 255));
    } else {
        code.push_back(static_cast<uint8_t>(length));
    }
    code.insert(code.end(), head, head + head_size);
    size_t operands = code.size();
    code.insert(code.end(), ops_.begin(), ops_.end());
    ops_.clear();
    return operands;
}

void Compiler::EmitAddress(uint32_t value) {
    bool wide = !(value >= 1 && value <= 65535);
    if (pass_ == 0) {
        address_forms_.push_back(wide);
    } else if (address_index_ < address_forms_.size()) {
        wide = address_forms_[address_index_];
    }
    ++address_index_;
    if (wide) {
        ops_.push_back(OperandKind::kInt32);
        Put32(ops_, value);
    } else {
        ops_.push_back(OperandKind::kUint16);
        Put16(ops_, value);
    }
}

void Compiler::PatchAddress(size_t at, uint32_t value) {
    std::vector<uint8_t>& code = Code();
    if (code[at] == OperandKind::kInt32) {
        StoreLE32(&code[at + 1], value);
    } else {
        StoreLE16(&code[at + 1], static_cast<uint16_t>(value));
    }
}

// --- the program file ---

void Compiler::BuildImage(progfile::ProgramImage& image) {
    image = progfile::ProgramImage{};
    progfile::ProgramHeader& h = image.header;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    h.compile_time = progfile::PackDosDateTime(local);
    h.line_info = opt_.debug_info ? 1 : 0;
    h.color_depth = static_cast<uint16_t>(screen_given_ ? screen_depth_ : opt_.color_depth);
    h.width = static_cast<uint16_t>(screen_given_ ? screen_width_ : opt_.app.width);
    h.height = static_cast<uint16_t>(screen_given_ ? screen_height_ : opt_.app.height);
    h.entry = static_cast<uint16_t>(start_offset_);
    h.window_mode = opt_.app.window_mode;
    h.caption = opt_.app.force_title_bar ? 1 : 0;
    h.system_menu = opt_.app.system_menu ? 1 : 0;
    h.caption_buttons = opt_.app.minimize_box ? 1 : 0;
    h.start_color = StartColor(opt_.app.background);
    h.uses_sound = uses_sound_ ? 1 : 0;
    h.uses_internet = uses_internet_ ? 1 : 0;
    image.chain = opt_.mode == Mode::kChain;
    image.numeric.resize(numeric_.size() * 4);
    for (size_t i = 0; i < numeric_.size(); ++i)
        StoreLE32(&image.numeric[i * 4], numeric_[i]->value);
    // The buffers are not used after the image is built: handed over, not copied.
    if (two_buffers_ && procedure_size_ > 0) image.procedure = std::move(procedures_);
    image.code = std::move(code_);
    for (const Global* s : strings_)
        image.strings.push_back(s->text);
    if (opt_.mode != Mode::kRun) {
        for (const auto& r : resources_)
            image.resources.push_back({r.path, r.name});
    }
}

Result Compiler::Run(progfile::ProgramImage* image) {
    Result result;
    if (opt_.progress) opt_.progress->Open(opt_.mode == Mode::kChain, opt_.project_name);
    last_pump_ = std::chrono::steady_clock::now();
    InitSymbols();
    bool ok = RunPass(0) && !cancelled_ && RunPass(1) && !cancelled_;
    result.lines = running_line_;
    if (ok) {
        progfile::ProgramImage local;
        progfile::ProgramImage& out = image ? *image : local;
        result.code_size = static_cast<uint32_t>(code_.size());
        BuildImage(out);
        result.begin_line = begin_line_;
        result.procedure_size = procedure_size_;
        if (!image) {
            result.output = opt_.output.empty() ? OutputName(opt_.source, opt_.mode, opt_.temp_dir)
                                                : opt_.output;
            progfile::WriteResult w =
                opt_.free_space ? progfile::WriteProgramFile(result.output, out, opt_.free_space)
                                : progfile::WriteProgramFile(result.output, out);
            if (!w.ok) {
                // The output is no place in a source: no line, no column.
                error_ = kErrDataSave;
                error_file_ = error_path_ = result.output;
                error_line_ = error_column_ = 0;
                result.file_error = w.file_error;
                error_detail_ = w.detail;
                // The file error's text is the reason in words ("File access denied.").
                std::string reason = FileErrorMessage(w.file_error);
                while (!reason.empty() && reason.back() == ' ')
                    reason.pop_back();
                if (!reason.empty()) error_detail_ += (error_detail_.empty() ? "" : ": ") + reason;
            } else if (opt_.output.empty() && opt_.mode != Mode::kRun) {
                RemoveCaseVariants(result.output);
            }
        }
    }
    result.cancelled = cancelled_;
    result.error = error_ & 0x7FFF;
    result.ok = error_ == 0 && !cancelled_;
    if (error_ != 0) {
        result.message = ErrorText(result.error);
        result.file = error_file_;
        result.path = error_path_;
        result.line = error_line_;
        result.column = error_column_;
        result.detail = error_detail_;
        result.module = opt_.mode == Mode::kChain || !opt_.project_open ? opt_.current_module : 1;
    }
    if (opt_.progress) {
        if (result.ok && opt_.mode != Mode::kRun) {
            opt_.progress->Finish();
        } else {
            opt_.progress->Close();
        }
    }
    return result;
}

Result Compile(const Options& options) {
    Compiler c(options);
    return c.Run(nullptr);
}

Result CompileToImage(const Options& options, progfile::ProgramImage& image) {
    Compiler c(options);
    return c.Run(&image);
}

}  // namespace korvel::compiler

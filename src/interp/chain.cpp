// CALLCHAIN and END: running another compiled program inside this interpreter and
// coming back to the caller when it ends.
#include <unistd.h>

#include <cstring>

#include "common/bytes.h"
#include "interp/component.h"
#include "interp/core.h"
#include "interp/frames.h"
#include "interp/operands.h"
#include "interp/predecode.h"
#include "interp/window.h"
#include "platform/paths.h"
#include "progfile/operand_kinds.h"

namespace korvel::interp {

using progfile::OperandKind;

// One record per running chain, linked through `previous` to the record of the chain that called
// it; m.prog.chain points at the innermost one. OpCallChain fills the caller fields below, and
// Leave moves them back and deletes the record.
struct ChainRecord {
    ChainRecord* previous = nullptr;
    // The code segments installed in m.code point into this program's code, so the record must
    // outlive everything decoded from that code.
    progfile::Program program;  // the chain's code, variables and resources

    // The caller's state, put back at END.
    Segment main, procedures, current;
    uint32_t pc = 0;
    uint32_t length = 0;
    bool line_info = false;
    Frame* frames = nullptr;
    uint32_t frame_depth = 0;
    std::vector<uint8_t> numeric;
    uint32_t numeric_count = 0;
    std::vector<StringSlot> strings;
    std::vector<std::unique_ptr<TextField>> text_fields;
    bool has_chain_params = false;
    std::vector<uint8_t> chain_params;
    bool user_break = true;
    progfile::ResourceTable* resources = nullptr;
    std::string file_name;
    std::string directory;
};

namespace {

// The trailing slash is kept: "/a/b/x.prg" gives "/a/b/", and a name with no slash gives "./".
std::string DirectoryOf(const std::string& host_path) {
    size_t cut = host_path.find_last_of('/');
    if (cut == std::string::npos) return "./";
    return host_path.substr(0, cut + 1);
}

// Operand layout: a 16-bit block size, a count byte, then `count` entries of a kind byte, a 16-bit
// offset and a value. With size 0 the block stays empty, has_block is false and no entries are
// read.
void ReadChainParameters(Machine& m, std::vector<uint8_t>& block, bool& has_block) {
    uint32_t size = ReadU16(m);
    uint32_t count = ReadByte(m);
    has_block = size > 0;
    block.assign(size, 0);
    if (size == 0) return;
    // Each entry's value is read even when it does not fit, so the reader stays in step with the
    // operands that follow.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t kind = ReadByte(m);
        uint32_t offset = ReadU16(m);
        switch (kind) {
            case OperandKind::kChainInt: {
                uint32_t bits = static_cast<uint32_t>(ReadInt(m));
                // Both operands are at most 65535, so the sum cannot wrap. With size 8, offset 4
                // is stored and offset 5 is dropped.
                if (offset + 4 <= size) StoreLE32(block.data() + offset, bits);
                break;
            }
            case OperandKind::kChainFloat: {
                float f = ReadFloat(m);
                if (offset + 4 <= size) StoreLEFloat(block.data() + offset, f);
                break;
            }
            case OperandKind::kChainString: {
                CountedString s;
                ReadString(m, s);
                // A string takes its length byte followed by its bytes, and needs a full 256 bytes
                // from its offset.
                if (offset + 256 <= size) {
                    block[offset] = static_cast<uint8_t>(s.size());
                    std::memcpy(block.data() + offset + 1, s.data(), s.size());
                }
                break;
            }
            default:
                break;
        }
    }
}

void ChangeDirectory(const std::string& dir) {
    // An empty name leaves the directory unchanged, and a failed chdir is ignored.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
        // The program keeps running in the old directory; relative names then resolve
        // there, which is the best that can be done.
    }
}

// Nothing happens outside a chain. The chain's frames and text fields are disposed while the
// values still belong to the chain, and only then is the caller's state moved back.
void Leave(Machine& m) {
    ChainRecord* rec = m.prog.chain;
    if (!rec) return;
    ValueState& v = m.values;
    // The chain's own objects go first.
    DropFrames(m);
    for (auto& f : v.text_fields) {
        if (f->storage) DisposeTextField(m, *f);
    }
    // Back to the caller.
    m.code.main = rec->main;
    m.code.procedures = rec->procedures;
    m.code.current = rec->current;
    m.code.pc = rec->pc;
    m.code.length = rec->length;
    m.code.line_info = rec->line_info;
    v.SetFrame(rec->frames);
    v.frame_depth = rec->frame_depth;
    v.numeric = std::move(rec->numeric);
    v.numeric_count = rec->numeric_count;
    v.strings = std::move(rec->strings);
    v.text_fields = std::move(rec->text_fields);
    v.chain_params = std::move(rec->chain_params);
    v.has_chain_params = rec->has_chain_params;
    m.user_break = rec->user_break;
    m.prog.resources = rec->resources;
    m.prog.file_name = rec->file_name;
    m.prog.directory = rec->directory;
    // Pops one level, so chain_depth again counts the records in the list.
    m.prog.chain = rec->previous;
    --m.prog.chain_depth;
    WindowChainLeft(m);
    for (Component* c : m.components)
        c->ChainLeft(m);
    // Returns to the caller's directory, since entering the chain changed to the chain's own.
    ChangeDirectory(m.prog.directory);
    // The chain's code goes with its record: nothing decoded from it may outlive it.
    DropDecoded(m);
    delete rec;
}

}  // namespace

// The file is loaded before anything of the caller is touched. On failure the errors are set and
// the machine stops, and the unique_ptr frees the unused record.
void OpCallChain(Machine& m) {
    CountedString name;
    ReadString(m, name);
    auto rec = std::make_unique<ChainRecord>();
    const std::string host_path = platform::MapPath(name.view());
    progfile::LoadResult r = progfile::LoadChainFile(host_path, rec->program);
    if (!r.ok) {
        if (r.runtime_error) SetRuntimeError(m, r.runtime_error);
        if (r.file_error) {
            SetFileError(m, r.file_error);
            m.err.last_file_name = name.str();
        }
        Stop(m);
        return;
    }

    std::vector<uint8_t> params;
    bool has_params = false;
    // The parameters come from the caller's code after the chain name, so they are evaluated with
    // the caller's variables still in place.
    ReadChainParameters(m, params, has_params);
    // If evaluating a parameter stopped the machine, the record is freed and the caller keeps
    // running state as it was.
    if (!m.running()) return;

    ValueState& v = m.values;
    // Set aside everything of the caller that the chain replaces.
    rec->main = m.code.main;
    rec->procedures = m.code.procedures;
    rec->current = m.code.current;
    rec->pc = m.code.pc;
    rec->length = m.code.length;
    rec->line_info = m.code.line_info;
    rec->frames = v.frame;
    rec->frame_depth = v.frame_depth;
    // Moving out leaves the caller's vectors empty before the chain's own variables are loaded
    // into them.
    rec->numeric = std::move(v.numeric);
    rec->numeric_count = v.numeric_count;
    rec->strings = std::move(v.strings);
    rec->text_fields = std::move(v.text_fields);
    rec->chain_params = std::move(v.chain_params);
    rec->has_chain_params = v.has_chain_params;
    rec->user_break = m.user_break;
    rec->resources = m.prog.resources;
    rec->file_name = m.prog.file_name;
    rec->directory = m.prog.directory;
    rec->previous = m.prog.chain;

    // Install the chain.
    progfile::Program& p = rec->program;
    const auto& h = p.header;
    // From here the list owns the record. The release at the end hands it over, and Leave deletes
    // it.
    m.prog.chain = rec.get();
    ++m.prog.chain_depth;
    m.prog.resources = &p.resources;
    m.prog.file_name = host_path;
    m.prog.directory = DirectoryOf(host_path);
    ChangeDirectory(m.prog.directory);

    // The segment covers the chain's code buffer, with the header's code size as the second value
    // and the buffer length as the third.
    m.code.main = {p.code.data(), h.code_size, static_cast<uint32_t>(p.code.size())};
    m.code.procedures = {};
    m.code.current = m.code.main;
    v.SetFrame(nullptr);
    v.frame_depth = 0;
    LoadNumericBlock(v, p.numeric, h.numeric_count);
    LoadStringTable(v, p.strings);
    p.strings.clear();
    v.text_fields.clear();
    v.chain_params = std::move(params);
    v.has_chain_params = has_params;
    // The caller's text fields sit in the record, so the chain gets a text field of its own.
    CreateTextField(m, 1, 256, DefaultTextFieldCount(m));
    WindowChainEntered(m);
    for (Component* c : m.components)
        c->ChainEntered(m);
    m.code.pc = h.entry;
    m.code.length = 0;
    m.code.line_info = h.line_info != 0;
    rec.release();
}

void OpEnd(Machine& m) {
    // Inside a chain, END resumes the caller at the pc saved by CALLCHAIN. Only at the top level
    // does it stop the machine.
    if (m.prog.chain) {
        Leave(m);
    } else {
        Stop(m);
    }
}

void LeaveAllChains(Machine& m) {
    // Unwinds one level at a time, innermost first, until no chain record is left.
    while (m.prog.chain)
        Leave(m);
}

}  // namespace korvel::interp

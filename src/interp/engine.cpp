#include "interp/engine.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/bytes.h"
#include "interp/frames.h"
#include "interp/loop.h"
#include "interp/predecode.h"
#include "platform/msgbox.h"
#include "progfile/opcodes.h"
#include "progfile/runtime_errors.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace korvel::interp {

namespace {

// A run that ends deep in a recursion unwinds a stack far larger than AddressSanitizer
// clears by itself on a throw (it warns and skips it), so the poison of the frames it
// left would be taken later for errors in whatever uses that stack again. The frames
// below this one are dead: clear their marks. Nothing to do without the sanitizer.
[[gnu::noinline]] void ClearUnwoundStack() {
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    // The interpreter's own thread has a few gigabytes under the sanitizer; a main thread
    // reported as all the room below it is left alone.
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && size > 0 && size <= (size_t{8} << 30)) {
        // Everything below this function's frame; the exit procedure's calls land there.
        const auto top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        const auto bottom = reinterpret_cast<uintptr_t>(low);
        if (top > bottom)
            __asan_unpoison_memory_region(reinterpret_cast<void*>(bottom), top - bottom);
    }
    pthread_attr_destroy(&attr);
#endif
}

using progfile::kFaultProtection;
using progfile::kFaultStackOverflow;

// Stack kept free below the deepest nested run: a handler with its operand readers and
// whatever library it calls still fits. Sanitizer builds use much larger frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t kStackReserve = 4u << 20;
#else
constexpr uintptr_t kStackReserve = 1u << 20;
#endif

void YieldZero(Machine& m) {
    m.values.fn_builtin = 0;
    m.values.result_type = kTypeInt;
}

}  // namespace

int Host::MessageBox(Machine&, const std::string&, const std::string&, uint32_t) {
    return 1;  // IDOK
}

DispatchTable::DispatchTable() {
    // Function entries without an evaluator yield integer 0.
    for (int i = 0; i < kFunctionEntries; ++i)
        entries_[i] = YieldZero;
    for (int op = 0; op <= kMaxOpcode; ++op) {
        auto run = progfile::kOpTable[op].run;
        entries_[kFunctionEntries + op] =
            run == progfile::OpRun::kIgnored ? NoOperation : NotSupported;
    }
}

void DispatchTable::SetCommand(progfile::Op op, Handler h) {
    const auto opcode = static_cast<size_t>(op);
    const progfile::OpInfo& info = progfile::kOpTable[opcode];
    if (info.run == progfile::OpRun::kNotSupported) {
        throw std::logic_error(std::string("opcode ") + std::to_string(opcode) + " (" +
                               info.keyword + ") never runs and takes no handler");
    }
    if (owned_[opcode]) {
        throw std::logic_error(std::string("opcode ") + std::to_string(opcode) + " (" +
                               info.keyword + ") registered twice");
    }
    owned_[opcode] = true;
    entries_[kFunctionEntries + opcode] = h;
}

void DispatchTable::SetFunction(int number, Handler h) {
    if (number >= 10 && number < kFunctionEntries) entries_[number] = h;
}

void DispatchTable::SetStringFunction(int number, StringFunction f) {
    if (number >= 1 && number < kStringFunctions) strings_[number] = f;
}

void LibraryFault(Machine& m, uint32_t number) {
    m.err.library_error = number;
    m.err.library_address = m.code.pc;
    Stop(m);
    throw ProcessEnd{};
}

std::string NotSupportedText(const Machine& m) {
    std::string text;
    if (m.code.line_info) text = "Line " + std::to_string(m.code.line) + "\r\n\r\n";
    text += "Command not supported.";
    return text;
}

void NotSupported(Machine& m) {
    if (m.host) {
        m.host->MessageBox(m, "Error", NotSupportedText(m),
                           platform::kMbIconStop | platform::kMbTaskModal |
                               platform::kMbSetForeground | platform::kMbTopmost);
    }
    m.err.unsupported = true;
    Stop(m);
}

void NoOperation(Machine&) {}

void InstallProgram(Machine& m, progfile::Program&& program) {
    auto& p = m.prog.program;
    p = std::move(program);
    const auto& h = p.header;
    m.code.main = {p.code.data(), h.code_size, static_cast<uint32_t>(p.code.size())};
    if (!p.procedure.empty()) {
        m.code.procedures = {p.procedure.data(), h.procedure_size,
                             static_cast<uint32_t>(p.procedure.size())};
    } else {
        m.code.procedures = {};
    }
    m.code.current = m.code.main;
    m.code.pc = h.entry;
    m.code.length = 0;
    m.code.line_info = h.line_info != 0;
    DropDecoded(m);
    LoadNumericBlock(m.values, p.numeric, h.numeric_count);
    LoadStringTable(m.values, p.strings);
    p.strings.clear();
    p.strings.shrink_to_fit();
    m.prog.resources = &p.resources;
}

DecodedHeader DecodeHeader(const Machine& m, uint32_t offset) {
    DecodedHeader d;
    const Segment& s = m.code.current;
    if (offset >= s.size) return d;
    const uint8_t* base = s.base;
    uint32_t p = offset;
    uint32_t len = base[p++];
    if (len == 255) {
        uint32_t b;
        do {
            if (p >= s.limit) return d;
            b = base[p++];
            len += b;
        } while (b == 255);
    }
    if (p >= s.limit) return d;
    uint32_t b = base[p++];
    uint32_t opcode;
    if (b < 0xFA) {
        opcode = b;
    } else if (b == 0xFF) {
        if (p >= s.limit) return d;
        opcode = 256 + base[p++];
    } else if (b == 0xFA) {
        if (p + 4 > s.limit) return d;
        opcode = LoadLE32(base + p);
        p += 4;
    } else {
        opcode = 255;
    }
    if (m.code.line_info) {
        if (p + 4 > s.limit) return d;
        d.break_word_at = p + 2;
        p += 4;
    }
    // A length that does not even cover the header would make the loop stand still.
    if (len < p - offset) return d;
    d.ok = true;
    d.length = len;
    d.opcode = opcode;
    d.header_end = p;
    return d;
}

bool StepFromCode(Machine& m) {
    CodeState& c = m.code;
    // 5: fetch and decode in place.
    const Segment& s = c.current;
    uint32_t pc = c.pc;
    if (pc >= s.size) LibraryFault(m, kFaultProtection);
    uint8_t* base = s.base;
    uint32_t p = pc;
    uint32_t len = base[p++];
    if (len == 255) {
        uint32_t b;
        do {
            if (p >= s.limit) LibraryFault(m, kFaultProtection);
            b = base[p++];
            len += b;
        } while (b == 255);
    }
    if (p + 2 > s.limit) LibraryFault(m, kFaultProtection);
    uint32_t b = base[p++];
    uint32_t opcode;
    if (b < 0xFA) {
        opcode = b;
    } else if (b == 0xFF) {
        opcode = 256 + base[p++];
    } else if (b == 0xFA) {
        if (p + 4 > s.limit) LibraryFault(m, kFaultProtection);
        opcode = LoadLE32(base + p);
        c.wide_opcode = opcode;
        p += 4;
    } else {
        opcode = 255;
    }
    uint16_t break_word = 0;
    if (c.line_info) {
        if (p + 4 > s.limit) LibraryFault(m, kFaultProtection);
        c.line = LoadLE16(base + p);
        break_word = LoadLE16(base + p + 2);
        c.module = break_word & 0xFF;
        // Bits 8..14 are cleared in the code itself: a one-shot break fires once.
        base[p + 3] &= 0x80;
        c.break_word_offset = p + 2;
        p += 4;
    }
    if (len < p - pc) LibraryFault(m, kFaultProtection);
    c.opcode = opcode;
    c.length = len;
    c.op = p;

    // 6: breakpoints and single stepping.
    if ((break_word & 0xC000) != 0 || m.trace.stepping) {
        m.trace.stepping = true;
        if (m.host) m.host->TraceStep(m);
        if (m.trace.step_over && opcode == progfile::OpNumber(progfile::kOpProcedureCall)) {
            DecodedHeader next = DecodeHeader(m, pc + len);
            if (next.ok && c.line_info) base[next.break_word_at + 1] |= 0x40;
            m.trace.stepping = false;
        }
        m.trace.step_over = false;
        if (m.err.word != 0) return false;
    }

    // 7: dispatch.
    if (opcode > static_cast<uint32_t>(kMaxOpcode)) {
        NotSupported(m);
    } else {
        m.dispatch[kFunctionEntries + opcode](m);
    }

    // 8: advance.
    c.pc += c.length;
    return true;
}

void TakeOneMessage(Machine& m) {
    platform::Message msg;
    if (m.queue.Peek(msg, true)) {
        if (msg.type == platform::MessageType::kQuit) {
            Stop(m);
        } else if (m.host) {
            m.host->DispatchMessage(m, msg);
        }
    }
}

void PollWindowSystem(Machine& m) {
    m.poll_countdown = kPollInterval;
    m.calm_run = false;
    if (m.host) m.host->Poll(m);
}

void RunLoop(Machine& m) {
    if (m.fast_path) {
        RunLoopFast(m);
        return;
    }
    while (KeepsRunning(m)) {
        if (!BeforeInstruction(m)) break;
        if (!StepFromCode(m)) break;
        AfterInstruction(m);
    }
}

void RunNested(Machine& m, uint32_t target) {
    NestedRun run(m, target);
    RunLoop(m);
    run.Leave();
}

void MarkStackLimit(Machine& m) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && size > 0) {
        // A small stack (a test's main thread under a sanitizer) keeps a quarter free.
        const uintptr_t reserve = std::min<uintptr_t>(kStackReserve, size / 4);
        m.stack_floor = reinterpret_cast<uintptr_t>(low) + reserve;
    }
    pthread_attr_destroy(&attr);
}

void Run(Machine& m) {
    MarkStackLimit(m);
    try {
        RunLoop(m);
    } catch (const ProcessEnd&) {
        // The run ended at once; the exit procedure reports what was set.
        ClearUnwoundStack();
    }
}

}  // namespace korvel::interp

// The interpreter's machine state: one object holds everything a run needs, split into
// one sub-struct per area. Handlers are `void handler(Machine&)`; they read operands
// through the readers in operands.h and report failures through the error word, the
// file error or the stop flag, never by throwing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/counted_string.h"
#include "platform/message.h"
#include "progfile/reader.h"

namespace korvel::platform {
class Clock;
}
namespace korvel::graphics {
struct GraphicsState;
}
namespace korvel::data {
struct DataState;
}
namespace korvel::media {
struct MediaState;
}

namespace korvel::interp {

struct Machine;
class Component;
class DecodeCache;
class ListStore;
using Handler = void (*)(Machine&);

// A runtime component's state inside the machine. The machine knows the type by name
// only; the component creates it where the type is complete and the machine frees it.
template <class T>
class ComponentState {
  public:
    template <class... Args>
    T& Create(Args&&... args) {
        ptr_ = Owned(new T(std::forward<Args>(args)...), [](T* p) { delete p; });
        return *ptr_;
    }
    void Reset() { ptr_.reset(); }
    T* get() const { return ptr_.get(); }
    T* operator->() const { return ptr_.get(); }
    explicit operator bool() const { return ptr_ != nullptr; }

  private:
    using Owned = std::unique_ptr<T, void (*)(T*)>;
    Owned ptr_{nullptr, nullptr};
};
// String built-in functions 1..9 deliver their result into `out`.
using StringFunction = void (*)(Machine&, CountedString& out);
inline constexpr int kStringFunctions = 10;

// Dispatch table: entries 0..40 evaluate the numeric built-in functions, entry 41 + n
// runs opcode n (0..350).
inline constexpr int kFunctionEntries = 41;
inline constexpr int kMaxOpcode = 350;
inline constexpr int kDispatchSize = kFunctionEntries + kMaxOpcode + 1;  // 392

// Runtime error word.
inline constexpr uint32_t kStopFlag = 1u << 31;
inline constexpr uint32_t kReturnFlag = 1u << 30;
inline constexpr uint32_t kErrorMask = kReturnFlag - 1;

// Result types of numeric values.
inline constexpr uint16_t kTypeInt = 1;
inline constexpr uint16_t kTypeFloat = 2;

// Frame result kinds.
inline constexpr int32_t kResultProcedure = 0;
inline constexpr int32_t kResultInt = 1;
inline constexpr int32_t kResultFloat = 2;
inline constexpr int32_t kResultChar = 4;
inline constexpr int32_t kResultString = 8;
inline constexpr int32_t kResultHandler = -1;

// Guards against runaway recursion: nested runs (functions, event handlers) consume
// the machine stack, frames consume memory. Past either bound, or when the stack of the
// running thread is nearly used up, the program ends with the run-time library error
// "Stack overflow error." Interpreters run on a thread whose stack holds kMaxNestedRuns
// levels (kRunStackBytes), so recursive functions reach as deep as procedures.
inline constexpr uint32_t kMaxFrames = 1u << 18;
inline constexpr int kMaxNestedRuns = static_cast<int>(kMaxFrames);

// A 256-byte string slot: length byte and up to 255 characters.
using StringSlot = std::array<uint8_t, 256>;

// A decoded variable reference (target of a store).
struct Ref {
    uint8_t kind = 0;        // operand kind byte; 0 = not a reference
    uint8_t number = 0;      // variable, field or list number
    uint16_t offset = 0;     // frame or chain-parameter byte offset (kinds 0x40..0x43)
    uint32_t index = 0;      // field element: linear index; text/list element: index as read
    bool element_ok = true;  // field element address was valid
};

// Parameter passed by reference: the caller's global variable, copied into the frame at
// the call and back at RETURN.
struct ByRefParam {
    Ref target;
    uint16_t frame_offset = 0;
};

struct Insn;

struct Segment {
    uint8_t* base = nullptr;
    uint32_t size = 0;   // code bytes
    uint32_t limit = 0;  // bytes readable (code + zero padding)
};

struct Frame {
    Frame* previous = nullptr;
    uint32_t return_offset = 0;
    int32_t result_kind = 0;
    Segment saved_code;           // the caller's code segment
    std::vector<uint8_t> memory;  // kept across reuse; `size` is the live part
    uint32_t room = 0;            // memory.size()
    uint32_t size = 0;
    uint32_t result_offset = 0;
    std::vector<ByRefParam> by_ref;
    // The decoded call that made this frame, and the generation of the decoded records it
    // belongs to: RETURN goes on at the record after it without a lookup. Null otherwise.
    const Insn* call_record = nullptr;
    uint32_t call_generation = 0;
};

struct NumericField {
    uint8_t number = 0;
    uint8_t type = 0;  // 1 u8, 2 s16, 3 u16, 4 s32, 5 float
    uint8_t dims = 0;
    std::array<uint32_t, 8> dim_size{};
    uint64_t storage_size = 0;
    std::unique_ptr<uint8_t[]> storage;  // null after DISPOSE
    // Elements a single index reaches in a field of one dimension that has storage; 0 in
    // every other case, which sends each access through the full checks.
    uint32_t quick_count = 0;
    uint32_t ElementSize() const { return type == 1 ? 1 : (type == 2 || type == 3) ? 2 : 4; }
};

struct TextField {
    uint8_t number = 0;
    uint32_t width = 0;  // W
    uint32_t count = 0;  // N
    uint64_t storage_size = 0;
    uint8_t* storage = nullptr;  // owned by `owned` or the common storage
    std::unique_ptr<uint8_t[]> owned;
    bool uses_common = false;
};

// Text field 1 outside chains: its storage is shared with every chain.
struct CommonText {
    std::unique_ptr<uint8_t[]> storage;
    uint64_t size = 0;
};

struct ChainRecord;

// Interfaces the engine calls but does not implement: the host window, message boxes,
// the trace protocol. Replaced by the window runtime; the defaults suit headless runs.
class Host {
  public:
    virtual ~Host() = default;
    // One message taken off the queue (not quit); dispatch it as the window procedure.
    virtual void DispatchMessage(Machine&, const platform::Message&) {}
    // Shows a message box; returns the Win32 button id.
    virtual int MessageBox(Machine&, const std::string& title, const std::string& text,
                           uint32_t style);
    // Trace step: report the line and wait for the continue signal.
    virtual void TraceStep(Machine&) {}
    // Inactive-window wait of the command loop; the default does nothing.
    virtual void WaitWhileInactive(Machine&) {}
    // Serves pending timers / hot keys / termination requests (command loop steps 1-3).
    virtual void ServeEvents(Machine&) {}
    // Polls the window system at most about once per millisecond.
    virtual void Poll(Machine&) {}
    // Takes one window message (serving timers); true when it was a key press or a
    // left click. The key code is cleared first.
    virtual bool PollKeyOrClick(Machine&);
    // Gives up the processor briefly inside a wait (the virtual clock advances).
    virtual void Idle(Machine&);
};

struct CodeState {
    Segment current;     // executing segment
    Segment main;        // main code segment of the running program or chain
    Segment procedures;  // procedure segment (size 0 when absent)
    uint32_t pc = 0;
    uint32_t op = 0;      // operand pointer
    uint32_t length = 0;  // instruction length
    uint32_t opcode = 0;
    uint32_t wide_opcode = 0;
    uint16_t line = 0;
    uint16_t module = 0;
    bool line_info = false;
    uint32_t break_word_offset = 0;  // offset of the break word, when line info is present
};

struct ErrorState {
    uint32_t word = 0;  // runtime error word
    uint32_t file_error = 0;
    uint32_t io_error = 0;         // where file errors go while RUNERROR is off
    bool run_error_switch = true;  // RUNERROR
    uint32_t library_error = 0;    // run-time library error (202 stack overflow, 216 ...)
    uint32_t library_address = 0;
    uint8_t exit_code = 0;
    bool exit_code_set = false;  // EXITCODE ran: its value stands even after an error
    bool unsupported = false;    // an unsupported command ended the run
    std::string last_file_name;
};

struct TraceState {
    bool stepping = false;
    bool step_over = false;
    bool continue_signal = false;
};

struct ValueState {
    // Global numeric variables: cell n (1..255) is variable n; cell 0 absorbs the
    // out-of-range number 0. Never fewer than 256 cells, so any variable byte is in
    // bounds.
    std::vector<uint8_t> numeric;
    uint32_t numeric_count = 0;
    // Global string variables: slot n-1 is variable n.
    std::vector<StringSlot> strings;

    Frame* frame = nullptr;        // current frame
    Frame* free_frames = nullptr;  // reuse pool
    uint32_t frame_depth = 0;
    // The current frame's memory and live size (null and 0 without a frame), kept with
    // `frame` by SetFrame so that a frame slot is one step from the machine.
    uint8_t* frame_data = nullptr;
    uint32_t frame_size = 0;
    void SetFrame(Frame& f) {
        frame = &f;
        frame_data = f.memory.data();
        frame_size = f.size;
    }
    void SetFrame(Frame* f) {
        if (f) {
            SetFrame(*f);
        } else {
            frame = nullptr;
            frame_data = nullptr;
            frame_size = 0;
        }
    }

    std::vector<uint8_t> chain_params;  // empty: no chain parameter block
    bool has_chain_params = false;

    uint32_t fn_result = 0;
    uint16_t fn_result_type = kTypeInt;
    StringSlot fn_string{};

    uint16_t result_type = kTypeInt;  // of the last numeric value read
    uint32_t fn_builtin = 0;          // value of the last numeric built-in function

    std::vector<std::unique_ptr<NumericField>> numeric_fields;
    // The same fields by number, for the element readers; AddNumericField keeps both.
    std::array<NumericField*, 256> field_by_number{};
    NumericField* AddNumericField(std::unique_ptr<NumericField> f) {
        NumericField* p = f.get();
        field_by_number[p->number] = p;
        numeric_fields.push_back(std::move(f));
        numeric_list_exists = true;
        return p;
    }
    bool numeric_list_exists = false;
    std::vector<std::unique_ptr<TextField>> text_fields;
    bool text_list_exists = false;
    CommonText common;
    uint32_t field_base = 1;

    uint32_t random_seed = 0;
    bool radians = false;
};

struct ProgramState {
    progfile::Program program;                     // the main program as loaded
    progfile::ResourceTable* resources = nullptr;  // table now in force
    std::string file_name;                         // current program file (host path)
    std::string directory;            // current program directory (host path, ends '/')
    std::string load_detail;          // why loading failed, in words
    std::vector<std::string> params;  // command-line parameters; 0 = program path
    ChainRecord* chain = nullptr;     // active chain
    uint32_t chain_depth = 0;
};

struct Machine {
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    CodeState code;
    ErrorState err;
    TraceState trace;
    ValueState values;
    ProgramState prog;

    const Handler* dispatch = nullptr;                 // kDispatchSize entries
    const StringFunction* string_functions = nullptr;  // kStringFunctions entries
    Host* host = nullptr;
    platform::Clock* clock = nullptr;
    platform::MessageQueue queue;
    std::atomic<uint32_t> events_pending{0};  // any bit: timers / hot key / termination
    int nested_runs = 0;
    // Lowest stack address a nested run may start below (0: unknown, not checked).
    uintptr_t stack_floor = 0;
    bool user_break = true;
    bool background_execution = false;

    // Readers of single system variables (1..109) that belong to a component (graphics,
    // media, data); the core's system variable reader asks these first.
    std::array<int32_t (*)(Machine&), 110> system_variables{};
    // The installed runtime components, in order (owned by whoever runs the machine),
    // and the one that keeps string lists, if any.
    std::vector<Component*> components;
    ListStore* lists = nullptr;

    // Per-area state: the window's belongs to the interpreter (owned by the player);
    // each runtime component creates its own at install.
    struct WindowState* window = nullptr;
    ComponentState<graphics::GraphicsState> graphics;
    ComponentState<data::DataState> data;
    ComponentState<media::MediaState> media;

    bool window_inactive = false;
    bool called_by_ide = false;  // started with /CALL
    bool screen_saver = false;   // the screen-saver build runs (a few start-up differences)
    uint32_t poll_countdown = 1;

    // The decoded instructions of the fast path (predecode.h); off with KORVEL_NOFAST=1.
    ComponentState<DecodeCache> decoded;
    bool fast_path = true;
    // Set by a compiled operand that met a state its compiled form does not cover (a
    // field missing or disposed): the instruction is run again from its code bytes.
    bool fast_retry = false;
    // True while the decoded loop runs compiled records it found calm (no message waiting,
    // no event pending, the window active, no single stepping) and nothing since could
    // have changed that: no poll, no nested run of the general loop, no operand read by
    // the byte readers. A user function called from such a record then skips the check.
    bool calm_run = false;
    // Bytes NEW may still allocate for fields over the whole run (freed fields are not
    // counted back): unlimited unless the host has a memory budget of its own (the fuzzer).
    uint64_t field_allocation_budget = UINT64_MAX;
    // Set by a decoded RETURN: the decoded call it went back to, when that record is still
    // current (null otherwise).
    const Insn* returned_to = nullptr;

    bool running() const { return err.word == 0 && err.file_error == 0; }
};

}  // namespace korvel::interp

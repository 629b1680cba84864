// A program file run headless, as kor4play would run it, within a budget: once
// through the decoded fast path and once with every instruction read from its bytes. Both
// runs must end in the same state (variables, strings, fields, error word, file and
// library errors, exit code). Commands that would change the file system, start programs
// or print do nothing here, and the run happens in a private empty directory.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interp/core.h"
#include "interp/engine.h"
#include "interp/frames.h"
#include "interp/player.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/tempdir.h"
#include "platform/timers.h"
#include "progfile/opcodes.h"
#include "progfile/reader.h"
#include "progfile/source.h"
#include "runtime/data/data.h"
#include "runtime/graphics/graphics.h"
#include "support.h"

namespace {

using namespace korvel;

// About a quarter of a million instructions, and as many waits as a few seconds of pauses
// and effects take: enough to reach deep into a program, little enough that both runs of
// an input stay well inside the fuzzer's second under the sanitizers.
constexpr int kPollBudget = 1024;
constexpr int kIdleBudget = 2000;
// Commands of the components (graphics, effects, data): each may draw a whole window, so
// the deadline is looked at before every one, not only at polls a few hundred
// instructions apart. The decoded fast path compiles none of them: both runs call them
// alike, one by one, which makes their count a place both runs can stop at.
constexpr int kCommandBudget = 1 << 30;
// The window the program asks for, up to this size: the readers' own limit (16384 a side)
// is checked by the program-file target, and a window that large would spend the fuzzer's
// memory on pixels instead of on finding faults.
constexpr int kMaxFuzzWindowSide = 1024;
// What NEW may allocate for fields in one run: beyond it NEW reports its out-of-memory
// error in both runs alike. A field of a gigabyte (the interpreter allows 2 GB) would take
// longer to clear than the fuzzer's second and, kept for the comparison, its memory.
constexpr uint64_t kFuzzFieldBudget = 64ull << 20;
// Time the first run may take; the second, reading every instruction from its bytes, is
// stopped at the same point and takes a few times as long.
constexpr auto kTimeBudget = std::chrono::milliseconds(100);

// Where the first run was stopped: after so many polls or so many waits. The second run
// is stopped at exactly the same point, so both end in comparable states.
struct StopPoint {
    int polls = kPollBudget;
    int idles = kIdleBudget;
    int commands = kCommandBudget;
};

// Ends a run when it has used its budget. The first run also has a deadline, for programs
// whose instructions are heavy (a loop of full-window effects), and notes where it ended.
class BudgetHost : public interp::WindowHost {
  public:
    BudgetHost(StopPoint limit, bool timed) : limit_(limit), timed_(timed) {
        deadline_ = std::chrono::steady_clock::now() + kTimeBudget;
    }
    void Poll(interp::Machine& m) override {
        ++polls_;
        if (polls_ >= limit_.polls || (timed_ && Late())) StopHere(m, kAtPoll);
        WindowHost::Poll(m);
    }
    void Idle(interp::Machine& m) override {
        ++idles_;
        if (idles_ >= limit_.idles || (timed_ && Late())) StopHere(m, kAtIdle);
        WindowHost::Idle(m);
    }
    // Before a component's command: false when the run stops here, without it.
    bool Command(interp::Machine& m) {
        ++commands_;
        if (commands_ >= limit_.commands || (timed_ && Late())) {
            StopHere(m, kAtCommand);
            return false;
        }
        return true;
    }
    const StopPoint& stopped_at() const { return stopped_at_; }

  private:
    enum Where { kAtPoll, kAtIdle, kAtCommand };
    bool Late() const { return std::chrono::steady_clock::now() > deadline_; }
    void StopHere(interp::Machine& m, Where where) {
        if (!stopped_) {
            stopped_ = true;
            // Only the counter that stopped the run stops the second one.
            stopped_at_ = StopPoint{kPollBudget + 1, kIdleBudget + 1, kCommandBudget};
            if (where == kAtPoll) stopped_at_.polls = polls_;
            if (where == kAtIdle) stopped_at_.idles = idles_;
            if (where == kAtCommand) stopped_at_.commands = commands_;
        }
        interp::Stop(m);
    }

    StopPoint limit_;
    bool timed_;
    std::chrono::steady_clock::time_point deadline_;
    int polls_ = 0;
    int idles_ = 0;
    int commands_ = 0;
    bool stopped_ = false;
    StopPoint stopped_at_;
};

void Ignore(interp::Machine&) {}

// The components' handlers, called through CountedCommand, and the run's host.
std::array<interp::Handler, interp::kMaxOpcode + 1> g_component_commands{};
BudgetHost* g_host = nullptr;

void CountedCommand(interp::Machine& m) {
    const uint32_t op = m.code.opcode;
    if (op > static_cast<uint32_t>(interp::kMaxOpcode) || !g_component_commands[op]) return;
    if (g_host && !g_host->Command(m)) return;
    g_component_commands[op](m);
}

const progfile::Op kOutsideEffects[] = {
    progfile::Op::EXECUTE,   progfile::Op::SAVETEXT,       progfile::Op::SAVEBUF,
    progfile::Op::SAVEARR,   progfile::Op::COPYFILE,       progfile::Op::DELETE,
    progfile::Op::SAVEWIN,   progfile::Op::SAVEPAL,        progfile::Op::LPRINT,
    progfile::Op::LPRINTLN,  progfile::Op::WRITEDBENTRY,   progfile::Op::ERASE,
    progfile::Op::OVERWRITE, progfile::Op::WRITEINISTRING, progfile::Op::MKDIR,
    progfile::Op::RMDIR,     progfile::Op::RENAME,         progfile::Op::SAVEBLOCK,
    progfile::Op::LISTSAVE,  progfile::Op::PRINTDBLINE,
};

struct Outcome {
    std::vector<uint8_t> numeric;
    std::vector<std::string> strings;
    std::vector<std::vector<uint8_t>> fields;  // numeric and text fields, in number order
    uint32_t error_word = 0, file_error = 0, library_error = 0, io_error = 0;
    uint8_t exit_code = 0;

    bool operator==(const Outcome&) const = default;
};

Outcome RunOnce(std::span<const uint8_t> bytes, bool fast, StopPoint& stop, bool timed) {
    std::vector<std::unique_ptr<interp::Component>> components;
    components.push_back(data::MakeDataComponent());
    components.push_back(graphics::MakeGraphicsComponent());
    interp::DispatchTable table;
    interp::RegisterAllCommands(table, components);
    for (progfile::Op op : kOutsideEffects)
        table.OverrideCommand(op, Ignore);
    // The core's own commands (those the fast path compiles among them) are left alone.
    interp::DispatchTable core;
    interp::RegisterAllCommands(core, {});
    for (int op = 0; op <= interp::kMaxOpcode; ++op) {
        const auto o = static_cast<progfile::Op>(op);
        const bool component = table.HasHandler(o) && !core.HasHandler(o);
        g_component_commands[op] = component ? table.command(op) : nullptr;
        if (component) table.OverrideCommand(o, CountedCommand);
    }

    platform::VirtualClock clock;
    std::ostringstream boxes;
    platform::HeadlessOptions ho;
    ho.clock = &clock;
    ho.message_out = &boxes;
    ho.display_width = 640;
    ho.display_height = 480;
    auto ws = platform::CreateHeadlessWindowSystem(ho);
    interp::WindowState window;
    interp::Machine m;
    auto timers = platform::CreateVirtualTimerService(
        clock, platform::TimerTarget{&window.pending, &m.events_pending, interp::kEventTimer});
    BudgetHost host(stop, timed);
    g_host = &host;
    table.Attach(m);
    m.host = &host;
    m.window = &window;
    m.clock = &clock;
    m.fast_path = fast;
    window.ws = ws.get();
    window.timers = timers.get();
    interp::ResetMachine(m);
    m.field_allocation_budget = kFuzzFieldBudget;
    for (auto& c : components) {
        m.components.push_back(c.get());
        c->Install(m);
    }

    Outcome o;
    progfile::MemorySource src(bytes);
    progfile::Program program;
    if (progfile::ReadMainProgram(src, program).ok) {
        const progfile::ProgramHeader& h = program.header;
        platform::WindowSpec layout;
        layout.client_width = std::min<int>(h.width ? h.width : 640, kMaxFuzzWindowSide);
        layout.client_height = std::min<int>(h.height ? h.height : 480, kMaxFuzzWindowSide);
        layout.bits_per_pixel = 32;
        window.client_width = window.drawing_width = layout.client_width;
        window.client_height = window.drawing_height = layout.client_height;
        interp::InstallProgram(m, std::move(program));
        ws->CreateHostWindow(layout);
        window.counter_frequency = clock.CounterFrequency() ? clock.CounterFrequency() : 1000;
        window.sync_base = clock.Counter();
        for (interp::Component* c : m.components)
            c->WindowCreated(m);
        interp::Run(m);
        o.numeric = m.values.numeric;
        for (const auto& s : m.values.strings)
            o.strings.emplace_back(reinterpret_cast<const char*>(s.data() + 1), s[0]);
        for (const auto& f : m.values.numeric_fields) {
            o.fields.emplace_back();
            if (f->storage)
                o.fields.back().assign(f->storage.get(), f->storage.get() + f->storage_size);
        }
        for (const auto& f : m.values.text_fields) {
            o.fields.emplace_back();
            if (f->storage) o.fields.back().assign(f->storage, f->storage + f->storage_size);
        }
        o.error_word = m.err.word;
        o.file_error = m.err.file_error;
        o.library_error = m.err.library_error;
        o.io_error = m.err.io_error;
        o.exit_code = m.err.exit_code;
    }
    timers->StopAll();
    interp::LeaveAllChains(m);
    interp::DropFrames(m);
    for (auto it = m.components.rbegin(); it != m.components.rend(); ++it)
        (*it)->Release(m);
    ws->DestroyHostWindow();
    g_host = nullptr;
    stop = host.stopped_at();
    return o;
}

// Runs `work` on a thread with the stack the interpreters give a program: how deep nested
// calls may go must not depend on the fuzzer's own thread, nor differ between the two
// paths because their frames differ in size.
void OnRunStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setstacksize(&attr, interp::kRunStackBytes) != 0 ||
        pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                (*static_cast<const std::function<void()>*>(arg))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&work)) != 0) {
        Fail("fuzz interp: cannot start the run thread");
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string g_work;  // the working directory every run starts in, empty each time

// Both runs of an input must meet the same world: the same working directory (a program
// may CHDIR), nothing left behind by an earlier run.
void FreshWorkingDirectory() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_work, ec))
        std::filesystem::remove_all(entry.path(), ec);
    if (chdir(g_work.c_str()) != 0) Fail("fuzz interp: cannot return to %s", g_work.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Nothing a program names can reach the user's files or start another program.
    const std::string root = EnterPrivateDirectory("interp");
    const std::string home = root + "/home";
    g_work = root + "/work";
    if (mkdir(home.c_str(), 0700) != 0 || mkdir(g_work.c_str(), 0700) != 0)
        Fail("fuzz interp: cannot make %s", root.c_str());
    setenv("PATH", "", 1);
    setenv("TMPDIR", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    // The private temporary directory exists before the first run, not after it.
    platform::TempDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    StopPoint stop;
    Outcome fast, slow;
    FreshWorkingDirectory();
    OnRunStack([&] { fast = RunOnce(bytes, true, stop, true); });
    FreshWorkingDirectory();
    OnRunStack([&] { slow = RunOnce(bytes, false, stop, false); });
    if (!(fast == slow)) {
        // Name the first variable and string that differ, to start the search from.
        std::string where;
        for (size_t i = 0; i < fast.numeric.size() && i < slow.numeric.size(); ++i) {
            if (fast.numeric[i] != slow.numeric[i]) {
                where += " numeric byte " + std::to_string(i) + ": " +
                         std::to_string(fast.numeric[i]) + "/" + std::to_string(slow.numeric[i]);
                break;
            }
        }
        for (size_t i = 0; i < fast.strings.size() && i < slow.strings.size(); ++i) {
            if (fast.strings[i] != slow.strings[i]) {
                where += " string " + std::to_string(i + 1) + ": '" +
                         fast.strings[i].substr(0, 60) + "' / '" + slow.strings[i].substr(0, 60) +
                         "'";
                break;
            }
        }
        for (size_t i = 0; i < fast.fields.size() && i < slow.fields.size(); ++i) {
            if (fast.fields[i] != slow.fields[i]) {
                where += " field " + std::to_string(i + 1);
                break;
            }
        }
        Fail("fast and byte paths differ: error %08x/%08x file %u/%u library %u/%u exit %u/%u;%s",
             fast.error_word, slow.error_word, fast.file_error, slow.file_error, fast.library_error,
             slow.library_error, fast.exit_code, slow.exit_code, where.c_str());
    }
    return 0;
}

// Running programs from the IDE: the interpreter's command line, and the IDE's side of
// the "KORVEL" broadcast protocol (stops at lines, continuing, the end of the run, and
// the requests the Run menu sends while a started program runs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::ide {

namespace proto {
inline constexpr uint32_t kSingleStep = 3000;
inline constexpr uint32_t kStepOver = 3001;
inline constexpr uint32_t kRun = 3002;
inline constexpr uint32_t kRunToLine = 3003;
inline constexpr uint32_t kStopped = 3010;
inline constexpr uint32_t kContinues = 3011;
inline constexpr uint32_t kIdeHello = 64000;
inline constexpr uint32_t kEnded = 64001;
inline constexpr uint32_t kRestore = 64002;
}  // namespace proto

struct RunRequest {
    std::string interpreter;  // the interpreter binary (beside the IDE's)
    std::string program;      // the program file
    bool call = false;        // started for Run or Step: /CALL
    bool step = false;        // Step: /STEP
    bool autosave_buffer = false;
    int x = -1, y = -1;  // program window position; below 0: not passed
};

// The argument vector, in the order the interpreter expects them.
std::vector<std::string> InterpreterArguments(const RunRequest& r);

// Where the IDE stands with the program it started.
class RunSession {
  public:
    struct Message {
        uint32_t wparam = 0;
        uint32_t lparam = 0;
    };
    enum class Event { kNone, kStopped, kContinues, kEnded };

    // The interpreter was started with /CALL.
    void Started() {
        running_ = true;
        stopped_line_ = 0;
    }
    bool running() const { return running_; }
    int stopped_line() const { return stopped_line_; }

    // A broadcast from an interpreter. 3010 and 3011 are told by their low 16 bits (the
    // high word carries the module number), the end of a run by the whole value.
    Event Received(uint32_t wparam, uint32_t lparam);

    // Requests of the Run menu; nothing while no started program runs, or without debug
    // information (stepping needs the compiler's line records).
    std::optional<Message> SingleStep(bool debug) const;
    std::optional<Message> StepOver(bool debug) const;
    std::optional<Message> Run(bool debug) const;
    // Run to Cursor: segment 1 (65536 added) when the line lies before BEGIN.
    std::optional<Message> RunToLine(bool debug, int line, int begin_line) const;

  private:
    bool running_ = false;
    int stopped_line_ = 0;
};

}  // namespace korvel::ide

/*
 * Builds the interpreter's argument list and tracks the started program through the broadcasts it
 * sends, turning Run menu commands into messages to send back. Started and Received update the
 * running flag and the stopped line; each request method checks the flag before producing a
 * message.
 */
#include "ide/session/runner.h"

namespace korvel::ide {

std::vector<std::string> InterpreterArguments(const RunRequest& r) {
    // The program is always second and the flags follow in a fixed order: call with x 10 and y -1
    // gives interpreter, program, "/CALL", "/X=10".
    std::vector<std::string> args{r.interpreter, r.program};
    if (r.call) args.emplace_back("/CALL");
    if (r.step) args.emplace_back("/STEP");
    if (r.autosave_buffer) args.emplace_back("/ASBUF");
    if (r.x >= 0) args.push_back("/X=" + std::to_string(r.x));
    if (r.y >= 0) args.push_back("/Y=" + std::to_string(r.y));
    return args;
}

RunSession::Event RunSession::Received(uint32_t wparam, uint32_t lparam) {
    // Matched on the whole 32-bit value, before the low-word test below.
    if (wparam == proto::kEnded) {
        running_ = false;
        stopped_line_ = 0;
        return Event::kEnded;
    }
    // Example: 0x00020BC2 has low word 3010 and reports a stop at line lparam whatever the high
    // word holds. A stop also sets running_, even when Started was not called.
    switch (wparam & 0xFFFF) {
        case proto::kStopped:
            running_ = true;
            stopped_line_ = static_cast<int>(lparam);
            return Event::kStopped;
        case proto::kContinues:
            stopped_line_ = 0;
            return Event::kContinues;
        default:
            return Event::kNone;
    }
}

std::optional<RunSession::Message> RunSession::SingleStep(bool debug) const {
    if (!running_ || !debug) return std::nullopt;
    return Message{proto::kSingleStep, 0};
}

std::optional<RunSession::Message> RunSession::StepOver(bool debug) const {
    if (!running_ || !debug) return std::nullopt;
    return Message{proto::kStepOver, 0};
}

std::optional<RunSession::Message> RunSession::Run(bool debug) const {
    if (!running_ || !debug) return std::nullopt;
    return Message{proto::kRun, 0};
}

std::optional<RunSession::Message> RunSession::RunToLine(bool debug, int line,
                                                         int begin_line) const {
    if (!running_ || !debug) return std::nullopt;
    uint32_t value = static_cast<uint32_t>(line);
    if (line < begin_line) value += 65536;
    return Message{proto::kRunToLine, value};
}

}  // namespace korvel::ide

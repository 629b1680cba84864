// Scripted input for headless runs. One event per line, '#' starts a comment:
//
//   [TIME_MS] key NAME          press and release a key: ESC, RET, F1, LEFT, A, a, 7 ...
//   [TIME_MS] keydown NAME      / keyup NAME: one half of a press
//   [TIME_MS] text STRING       characters only (the rest of the line, UTF-8)
//   [TIME_MS] move X Y          mouse to client position X, Y
//   [TIME_MS] click X Y [left|right|middle]   press and release there
//   [TIME_MS] down X Y [button] / up X Y [button]
//   [TIME_MS] dblclick X Y      left double click
//   [TIME_MS] wheel N           N notches (negative: towards the user)
//   [TIME_MS] close             the title bar's close button
//   [TIME_MS] quit              the window is closed by the system
//   [TIME_MS] activate | deactivate | minimize | restore
//   [TIME_MS] korvel W L        a "KORVEL" broadcast with these values
//   answer ID                   next message box answer: ok, cancel, abort, retry,
//                               ignore, yes, no, or a number
//   file PATH                   next file dialog answer (empty: cancelled)
//
// Each event is delivered when the program next takes messages at or after its virtual
// time (milliseconds since start; 0 when omitted).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/message.h"

namespace korvel::platform {

struct ScriptedEvent {
    uint64_t time_ms = 0;
    std::vector<Message> messages;  // delivered together
};

struct EventScript {
    std::deque<ScriptedEvent> events;  // in time order
    std::deque<int> answers;           // message box answers
    std::deque<std::string> files;     // file dialog answers
};

// Parses a script; on a malformed line returns false with `error` naming line and cause.
bool ParseEventScript(const std::string& text, EventScript& out, std::string& error);

}  // namespace korvel::platform

// Scripted input for headless runs: the format is in docs/guide.md, "The event script".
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

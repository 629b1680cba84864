// The headless event script: parsed into events or refused with the line and cause.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "support.h"

#include "platform/headless/events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    korvel::platform::EventScript script;
    std::string error;
    if (!korvel::platform::ParseEventScript(text, script, error)) {
        if (error.empty()) Fail("script refused without a reason");
        return 0;
    }
    uint64_t last = 0;
    for (const auto& e : script.events) {
        if (e.time_ms < last) Fail("events out of time order");
        last = e.time_ms;
    }
    return 0;
}

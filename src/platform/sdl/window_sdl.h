// What the SDL back end's own tests may look at beyond the WindowSystem interface:
// how often it really presented and really asked SDL for events, which is what the
// rate limits are about and what no message or pixel shows.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/display.h"

namespace korvel::platform::sdl {

struct SdlWindowStats {
    uint64_t presents = 0;   // frames handed to the display server
    uint64_t os_polls = 0;   // times the SDL event queue was drained
    uint32_t window_id = 0;  // SDL's id of the host window; 0 while there is none
};

// nullopt when `windows` is not the SDL back end.
std::optional<SdlWindowStats> StatsOf(const WindowSystem& windows);

}  // namespace korvel::platform::sdl

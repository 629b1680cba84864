// Periodic timers whose callbacks may only touch atomics: a timer that fires sets its
// bit in a 32-bit pending mask (and a bit in an "anything pending" word) that the
// command loop polls between instructions. The real service runs one thread; the
// virtual one fires when the virtual clock has passed a due time and Check() is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace korvel::platform {

class Clock;
class VirtualClock;

struct TimerTarget {
    std::atomic<uint32_t>* pending = nullptr;  // bit (id - 1) is set when timer id fires
    std::atomic<uint32_t>* any = nullptr;      // `any_bit` is set too
    uint32_t any_bit = 1;
};

class TimerService {
  public:
    virtual ~TimerService() = default;
    // Starts (or restarts) timer id 1..32 with the given period.
    virtual void Start(int id, uint32_t interval_ms) = 0;
    virtual void Stop(int id) = 0;
    virtual void StopAll() = 0;
    // Virtual service: fires the timers that are due at the clock's time. The real
    // service fires on its own thread and ignores this.
    virtual void Check() {}
    // Milliseconds until the next timer is due (UINT32_MAX when none runs).
    virtual uint32_t NextDueMs() const = 0;
};

std::unique_ptr<TimerService> CreateRealTimerService(const Clock& clock, TimerTarget target);
std::unique_ptr<TimerService> CreateVirtualTimerService(const VirtualClock& clock,
                                                        TimerTarget target);

}  // namespace korvel::platform

/*
 * Timers numbered 1 to 32 each set their own bit in the target's pending mask and a summary bit in
 * its `any` word whenever a period elapses. Both services keep the same slot array and share
 * FireDue and DueIn over it. RealTimers has a background thread that holds the mutex, fires what
 * is due, then sleeps on the condition variable until the nearest due time; callers take the same
 * mutex. VirtualTimers has no thread and fires only when Check is called against a virtual clock.
 */
#include "platform/timers.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace korvel::platform {

namespace {

constexpr int kTimers = 32;

struct Slot {
    bool running = false;
    uint32_t interval_ms = 0;
    uint64_t next_ms = 0;
};

void Fire(const TimerTarget& t, int id) {
    // Timer id n maps to bit n - 1, so id 1 is bit 0 and id 32 is bit 31; the pending bit is set
    // before the summary bit.
    t.pending->fetch_or(1u << (id - 1), std::memory_order_acq_rel);
    t.any->fetch_or(t.any_bit, std::memory_order_acq_rel);
}

// Fires every due timer once and schedules its next period. A timer that is late by
// several periods fires once: the mask holds one bit per timer anyway.
void FireDue(std::array<Slot, kTimers>& slots, const TimerTarget& t, uint64_t now) {
    for (int i = 0; i < kTimers; ++i) {
        Slot& s = slots[i];
        if (!s.running || now < s.next_ms) continue;
        Fire(t, i + 1);
        // Example: interval 10, next_ms 100, now 125 gives periods = 25 / 10 + 1 = 3, so next_ms
        // becomes 130, the first boundary after now, keeping the original phase.
        uint64_t periods = (now - s.next_ms) / s.interval_ms + 1;
        s.next_ms += periods * s.interval_ms;
    }
}

uint32_t DueIn(const std::array<Slot, kTimers>& slots, uint64_t now) {
    // UINT32_MAX stays when no timer is running; a due or overdue timer gives 0.
    uint64_t best = UINT32_MAX;
    for (const Slot& s : slots) {
        if (!s.running) continue;
        uint64_t d = s.next_ms > now ? s.next_ms - now : 0;
        if (d < best) best = d;
    }
    return static_cast<uint32_t>(best);
}

class RealTimers final : public TimerService {
  public:
    RealTimers(const Clock& clock, TimerTarget target) : clock_(clock), target_(target) {
        // Started in the body, after every member including the mutex and slots exists, because
        // Run locks and reads them at once.
        thread_ = std::thread([this] { Run(); });
    }
    ~RealTimers() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock so Run cannot miss it between its check and its wait.
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Start(int id, uint32_t interval_ms) override {
        if (id < 1 || id > kTimers) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& s = slots_[id - 1];
            s.running = true;
            // A zero interval becomes 1 ms, which also keeps FireDue from dividing by zero;
            // restarting a running timer resets its phase.
            s.interval_ms = interval_ms ? interval_ms : 1;
            s.next_ms = clock_.NowMs() + s.interval_ms;
        }
        // Lets the thread recompute its wait for a possibly earlier due time; Stop needs no
        // notify, since a wake at the old time simply finds nothing to fire.
        wake_.notify_all();
    }
    void Stop(int id) override {
        if (id < 1 || id > kTimers) return;
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[id - 1].running = false;
    }
    void StopAll() override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : slots_)
            s.running = false;
    }
    uint32_t NextDueMs() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return DueIn(slots_, clock_.NowMs());
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            uint64_t now = clock_.NowMs();
            FireDue(slots_, target_, now);
            uint32_t wait = DueIn(slots_, now);
            // With nothing running the thread sleeps until Start or the destructor notifies it; a
            // zero wait is raised to 1 ms so the loop cannot spin.
            if (wait == UINT32_MAX) {
                wake_.wait(lock);
            } else {
                wake_.wait_for(lock, std::chrono::milliseconds(wait ? wait : 1));
            }
        }
    }

    const Clock& clock_;
    TimerTarget target_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::array<Slot, kTimers> slots_{};
    bool quit_ = false;
    std::thread thread_;
};

class VirtualTimers final : public TimerService {
  public:
    VirtualTimers(const VirtualClock& clock, TimerTarget target) : clock_(clock), target_(target) {}
    void Start(int id, uint32_t interval_ms) override {
        if (id < 1 || id > kTimers) return;
        Slot& s = slots_[id - 1];
        s.running = true;
        s.interval_ms = interval_ms ? interval_ms : 1;
        s.next_ms = clock_.NowMs() + s.interval_ms;
    }
    void Stop(int id) override {
        if (id >= 1 && id <= kTimers) slots_[id - 1].running = false;
    }
    void StopAll() override {
        for (auto& s : slots_)
            s.running = false;
    }
    // Advancing the virtual clock alone sets no bits; due timers fire only here.
    void Check() override { FireDue(slots_, target_, clock_.NowMs()); }
    uint32_t NextDueMs() const override { return DueIn(slots_, clock_.NowMs()); }

  private:
    const VirtualClock& clock_;
    TimerTarget target_;
    std::array<Slot, kTimers> slots_{};
};

}  // namespace

std::unique_ptr<TimerService> CreateRealTimerService(const Clock& clock, TimerTarget target) {
    return std::make_unique<RealTimers>(clock, target);
}

std::unique_ptr<TimerService> CreateVirtualTimerService(const VirtualClock& clock,
                                                        TimerTarget target) {
    return std::make_unique<VirtualTimers>(clock, target);
}

}  // namespace korvel::platform

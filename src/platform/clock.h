// Time sources: the millisecond tick count (SYSTIME, WAIT, TIMEOUT), the high-resolution
// counter (SYNC, WAIT's target), sleeping, and the local calendar time (DATE, TIME,
// CHECKDATE, CHECKTIME).
//
// Two implementations share one interface. RealClock reads the host's monotonic clock.
// VirtualClock is the headless one: its time moves only when somebody sleeps or
// advances it, so a program that waits a second finishes at once and every timing test
// gives the same answer on a loaded CI machine as on a fast desk.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvel::platform {

struct LocalDateTime {
    int year = 2000;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 6;  // 0 = Sunday .. 6 = Saturday, as SYSTEMTIME counts
};

class Clock {
  public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary start (the host's boot for RealClock), wrapping at
    // 2^32 as GetTickCount does; compare ticks by unsigned difference.
    virtual uint32_t TickCount() const = 0;
    // The same time line in milliseconds, 64-bit, never wrapping.
    virtual uint64_t NowMs() const = 0;
    // High-resolution counter and its ticks per second (constant for the process).
    virtual uint64_t Counter() const = 0;
    virtual uint64_t CounterFrequency() const = 0;
    // Blocks the calling thread (RealClock) or moves virtual time (VirtualClock).
    virtual void SleepMs(uint32_t ms) = 0;
    // Returns once Counter() has reached `counter`: a busy wait for the short,
    // sub-millisecond delays of effect steps (RealClock), a jump of virtual time
    // (VirtualClock).
    virtual void WaitUntil(uint64_t counter) = 0;
    // Local wall-clock date and time.
    virtual LocalDateTime LocalTime() const = 0;
};

// The host's monotonic clock (steady_clock, which on Linux counts from boot, so
// TickCount matches "milliseconds since the system started"). The counter is in
// nanoseconds.
class RealClock final : public Clock {
  public:
    uint32_t TickCount() const override { return static_cast<uint32_t>(NowMs()); }
    uint64_t NowMs() const override;
    uint64_t Counter() const override;
    uint64_t CounterFrequency() const override { return 1'000'000'000; }
    void SleepMs(uint32_t ms) override;
    void WaitUntil(uint64_t counter) override {
        while (Counter() < counter) {
        }
    }
    LocalDateTime LocalTime() const override;
};

// Deterministic time for headless runs and tests. Reads are safe from any thread (timer
// threads look at the time); SleepMs and Advance are meant for the thread that owns the
// clock. The local date and time start from a fixed moment and move with virtual time.
class VirtualClock final : public Clock {
  public:
    static constexpr uint64_t kFrequency = 1'000'000'000;  // nanoseconds, as RealClock

    // `start_ms` is the tick count at creation; a non-zero default makes code that
    // treats tick 0 as "never" visible in tests.
    explicit VirtualClock(uint64_t start_ms = 1'000'000);

    uint32_t TickCount() const override { return static_cast<uint32_t>(NowMs()); }
    uint64_t NowMs() const override { return now_ns_.load(std::memory_order_acquire) / 1'000'000; }
    uint64_t Counter() const override { return now_ns_.load(std::memory_order_acquire); }
    uint64_t CounterFrequency() const override { return kFrequency; }
    void SleepMs(uint32_t ms) override { Advance(ms); }
    void WaitUntil(uint64_t counter) override {
        const uint64_t now = Counter();
        if (counter > now) AdvanceNs(counter - now);
    }
    LocalDateTime LocalTime() const override;

    void Advance(uint64_t ms) { AdvanceNs(ms * 1'000'000); }
    void AdvanceNs(uint64_t ns) { now_ns_.fetch_add(ns, std::memory_order_acq_rel); }
    // Fixes the local date and time at the current virtual moment; later reads add the
    // virtual time that has passed since. Fields are normalised (weekday is computed, an
    // out-of-range value such as minute 75 carries into the next field).
    void SetLocalTime(const LocalDateTime& t);

  private:
    std::atomic<uint64_t> now_ns_;
    mutable std::mutex local_mutex_;
    int64_t local_base_ms_;     // local time at local_anchor_ns_, ms since 1970-01-01
    uint64_t local_anchor_ns_;  // virtual time when the local time was fixed
};

// Calendar helpers shared by both clocks (proleptic Gregorian, no time zone).
int64_t DaysFromCivil(int year, int month, int day);
// Milliseconds since 1970-01-01 00:00:00 of the same (local) calendar -> fields.
LocalDateTime LocalDateTimeFromMs(int64_t ms);
int64_t MsFromLocalDateTime(const LocalDateTime& t);

}  // namespace korvel::platform

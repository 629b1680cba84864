/*
 * Converts between calendar fields and milliseconds since 1970 with integer arithmetic and no time
 * zone, and implements the clocks declared in the header. RealClock reads steady_clock for ticks
 * and the counter, and the host's local time through localtime_r. VirtualClock keeps its local
 * time as a base in milliseconds plus the virtual nanoseconds passed since an anchor, both guarded
 * by one mutex. LocalTime and SetLocalTime go through LocalDateTimeFromMs and MsFromLocalDateTime
 * to turn that base into fields and back.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace korvel::platform {

namespace {

// Division rounding toward negative infinity: C++ truncates, so -1/7 gives 0, and the correction
// makes it -1, which keeps moments before 1970 on the right day.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm). Months
// outside 1..12 carry into the year, so callers may pass unnormalised dates.
int64_t DaysFromCivil(int year, int month, int day) {
    int64_t y = year + FloorDiv(month - 1, 12);
    // After whole years have been carried into y, the month is reduced to 1..12: month 14 gives
    // y+1 and m 2; month 0 gives y-1 and m 12.
    int64_t m = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;  // 1..12
    // Years are counted from March so that February's leap day falls at the end of the year, which
    // moves January and February into the previous year.
    y -= m <= 2;
    int64_t era = FloorDiv(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

LocalDateTime LocalDateTimeFromMs(int64_t ms) {
    int64_t days = FloorDiv(ms, 86'400'000);
    int64_t in_day = ms - days * 86'400'000;
    LocalDateTime t;
    t.hour = static_cast<int>(in_day / 3'600'000);
    t.minute = static_cast<int>(in_day / 60'000 % 60);
    t.second = static_cast<int>(in_day / 1000 % 60);
    t.millisecond = static_cast<int>(in_day % 1000);
    // The remainder is taken with floor division so that days before 1970 still give 0..6; day 0
    // gives 4, Thursday.
    t.weekday = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);  // 1970-01-01: Thursday
    // Shifts the count so that day 0 is 0000-03-01, the first day of a 400-year era of 146097
    // days.
    int64_t z = days + 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    return t;
}

int64_t MsFromLocalDateTime(const LocalDateTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86'400'000 +
           static_cast<int64_t>(t.hour) * 3'600'000 + static_cast<int64_t>(t.minute) * 60'000 +
           static_cast<int64_t>(t.second) * 1000 + t.millisecond;
}

uint64_t RealClock::NowMs() const {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

uint64_t RealClock::Counter() const {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

void RealClock::SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

LocalDateTime RealClock::LocalTime() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    LocalDateTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    // A leap second shows as :59 held for two seconds, as Windows never reports :60.
    t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
    t.millisecond = static_cast<int>(ts.tv_nsec / 1'000'000);
    t.weekday = parts.tm_wday;
    return t;
}

// Local time starts at the LocalDateTime defaults, 2000-01-01 00:00:00, anchored at the start
// tick, so the first LocalTime reads exactly that moment.
VirtualClock::VirtualClock(uint64_t start_ms)
    : now_ns_(start_ms * 1'000'000),
      local_base_ms_(MsFromLocalDateTime(LocalDateTime{})),
      local_anchor_ns_(start_ms * 1'000'000) {}

LocalDateTime VirtualClock::LocalTime() const {
    uint64_t now = now_ns_.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(local_mutex_);
    // The unsigned difference is truncated to whole milliseconds and added to the base; converting
    // back through LocalDateTimeFromMs yields normalised fields and a computed weekday.
    int64_t elapsed_ms = static_cast<int64_t>((now - local_anchor_ns_) / 1'000'000);
    return LocalDateTimeFromMs(local_base_ms_ + elapsed_ms);
}

void VirtualClock::SetLocalTime(const LocalDateTime& t) {
    uint64_t now = now_ns_.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(local_mutex_);
    // All fields fold into one millisecond count here, so minute 75 simply adds 75 minutes, and
    // the weekday field is ignored.
    local_base_ms_ = MsFromLocalDateTime(t);
    local_anchor_ns_ = now;
}

}  // namespace korvel::platform

/*
 * Checks the two clocks behind the platform time calls and the calendar helpers they share.
 * VirtualClock holds a time that moves only through Advance, AdvanceNs, SleepMs, WaitUntil or
 * SetLocalTime, so its tests can expect exact counts. RealClock follows the system, so it is
 * checked with lower bounds and against the C library. On each clock a fine counter, a millisecond
 * time line and a 32-bit tick count are compared with one another. DaysFromCivil,
 * LocalDateTimeFromMs and MsFromLocalDateTime are checked to invert one another.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace korvel::platform {
namespace {

TEST(ClockWaitUntil, ReachesTheCounterAndNeverGoesBack) {
    VirtualClock v;
    const uint64_t start = v.Counter();
    // On the virtual clock the wait returns with the counter set exactly to the target, not merely
    // somewhere past it.
    v.WaitUntil(start + 2'500);  // a few microseconds, as effect steps wait
    EXPECT_EQ(v.Counter(), start + 2'500);
    v.WaitUntil(start);  // already past: time stays
    EXPECT_EQ(v.Counter(), start + 2'500);

    RealClock r;
    // One millisecond is CounterFrequency / 1000 counter steps; a real wait may overshoot, so only
    // a lower bound is checked.
    const uint64_t target = r.Counter() + r.CounterFrequency() / 1000;  // 1 ms
    r.WaitUntil(target);
    EXPECT_GE(r.Counter(), target);
}

TEST(VirtualClockTest, SleepMovesTimeInsteadOfWaiting) {
    // The argument is the starting millisecond time: 5000 plus the 60000 slept gives the 65000
    // checked below.
    VirtualClock clock(5000);
    uint64_t counter0 = clock.Counter();
    auto real_start = std::chrono::steady_clock::now();
    clock.SleepMs(60'000);
    auto real_spent = std::chrono::steady_clock::now() - real_start;

    // Five seconds is a loose bound, yet it still tells a jump in virtual time from a real
    // one-minute sleep.
    EXPECT_LT(real_spent, std::chrono::seconds(5));
    EXPECT_EQ(clock.NowMs(), 65'000u);
    EXPECT_EQ(clock.TickCount(), 65'000u);
    // 60000 ms times CounterFrequency / 1000 steps per millisecond.
    EXPECT_EQ(clock.Counter() - counter0, 60'000 * clock.CounterFrequency() / 1000);
}

TEST(VirtualClockTest, TimeStandsStillUntilAdvanced) {
    VirtualClock clock;
    uint64_t c = clock.Counter();
    uint32_t t = clock.TickCount();
    EXPECT_EQ(clock.Counter(), c);
    EXPECT_EQ(clock.TickCount(), t);
    clock.Advance(1000);
    EXPECT_EQ(clock.TickCount() - t, 1000u);
    clock.AdvanceNs(400'000);  // below a millisecond: the counter moves, the tick does not
    EXPECT_EQ(clock.TickCount() - t, 1000u);
    // 1000 ms plus 0.4 ms gives 1,000,400,000 counter steps, so the virtual counter runs at a
    // billion steps a second.
    EXPECT_EQ(clock.Counter() - c, 1'000'400'000u);
    // The 0.6 ms completes the millisecond begun by the 0.4 ms, so the tick moves by one;
    // sub-millisecond advances are kept, not dropped.
    clock.AdvanceNs(600'000);
    EXPECT_EQ(clock.TickCount() - t, 1001u);
}

TEST(VirtualClockTest, TickCountWrapsAt32BitsWhileNowMsGoesOn) {
    // Starts 10 ms below the 32-bit limit: 4294967285 + 20 = 4294967305 = 0x100000009, whose low
    // 32 bits are 9.
    VirtualClock clock(0xFFFFFFFFull - 10);
    uint32_t before = clock.TickCount();
    clock.Advance(20);
    EXPECT_EQ(clock.TickCount(), 9u);
    EXPECT_EQ(clock.NowMs(), 0x100000009ull);
    // Unsigned 32-bit subtraction still gives the 20 ms elapsed across the wrap.
    EXPECT_EQ(static_cast<uint32_t>(clock.TickCount() - before), 20u);
}

TEST(VirtualClockTest, LocalTimeStartsAtAFixedMomentAndMovesWithVirtualTime) {
    VirtualClock clock;
    // The weekday counts from Sunday as 0, the same numbering as tm_wday in the C library test
    // below.
    LocalDateTime t = clock.LocalTime();
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.weekday, 6);  // a Saturday

    // 23:59:59.500 on 2024-02-28; one second later crosses midnight into the leap day, and the 500
    // ms is kept.
    clock.SetLocalTime({2024, 2, 28, 23, 59, 59, 500, 0});
    clock.Advance(1000);
    t = clock.LocalTime();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);  // leap day
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 500);
    EXPECT_EQ(t.weekday, 4);  // Thursday

    // A further full day moves from February 29 to March 1, a Friday.
    clock.Advance(24 * 3600 * 1000);
    t = clock.LocalTime();
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.weekday, 5);
}

TEST(VirtualClockTest, SetLocalTimeNormalisesOutOfRangeFields) {
    VirtualClock clock;
    // Minute 75 carries one hour, giving 24:15, and that carries into the next day, month and
    // year.
    clock.SetLocalTime({1999, 12, 31, 23, 75, 0, 0, 0});  // 75 minutes past 23:00
    LocalDateTime t = clock.LocalTime();
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 15);
    EXPECT_EQ(t.weekday, 6);
}

TEST(CalendarTest, DatesAndWeekdaysRoundTrip) {
    const struct {
        int year, month, day, weekday;
        int64_t days;  // since 1970-01-01
    } cases[] = {
        {1970, 1, 1, 4, 0},      {1969, 12, 31, 3, -1},    {2000, 1, 1, 6, 10957},
        {2000, 2, 29, 2, 11016}, {2000, 3, 1, 3, 11017},   {1900, 3, 1, 4, -25508},
        {2100, 3, 1, 1, 47541},  {2024, 12, 31, 2, 20088}, {1601, 1, 1, 1, -134774},
    };
    // The cases cover the epoch, the day before it (negative days), the leap day of 2000, March 1
    // of 1900 and 2100 (neither is a leap year) and 1601.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day);
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days);
        // 45,296,789 ms is 43,200,000 (12 h) + 2,040,000 (34 min) + 56,000 (56 s) + 789, so the
        // time of day must come back unchanged whatever the date.
        LocalDateTime t = LocalDateTimeFromMs(c.days * 86'400'000 + 45'296'789);  // 12:34:56.789
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.month, c.month);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.weekday, c.weekday);
        EXPECT_EQ(t.hour, 12);
        EXPECT_EQ(t.minute, 34);
        EXPECT_EQ(t.second, 56);
        EXPECT_EQ(t.millisecond, 789);
        EXPECT_EQ(MsFromLocalDateTime(t), c.days * 86'400'000 + 45'296'789);
    }
}

// Four hundred years, 146,097 days, form one full Gregorian leap cycle, so every leap-year rule is
// exercised.
TEST(CalendarTest, EveryDayOfFourCenturiesRoundTrips) {
    int64_t first = DaysFromCivil(1800, 1, 1);
    int64_t last = DaysFromCivil(2200, 1, 1);
    int expected_weekday = LocalDateTimeFromMs(first * 86'400'000).weekday;
    for (int64_t d = first; d < last; ++d) {
        LocalDateTime t = LocalDateTimeFromMs(d * 86'400'000);
        ASSERT_EQ(DaysFromCivil(t.year, t.month, t.day), d);
        ASSERT_EQ(t.weekday, expected_weekday);
        expected_weekday = (expected_weekday + 1) % 7;
    }
}

TEST(RealClockTest, CountersAreMonotonicAndAgree) {
    RealClock clock;
    EXPECT_EQ(clock.CounterFrequency(), 1'000'000'000u);
    uint64_t c0 = clock.Counter();
    uint64_t ms0 = clock.NowMs();
    clock.SleepMs(20);
    uint64_t c1 = clock.Counter();
    uint64_t ms1 = clock.NowMs();
    EXPECT_GE(c1 - c0, 20'000'000u);
    EXPECT_GE(ms1 - ms0, 19u);  // ms truncation may lose up to one on each end
    // The tick count is the low 32 bits of the millisecond time line.
    uint32_t tick = clock.TickCount();
    uint32_t low = static_cast<uint32_t>(clock.NowMs());
    // Unsigned subtraction stays right even if the tick wrapped between the two reads; 1000 allows
    // for time passing between them.
    EXPECT_LT(low - tick, 1000u);
}

TEST(RealClockTest, LocalTimeAgreesWithTheCLibrary) {
    RealClock clock;
    LocalDateTime t = clock.LocalTime();
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    // The clock is read again: if the date changed around std::time, the two sources may straddle
    // midnight and a comparison would fail for no fault.
    if (clock.LocalTime().day != t.day) GTEST_SKIP() << "midnight passed between the reads";
    EXPECT_EQ(t.year, parts.tm_year + 1900);
    EXPECT_EQ(t.month, parts.tm_mon + 1);
    EXPECT_EQ(t.day, parts.tm_mday);
    EXPECT_EQ(t.weekday, parts.tm_wday);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LT(t.millisecond, 1000);
}

}  // namespace
}  // namespace korvel::platform

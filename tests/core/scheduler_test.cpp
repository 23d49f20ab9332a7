/*
 * Runs timers against a manual clock, so due times are exact and no test sleeps. Callbacks record
 * the clock as they fire, which shows it stands at each timer's due time during the advance.
 */
#include "core/scheduler.h"

#include <gtest/gtest.h>
#include <vector>

using namespace vemba;

TEST(ManualScheduler, FiresInDueOrderAndMovesTheClock)
{
    ManualClock clock(1000);
    ManualScheduler sched(clock);
    std::vector<std::pair<char, qint64>> fired;
    sched.singleShot(300, [&] { fired.push_back({'b', clock.nowMs()}); });
    sched.singleShot(100, [&] { fired.push_back({'a', clock.nowMs()}); });
    const auto rep = sched.repeating(250, [&] { fired.push_back({'r', clock.nowMs()}); });
    const auto gone = sched.singleShot(200, [&] { fired.push_back({'x', clock.nowMs()}); });
    sched.cancel(gone);

    // From 1000 this runs to 1600: one-shots fall due at 1100 and 1300, the repeating timer at
    // 1250 and 1500. Its next turn, 1750, lies beyond the end.
    sched.advance(600);
    const std::vector<std::pair<char, qint64>> want = {{'a', 1100}, {'r', 1250}, {'b', 1300}, {'r', 1500}};
    EXPECT_EQ(fired, want);
    EXPECT_EQ(clock.nowMs(), 1600);
    EXPECT_TRUE(sched.isActive(rep));
    EXPECT_FALSE(sched.isActive(gone));
}

TEST(ManualScheduler, TimersScheduledFromCallbacksRunInTheSameAdvance)
{
    ManualClock clock(0);
    ManualScheduler sched(clock);
    int runs = 0;
    // The function captures itself by reference, so it must outlive its timers. It runs at 10, 20
    // and 30.
    std::function<void()> again = [&] {
        if (++runs < 3)
            sched.singleShot(10, again);
    };
    sched.singleShot(10, again);
    sched.advance(100);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(sched.pendingCount(), 0);
}

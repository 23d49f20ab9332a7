/*
 * Fixes the arithmetic of usage-based ranking: a count that decays with the time since its last
 * use, and factors that turn counts into score multipliers of 1 or more.
 */
#include "search/personal_rank.h"

#include <gtest/gtest.h>

using namespace vemba::personal_rank;

TEST(PersonalRankScoring, CountsHalveEveryThirtyDaysAndNeverGrowBackwards)
{
    const qint64 t = 1'700'000'000;
    EXPECT_DOUBLE_EQ(decayed(1, t, t), 1);
    EXPECT_NEAR(decayed(1, t, t + kHalfLifeSecs), 0.5, 1e-12);
    // Two half-lives quarter the count: 4 becomes 2, then 1.
    EXPECT_NEAR(decayed(4, t, t + 2 * kHalfLifeSecs), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(decayed(3, t + 100, t), 3) << "a clock set back causes no decay";
    EXPECT_EQ(decayed(0, t, t), 0);
    EXPECT_EQ(decayed(-1, t, t), 0);
    EXPECT_EQ(decayed(5, std::nullopt, t), 0) << "never used";
}

TEST(PersonalRankScoring, FactorsSaturateBelowTheirCeilings)
{
    EXPECT_DOUBLE_EQ(useFactor(1), 1 + 0.25 / 6);
    EXPECT_DOUBLE_EQ(queryPickFactor(3), 1.125);
    EXPECT_DOUBLE_EQ(contextItemFactor(3), 1.075);
    EXPECT_DOUBLE_EQ(contextTagFactor(5), 1.04);
    // Zero and negative counts give exactly 1, which leaves a multiplied score unchanged.
    for (double v : {0.0, -2.0}) {
        EXPECT_EQ(useFactor(v), 1.0);
        EXPECT_EQ(queryPickFactor(v), 1.0);
        EXPECT_EQ(contextItemFactor(v), 1.0);
        EXPECT_EQ(contextTagFactor(v), 1.0);
    }
    // Even at a huge count the ceiling is approached but not reached.
    EXPECT_LT(useFactor(1e12), 1.25);
    EXPECT_LT(contextTagFactor(1e12), 1.08);
}

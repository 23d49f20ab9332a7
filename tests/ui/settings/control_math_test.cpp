/*
 * Pins the arithmetic that ties a slider's pointer and knob to whole megabytes from 1 to 100, and
 * the choice of a segment for a stored value.
 */
#include "ui/settings/logic/control_math.h"

#include <gtest/gtest.h>

using namespace vemba::settings;

TEST(SizeSliderMath, PointerPositionGivesTheNearestWholeMegabyte)
{
    const double w = 200;
    const struct {
        double x;
        int mb;
    } cases[] = {
        {0, 1}, {-30, 1},      // the left end and beyond it
        {200, 100}, {260, 100}, // the right end and beyond it
        {100, 51},             // 0.5 x 99 + 1 = 50.5: the half goes up
        {1, 1},                // 1.495
        {2.03, 2},             // 2.0047
        {199, 100},            // 99.505
    };
    for (const auto& c : cases)
        EXPECT_EQ(sliderValueAt(c.x, w), c.mb) << c.x;
    // A zero width must give the minimum instead of being divided by.
    EXPECT_EQ(sliderValueAt(10, 0), 1) << "a slider with no width";
}

TEST(SizeSliderMath, KnobStandsAtTheEndsForTheEndValuesAndBeyond)
{
    EXPECT_DOUBLE_EQ(sliderFraction(1), 0.0);
    EXPECT_DOUBLE_EQ(sliderFraction(100), 1.0);
    EXPECT_DOUBLE_EQ(sliderFraction(0), 0.0);
    EXPECT_DOUBLE_EQ(sliderFraction(250), 1.0);
    // The 1 to 100 range has 99 steps, and 50 lies 49 above the start.
    EXPECT_DOUBLE_EQ(sliderFraction(50), 49.0 / 99.0);
}

TEST(SegmentedMath, AValueMatchingNoSegmentSelectsThePanesFallback)
{
    const QList<int> values{10, 20, 30};
    EXPECT_EQ(segmentIndex(values, 20, 0), 1);
    EXPECT_EQ(segmentIndex(values, 25, 0), 0);
    // The third argument is an index, not a value.
    EXPECT_EQ(segmentIndex(values, 25, 1), 1);
}

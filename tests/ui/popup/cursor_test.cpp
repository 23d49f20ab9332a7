/*
 * Pins the edge values of the popup's cursor and scroll arithmetic, which works on row numbers and
 * on a ListViewport of offset, height and largest offset, and gives no scroll target when the row
 * is already in view.
 */
#include "ui/popup/logic/cursor_math.h"

#include <gtest/gtest.h>

using namespace vemba::popup;

namespace {

TEST(Cursor, MovesWithinTheListWithoutWrapping)
{
    struct Case {
        int cursor, delta, count, want;
    };
    // The ends hold: from row 2 of 5 a step of 10 stops at 4, and an empty list gives 0, not -1.
    const Case cases[] = {
        {0, +1, 5, 1}, {4, +1, 5, 4}, {0, -1, 5, 0}, {3, -1, 5, 2}, {2, +10, 5, 4}, {0, +1, 0, 0}, {0, +1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moveCursor(c.cursor, c.delta, c.count), c.want) << c.cursor << "+" << c.delta << " of " << c.count;
}

TEST(Cursor, ABuildClampsACursorPastTheEnd)
{
    EXPECT_EQ(clampCursor(7, 3), 2);
    EXPECT_EQ(clampCursor(2, 3), 2);
    EXPECT_EQ(clampCursor(5, 0), 5) << "an empty list leaves the cursor alone";
}

TEST(Cursor, FullListScrollsJustEnoughToShowTheRow)
{
    const ListViewport view{152, 300, 2000};
    // Rows 2 to 5 start at 152, 228, 304, 380; row 5 ends at 456, past 452.
    EXPECT_FALSE(scrollToShowRow(2, view));
    EXPECT_FALSE(scrollToShowRow(4, view));
    // Scrolling down puts the row's end at the view's lower edge, 456 - 300 = 156; scrolling up
    // puts its start at the top.
    EXPECT_EQ(scrollToShowRow(5, view), 456 - 300);
    EXPECT_EQ(scrollToShowRow(1, view), 76);
    EXPECT_EQ(scrollToShowRow(30, ListViewport{0, 300, 1000}), 1000) << "clamped to the largest offset";
}

TEST(Cursor, MiniListKeepsItsInsetInView)
{
    const ListViewport view{64, 120, 500};
    // Rows 2 and 5 fit exactly (64..94 and 154..184); row 6 ends at 214.
    EXPECT_FALSE(scrollToShowMiniRow(2, view));
    EXPECT_FALSE(scrollToShowMiniRow(5, view));
    // Row 1 starts at 34, and 4 more pixels stay visible above it.
    EXPECT_EQ(scrollToShowMiniRow(1, view), 34 - 4);
    EXPECT_EQ(scrollToShowMiniRow(6, view), 214 - 120 + 4);
    EXPECT_EQ(scrollToShowMiniRow(0, ListViewport{10, 120, 500}), 0);
}

TEST(Cursor, PagingTriggers)
{
    // With 400 left to scroll the end counts as near, with 401 it does not.
    EXPECT_TRUE(scrolledNearEnd(ListViewport{600, 300, 1000}));
    EXPECT_FALSE(scrolledNearEnd(ListViewport{599, 300, 1000}));
    EXPECT_TRUE(scrolledNearEnd(ListViewport{0, 300, 0})) << "a list shorter than its view is at its end";
    EXPECT_TRUE(miniCursorNearEnd(7, 10));
    EXPECT_FALSE(miniCursorNearEnd(6, 10));
}

} // namespace

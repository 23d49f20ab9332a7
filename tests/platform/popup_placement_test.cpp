/*
 * Runs placePopupNear over a table of anchors, window sizes and gaps, and compares the resulting
 * rectangle and the side it reports.
 */
#include "platform/popup_placement.h"

#include <gtest/gtest.h>

using namespace vemba;

TEST(PopupPlacement, PlacesBesideTheAnchorFlipsAtTheEdgesAndClampsIntoTheWorkArea)
{
    struct Case {
        const char* what;
        QPointF anchor;
        QSizeF window;
        double gap;
        QRectF rect;
        // Tells the side chosen before clamping: the oversized window flips above the anchor and
        // is then pushed down to y = 50, yet this stays false.
        bool below;
    };
    // Work area: origin (100, 50), size 1000 x 700 -> right edge 1100, bottom 750.
    const Case cases[] = {
        {"room to the right and below", {300, 200}, {400, 300}, 12, {312, 212, 400, 300}, true},
        {"near the bottom-right corner: above and to the left",
         {1050, 700},
         {400, 300},
         12,
         {638, 388, 400, 300},
         false},
        {"exactly fits to the right", {688, 200}, {400, 300}, 12, {700, 212, 400, 300}, true},
        {"one pixel too far right flips", {695, 200}, {400, 300}, 6, {289, 206, 400, 300}, true},
        {"flipped left past the area is clamped to its left edge",
         {450, 200},
         {900, 300},
         8,
         {100, 208, 900, 300},
         true},
        {"larger than the work area: pinned to the top-left", {600, 400}, {1200, 900}, 12, {100, 50, 1200, 900}, false},
        {"anchor left of the area is pulled in", {20, 100}, {200, 100}, 12, {100, 112, 200, 100}, true},
    };
    for (const Case& c : cases) {
        // For the corner case, 1050 + 12 + 400 = 1462 passes the right edge 1100, so x becomes
        // 1050 - 12 - 400 = 638; likewise y becomes 700 - 12 - 300 = 388.
        const PopupPlacement p = placePopupNear(c.anchor, c.window, {100, 50}, {1000, 700}, c.gap);
        EXPECT_EQ(p.rect, c.rect) << c.what;
        EXPECT_EQ(p.below, c.below) << c.what;
    }
}

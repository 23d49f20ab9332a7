/*
 * Places a popup beside an anchor, treating each axis on its own: offset, flip, then clamp.
 */
#include "platform/popup_placement.h"

#include <algorithm>

namespace vemba {

PopupPlacement placePopupNear(QPointF anchor, QSizeF window, QPointF areaOrigin, QSizeF areaSize, double gap)
{
    const double w = window.width();
    const double h = window.height();
    const double wx = areaOrigin.x();
    const double wy = areaOrigin.y();

    double maxLeft = wx + areaSize.width() - w;
    double left = anchor.x() + gap;
    // With an area from 0 to 1000, width 300, gap 10 and anchor 800, 810 exceeds 700, so left
    // becomes 490.
    if (left > maxLeft)
        left = anchor.x() - w - gap;

    double maxTop = wy + areaSize.height() - h;
    double top = anchor.y() + gap;
    bool below = true;
    if (top > maxTop) {
        top = anchor.y() - h - gap;
        below = false;
    }

    // std::clamp needs its upper bound no lower than its lower one.
    maxLeft = std::max(maxLeft, wx);
    maxTop = std::max(maxTop, wy);
    left = std::clamp(left, wx, maxLeft);
    top = std::clamp(top, wy, maxTop);
    return {QRectF(left, top, w, h), below};
}

} // namespace vemba

#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace vemba {

struct PopupPlacement {
    QRectF rect;
    // The window lies below the anchor (the mini picker grows away from it).
    bool below = true;
};

// The window rectangle next to an anchor point: right of and below the anchor by
// `gap`, flipped to the other side where it would leave the work area, then clamped
// into it (a window larger than the work area is pinned to its top-left corner).
// All values are global logical pixels with y growing downwards.
PopupPlacement placePopupNear(QPointF anchor, QSizeF window, QPointF areaOrigin, QSizeF areaSize, double gap);

} // namespace vemba

#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

namespace vemba {

// The kit's tooltip: a surface-coloured box with a 1 px strong-border outline, corner
// radius 6 and monospaced 10 px text, drawn as a child of the window it belongs to and
// kept inside that window (a frameless popup has nothing around it to spill onto).
// `globalPos` is the pointer; the box goes below it, flipped above near the bottom.
void showKitTooltip(QWidget* owner, QPoint globalPos, const QString& text);
void hideKitTooltip();
// The text on screen now, or empty, and where it is in its window (for tests).
QString kitTooltipText();
QRect kitTooltipGeometry();

// Routes the widgets' own tooltips (QWidget::toolTip) through the kit's tooltip.
// Installed once by installWidgetKit.
void installKitTooltips();

} // namespace vemba

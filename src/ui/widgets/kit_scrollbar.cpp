/*
 * Restyles the vertical bar of a scroll area with a style sheet built from the palette.
 */
#include "ui/widgets/kit_scrollbar.h"

#include "ui/widgets/controls.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QScrollBar>

namespace vemba {

void applyKitScrollBars(QAbstractScrollArea* area)
{
    if (!area)
        return;
    // The colours are read once, so a later palette change needs another call.
    const VembaColors& c = colorsOf(area);
    // fromRgba() and HexArgb both keep the alpha, which a plain "#RRGGBB" name would lose.
    const QString handle = QColor::fromRgba(c.borderStrong).name(QColor::HexArgb);
    const QString sheet =
        QStringLiteral("QScrollBar:vertical{background:transparent;width:8px;margin:2px 2px 2px 0;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
                       "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                       "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}")
            .arg(handle);
    area->verticalScrollBar()->setStyleSheet(sheet);
}

} // namespace vemba

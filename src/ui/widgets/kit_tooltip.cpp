/*
 * Shows tooltips as a small widget painted in the app's palette instead of Qt's own. A filter on
 * the application turns tooltip events into showKitTooltip() calls and hides the tip when a widget
 * in its window is left, pressed or hidden, or the window loses activation. There is one tip at a
 * time, a child of the window it covers, and the functions at the end work on that shared tip.
 */
#include "ui/widgets/kit_tooltip.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace vemba {
namespace {

class KitTooltip final : public QWidget {
  public:
    explicit KitTooltip(QWidget* window) : QWidget(window)
    {
        // Otherwise a tip under the pointer would take the mouse from the widget it describes.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // Each line as wide as it is, none wider than `maxWidth` allows: a longer one wraps, so
    // the tip never runs out of its window.
    void setText(const QString& text, int maxWidth)
    {
        m_text = text;
        const QFontMetricsF fm(monoFont(10));
        qreal widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        // The 16 is 8 px of padding on each side: with a maxWidth of 200, a 300 px line wraps at
        // 184 and the tip is 200 wide.
        const qreal width = std::min(widest, qreal(std::max(40, maxWidth - 16)));
        // The height is just a generous limit. The flags must match those in paintEvent(), or the
        // text would wrap differently from what was measured.
        const QRectF box = fm.boundingRect(QRectF(0, 0, width, 10'000), Qt::AlignCenter | Qt::TextWordWrap, text);
        resize(int(std::ceil(width + 16)), int(std::ceil(std::max(fm.height(), box.height()) + 10)));
        update();
    }
    const QString& text() const { return m_text; }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(parentWidget());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, tokenColor(c.surface),
                    tokenColor(c.borderStrong));
        p.setFont(monoFont(10));
        p.setPen(tokenColor(c.text));
        p.drawText(QRectF(rect()).adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextWordWrap, m_text);
    }

  private:
    QString m_text;
};

// Becomes null by itself when a window is destroyed along with its tip.
QPointer<KitTooltip> g_tip;

class TooltipRouter final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ToolTip: {
            auto* w = qobject_cast<QWidget*>(watched);
            // Left unhandled, so Qt can offer the event to the parent widget, whose tip may apply.
            if (!w || w->toolTip().isEmpty())
                return false;
            showKitTooltip(w, static_cast<QHelpEvent*>(event)->globalPos(), w->toolTip());
            // Consumes the event, which keeps Qt's own tooltip from appearing as well.
            return true;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
            if (g_tip && watched->isWidgetType() && g_tip->isVisible()) {
                auto* w = static_cast<QWidget*>(watched);
                // Events from other windows leave the tip alone. The tip is itself a child of its
                // window, so its own events must be excluded.
                if (w != g_tip && (w == g_tip->parentWidget() || g_tip->parentWidget()->isAncestorOf(w)))
                    hideKitTooltip();
            }
            return false;
        default:
            return false;
        }
    }
};

} // namespace

void showKitTooltip(QWidget* owner, QPoint globalPos, const QString& text)
{
    if (!owner || text.isEmpty()) {
        hideKitTooltip();
        return;
    }
    QWidget* window = owner->window();
    // A tip cannot be drawn outside its parent, so another window needs a new one.
    if (!g_tip || g_tip->parentWidget() != window) {
        delete g_tip.data();
        g_tip = new KitTooltip(window);
    }
    g_tip->setText(text, window->width() - 8);
    const QPoint local = window->mapFromGlobal(globalPos);
    const int w = g_tip->width(), h = g_tip->height();
    int x = local.x() - w / 2;
    int y = local.y() + 20;
    // Flips above the pointer near the bottom: in a 600 px window with the pointer at 580 and a 24
    // px tip, 600 + 24 passes 596, so y becomes 548.
    if (y + h > window->height() - 4)
        y = local.y() - h - 8;
    // The inner max keeps the upper bound from falling below 4, which std::clamp requires; a tip
    // too big for the window is pinned at 4.
    x = std::clamp(x, 4, std::max(4, window->width() - w - 4));
    y = std::clamp(y, 4, std::max(4, window->height() - h - 4));
    g_tip->move(x, y);
    g_tip->show();
    g_tip->raise();
}

void hideKitTooltip()
{
    if (g_tip)
        g_tip->hide();
}

QString kitTooltipText()
{
    // A hidden tip keeps its last text, so visibility decides the answer.
    return g_tip && g_tip->isVisible() ? g_tip->text() : QString();
}

QRect kitTooltipGeometry()
{
    return g_tip && g_tip->isVisible() ? g_tip->geometry() : QRect();
}

void installKitTooltips()
{
    static TooltipRouter* router = nullptr;
    // A call before the application exists changes nothing, so a later one can still install the
    // filter.
    if (router || !qApp)
        return;
    router = new TooltipRouter(qApp);
    qApp->installEventFilter(router);
}

} // namespace vemba

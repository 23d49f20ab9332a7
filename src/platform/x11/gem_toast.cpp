/*
 * Shows a small gem in a frameless window and hides it again through the scheduler. showBriefly()
 * places the window and arms one timer, whose id stays in m_hideTimer, with 0 for none. A repeated
 * call and the destructor both cancel that timer, because its callback uses this object. Painting
 * takes the dark palette and leaves the shape to paintGem(), which works for a square of any side.
 */
#include "platform/x11/gem_toast.h"

#include "theme/tokens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace vemba {

GemToast::GemToast(Scheduler& scheduler) : m_scheduler(scheduler)
{
    setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
             Qt::WindowTransparentForInput);
    resize(kSize, kSize);
}

GemToast::~GemToast()
{
    if (m_hideTimer)
        m_scheduler.cancel(m_hideTimer);
}

void GemToast::showBriefly()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Low in the middle of the work area, where a toast is looked for.
        const QRect area = screen->availableGeometry();
        setScreen(screen);
        // On a 1920 by 1000 work area at the origin, bottom() is 999, so the toast's top is 999 -
        // 200 - 88 = 711 and its left edge is 959 - 44 = 915.
        setPosition(area.center().x() - kSize / 2, area.bottom() - area.height() / 5 - kSize);
    }
    show();
    raise();
    update();
    if (m_hideTimer)
        m_scheduler.cancel(m_hideTimer);
    m_hideTimer = m_scheduler.singleShot(kShownMs, [this] {
        // The id is spent once the timer fires; 0 keeps a later call or the destructor from
        // cancelling it.
        m_hideTimer = 0;
        hide();
    });
}

void GemToast::paintEvent(QPaintEvent*)
{
    const VembaColors& c = VembaColors::dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect bounds(QPoint(), size());
    p.fillRect(bounds, VembaColors::color(c.surfaceRaised));
    p.setPen(QPen(VembaColors::color(c.vaultBorder), 1));
    // Half a pixel inward keeps the whole 1-pixel line inside the window: from 0.5 to 87.5 for a
    // side of 88.
    p.drawRect(QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5));

    paintGem(p, kSize, VembaColors::color(c.vault), VembaColors::color(c.vaultText));
}

void paintGem(QPainter& p, double s, const QColor& fill, const QColor& lines)
{
    // A cut gem: a flat crown over a pointed pavilion.
    QPainterPath gem;
    gem.moveTo(s * 0.30, s * 0.28);
    gem.lineTo(s * 0.70, s * 0.28);
    gem.lineTo(s * 0.82, s * 0.42);
    gem.lineTo(s * 0.50, s * 0.76);
    gem.lineTo(s * 0.18, s * 0.42);
    gem.closeSubpath();
    p.fillPath(gem, fill);
    // The line width scales with the side: 1.5 at 88, 0.375 at 22.
    p.setPen(QPen(lines, s * 1.5 / 88.0));
    p.drawPath(gem);
    p.drawLine(QPointF(s * 0.18, s * 0.42), QPointF(s * 0.82, s * 0.42));
    p.drawLine(QPointF(s * 0.40, s * 0.28), QPointF(s * 0.50, s * 0.76));
    p.drawLine(QPointF(s * 0.60, s * 0.28), QPointF(s * 0.50, s * 0.76));
}

} // namespace vemba

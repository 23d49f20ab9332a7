/*
 * Paints a faint ring and, over it, a stronger arc that an endless animation turns. The animation
 * starts in the show event and stops in the hide event, so a hidden spinner asks for no repaints.
 * Each new value triggers a repaint, which reads it as a fraction of a full turn.
 */
#include "ui/widgets/spinner.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/paint.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace vemba {

Spinner::Spinner(QRgb VembaColors::*color, QWidget* parent)
    : QWidget(parent), m_color(color), m_turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(26, 26);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(800);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

bool Spinner::running() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*)
{
    const QColor color = tokenColor(colorsOf(this).*m_color);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = 2.5;
    // The pen lies half on each side of the ring, so the inset keeps the stroke inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QColor faint = color;
    faint.setAlphaF(0.25);
    p.setPen(QPen(faint, stroke));
    p.drawEllipse(ring);
    p.translate(rect().center() + QPointF(0.5, 0.5));
    p.rotate(m_turn->currentValue().toDouble() * 360.0);
    p.translate(-(rect().center() + QPointF(0.5, 0.5)));
    QPen arc(color, stroke);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
    constexpr double kDegrees = 180.0 / M_PI;
    // The arc starts 1.2 rad (about 69 degrees) above three o'clock and, its span being negative,
    // runs 1.6 rad (about 92 degrees) clockwise.
    p.drawArc(ring, int(std::lround(1.2 * kDegrees * 16)), int(std::lround(-1.6 * kDegrees * 16)));
}

} // namespace vemba

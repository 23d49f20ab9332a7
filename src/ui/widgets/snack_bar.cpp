/*
 * Shows one short message centred near the bottom of its parent window and hides it when a
 * scheduler timer fires. show() swaps the text, restarts the timer and has place() fit the box to
 * the text, while an event filter on the window repeats place() on resizes. m_timer holds a value
 * only while a hide is pending.
 */
#include "ui/widgets/snack_bar.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace vemba {

namespace {
constexpr int kMargin = 12;
constexpr int kPadX = 16;
constexpr int kHeight = 40;
} // namespace

SnackBar::SnackBar(Scheduler& scheduler, QWidget* window) : QWidget(window), m_scheduler(scheduler)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("snackBar"));
    window->installEventFilter(this);
    hide();
}

SnackBar::~SnackBar()
{
    // The pending callback captures this, so it must not outlive the widget.
    if (m_timer)
        m_scheduler.cancel(*m_timer);
}

void SnackBar::show(const QString& text, qint64 ms)
{
    // The previous message's timer would otherwise hide the new one early.
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    m_text = text;
    m_timer = m_scheduler.singleShot(ms, [this] {
        m_timer.reset();
        hide();
    });
    // Resizes are ignored while hidden, so the position is worked out afresh here.
    place();
    QWidget::show();
    raise();
    update();
}

std::optional<QString> SnackBar::shown() const
{
    if (!isVisibleTo(parentWidget()))
        return std::nullopt;
    return m_text;
}

void SnackBar::place()
{
    const QWidget* window = parentWidget();
    const qreal textWidth = QFontMetricsF(sansFont(13)).horizontalAdvance(m_text);
    // The extra pixel makes up for the cut fraction: a text 100.6 wide gives 100 + 32 + 1 = 133,
    // or 96 in a window 120 wide.
    const int width = qMin(window->width() - 2 * kMargin, int(textWidth) + 2 * kPadX + 1);
    setGeometry((window->width() - width) / 2, window->height() - kHeight - kMargin, width, kHeight);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRounded(p, box, 10, tokenColor(c.surfaceRaised), tokenColor(c.border));
    p.setFont(sansFont(13));
    p.setPen(tokenColor(c.text));
    p.drawText(box.adjusted(kPadX, 0, -kPadX, 0), Qt::AlignVCenter | Qt::AlignHCenter, m_text);
}

} // namespace vemba

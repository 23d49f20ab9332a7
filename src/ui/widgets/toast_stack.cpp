/*
 * Arranges the queue's toasts as a column of boxes, paints them and passes clicks on their action
 * chips back to the queue. The queue's changed signal and place() both lead to relayout(), which
 * rebuilds the boxes, forgets hover and press, and sizes the widget upwards from its bottom edge.
 * Painting and hit testing read the same m_boxes, so a chip reacts exactly where it is drawn. The
 * hover and press fields are indexes into that list, with -1 for none.
 */
#include "ui/widgets/toast_stack.h"

#include "theme/vemba_theme.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vemba {
namespace {

constexpr qreal kInset = 14;
constexpr qreal kGap = 8;
constexpr qreal kStripe = 3;
// The shadow reaches this far below the last toast.
constexpr qreal kShadowRoom = 12;

struct Look {
    QRgb stripe, icon, fill, border;
    // A factor on top of the border colour's own alpha.
    qreal borderAlpha = 1;
};

Look lookFor(const VembaColors& c, popup::ToastSeverity s)
{
    switch (s) {
    case popup::ToastSeverity::success:
        return {c.success, c.success, c.surfaceRaised, c.border};
    case popup::ToastSeverity::accent:
        return {c.accent, c.accent, c.surfaceRaised, c.border};
    case popup::ToastSeverity::neutral:
        return {c.textHint, c.textSecondary, c.surfaceRaised, c.border};
    case popup::ToastSeverity::warning:
        return {c.warning, c.warning, c.warningBg, c.warning, 0.25};
    case popup::ToastSeverity::danger:
        return {c.danger, c.dangerText, c.dangerBg, c.danger, 0.30};
    }
    // Reached only by a value outside the listed severities, which then gets the neutral look.
    return {c.textHint, c.textSecondary, c.surfaceRaised, c.border};
}

QFont textFont()
{
    return sansFont(13);
}
QFont chipFont()
{
    return monoFont(11, 600);
}

} // namespace

ToastStack::ToastStack(popup::ToastQueue& queue, QWidget* parent) : QWidget(parent), m_queue(queue)
{
    // Without tracking, Qt reports moves only while a button is held, so hovering would go
    // unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&m_queue, &popup::ToastQueue::changed, this, &ToastStack::relayout);
    relayout();
}

QList<ToastStack::Box> ToastStack::layout(const QList<popup::Toast>& toasts, qreal width)
{
    QList<Box> out;
    const QFontMetricsF textMetrics(textFont());
    const QFontMetricsF chipMetrics(chipFont());
    qreal y = 0;
    for (const popup::Toast& t : toasts) {
        const qreal left = kInset;
        // For a width of 380 the box is 352 wide and its content runs from 31 to 353. The text
        // starts at 57, after the icon and its gap, and is 296 wide. A label 40 wide makes a 56 px
        // chip, which with its gap leaves 230 for the text.
        const qreal boxWidth = std::max<qreal>(0, width - 2 * kInset);
        const qreal contentLeft = left + kStripe + 13;
        const qreal contentRight = left + boxWidth - 13;
        qreal chipW = 0;
        qreal chipH = 0;
        if (t->actionLabel) {
            chipW = std::ceil(chipMetrics.horizontalAdvance(*t->actionLabel)) + 16;
            chipH = std::ceil(chipMetrics.height()) + 10;
        }
        const qreal textLeft = contentLeft + 16 + 10;
        const qreal textRight = contentRight - (t->actionLabel ? chipW + 10 : 0);
        // At least one pixel, so that a very narrow stack still has a valid rectangle to wrap in.
        const qreal textW = std::max<qreal>(1, textRight - textLeft);
        // The height of 10000 only stands for ample room; the wrapped text's real height comes
        // back in the bound.
        const QRectF bound =
            textMetrics.boundingRect(QRectF(0, 0, textW, 10000), Qt::TextWordWrap | Qt::AlignLeft, t->text);
        const qreal textH = std::ceil(bound.height());
        // The tallest of icon, text and chip sets the row, and each is centred in it. A text 34
        // high beside a chip 25 high gives a row of 34, a box of 56 and an icon 9 below the row's
        // top.
        const qreal rowH = std::max({qreal(16), textH, chipH});
        // The gap comes before each toast, the first included, so the column starts at y = 8.
        y += kGap;
        Box box;
        box.toast = t;
        box.rect = QRectF(left, y, boxWidth, rowH + 22);
        const qreal top = y + 11;
        box.iconRect = QRectF(contentLeft, top + (rowH - 16) / 2, 16, 16);
        box.textRect = QRectF(textLeft, top + (rowH - textH) / 2, textW, textH);
        if (t->actionLabel)
            box.chipRect = QRectF(contentRight - chipW, top + (rowH - chipH) / 2, chipW, chipH);
        out << box;
        y += box.rect.height();
    }
    return out;
}

void ToastStack::place(int width, int bottom, int margin)
{
    m_width = width;
    m_bottom = bottom;
    m_margin = margin;
    relayout();
}

void ToastStack::relayout()
{
    m_boxes = layout(m_queue.items(), m_width);
    // The old indexes could now point at another toast or past the end of the list.
    m_hoverChip = -1;
    m_pressedChip = -1;
    unsetCursor();
    if (m_boxes.isEmpty()) {
        // An empty queue takes no space at all.
        setGeometry(0, m_bottom, m_width, 0);
        hide();
        return;
    }
    const qreal contentH = m_boxes.last().rect.bottom();
    // The margin is part of the widget, below the last box: content ending at 64 with a margin of
    // 12 and a bottom of 500 gives a height of 76 and a top of 424.
    const int h = int(std::ceil(contentH)) + m_margin;
    setGeometry(0, m_bottom - h, m_width, h);
    show();
    raise();
    update();
}

int ToastStack::chipAt(const QPointF& pos) const
{
    // A toast without an action label has an empty chip rectangle and can't be hit.
    for (int i = 0; i < m_boxes.size(); ++i)
        if (!m_boxes[i].chipRect.isEmpty() && m_boxes[i].chipRect.contains(pos))
            return i;
    return -1;
}

void ToastStack::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_boxes.size(); ++i) {
        const Box& b = m_boxes[i];
        const Look look = lookFor(c, b.toast->severity);
        drawBoxShadow(p, b.rect, 8, tokenColor(c.modalShadow), QPointF(0, 12), 28, -14);
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(b.rect, 8, 8);
        // The fill and the stripe are plain rectangles, so the clip gives them the box's round
        // corners. It is lifted again before the border, whose outer edge it would cut.
        p.setClipPath(clip);
        p.fillRect(b.rect, tokenColor(look.fill));
        p.fillRect(QRectF(b.rect.left(), b.rect.top(), kStripe, b.rect.height()), tokenColor(look.stripe));
        p.restore();
        fillRounded(p, b.rect, 8, QColor(), tokenAt(look.border, qAlpha(look.border) / 255.0 * look.borderAlpha));

        const QColor iconColor = tokenColor(look.icon);
        if (b.toast->art == popup::ToastArt::gemMark)
            paintGem(p, b.iconRect, iconColor, true);
        else
            drawGlyph(p, b.iconRect, b.toast->icon, 16, iconColor);

        p.setFont(textFont());
        p.setPen(tokenColor(c.text));
        // One pixel wider than measured, so that rounding doesn't wrap a word that fitted in
        // layout().
        p.drawText(b.textRect.adjusted(0, 0, 1, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, b.toast->text);

        if (b.toast->actionLabel) {
            if (i == m_hoverChip)
                fillRounded(p, b.chipRect, 6, tokenAt(c.accent, 0.12));
            p.setFont(chipFont());
            p.setPen(tokenColor(c.accent));
            p.drawText(b.chipRect, Qt::AlignCenter, *b.toast->actionLabel);
        }
    }
}

void ToastStack::mouseMoveEvent(QMouseEvent* event)
{
    const int chip = chipAt(event->position());
    // Moves within the same chip need no repaint.
    if (chip != m_hoverChip) {
        m_hoverChip = chip;
        // The click cursor only over a chip that does something.
        if (chip >= 0 && m_boxes[chip].toast->action)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
        update();
    }
}

void ToastStack::leaveEvent(QEvent*)
{
    m_hoverChip = -1;
    unsetCursor();
    update();
}

void ToastStack::mousePressEvent(QMouseEvent* event)
{
    // A press with another button, or beside the chips, clears the remembered chip.
    m_pressedChip = event->button() == Qt::LeftButton ? chipAt(event->position()) : -1;
    event->accept();
}

void ToastStack::mouseReleaseEvent(QMouseEvent* event)
{
    const int chip = chipAt(event->position());
    const int pressed = m_pressedChip;
    // Cleared before the checks, so that a release which misses doesn't leave a press behind.
    m_pressedChip = -1;
    event->accept();
    // A click needs press and release on the same chip; sliding off before letting go cancels it.
    if (chip < 0 || chip != pressed || event->button() != Qt::LeftButton)
        return;
    // A local copy, because a queue change during pressAction() runs relayout(), which replaces
    // m_boxes and would leave a reference into it dangling.
    const popup::Toast toast = m_boxes[chip].toast;
    if (toast->action)
        m_queue.pressAction(toast);
}

} // namespace vemba

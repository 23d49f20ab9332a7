/*
 * Paints and drives three settings controls: an on/off switch, a row of segments and a megabyte
 * slider. Mouse and keyboard input on the segments and the slider only works out a candidate value
 * and hands it to the callback; what is shown moves when the owner calls the setter with the
 * accepted value. The setters return early on an unchanged value and do not run the callback, so
 * an owner can push stored values in repeatedly without a loop. The segments use one rectangle
 * calculation for both painting and hit testing.
 */
#include "ui/settings/settings_controls.h"

#include "ui/settings/logic/control_math.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace vemba::settings {

namespace {

constexpr QRgb kKnobOn = 0xFFFFF8EC;
// Padding on each side of a label. segmentRect() and sizeHint() must add it alike, or the boxes
// would no longer fill the widget: a label 30 wide gives a segment of 30 + 24 = 54.
constexpr qreal kSegPadX = 12;
constexpr qreal kSegPadY = 5;
constexpr qreal kBoxPad = 3;

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Measuring and painting both take the font from here; with different fonts the labels would not
// fit their boxes.
QFont segmentFont()
{
    return sansFont(11.5, 600);
}

} // namespace

SettingsToggle::SettingsToggle(bool value, std::function<void()> onTap, QWidget* parent)
    : Hoverable(parent), m_value(value), m_position(value ? 1 : 0), m_animation(new QVariantAnimation(this))
{
    setFixedSize(40, 23);
    m_animation->setDuration(120);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_position = v.toReal();
        update();
    });
    setOnTapAction(std::move(onTap));
}

void SettingsToggle::setOnTapAction(std::function<void()> onTap)
{
    // The switch is always a click target, even when its action does nothing.
    setOnTap(onTap ? std::move(onTap) : std::function<void()>([] {}));
}

void SettingsToggle::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    // Starting from m_position lets a change in mid-slide turn round where the knob is: switched
    // off at 0.4, it runs from 0.4 to 0 instead of jumping to 1 first.
    m_animation->stop();
    m_animation->setStartValue(m_position);
    // The end is a double like m_position, because QVariantAnimation interpolates only between
    // values of the same type.
    m_animation->setEndValue(value ? 1.0 : 0.0);
    m_animation->start();
}

void SettingsToggle::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, 40, 23);
    const QColor trackColor = mix(tokenColor(c.track), tokenColor(c.accent), m_position);
    fillRounded(p, track, track.height() / 2, trackColor);
    const QColor knob = mix(tokenColor(c.textHint), tokenColor(kKnobOn), m_position);
    const qreal d = 19;
    // The knob keeps 2 pixels free at either end: x runs from 2 to 2 + (40 - 4 - 19) = 19, where
    // its right edge is at 38.
    const qreal x = 2 + (track.width() - 4 - d) * m_position;
    p.setPen(Qt::NoPen);
    p.setBrush(knob);
    p.drawEllipse(QRectF(x, 2, d, d));
    if (showsKeyboard()) {
        // The track's own colours do not change under the pointer: a ring shows the keyboard.
        p.setPen(QPen(tokenColor(c.text), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(x + 1, 3, d - 2, d - 2));
    }
}

SettingsSegmented::SettingsSegmented(QStringList labels, int selected, std::function<void(int)> onChanged,
                                     QWidget* parent)
    : QWidget(parent), m_labels(std::move(labels)), m_selected(selected), m_onChanged(std::move(onChanged))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Tab reaches the control, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

void SettingsSegmented::setSelected(int selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

// Adds up the widths of the segments before this one. With labels 30 and 50 wide, the first box
// starts at 3 and the second at 3 + 54 = 57. An index outside the labels gives an empty rectangle.
QRectF SettingsSegmented::segmentRect(int index) const
{
    const QFontMetricsF fm(segmentFont());
    qreal x = kBoxPad;
    for (int i = 0; i < m_labels.size(); ++i) {
        const qreal w = fm.horizontalAdvance(m_labels.at(i)) + 2 * kSegPadX;
        if (i == index)
            return QRectF(x, kBoxPad, w, fm.height() + 2 * kSegPadY);
        x += w;
    }
    return {};
}

QSize SettingsSegmented::sizeHint() const
{
    const QFontMetricsF fm(segmentFont());
    qreal w = 2 * kBoxPad;
    for (const QString& label : m_labels)
        w += fm.horizontalAdvance(label) + 2 * kSegPadX;
    // Rounded up so that a fractional text width does not cut into the last segment.
    return QSize(int(std::ceil(w)), int(std::ceil(fm.height() + 2 * kSegPadY + 2 * kBoxPad)));
}

// Gives -1 on the padding around the segments. Neighbours share an edge, and a point exactly on it
// goes to the lower index.
int SettingsSegmented::segmentAt(QPointF pos) const
{
    for (int i = 0; i < m_labels.size(); ++i)
        if (segmentRect(i).contains(pos))
            return i;
    return -1;
}

void SettingsSegmented::mousePressEvent(QMouseEvent* event)
{
    // A press of another button stores -1, which also cancels a left press still under way.
    m_pressed = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
    event->accept();
}

void SettingsSegmented::mouseReleaseEvent(QMouseEvent* event)
{
    const int at = segmentAt(event->position());
    const int pressed = std::exchange(m_pressed, -1);
    event->accept();
    // Press and release must meet on the same segment, so sliding off before letting go cancels.
    // The test for at >= 0 is needed because two misses are both -1 and would match.
    if (at >= 0 && at == pressed && m_onChanged)
        m_onChanged(at);
}

void SettingsSegmented::keyPressEvent(QKeyEvent* event)
{
    int step = 0;
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up)
        step = -1;
    else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down)
        step = 1;
    // Without labels the upper bound below would be -1, and std::clamp requires a low bound that
    // is not above the high one.
    if (step == 0 || m_labels.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // A stored value that is none of the segments is shown on one; the keys start there.
    const int from = m_selected >= 0 && m_selected < m_labels.size() ? m_selected : 0;
    // The ends do not wrap: Right on the last segment yields the same index and reports nothing.
    const int to = std::clamp(from + step, 0, int(m_labels.size()) - 1);
    if (to != m_selected && m_onChanged)
        m_onChanged(to);
}

void SettingsSegmented::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SettingsSegmented::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SettingsSegmented::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()), 8, tokenColor(c.isDark ? c.surface : c.bgAlt));
    if (hasFocus())
        drawFocusRing(p, QRectF(rect()), 8, tokenColor(c.accent));
    p.setFont(segmentFont());
    for (int i = 0; i < m_labels.size(); ++i) {
        const QRectF box = segmentRect(i);
        const bool on = i == m_selected;
        if (on) {
            if (!c.isDark)
                drawBoxShadow(p, box, 6, tokenColor(c.menuShadow), QPointF(0, 1), 6, 0);
            fillRounded(p, box, 6, tokenColor(c.selection));
        }
        p.setPen(tokenColor(on ? c.accent : c.textMuted));
        p.drawText(box, Qt::AlignCenter, m_labels.at(i));
    }
}

SizeSlider::SizeSlider(int mb, std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent), m_mb(mb), m_onChanged(std::move(onChanged))
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

// Keeps the value as given, even outside 1 to 100; only the keyboard path clamps when it steps
// from it.
void SizeSlider::setMb(int mb)
{
    if (mb == m_mb)
        return;
    m_mb = mb;
    update();
}

// Does not compare with m_mb, so a drag within one megabyte can report the same value repeatedly.
// During a drag x can also lie outside the widget.
void SizeSlider::report(qreal x)
{
    if (m_onChanged)
        m_onChanged(sliderValueAt(x, width()));
}

void SizeSlider::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        report(event->position().x());
}

void SizeSlider::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // A move event carries no single button, so the held buttons are tested.
    if (event->buttons() & Qt::LeftButton)
        report(event->position().x());
}

void SizeSlider::keyPressEvent(QKeyEvent* event)
{
    int to = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        to = m_mb - 1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        to = m_mb + 1;
        break;
    case Qt::Key_PageDown:
        to = m_mb - 10;
        break;
    case Qt::Key_PageUp:
        to = m_mb + 10;
        break;
    case Qt::Key_Home:
        to = 1;
        break;
    case Qt::Key_End:
        to = 100;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // A stored value outside 1 to 100 steps from the nearest end, where the knob shows it.
    to = std::clamp(to, 1, 100);
    // At 95, Page Up makes 105 and reports 100; at 1, Left makes 0, is clamped back to 1 and stays
    // silent.
    if (to != m_mb && m_onChanged)
        m_onChanged(to);
}

void SizeSlider::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SizeSlider::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SizeSlider::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal f = sliderFraction(m_mb);
    const qreal mid = height() / 2.0;
    fillRounded(p, QRectF(0, mid - 2, w, 4), 2, tokenColor(c.track));
    if (f > 0)
        fillRounded(p, QRectF(0, mid - 2, f * w, 4), 2, tokenColor(c.accent));
    // The knob's centre moves from its radius at the left end to w minus its radius at
    // the right, as an alignment of -1 to +1 places it.
    const qreal d = 15;
    // At a width of 200 the centre runs from 7.5 to 192.5. The fill ends at f * w, at most 7.5
    // from that centre, so the knob covers its end.
    const qreal cx = d / 2 + (w - d) * f;
    p.setPen(QPen(tokenColor(c.bg), 2));
    p.setBrush(tokenColor(c.accent));
    // Half of the 2 pixel outline falls outside the path, so the ellipse is inset by 1 to keep the
    // whole knob 15 across.
    p.drawEllipse(QRectF(cx - d / 2 + 1, mid - d / 2 + 1, d - 2, d - 2));
    if (hasFocus()) {
        p.setPen(QPen(tokenColor(c.text), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(cx - d / 2, mid - d / 2, d, d).adjusted(-1, -1, 1, 1));
    }
}

} // namespace vemba::settings

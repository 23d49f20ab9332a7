/*
 * Draws a guided tour as one overlay widget with a callout child that is rebuilt for every step.
 * The step index is the shared state: next() advances it, buildCallout() makes the matching box
 * and relayout() places it, while painting asks the step for its target again. Targets answer in
 * global coordinates and are mapped into the overlay, which works once the overlay is visible.
 * Finishing and skipping both just call the done callback; taking the overlay away is left to its
 * receiver.
 */
#include "ui/widgets/coach_marks.h"

#include "ui/popup/logic/popup_chrome_rules.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace vemba {
namespace {

// Both colours are 0xAARRGGBB: the scrim's alpha 0xCC is 204 of 255, so 80 % opaque, and the
// shadow's 0x99 is 60 %.
constexpr QRgb kScrim = 0xCC0B0906;
constexpr QRgb kCalloutShadow = 0x99140E04;

class Dots : public QWidget {
  public:
    Dots(int count, int current, QWidget* parent) : QWidget(parent), m_count(count), m_current(current)
    {
        // Each dot takes 11 px, 6 for the circle and 5 for the gap. Three steps give 33 px with
        // dots at 0, 11 and 22; the last gap stays empty.
        setFixedSize(count * 11, 6);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < m_count; ++i) {
            p.setBrush(tokenColor(i == m_current ? c.accent : c.border));
            p.drawEllipse(QRectF(i * 11, 0, 6, 6));
        }
    }

  private:
    int m_count, m_current;
};

class LinkText : public Hoverable {
  public:
    LinkText(const QString& text, std::function<void()> onTap, QWidget* parent) : Hoverable(parent), m_text(text)
    {
        setOnTap(std::move(onTap));
        const QFontMetricsF fm(sansFont(12.5, 500));
        // Measured with the font paintEvent() uses; the few extra pixels keep rounding from
        // cutting the text.
        setFixedSize(int(std::ceil(fm.horizontalAdvance(text))) + 2, int(std::ceil(fm.height())) + 4);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(sansFont(12.5, 500));
        p.setPen(tokenColor(colorsOf(this).textMuted));
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

  private:
    QString m_text;
};

// The callout's primary button: bold words on the accent, 14 by 7 px around them.
class CalloutButton : public Hoverable {
  public:
    CalloutButton(const QString& text, std::function<void()> onTap, QWidget* parent)
        : Hoverable(parent), m_text(text)
    {
        setOnTap(std::move(onTap));
        setAccessibleName(text);
        const QFontMetricsF fm(sansFont(12.5, 600));
        setFixedSize(int(std::ceil(14 + fm.horizontalAdvance(text) + 14)), int(std::ceil(7 + fm.height() + 7)));
    }
  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()), 8, tokenColor(c.accent));
        p.setFont(sansFont(12.5, 600));
        p.setPen(tokenColor(c.onAccent));
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

  private:
    QString m_text;
};

class Callout : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, tokenColor(c.surface), tokenColor(c.border));
    }
};

} // namespace

std::optional<QRect> globalRectOf(const QWidget* widget)
{
    // isVisible() is also false when a parent is hidden, so a control on a page that isn't showing
    // has no rectangle.
    if (!widget || !widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
        return std::nullopt;
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

CoachMarks::CoachMarks(QList<CoachMarkStep> steps, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), m_steps(std::move(steps)), m_onDone(std::move(onDone))
{
    setFocusPolicy(Qt::NoFocus);
    // Mouse events that the callout's children ignore climb to the overlay and stop here instead
    // of going on to the window below.
    setAttribute(Qt::WA_NoMousePropagation);
    buildCallout();
}

// Replaces the callout with one for the current step. It runs from the old callout's own "Next"
// button, which is destroyed here while its tap is still under way; Hoverable::tap() runs a copy
// of the action for that reason. With no steps there is no callout at all.
void CoachMarks::buildCallout()
{
    delete m_callout;
    m_callout = nullptr;
    if (m_index < 0 || m_index >= m_steps.size())
        return;
    const CoachMarkStep& step = m_steps[m_index];
    auto* box = new Callout(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(0);
    auto* title = new TextBlock(step.title, sansFont(14, 600), &VembaColors::text, box);
    column->addWidget(title);
    column->addSpacing(6);
    auto* body = new TextBlock(step.body, sansFont(12.5), &VembaColors::textMuted, box);
    body->setLineHeight(1.45);
    column->addWidget(body);
    column->addSpacing(14);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    footer->addWidget(new Dots(int(m_steps.size()), m_index, box), 0, Qt::AlignVCenter);
    footer->addStretch(1);
    const bool last = m_index == m_steps.size() - 1;
    if (!last) {
        footer->addWidget(new LinkText(
                              QStringLiteral("Skip"),
                              [this] {
                                  if (m_onDone)
                                      m_onDone();
                              },
                              box),
                          0, Qt::AlignVCenter);
        footer->addSpacing(12);
    }
    auto* primary = new CalloutButton(
        last ? QStringLiteral("Got it") : QStringLiteral("Next"), [this] { next(); }, box);
    primary->setObjectName(QStringLiteral("calloutPrimary"));
    footer->addWidget(primary, 0, Qt::AlignVCenter);
    column->addLayout(footer);
    m_callout = box;
    box->setFixedWidth(int(popup::kCalloutWidth));
    // A child added to a parent that is already on screen stays hidden until it is shown.
    box->show();
    relayout();
}

// On the last step the index stays where it is and the callback runs. An empty tour does the same
// at once, as 0 is not below -1.
void CoachMarks::next()
{
    if (m_index < m_steps.size() - 1) {
        ++m_index;
        buildCallout();
        update();
        return;
    }
    if (m_onDone)
        m_onDone();
}

// A target at (100, 40) of 80 by 30 in the overlay answers (95, 35) of 90 by 40. A hidden overlay
// has no target, so the callout made in the constructor is placed without one and needs relayout()
// after the overlay is shown.
std::optional<QRectF> CoachMarks::targetRect() const
{
    if (m_index < 0 || m_index >= m_steps.size() || !m_steps[m_index].target)
        return std::nullopt;
    const std::optional<QRect> global = m_steps[m_index].target();
    if (!global || !isVisible())
        return std::nullopt;
    const QPoint topLeft = mapFromGlobal(global->topLeft());
    return QRectF(QPointF(topLeft), QSizeF(global->size())).adjusted(-5, -5, 5, 5);
}

QRectF CoachMarks::calloutRect() const
{
    return m_callout ? QRectF(m_callout->geometry()) : QRectF();
}

void CoachMarks::relayout()
{
    if (!m_callout)
        return;
    // The place depends on the overlay's size and the ring, not on the height the callout gets
    // below.
    const QPointF at = popup::placeCallout(QSizeF(size()), targetRect());
    // The texts wrap within the fixed width: the box is as tall as they need.
    const int w = int(popup::kCalloutWidth);
    m_callout->resize(w, m_callout->layout()->totalHeightForWidth(w));
    m_callout->move(int(std::round(at.x())), int(std::round(at.y())));
    m_callout->raise();
    update();
}

void CoachMarks::resizeEvent(QResizeEvent*)
{
    // Covers a change of the overlay's own size; when just the target moves, the owner has to call
    // relayout().
    relayout();
}

void CoachMarks::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath scrim;
    scrim.addRect(QRectF(rect()));
    // Asked anew at each paint, so the ring can move before the callout does.
    const std::optional<QRectF> target = targetRect();
    if (target) {
        QPainterPath hole;
        hole.addRoundedRect(*target, 10, 10);
        // The hole is cut from the path rather than painted over, which leaves the control beneath
        // at its normal brightness.
        p.fillPath(scrim.subtracted(hole), QColor::fromRgba(kScrim));
        p.setPen(QPen(tokenColor(colorsOf(this).accent), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(*target, 10, 10);
    }
    else {
        p.fillPath(scrim, QColor::fromRgba(kScrim));
    }
    // Drawn by the overlay, because a child can't paint outside its own rectangle.
    if (m_callout)
        drawBoxShadow(p, QRectF(m_callout->geometry()), 12, QColor::fromRgba(kCalloutShadow), QPointF(0, 16), 40, -8);
}

void CoachMarks::mousePressEvent(QMouseEvent* event)
{
    // Clicks on the scrim, inside the ring too, do nothing and reach nothing below.
    event->accept();
}

void CoachMarks::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace vemba

#include "ui/settings/settings_pane.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_view.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vemba::settings {

namespace {

// Holds a scroll bar at one value through the layout passes of a rebuild. Every change
// of the range puts the value back (as far as the new range allows), however many
// passes the new rows take to be shown and laid out; a change of the value it did not
// make is the user's (a wheel, the bar, the keyboard moving to a control out of view),
// and ends the hold. A later rebuild keeps the same hold.
//
// With a widget to reveal (a panel that just opened), the value it holds is the nearest
// one that shows the whole widget (its top when it is taller than the view), worked out
// again whenever the widget or the range moves, until the user scrolls.
class ScrollHold final : public QObject {
  public:
    ScrollHold(QScrollArea* area, int at)
        : QObject(area->verticalScrollBar()), m_area(area), m_bar(area->verticalScrollBar()), m_at(at)
    {
        setObjectName(QStringLiteral("scrollHold"));
        connect(m_bar, &QScrollBar::rangeChanged, this, [this] { apply(); });
        connect(m_bar, &QScrollBar::valueChanged, this, [this](int value) {
            if (!m_applying && value != target())
                finish();
        });
        apply();
    }
    // The hold that runs on the bar, if any.
    static ScrollHold* of(QScrollBar* bar)
    {
        for (ScrollHold* hold : bar->findChildren<ScrollHold*>(QStringLiteral("scrollHold"), Qt::FindDirectChildrenOnly))
            if (!hold->m_done)
                return hold;
        return nullptr;
    }
    void reveal(QWidget* widget)
    {
        if (m_reveal)
            m_reveal->removeEventFilter(this);
        m_reveal = widget;
        widget->installEventFilter(this);
        apply();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_reveal &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
            apply();
        return false;
    }

  private:
    int target() const
    {
        int value = m_at;
        if (m_reveal && m_reveal->isVisible() && m_area->widget() && m_area->widget()->isAncestorOf(m_reveal)) {
            constexpr int kMargin = 12;
            const int top = m_reveal->mapTo(m_area->widget(), QPoint(0, 0)).y() - kMargin;
            const int bottom = top + m_reveal->height() + 2 * kMargin;
            const int view = m_area->viewport()->height();
            if (bottom > value + view)
                value = bottom - view;
            if (top < value)
                value = top;
        }
        return std::clamp(value, 0, std::max(0, m_bar->maximum()));
    }
    void finish()
    {
        m_done = true;
        disconnect(m_bar, nullptr, this, nullptr);
        if (m_reveal)
            m_reveal->removeEventFilter(this);
        deleteLater();
    }
    void apply()
    {
        m_applying = true;
        m_bar->setValue(target());
        m_applying = false;
    }

    QScrollArea* m_area;
    QScrollBar* m_bar;
    int m_at;
    QPointer<QWidget> m_reveal;
    bool m_applying = false;
    bool m_done = false;
};

QScrollArea* scrollAreaOf(const QWidget* pane)
{
    for (QWidget* w = pane->parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w))
            return scroll;
    return nullptr;
}

} // namespace

SettingsPane::SettingsPane(SettingsView& view, QWidget* parent)
    : QWidget(parent), m_view(view), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

LocalDeskRepo& SettingsPane::repo() const
{
    return m_view.repo();
}

void SettingsPane::bind(std::function<void()> update)
{
    m_updates << std::move(update);
}

void SettingsPane::rebuild()
{
    m_shape.reset();
    refresh();
}

void SettingsPane::keepScroll()
{
    QScrollArea* scroll = scrollAreaOf(this);
    if (!scroll)
        return;
    QScrollBar* bar = scroll->verticalScrollBar();
    // A hold that runs already keeps the place the user chose, not one a rebuild made.
    if (!ScrollHold::of(bar))
        new ScrollHold(scroll, bar->value());
}

void SettingsPane::refresh()
{
    const QString now = shape();
    if (m_shape == now) {
        // A copy: an update may set a value whose setter notifies again.
        const auto updates = m_updates;
        for (const auto& update : updates)
            update();
        return;
    }
    m_shape = now;
    m_updates.clear();
    keepScroll();
    // A switch worked from the keyboard may change which rows exist; the keyboard stays
    // at the same stop of the rows built anew instead of falling out of the pane, where
    // the first control of the window (the header's close button) would take it. The
    // window's own focus is asked, not the application's: while a file picker is in
    // front, the keyboard comes back to this window when the picker closes.
    QWidget* focused = window()->focusWidget();
    const int stop = focused && isAncestorOf(focused) ? keyboardStops().indexOf(focused) : -1;
    m_focusTarget.clear();
    m_revealTarget.clear();
    clearLayout(m_column);
    build(m_column);
    m_column->addStretch(1);
    if (m_revealTarget) {
        keepScroll();
        if (QScrollArea* scroll = scrollAreaOf(this))
            if (ScrollHold* hold = ScrollHold::of(scroll->verticalScrollBar()))
                hold->reveal(m_revealTarget);
        m_revealTarget.clear();
    }
    // Now in this window: a window that is not in front gives the keyboard to it when it
    // comes back.
    const QPointer<QWidget> target = m_focusTarget;
    m_focusTarget.clear();
    if (target)
        target->setFocus(Qt::OtherFocusReason);
    if (stop < 0 && !target)
        return;
    // The new rows take the keyboard once they are shown, which the layout does later.
    QPointer<SettingsPane> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, stop, target] {
            if (!self || !self->isVisible())
                return;
            if (target) {
                if (target->isVisible())
                    target->setFocus(Qt::OtherFocusReason);
                return;
            }
            const QList<QWidget*> stops = self->keyboardStops();
            if (!stops.isEmpty())
                stops.at(std::min(stop, int(stops.size()) - 1))->setFocus(Qt::TabFocusReason);
        },
        Qt::QueuedConnection);
}

QList<QWidget*> SettingsPane::keyboardStops() const
{
    QList<QWidget*> stops;
    for (QWidget* w : findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            stops << w;
    return stops;
}

} // namespace vemba::settings

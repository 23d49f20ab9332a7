#include "ui/settings/settings_pane.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_view.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace vemba::settings {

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
    // A switch worked from the keyboard may change which rows exist; the keyboard stays
    // at the same stop of the rows built anew instead of falling out of the window.
    QWidget* focused = QApplication::focusWidget();
    const int stop = focused && isAncestorOf(focused) ? keyboardStops().indexOf(focused) : -1;
    clearLayout(m_column);
    build(m_column);
    m_column->addStretch(1);
    if (stop < 0)
        return;
    // The new rows take the keyboard once they are shown, which the layout does later.
    QPointer<SettingsPane> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, stop] {
            if (!self || !self->isVisible())
                return;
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

#include "ui/settings/settings_pane.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_view.h"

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
    clearLayout(m_column);
    build(m_column);
    m_column->addStretch(1);
}

} // namespace vemba::settings

/*
 * Shows the section's label from sectionEntry() above one fixed line of text, so the pane has no
 * state beyond the section it was given.
 */
#include "ui/settings/pending_pane.h"

#include "ui/settings/settings_rows.h"

#include <QVBoxLayout>

namespace vemba::settings {

PendingPane::PendingPane(SettingsView& view, SettingsSection section) : SettingsPane(view), m_section(section) {}

void PendingPane::build(QVBoxLayout* column)
{
    column->addWidget(sectionLabel(sectionEntry(m_section).label));
    column->addWidget(row(subText(QStringLiteral("Not here yet: this section comes in a later version.")), true));
}

} // namespace vemba::settings

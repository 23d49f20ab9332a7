// Which pane stands in which section. A new pane is a class derived from SettingsPane
// in a file pair of its own in this folder; it replaces its section's PendingPane here.
#include "ui/settings/settings_panes.h"

#include "ui/settings/pending_pane.h"
#include "ui/settings/sync_pane.h"

namespace vemba::settings {

SettingsPane* makeSettingsPane(SettingsSection section, SettingsView& view)
{
    switch (section) {
    case SettingsSection::general:
        return new PendingPane(view, section);

    case SettingsSection::capture:
        return new PendingPane(view, section);

    case SettingsSection::searchAi:
        return new PendingPane(view, section);

    case SettingsSection::vaultStorage:
        return new PendingPane(view, section);

    case SettingsSection::syncAccount:
        return new SyncAccountPane(view);

    case SettingsSection::about:
        return new PendingPane(view, section);
    }
    return new PendingPane(view, section);
}

} // namespace vemba::settings

// Which pane stands in which section. A pane is a class derived from SettingsPane in a
// file pair of its own in this folder.
#include "ui/settings/settings_panes.h"

#include "ui/settings/about_pane.h"
#include "ui/settings/capture_pane.h"
#include "ui/settings/general_pane.h"
#include "ui/settings/search_ai_pane.h"
#include "ui/settings/storage_pane.h"
#include "ui/settings/sync_pane.h"

namespace vemba::settings {

SettingsPane* makeSettingsPane(SettingsSection section, SettingsView& view)
{
    switch (section) {
    case SettingsSection::general:
        return new GeneralPane(view);

    case SettingsSection::capture:
        return new CapturePane(view);

    case SettingsSection::searchAi:
        return new SearchAiPane(view);

    case SettingsSection::vaultStorage:
        return new StoragePane(view);

    case SettingsSection::syncAccount:
        return new SyncAccountPane(view);

    case SettingsSection::about:
        return new AboutSettingsPane(view);
    }
    // No other section exists; a value from nowhere opens the first one.
    return new GeneralPane(view);
}

} // namespace vemba::settings

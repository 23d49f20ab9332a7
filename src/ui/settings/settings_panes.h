#pragma once

#include "ui/settings/logic/settings_sections.h"

namespace vemba::settings {

class SettingsPane;
class SettingsView;

// The one place that says which pane stands in which section (settings_panes.cpp).
SettingsPane* makeSettingsPane(SettingsSection section, SettingsView& view);

} // namespace vemba::settings

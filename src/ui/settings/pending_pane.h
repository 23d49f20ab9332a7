#pragma once

#include "ui/settings/logic/settings_sections.h"
#include "ui/settings/settings_pane.h"

namespace vemba::settings {

// The body of a section whose pane is not built yet: its caption and a line that
// says so.
class PendingPane final : public SettingsPane {
    Q_OBJECT
  public:
    PendingPane(SettingsView& view, SettingsSection section);

  protected:
    void build(QVBoxLayout* column) override;

  private:
    SettingsSection m_section;
};

} // namespace vemba::settings

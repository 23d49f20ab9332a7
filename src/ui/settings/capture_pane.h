#pragma once

#include "ui/settings/logic/capture_model.h"
#include "ui/settings/settings_pane.h"

class QVBoxLayout;

namespace vemba::settings {

// Capture: which kinds of content are captured, secrets, saving to the Vault, the
// largest item, and the apps whose copies are never captured, with a picker of the
// apps running now.
class CapturePane final : public SettingsPane {
    Q_OBJECT
  public:
    explicit CapturePane(SettingsView& view);

    const BlockPicker& picker() const { return m_picker; }
    // "Add app…" and the refresh mark.
    void openBlockPicker();

  protected:
    void build(QVBoxLayout* column) override;

  private:
    void fillBlocklist();
    QString blocklistShape() const;

    BlockPicker m_picker;
    QVBoxLayout* m_blockColumn = nullptr;
    QString m_blockShape;
};

} // namespace vemba::settings

#pragma once

#include "ui/settings/logic/general_model.h"
#include "ui/settings/settings_pane.h"

namespace vemba::settings {

class HotkeyRowView;

// General: start at login, the nine global shortcuts with their recorder, the tray
// icon, appearance, popup size, pasting, the Vault animation and sound, synthetic
// input, and the three power features.
class GeneralPane final : public SettingsPane {
    Q_OBJECT
  public:
    explicit GeneralPane(SettingsView& view);
    ~GeneralPane() override;
    void leaving() override;

    ShortcutRecorder& recorder() { return m_recorder; }
    // Ends recording with the old chord (a click on the field, the focus gone elsewhere)
    // and shows the row again.
    void cancelRecording();
    // A key press the recording field received; answers whether it was used.
    bool recordKey(const QKeyEvent& event);

  protected:
    void build(QVBoxLayout* column) override;

  private:
    QList<HotkeyRowInfo> currentRows() const;
    void showRecorder();

    ShortcutRecorder m_recorder;
    QList<HotkeyRowView*> m_hotkeyRows;
};

} // namespace vemba::settings

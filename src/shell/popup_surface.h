#pragma once

#include "shell/surfaces.h"
#include "ui/popup/popup_view.h"

namespace vemba {

// The popup screen mounted as the root view's popup surface: the shell's counters
// become the popup's calls (a hide resets the search, a show focuses it), and an
// item from save-and-annotate opens in its editor once per request.
class ShellPopup final : public popup::PopupView {
    Q_OBJECT
  public:
    ShellPopup(const PopupParams& params, popup::PopupServices services, Scheduler& scheduler, const Clock& clock);
    ~ShellPopup() override;

    // A rebuild of the root view.
    void update(const PopupParams& params);

  private:
    static popup::PopupParams forPopup(const PopupParams& params, ShellPopup* self);

    ChangeCounter* m_hides;
    ChangeCounter* m_shows;
    int m_hideListener;
    int m_showListener;
    ChangeSignal<bool>* m_pausedSignal = nullptr;
    int m_pausedListener = 0;
    // The uid of the edit request already handed over; a new request opens the editor.
    std::optional<QString> m_handedRequest;
};

// The table entry that makes and refreshes the popup.
SurfaceEntry<PopupParams> popupSurface(popup::PopupServices services, Scheduler& scheduler, const Clock& clock);

// The table entry that makes and refreshes the settings window; without a controller
// in its parameters it stays the plain page.
SurfaceEntry<SettingsParams> settingsSurface(settings::SettingsServices services);

// The app's surfaces: the popup and the settings window on the desktop's own services,
// plain pages for the screens still to come.
SurfaceTable appSurfaces(VembaRepo& repo, PlatformBridge& platform, GlobalHotkeyService& hotkeys,
                         Scheduler& scheduler, const Clock& clock);

} // namespace vemba

#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "platform/desktop_notifications.h"
#include "platform/global_hotkey_service.h"
#include "platform/platform_bridge.h"
#include "shell/capture_road.h"
#include "shell/desktop_links.h"
#include "shell/hotkey_actions.h"
#include "shell/qt_desktop.h"
#include "shell/shell_desk.h"
#include "shell/shell_notices.h"
#include "shell/surfaces.h"
#include "shell/tray_menu.h"
#include "shell/window_summoner.h"

#include <QObject>
#include <optional>

namespace vemba {

struct VembaColors;

// What the root view works through; the app gives the X11 and session services,
// tests give fakes.
struct ShellServices {
    PlatformBridge& platform;
    GlobalHotkeyService& hotkeys;
    NotificationService& notifications;
    TrayIconHost& tray;
    const ScreenInfo& screens;
    const Clock& clock;
    Scheduler& scheduler;
    DesktopLinks& links;
};

// The surfaces the one window can show; the popup stands for the mini picker too.
enum class ShellSurface { none, popup, settings, onboarding, installOffer };

// The root view: owns the app's window and decides what it shows, observes the
// controller, installs its callbacks, and runs the tray, the hotkeys, the capture
// road, the notices and deep links.
class RealApp final : public QObject {
    Q_OBJECT
  public:
    static constexpr QSizeF kOnboardingSize{520, 560};
    static constexpr QSizeF kSettingsSize{780, 600};
    static constexpr QSizeF kInstallOfferSize{460, 420};

    // `installOffer` names where the app runs from when it should offer to install
    // itself; Linux builds have no such offer and pass nothing.
    RealApp(ShellDesk& desk, ShellServices services, RootWindow& window, bool autostart,
            SurfaceTable table = SurfaceTable::placeholders(), std::optional<QString> installOffer = std::nullopt,
            QObject* parent = nullptr);
    ~RealApp() override;

    // Set-up: listeners, the controller's callbacks, tray, hotkeys, clipboard watcher,
    // deep links; after the first frame, whether the window comes up.
    void start();

    // The clipboard watcher's call (also for tests that drive a fake clipboard).
    void clipboardChanged() { m_captureRoad.onClipboardChanged(); }

    WindowSummoner& summoner() { return m_summoner; }
    TrayMenu& tray() { return m_tray; }
    HotkeyActions& hotkeyActions() { return m_actions; }
    ShellNotices& notices() { return m_notices; }
    const SurfaceState& surfaces() const { return m_surfaces; }
    ShellSurface currentSurface() const { return m_current; }
    const std::optional<EditRequest>& editRequest() const { return m_editRequest; }
    bool clipboardWatched() const { return m_watcher.running(); }
    // What the popup is handed right now.
    PopupParams popupParams();
    // What the settings window is handed right now.
    SettingsParams settingsParams();

  signals:
    // "Quit Vemba": the tray icon is gone; the app ends.
    void quitRequested();

  private:
    void rebuild();
    void afterFirstFrame(bool firstRun);
    void applyPalette();
    void showSurface(bool onboarding, bool settings, QSizeF size);
    void openEditor(const AnnotateCapture& capture);
    // Shows the settings window at its size, bringing the window up for `summon`.
    void openSettings(std::optional<Summon> summon);
    OnboardingParams onboardingParams();

    ShellDesk& m_desk;
    ShellServices m_services;
    RootWindow& m_window;
    bool m_autostart;
    SurfaceTable m_table;
    std::optional<QString> m_installOffer;

    SurfaceState m_surfaces;
    ShellNotices m_notices;
    WindowSummoner m_summoner;
    TrayMenu m_tray;
    HotkeyActions m_actions;
    CaptureRoad m_captureRoad;
    ClipboardWatcher m_watcher;

    std::optional<EditRequest> m_editRequest;
    ShellSurface m_current = ShellSurface::none;
    const VembaColors* m_colors = nullptr;
    std::optional<int> m_deskListener;
    bool m_mounted = false;
    bool m_building = false;
    std::optional<Scheduler::TimerId> m_firstFrame;
};

} // namespace vemba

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
#include "shell/root_banners.h"
#include "shell/shell_desk.h"
#include "shell/shell_notices.h"
#include "shell/shell_updates.h"
#include "shell/surfaces.h"
#include "shell/tray_menu.h"
#include "shell/window_summoner.h"

#include <QObject>
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

class BannerColumn;
class SnackBar;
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
    // The update check and self-update; without a check the tray offers none.
    ShellUpdates::Hooks updates = {};
};

// The surfaces the one window can show; the popup stands for the mini picker too.
enum class ShellSurface { none, popup, settings, onboarding, installOffer, recoveryKit };

// The root view: owns the app's window and decides what it shows, observes the
// controller, installs its callbacks, and runs the tray, the hotkeys, the capture
// road, the notices and deep links.
class RealApp final : public QObject {
    Q_OBJECT
  public:
    static constexpr QSizeF kOnboardingSize{520, 560};
    static constexpr QSizeF kSettingsSize{780, 600};
    static constexpr QSizeF kInstallOfferSize{460, 420};
    static constexpr QSizeF kRecoveryKitSize{520, 620};

    // `installOffer` names where the app runs from when it should offer to install
    // itself; Linux builds have no such offer and pass nothing.
    RealApp(ShellDesk& desk, ShellServices services, RootWindow& window, bool autostart,
            SurfaceTable table, std::optional<QString> installOffer = std::nullopt,
            QObject* parent = nullptr);
    ~RealApp() override;

    // Set-up: listeners, the controller's callbacks, tray, hotkeys, clipboard watcher,
    // deep links; after the first frame, whether the window comes up.
    void start();

    // Ends the app as the tray's "Quit Vemba" does (the tray icon goes, then quitRequested).
    void quit() { m_tray.onMenuItemClick(QStringLiteral("quit")); }

    // The clipboard watcher's call (also for tests that drive a fake clipboard).
    void clipboardChanged() { m_captureRoad.onClipboardChanged(); }

    WindowSummoner& summoner() { return m_summoner; }
    TrayMenu& tray() { return m_tray; }
    ShellUpdates& updates() { return m_updates; }
    HotkeyActions& hotkeyActions() { return m_actions; }
    ShellNotices& notices() { return m_notices; }
    const SurfaceState& surfaces() const { return m_surfaces; }
    ShellSurface currentSurface() const { return m_current; }
    const std::optional<EditRequest>& editRequest() const { return m_editRequest; }
    bool clipboardWatched() const { return m_watcher.running(); }
    // What the popup is handed right now.
    PopupParams popupParams();
    // What the first-run flow is handed right now.
    OnboardingParams onboardingParams();

    // The connect roads, also for the settings window: one connect operation run for a
    // screen (nothing on success, else the text to show; a pending e-mail confirmation
    // is passed on), the steps after any connect, and switching accounts.
    QCoro::Task<std::optional<QString>> doDesktopConnect(std::function<QCoro::Task<>()> action);
    QCoro::Task<> afterDesktopConnect();
    // A connect made in the settings window (or its dialog cancelled): the tray and the
    // window follow it, then the steps after any connect.
    QCoro::Task<> afterSettingsConnect();
    void switchAccount();
    void signInAgain();
    // The browser sign-in takes the foreground (true) or gives it back (false).
    void oauthBrowserHandoff(bool leaving);

    // The banners above the popup and the root view's snack bar.
    BannerColumn* banners() const { return m_banners; }
    SnackBar* snackBar() const { return m_snack; }
    BannerRules bannerRules() const;
    // What the settings window is handed right now.
    SettingsParams settingsParams();

  signals:
    // "Quit Vemba": the tray icon is gone; the app ends.
    void quitRequested();
    // The recovery kit page shown after a connect was closed.
    void kitPageClosed();

  private:
    void rebuild();
    void afterFirstFrame(bool firstRun);
    void applyPalette();
    void showSurface(bool onboarding, bool settings, QSizeF size);
    void openEditor(const AnnotateCapture& capture);
    // Whether the history hotkey registered: only then is it named to the user.
    bool historyHotkeyWorks() const;
    // Shows the settings window at its size, bringing the window up for `summon`.
    void openSettings(std::optional<Summon> summon);
    ShellUpdates::Hooks updateHooks(ShellUpdates::Hooks hooks);
    AboutServices aboutServices();
    InstallOfferParams installOfferParams();
    QCoro::Task<bool> installIntoApplicationsAndQuit();
    QList<BannerSpec> bannerSpecs();
    QCoro::Task<> resendConfirmation();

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
    ShellUpdates m_updates;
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
    BannerColumn* m_banners = nullptr;
    SnackBar* m_snack = nullptr;
    bool m_verifyBannerDismissed = false;
    // The kit shown by the page after a connect that made a new vault.
    std::optional<QString> m_kitText;
    // The address the first-run flow opens its sign-in with, while it is being built.
    std::optional<QString> m_signInAs;
    // The settings section the user turned to last in this run: the window opens there again.
    std::optional<settings::SettingsSection> m_lastSettingsSection;
    // A self-hosted server's address from a link, until the settings' connect dialog has it.
    std::optional<QString> m_serverAddress;
    // The surface the kit page stands over, kept as it was until the page closes.
    QPointer<QWidget> m_underKit;
    ShellSurface m_underKitSurface = ShellSurface::none;
};

} // namespace vemba

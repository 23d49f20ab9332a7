#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "shell/change_signal.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace vemba {

// One entry of the tray's context menu. Clicks are reported by id; the key says
// what the entry does. A submenu holder and separators have no key.
struct TrayMenuItem {
    int id = 0;
    QString key;
    QString label;
    bool enabled = true;
    bool separator = false;
    QList<TrayMenuItem> submenu;
};

// What the menu is built from.
struct TrayMenuState {
    bool paused = false;
    bool syncEnabled = false;
    // Whether an update check exists in this build at all; without one no update
    // entry is offered.
    bool updateChecks = false;
    std::optional<QString> updateVersion;
    QString menuNote;
};

QList<TrayMenuItem> buildTrayMenu(const TrayMenuState& state);
// The entry with that id anywhere in the menu, submenus included.
const TrayMenuItem* findTrayMenuItem(const QList<TrayMenuItem>& menu, int id);

// The tray icon itself. Without a tray host (a bare X server) every call does
// nothing; the menu's model and actions stay reachable through TrayMenu.
class TrayIconHost {
  public:
    enum class Event { leftDown, leftUp, rightDown, rightUp };
    virtual ~TrayIconHost() = default;
    // Shows the icon; false when there is nowhere to show it.
    virtual bool showIcon() = 0;
    virtual void removeIcon() = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setMenu(const QList<TrayMenuItem>& menu) = 0;
    virtual void popUpMenu() = 0;
    // The host reports icon events and menu clicks (by id) here.
    std::function<void(Event)> onEvent;
    std::function<void(int id)> onMenuClick;
};

// The tray's menu and the capture pause it controls. Pausing lives here, not in the
// icon: it works the same with the tray setting off or no tray host at all.
class TrayMenu {
  public:
    static constexpr qint64 kPause10Ms = 600'000;
    static constexpr qint64 kPause60Ms = 3'600'000;

    struct Hooks {
        std::function<void()> toggleWindow; // the icon was clicked
        std::function<void()> openHistory;  // "Open history"
        std::function<void()> openConnect;  // "Connect to sync…" / "Sync: connected"
        std::function<void()> checkUpdate;
        std::function<void()> installUpdate;
        std::function<void()> quit;
        std::function<bool()> syncEnabled;
        // The root view draws itself again (the popup's paused banner).
        std::function<void()> rebuild;
        // "Settings…"
        std::function<void()> openSettings;
    };

    TrayMenu(TrayIconHost& host, const Clock& clock, Scheduler& scheduler, Hooks hooks);
    ~TrayMenu();

    // Shows the icon with its tooltip and menu, or removes it.
    void applyVisibility(bool showTray);
    void rebuildMenu();
    // After any change of the controller: the menu is rebuilt when sync went on or off
    // since it was built (a connection resumed at start comes after the first menu).
    void followSyncState();
    const QList<TrayMenuItem>& menu() const { return m_menu; }
    bool iconShown() const { return m_iconShown; }

    // Pausing with a duration resumes by itself; resuming cancels any timer, so an old
    // timer never ends a later pause.
    void setPaused(bool paused, std::optional<qint64> durationMs = std::nullopt);
    bool paused() const { return m_paused.value(); }
    std::optional<qint64> pausedUntilMs() const { return m_pausedUntilMs; }
    QString toolTip() const;
    // Mirrors the pause for the popup's banner.
    ChangeSignal<bool>& pausedSignal() { return m_paused; }

    // The update check's results.
    void setUpdateChecks(bool available) { m_updateChecks = available; }
    void setUpdate(std::optional<QString> version, QString note);

    void onMenuItemClick(const QString& key);
    void onMenuClickId(int id);
    void onIconEvent(TrayIconHost::Event event);

  private:
    void cancelPauseTimer();

    TrayIconHost& m_host;
    const Clock& m_clock;
    Scheduler& m_scheduler;
    Hooks m_hooks;
    QList<TrayMenuItem> m_menu;
    bool m_menuSyncEnabled = false; // what the menu was built with
    bool m_iconShown = false;
    ChangeSignal<bool> m_paused{false};
    std::optional<qint64> m_pausedUntilMs;
    std::optional<Scheduler::TimerId> m_pauseTimer;
    bool m_updateChecks = false;
    std::optional<QString> m_updateVersion;
    QString m_menuNote;
};

} // namespace vemba

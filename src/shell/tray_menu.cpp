/*
 * Builds the tray menu from a snapshot of state and turns icon events and menu clicks into hook
 * calls or pause changes. Whenever pause, sync or update state changes, rebuildMenu() makes a
 * whole new list, keeps it in m_menu and passes it to the host. A click comes back as a number, is
 * looked up in m_menu, and is acted on by the entry's key. Timed pauses end through a single
 * scheduler timer that setPaused() owns.
 */
#include "shell/tray_menu.h"

namespace vemba {

QList<TrayMenuItem> buildTrayMenu(const TrayMenuState& state)
{
    // Ids run in order of creation and start again at 1 for each menu. While capturing, "Pause
    // capture" is 3, its submenu 4 to 6 and the sync entry 7; while paused, "Resume capture" is 3
    // and the sync entry 4. An id therefore has meaning only within the list it was built for, and
    // code should identify entries by key.
    int nextId = 0;
    auto entry = [&nextId](const QString& key, const QString& label, bool enabled = true) {
        TrayMenuItem item;
        item.id = ++nextId;
        item.key = key;
        item.label = label;
        item.enabled = enabled;
        return item;
    };
    QList<TrayMenuItem> menu;
    menu << entry(QStringLiteral("show"), QStringLiteral("Open history"));
    menu << entry(QStringLiteral("settings"), QStringLiteral("Settings…"));
    if (state.paused) {
        menu << entry(QStringLiteral("resume"), QStringLiteral("Resume capture"));
    }
    else {
        // The parent has an empty key, which matches no branch in onMenuItemClick(); only its
        // submenu entries act.
        TrayMenuItem pause = entry({}, QStringLiteral("Pause capture"));
        pause.submenu << entry(QStringLiteral("pause_10"), QStringLiteral("For 10 minutes"))
                      << entry(QStringLiteral("pause_60"), QStringLiteral("For 1 hour"))
                      << entry(QStringLiteral("pause_inf"), QStringLiteral("Until I resume it"));
        menu << pause;
    }
    menu << entry(QStringLiteral("connect"),
                  state.syncEnabled ? QStringLiteral("Sync: connected") : QStringLiteral("Connect to sync…"));
    // A found version replaces the check entry, so the menu offers one or the other.
    if (state.updateVersion)
        menu << entry(QStringLiteral("install_update"), QStringLiteral("Install update ") + *state.updateVersion);
    else if (state.updateChecks)
        menu << entry(QStringLiteral("check_update"), QStringLiteral("Check for updates…"));
    if (!state.menuNote.isEmpty())
        menu << entry(QStringLiteral("update_note"), state.menuNote, false);
    TrayMenuItem separator = entry({}, {}, false);
    separator.separator = true;
    menu << separator;
    menu << entry(QStringLiteral("quit"), QStringLiteral("Quit Vemba"));
    return menu;
}

// Searches depth first, submenus included. The result points into the given list, so it is valid
// only while that list stays alive and unchanged.
const TrayMenuItem* findTrayMenuItem(const QList<TrayMenuItem>& menu, int id)
{
    for (const TrayMenuItem& item : menu) {
        if (item.id == id)
            return &item;
        if (const TrayMenuItem* inner = findTrayMenuItem(item.submenu, id))
            return inner;
    }
    return nullptr;
}

TrayMenu::TrayMenu(TrayIconHost& host, const Clock& clock, Scheduler& scheduler, Hooks hooks)
    : m_host(host), m_clock(clock), m_scheduler(scheduler), m_hooks(std::move(hooks))
{
    m_host.onEvent = [this](TrayIconHost::Event event) { onIconEvent(event); };
    m_host.onMenuClick = [this](int id) { onMenuClickId(id); };
    rebuildMenu();
}

TrayMenu::~TrayMenu()
{
    cancelPauseTimer();
    // The host is only referenced and may live on, so the handlers that captured this object must
    // be taken off it.
    m_host.onEvent = nullptr;
    m_host.onMenuClick = nullptr;
}

void TrayMenu::applyVisibility(bool showTray)
{
    if (!showTray) {
        m_host.removeIcon();
        m_iconShown = false;
        return;
    }
    m_iconShown = m_host.showIcon();
    m_host.setToolTip(QStringLiteral("Vemba: capturing"));
    rebuildMenu();
}

void TrayMenu::rebuildMenu()
{
    TrayMenuState state;
    state.paused = paused();
    state.syncEnabled = m_hooks.syncEnabled && m_hooks.syncEnabled();
    // Remembers what the menu now says about sync, so followSyncState() can skip the rebuild while
    // nothing has changed.
    m_menuSyncEnabled = state.syncEnabled;
    state.updateChecks = m_updateChecks;
    state.updateVersion = m_updateVersion;
    state.menuNote = m_menuNote;
    m_menu = buildTrayMenu(state);
    m_host.setMenu(m_menu);
}

void TrayMenu::followSyncState()
{
    if ((m_hooks.syncEnabled && m_hooks.syncEnabled()) != m_menuSyncEnabled)
        rebuildMenu();
}

QString TrayMenu::toolTip() const
{
    return paused() ? QStringLiteral("Vemba: paused") : QStringLiteral("Vemba: capturing");
}

void TrayMenu::cancelPauseTimer()
{
    if (m_pauseTimer)
        m_scheduler.cancel(*m_pauseTimer);
    m_pauseTimer.reset();
}

void TrayMenu::setPaused(bool paused, std::optional<qint64> durationMs)
{
    // The old timer goes first; otherwise choosing "For 1 hour" during a ten-minute pause would
    // still end after the ten minutes.
    cancelPauseTimer();
    m_pausedUntilMs.reset();
    // A pause without a duration sets neither an end time nor a timer, so it lasts until someone
    // resumes.
    if (paused && durationMs) {
        m_pausedUntilMs = m_clock.nowMs() + *durationMs;
        m_pauseTimer = m_scheduler.singleShot(*durationMs, [this] {
            // The timer has already fired, so its id is cleared before setPaused() would try to
            // cancel it.
            m_pauseTimer.reset();
            setPaused(false);
        });
    }
    // The new state must be set before the tooltip and the menu are made, as both ask paused().
    m_paused.set(paused);
    m_host.setToolTip(toolTip());
    rebuildMenu();
    if (m_hooks.rebuild)
        m_hooks.rebuild();
}

void TrayMenu::setUpdate(std::optional<QString> version, QString note)
{
    m_updateVersion = std::move(version);
    m_menuNote = std::move(note);
    rebuildMenu();
}

void TrayMenu::onMenuItemClick(const QString& key)
{
    auto call = [](const std::function<void()>& hook) {
        if (hook)
            hook();
    };
    if (key == QLatin1String("show"))
        call(m_hooks.openHistory);
    else if (key == QLatin1String("pause_10"))
        setPaused(true, kPause10Ms);
    else if (key == QLatin1String("pause_60"))
        setPaused(true, kPause60Ms);
    else if (key == QLatin1String("pause_inf"))
        setPaused(true);
    else if (key == QLatin1String("resume"))
        setPaused(false);
    else if (key == QLatin1String("settings"))
        call(m_hooks.openSettings);
    else if (key == QLatin1String("connect"))
        call(m_hooks.openConnect);
    else if (key == QLatin1String("check_update"))
        call(m_hooks.checkUpdate);
    else if (key == QLatin1String("install_update"))
        call(m_hooks.installUpdate);
    else if (key == QLatin1String("quit")) {
        // The icon goes before the quit hook runs, so it can't linger or take clicks during
        // shutdown.
        m_host.removeIcon();
        m_iconShown = false;
        call(m_hooks.quit);
    }
}

void TrayMenu::onMenuClickId(int id)
{
    // A copy: the click may rebuild the menu the entry lives in.
    if (const TrayMenuItem* item = findTrayMenuItem(m_menu, id))
        onMenuItemClick(QString(item->key));
}

void TrayMenu::onIconEvent(TrayIconHost::Event event)
{
    if (event == TrayIconHost::Event::leftDown && m_hooks.toggleWindow)
        m_hooks.toggleWindow();
    else if (event == TrayIconHost::Event::rightDown)
        m_host.popUpMenu();
}

} // namespace vemba

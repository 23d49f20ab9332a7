/*
 * Runs the desktop app: it connects desk, window, tray, hotkeys, notices and updates, and decides
 * which surface the window shows. Actions change m_surfaces or another piece of state and then
 * call rebuild(), which picks the wanted surface by rank and creates or refreshes it with
 * parameters made on the spot. The constructor only wires the parts; start() has to be called
 * before anything is shown. Sign-in, connecting and the recovery kit run as coroutines that can
 * wait a long time, so they hold a QPointer and check it before touching the object again.
 */
#include "shell/real_app.h"

#include "desk/local_desk_repo.h"
#include "platform/crash_log.h"
#include "platform/desktop_tools.h"
#include "platform/paths.h"
#include "sync/device_directory.h"
#include "sync/selfhost_link.h"
#include "theme/appearance.h"
#include "update/app_install.h"
#include "theme/vemba_theme.h"
#include "ui/onboarding/logic/onboarding_texts.h"
#include "ui/widgets/snack_bar.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QSysInfo>
#include <QPalette>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace vemba {

namespace {

// Dark means a window colour in the lower half of the 0 to 255 lightness range: a grey of 32 is
// dark, white at 255 is not. Without a GUI application there is no palette to ask, and dark is
// assumed.
bool platformIsDark()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

// The callbacks handed to the parts hold this and are meant for later. Until start() sets
// m_mounted, a rebuild() caused by one of them returns at once.
RealApp::RealApp(ShellDesk& desk, ShellServices services, RootWindow& window, bool autostart, SurfaceTable table,
                 std::optional<QString> installOffer, QObject* parent)
    : QObject(parent), m_desk(desk), m_services(services), m_window(window), m_autostart(autostart),
      m_table(std::move(table)), m_installOffer(std::move(installOffer)),
      m_notices(services.notifications, services.clock),
      m_summoner(window, services.screens, services.platform, desk, m_surfaces, services.clock, services.scheduler,
                 {[this] { rebuild(); },
                  [this](const HotkeyBinding& b) {
                      m_notices.stillRunning(b, historyHotkeyWorks());
                  },
                  [this] {
                      // Escape is offered to the kit page first, then to a page open inside the
                      // settings. Any other case answers false and leaves the key to the summoner.
                      // A kit page standing over the popup is not closed from here.
                      if (m_current == ShellSurface::recoveryKit && m_underKitSurface == ShellSurface::settings) {
                          // The kit page stands over the settings window like one of its pages:
                          // Escape closes it, as its Back does (once the key press is done).
                          QTimer::singleShot(0, this, [this] { emit kitPageClosed(); });
                          return true;
                      }
                      return m_table.popSettingsPage && m_current == ShellSurface::settings &&
                             m_table.popSettingsPage(m_window.content());
                  }}),
      m_tray(services.tray, services.clock, services.scheduler,
             {[this] { m_summoner.toggle(Summon::tray); },
              [this] { m_summoner.show(Summon::tray); },
              [this] {
                  // The settings flag is passed through unchanged. Onboarding outranks it in
                  // rebuild(), so settings that were open show again once the flow is left with
                  // "Not now".
                  showSurface(true, m_surfaces.settings, kOnboardingSize);
                  m_summoner.show(Summon::tray);
              },
              [this] { m_updates.checkNow(); },
              [this] {
                  if (const auto& update = m_updates.update())
                      m_updates.runSelfUpdate(*update);
              },
              [this] { emit quitRequested(); },
              [this] { return m_desk.syncEnabled(); },
              [this] { rebuild(); },
              [this] { openSettings(Summon::tray); }}),
      m_updates(m_notices, m_tray, services.scheduler, services.clock, updateHooks(services.updates)),
      m_actions(services.platform, services.hotkeys, desk, m_notices, services.scheduler,
                {[this](Summon s) { m_summoner.toggle(s); }, [this] { return m_summoner.visible(); },
                 [this] { m_summoner.hide(); }, [this] { return m_surfaces.onboarding || m_surfaces.kitRouteOpen; },
                 [this](const AnnotateCapture& c) { openEditor(c); }}),
      m_captureRoad(services.platform, desk,
                    {[this] { return m_tray.paused(); }, [this](int mb) { m_notices.tooLarge(mb); },
                     [this](const QString& error, bool first) {
                         // Each failure goes to the log, but only the first raises a notice, so a
                         // run of failing copies does not flood the user.
                         appendSyncLog(QStringLiteral("A copy was not saved: ") + error, QStringLiteral("capture"));
                         if (first)
                             m_notices.captureFailed(error);
                     }}),
      m_watcher([this] { clipboardChanged(); })
{
    m_surfaces.installOffer = m_installOffer.has_value();
}

// Undoes start() while the members still exist. The window, desk and services are not owned here
// and may live on, so every callback that holds this is taken back from them.
RealApp::~RealApp()
{
    // Cleared first, so that a callback fired by the teardown below cannot make rebuild() create a
    // new surface.
    m_mounted = false;
    // The surface listens to the window's counters, which end with this object.
    m_window.setContent(nullptr);
    // While the kit page covers the settings, the settings widget is no longer the window's
    // content, so setContent(nullptr) did not delete it. Deleting null is harmless in the usual
    // case.
    delete m_underKit;
    m_services.links.onLink({});
    m_desk.installCallbacks({});
    if (m_deskListener)
        m_desk.unlisten(*m_deskListener);
    m_window.onFocusGained = nullptr;
    m_window.onFocusLost = nullptr;
    m_window.onEscape = nullptr;
    m_window.onThemeChanged = nullptr;
    m_window.onCloseRequested = nullptr;
    m_watcher.stop();
    // The frame callback holds this; it must not run after the object has ended.
    if (m_firstFrame)
        m_services.scheduler.cancel(*m_firstFrame);
    // Both are children of the window and would otherwise stay in it, with banner actions that
    // point to this object.
    delete m_banners;
    delete m_snack;
}

// The order matters: theme, banners and snack bar exist before the first rebuild(), which uses
// m_banners unchecked, and the window and desk callbacks are set before hotkeys, clipboard and
// links can bring in events.
void RealApp::start()
{
    m_mounted = true;
    VembaTheme::install(&m_window, VembaColors::dark);
    // The banners stand above whatever surface the window shows; only the popup gets any.
    m_banners = new BannerColumn(&m_window);
    // setContent() appends to the layout, so a column inserted at index 0 stays on top through
    // every change of surface.
    if (auto* column = qobject_cast<QBoxLayout*>(m_window.layout()))
        column->insertWidget(0, m_banners);
    m_snack = new SnackBar(m_services.scheduler, &m_window);
    m_window.onFocusGained = [this] { m_summoner.onFocusGained(); };
    m_window.onFocusLost = [this] { m_summoner.onFocusLost(); };
    m_window.onEscape = [this] {
        // Leaving the first-run page with Escape is the user's choice, as "Not now" is.
        if (m_surfaces.onboarding && !m_surfaces.installOffer)
            m_desk.setFirstRunOpen(false);
        return m_summoner.onEscape();
    };
    m_window.onCloseRequested = [this] {
        // Closed on the settings, the window leaves them too: the next summon shows the history.
        if (m_current == ShellSurface::settings)
            m_summoner.leaveSettings(true);
        else
            m_summoner.hide();
    };
    // With a fixed light or dark appearance the desktop's theme has no say, so the change is
    // ignored.
    m_window.onThemeChanged = [this] {
        if (m_desk.prefs().appearance == Appearance::system)
            rebuild();
    };

    DeskCallbacks callbacks;
    callbacks.hotkeysChanged = [this] { m_actions.initHotkeys(); };
    callbacks.trayVisibilityChanged = [this] { m_tray.applyVisibility(m_desk.prefs().showTray); };
    callbacks.appearanceChanged = [this] { rebuild(); };
    callbacks.tooLarge = [this](int mb) { m_notices.tooLarge(mb); };
    // The item is looked up by its uid through a callback, and a click on the notice puts the item
    // on the clipboard before the popup comes up.
    callbacks.remindersDue = [this](const QList<Reminder>& due) {
        m_notices.remindersDue(
            due, [this](const QString& uid) { return m_desk.itemByUid(uid); },
            [this](const Vemba& item) {
                try {
                    m_desk.putOnClipboard(item);
                }
                catch (const std::exception&) {
                    // The popup still comes up; the item can be picked there.
                }
                m_summoner.show(Summon::notification);
            },
            [this] { m_summoner.show(Summon::notification); });
    };
    callbacks.captureFailed = [this](const QString& error) { m_captureRoad.failed(error); };
    callbacks.storeDamaged = [this](const QString& message) { m_notices.storeDamaged(message); };
    m_desk.installCallbacks(callbacks);
    // Runs on each change the desk reports. The summoner and the tray catch up first, so the
    // rebuild() that follows hands their current state to the surface. The returned handle is kept
    // for the destructor.
    m_deskListener = m_desk.listen([this] {
        m_summoner.onRepoTick();
        m_tray.followSyncState();
        rebuild();
    });

    m_tray.applyVisibility(m_desk.prefs().showTray);
    m_updates.scheduleChecks();
    m_actions.initHotkeys();
    m_watcher.start();
    m_services.links.onLink([this](const QUrl& link) {
        if (!m_mounted)
            return;
        // A server's link on a computer that does not sync yet: what it is for is connecting
        // to that server, so the connect dialog opens with the address filled in.
        if (const std::optional<QString> address = SelfHostLink::addressOf(link); address && !m_desk.syncEnabled()) {
            // The address waits here until the settings collect it through takeServerAddress, so
            // it has to be set before openSettings() builds them.
            m_serverAddress = address;
            openSettings(Summon::deepLink);
            return;
        }
        m_summoner.show(Summon::deepLink);
    });

    // The answer is taken once and handed on to afterFirstFrame(), so both steps of the start act
    // on the same one.
    const bool firstRun = m_desk.isFirstRun();
    if (!firstRun)
        m_desk.setFirstRunOpen(false);
    // Left out on a first run and while the install offer is up, where a different page is about
    // to be shown.
    if (!firstRun && !m_installOffer)
        m_services.platform.inputInjectionAvailable(true);

    // The window gets its content now; sizing and showing wait for the event loop, in a timer that
    // runs after start() has returned.
    rebuild();
    m_firstFrame = m_services.scheduler.singleShot(0, [this, firstRun] {
        m_firstFrame.reset();
        afterFirstFrame(firstRun);
    });
}

// Three outcomes in order of rank: the install offer is shown, an autostart or a later run puts
// the window down, and a first run started by hand shows onboarding. An autostart therefore stays
// out of sight even if the user has never chosen.
void RealApp::afterFirstFrame(bool firstRun)
{
    if (m_installOffer) {
        m_summoner.sizeWindow(kInstallOfferSize);
        m_summoner.present(true);
        m_summoner.setVisible(true);
    }
    else if (m_autostart || !firstRun) {
        // A summon that came first (the link the app was started with) keeps it up.
        if (!m_summoner.visible())
            m_summoner.dismiss();
    }
    else {
        // Until the user chooses, later starts show the page again.
        m_desk.setFirstRunOpen(true);
        m_surfaces.onboarding = true;
        rebuild();
        m_summoner.sizeWindow(kOnboardingSize);
        m_summoner.present(true);
        m_summoner.setVisible(true);
    }
}

// rebuild() calls this each time, so an unchanged palette ends it early. Palettes are compared by
// address and m_colors keeps that address, which means paletteFor() must return objects that last.
void RealApp::applyPalette()
{
    const VembaColors& colors = paletteFor(m_desk.prefs().appearance, platformIsDark());
    if (&colors == m_colors)
        return;
    m_colors = &colors;
    if (VembaTheme* theme = VembaTheme::nearest(&m_window))
        theme->setColors(colors);
    m_window.setColors(colors);
}

// Sets both flags in one go, so a caller that wants to keep the settings underneath passes the
// current flag. Emptying the window makes rebuild() find no content and create the flow anew
// instead of refreshing it. The size is set last, when the new surface is in place.
void RealApp::showSurface(bool onboarding, bool settings, QSizeF size)
{
    // Each showing of the first-run flow starts it afresh, also over one left open (closed
    // by the window manager, it only went out of sight).
    if (onboarding && m_current == ShellSurface::onboarding)
        m_window.setContent(nullptr);
    m_surfaces.onboarding = onboarding;
    m_surfaces.settings = settings;
    rebuild();
    m_summoner.sizeWindow(size);
}

// The tray and links pass a summon, because the window may be down; the popup passes none. Called
// from the tray with the popup hidden, settingsHideOnLeave becomes true; from a visible popup it
// becomes false. If the settings are already the current surface, the flag keeps its earlier
// value.
void RealApp::openSettings(std::optional<Summon> summon)
{
    m_services.platform.activateApp();
    // Asked for again (the window went down with a page open over the settings, a licence
    // text say): the settings come back with their sections, not with that page.
    if (m_current == ShellSurface::settings && m_table.popSettingsPage)
        while (m_table.popSettingsPage(m_window.content())) {
        }
    // Over the history the settings go back to it when left; opened with the window down,
    // leaving them puts the window down again.
    if (m_current != ShellSurface::settings)
        m_surfaces.settingsHideOnLeave = !(m_current == ShellSurface::popup && m_summoner.visible());
    // Comes after the choice above, since the rebuild() inside changes m_current, which that
    // choice reads.
    showSurface(false, true, kSettingsSize);
    // From the tray the window may be down; from the popup it is up already.
    if (summon)
        m_summoner.show(*summon);
}

bool RealApp::historyHotkeyWorks() const
{
    return !m_actions.failedHotkeys().contains(QStringLiteral("history"));
}

// The settings flag is cleared because settings outrank the popup, and the editor opens inside the
// popup. The request travels through popupParams() in the rebuild(), so the editor is already open
// when the window is shown.
void RealApp::openEditor(const AnnotateCapture& capture)
{
    m_surfaces.settings = false;
    m_editRequest = EditRequest{capture.item, capture.promoted, capture.movedIn};
    rebuild();
    m_summoner.show(Summon::annotate);
}

// Made afresh for each rebuild. Plain members are values of the moment, functions are asked when
// needed, and the pointers lead to counters and signals in m_summoner and m_tray that the popup
// listens to; the popup must therefore go before this object does.
PopupParams RealApp::popupParams()
{
    PopupParams p;
    p.repo = m_desk.repo();
    p.onClose = [this] { m_summoner.hide(); };
    p.onOpenSettings = [this] { openSettings(std::nullopt); };
    p.editRequest = m_editRequest;
    // dialogOpen is stored for the shell's other parts, which share m_surfaces.
    p.onDialogChanged = [this](bool open) {
        m_surfaces.dialogOpen = open;
        // A later rebuild must not open the editor again.
        if (!open)
            m_editRequest.reset();
    };
    p.onPasted = [this] { m_actions.pasteOnSelect(); };
    p.onConnect = [this] {
        m_services.platform.activateApp();
        showSurface(true, m_surfaces.settings, kOnboardingSize);
    };
    p.pinned = m_surfaces.pinned;
    p.onTogglePin = [this] {
        m_surfaces.pinned = !m_surfaces.pinned;
        rebuild();
    };
    p.resetSearch = &m_summoner.hideCount;
    p.summoned = &m_summoner.showCount;
    p.miniMode = &m_summoner.miniMode;
    p.onExpandFromMini = [this] { m_summoner.expandFromMini(); };
    p.hotkeyHelp = hotkeyHelpRows(m_desk.prefs(), m_actions.failedHotkeys());
    // A function, because the user can change the hotkey while the popup is up; the second value
    // says that the hotkey failed to register.
    p.historyHotkey = [this] {
        return popup::SummonHotkey{m_desk.prefs().historyHotkey.display(), !historyHotkeyWorks()};
    };
    p.enterPastes = [this] { return m_desk.prefs().pasteOnSelect; };
    p.paused = &m_tray.pausedSignal();
    p.pausedUntilMs = [this] { return m_tray.pausedUntilMs(); };
    p.onResume = [this] { m_tray.setPaused(false); };
    return p;
}

// Everything up to the controller check works without a controller. The account actions after it
// are left unset when there is none, and the settings get the shorter set.
SettingsParams RealApp::settingsParams()
{
    SettingsParams p;
    p.onClose = [this] { m_summoner.leaveSettings(false); };
    p.repo = m_desk.controller();
    p.onConnect = [this] { showSurface(true, false, kOnboardingSize); };
    p.onRenameDevice = [this](QString name) -> QCoro::Task<> {
        // The controller is looked up at the time of the call, so none that has since gone is
        // used.
        if (LocalDeskRepo* controller = m_desk.controller())
            controller->setDeviceName(name);
        co_return;
    };
    p.startOnSync = !m_desk.syncEnabled();
    p.lastSection = m_lastSettingsSection;
    p.onSectionChosen = [this](settings::SettingsSection section) { m_lastSettingsSection = section; };
    // Handing the address over also clears it: the first call gets it and the next gets nothing,
    // so a refresh of the settings does not bring the connect dialog back.
    p.takeServerAddress = [this] { return std::exchange(m_serverAddress, std::nullopt); };
    p.about = aboutServices();
    if (!m_desk.controller())
        return p;
    // There is no co_await inside and QCoro tasks start at once, so sync is off and the menu
    // rebuilt by the time the call returns.
    p.onDisconnect = [this]() -> QCoro::Task<> {
        m_desk.disconnectSync();
        m_tray.rebuildMenu();
        rebuild();
        co_return;
    };
    p.onSwitchAccount = [this] { switchAccount(); };
    p.onSignInAgain = [this] { signInAgain(); };
    // Not a coroutine itself: the pane that holds this function may be rebuilt while
    // the steps wait for the kit page.
    p.onConnected = [this] { return afterSettingsConnect(); };
    return p;
}

// Reads m_installOffer unchecked. rebuild() calls it only for the install offer, which it picks
// only if the value is there.
InstallOfferParams RealApp::installOfferParams()
{
    InstallOfferParams p{*m_installOffer, [this] {
                             m_services.tray.removeIcon();
                             emit quitRequested();
                         }};
    p.install = [this] { return installIntoApplicationsAndQuit(); };
    p.revealApplicationsFolder = [] {
        QDir().mkpath(applicationsFolder());
        revealInFileManager(applicationsFolder());
    };
    return p;
}

// The installation runs in the background while the page stays usable, and the app may end
// meanwhile, hence the QPointer. On success the app quits, the tray icon going first; on failure
// it keeps running and the page gets false.
QCoro::Task<bool> RealApp::installIntoApplicationsAndQuit()
{
    const QPointer<RealApp> self(this);
    const bool ok = co_await installIntoApplicationsInBackground(
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath(), installedReleasePath(),
        QCoreApplication::applicationPid());
    if (ok && self) {
        m_services.tray.removeIcon();
        emit quitRequested();
    }
    co_return ok;
}

// Fills in a way to end the process only where updates can be checked and the caller gave none.
// Hooks without a check are passed through untouched.
ShellUpdates::Hooks RealApp::updateHooks(ShellUpdates::Hooks hooks)
{
    if (hooks.check && !hooks.endProcess)
        hooks.endProcess = [this] {
            m_services.tray.removeIcon();
            emit quitRequested();
        };
    return hooks;
}

// installUpdate and openUrl stay unset when the matching hook is missing, so the about page can
// tell what is on offer.
AboutServices RealApp::aboutServices()
{
    const ShellUpdates::Hooks& hooks = m_services.updates;
    AboutServices about;
    about.appVersion = hooks.appVersion;
    about.checkForUpdate = hooks.check;
    if (hooks.install)
        about.installUpdate = [this](UpdateInfo info, std::function<void(const QString&)> status) {
            return m_updates.installAndRestart(std::move(info), std::move(status));
        };
    // The hook is copied, so the returned function does not depend on this object.
    if (hooks.openUrl)
        about.openUrl = [open = hooks.openUrl](const QUrl& url) {
            open(url);
            return true;
        };
    about.openLogs = [] { revealInFileManager(crashLogDir()); };
    about.deviceName = [this] { return m_desk.prefs().deviceName; };
    about.osVersion = [] { return QSysInfo::prettyProductName() + QStringLiteral(", X11"); };
    // `COMPUTERNAME` is rarely set on Linux: the machine's host name stands in for it.
    about.computerName = [] {
        const QString set = qEnvironmentVariable("COMPUTERNAME");
        return set.isEmpty() ? QSysInfo::machineHostName() : set;
    };
    about.copyText = [](const QString& text) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(text);
    };
    return about;
}

// The session callbacks differ in the desk call they make and share doDesktopConnect() for all
// that follows. The bool given to connectSession() is true for a new vault and false to unlock an
// existing one. Sessions, keys and passphrases are captured by value, because the page that passed
// them may be gone before the connect ends.
OnboardingParams RealApp::onboardingParams()
{
    OnboardingParams p;
    p.onSessionCreate = [this](SupabaseSession session, QString passphrase) {
        return doDesktopConnect([this, session, passphrase] { return m_desk.connectSession(session, passphrase, true); });
    };
    p.onSessionUnlock = [this](SupabaseSession session, QString passphrase) {
        return doDesktopConnect(
            [this, session, passphrase] { return m_desk.connectSession(session, passphrase, false); });
    };
    p.onSessionKit = [this](SupabaseSession session, QString kit, QString passphrase) {
        return doDesktopConnect(
            [this, session, kit, passphrase] { return m_desk.connectSessionWithKit(session, kit, passphrase); });
    };
    p.onSessionMasterKey = [this](SupabaseSession session, QByteArray key) {
        return doDesktopConnect([this, session, key] { return m_desk.connectSessionWithMk(session, key); });
    };
    // Leaving the flow this way counts as the user's choice, so later starts do not show it again.
    // If settings were open underneath, they come back.
    p.onNotNow = [this] {
        m_desk.setFirstRunOpen(false);
        showSurface(false, m_surfaces.settings, m_summoner.popupDims());
    };
    p.onDemo = [this] {
        m_desk.setFirstRunOpen(false);
        m_desk.seedDemoIfEmpty();
        showSurface(false, m_surfaces.settings, m_summoner.popupDims());
    };
    p.onBrowserHandoff = [this](bool opening) -> QCoro::Task<> {
        oauthBrowserHandoff(opening);
        co_return;
    };
    p.onAlwaysOnTop = [this](bool onTop) { m_window.setAlwaysOnTop(onTop); };
    p.signInAs = m_signInAs;
    // Offered only while signing in again to an account whose vault this device holds; the key is
    // then kept and no passphrase is asked for here.
    if (m_signInAs && m_desk.holdsVaultOf(*m_signInAs))
        p.onSessionKeptVault = [this](SupabaseSession session) {
            return doDesktopConnect([this, session] { return m_desk.connectSessionKeepingVault(session); });
        };
    return p;
}

// Returns nothing on success and a text for the page on failure. An email that still has to be
// confirmed is neither and leaves as an exception. action is taken by value, so what it captured
// lives in this frame until the connect is done.
QCoro::Task<std::optional<QString>> RealApp::doDesktopConnect(std::function<QCoro::Task<>()> action)
{
    QPointer<RealApp> self(this);
    std::exception_ptr failure;
    try {
        co_await action();
    }
    catch (const EmailConfirmationPending&) {
        // The flow turns to its confirm-email step.
        throw;
    }
    catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return onboarding::errorText(failure);
    // The connect itself has succeeded, so an app that ended meanwhile is no error; there is just
    // nothing left to update.
    if (!self)
        co_return std::nullopt;
    // Sync is on from here: what follows may fail without making the connect a failed one.
    try {
        m_tray.rebuildMenu();
        // Takes the flow off the window, so the page that started this connect may be deleted by
        // the rebuild() below. From here on the code uses only this object's own state.
        m_surfaces.onboarding = false;
        rebuild();
        m_summoner.sizeWindow(m_summoner.popupDims());
    }
    catch (const std::exception& e) {
        appendSyncLog(QStringLiteral("after connect: ") + QString::fromUtf8(e.what()), QStringLiteral("shell"));
    }
    co_await afterDesktopConnect();
    co_return std::nullopt;
}

// The steps after a connect from the first-run flow or from the settings: the notice about held
// items, then the recovery kit if there is one, then the device's registration. Registration waits
// until the kit page has been closed.
QCoro::Task<> RealApp::afterDesktopConnect()
{
    QPointer<RealApp> self(this);
    m_desk.setFirstRunOpen(false);
    // Shown until the user has dismissed the offer, and only if something is held back: with 12
    // items the text begins "12 items from your last account".
    if (!m_desk.prefs().mergeOfferDismissed && m_desk.heldCount() > 0)
        m_notices.notify(QStringLiteral("Your previous items are tucked away"),
                         QString::number(m_desk.heldCount()) +
                             QStringLiteral(" items from your last account are hidden on this device, not uploaded "
                                            "here. Choose what to do in Settings."));
    if (std::optional<QString> kit = m_desk.takeKitReveal()) {
        // rebuild() shows the kit page only if the text and kitRouteOpen are both set, so both are
        // in place before it runs.
        m_kitText = std::move(kit);
        m_surfaces.kitRouteOpen = true;
        rebuild();
        m_summoner.sizeWindow(kRecoveryKitSize);
        m_summoner.present(true);
        m_summoner.setVisible(true);
        // Waits without a time limit for the page's own close or for Escape over the settings.
        // Both emit the signal from a zero timer, so the press that caused it has been fully
        // handled before the page is deleted.
        co_await qCoro(this, &RealApp::kitPageClosed);
        if (!self)
            co_return;
        m_surfaces.kitRouteOpen = false;
        // Drops the kit text as soon as the page is closed, so this object does not keep the key.
        // With both values cleared, rebuild() brings back the surface below.
        m_kitText.reset();
        rebuild();
        // Back to the surface under the page: the settings window keeps its own size.
        m_summoner.sizeWindow(m_current == ShellSurface::settings ? kSettingsSize : m_summoner.popupDims());
    }
    // A failed registration does not undo the connect; it is logged and the task ends normally.
    try {
        auto registering = m_desk.registerThisDevice(DeviceDirectory::registrationLabel(m_desk.prefs().deviceName));
        co_await std::move(registering);
    }
    catch (const std::exception& e) {
        // The device shows up at a later registration (the devices screen registers too).
        if (self)
            appendSyncLog(QStringLiteral("device register: ") + QString::fromUtf8(e.what()), QStringLiteral("sync"));
    }
}

QCoro::Task<> RealApp::afterSettingsConnect()
{
    // The tray's sync line follows a connection made in settings.
    m_tray.rebuildMenu();
    // Settings are still the current surface, so this refreshes them and the pane that waits for
    // the connect stays alive.
    rebuild();
    co_await afterDesktopConnect();
}

// m_signInAs matters only while showSurface() builds the flow's parameters, which happens before
// that call returns. Clearing it straight after keeps a later showing of the flow from being tied
// to this account.
void RealApp::signInAgain()
{
    // Sync stays bound, with its key, while the user signs in: the sign-in reconnects the
    // same account, and Not now leaves it as it was.
    m_signInAs = m_desk.accountEmail().value_or(QString());
    showSurface(true, false, kOnboardingSize);
    m_signInAs.reset();
}

// Unlike signInAgain(), this disconnects before the flow opens, so leaving the flow with "Not now"
// does not bring the old connection back.
void RealApp::switchAccount()
{
    m_desk.disconnectSync();
    m_tray.rebuildMenu();
    showSurface(true, false, kOnboardingSize);
}

// Called with true when the browser is about to open and with false when the user returns. On the
// way out visible is cleared along with the dismissal, so the summoner's state matches the
// window's.
void RealApp::oauthBrowserHandoff(bool leaving)
{
    if (leaving) {
        // The browser takes the foreground; the hide counter and first-hide notice stay.
        m_summoner.setVisible(false);
        m_summoner.dismiss();
        return;
    }
    // Raised above other windows, since the browser still holds the foreground at this moment.
    m_window.setAlwaysOnTop(true);
    m_summoner.present(true);
    m_summoner.setVisible(true);
}

BannerRules RealApp::bannerRules() const
{
    return BannerRules::of(m_desk.emailUnverified(), m_verifyBannerDismissed, m_desk.isDemo(),
                           m_desk.prefs().demoNudgeDismissed);
}

// Verify comes before demo when both apply. The rules are worked out afresh for each rebuild, so a
// dismiss action only records the choice and rebuilds.
QList<BannerSpec> RealApp::bannerSpecs()
{
    const BannerRules rules = bannerRules();
    QList<BannerSpec> specs;
    if (rules.verify)
        specs << BannerSpec{0xE79E, kVerifyMessage, QStringLiteral("Resend email"), [this] { resendConfirmation(); },
                            [this] {
                                // Kept in this object alone, while the demo banner's dismissal is
                                // passed to the desk.
                                m_verifyBannerDismissed = true;
                                rebuild();
                            }};
    if (rules.demo)
        specs << BannerSpec{0xE412, kDemoMessage, QStringLiteral("Create vault"),
                            [this] {
                                m_desk.dismissDemoNudge();
                                // The user leaves the sample data for the real thing.
                                m_desk.leaveDemo();
                                m_services.platform.activateApp();
                                showSurface(true, m_surfaces.settings, kOnboardingSize);
                            },
                            [this] {
                                m_desk.dismissDemoNudge();
                                rebuild();
                            }};
    return specs;
}

// Any failure becomes a short message, since nobody waits for an exception from a banner's button.
// Without an account email nothing is sent.
QCoro::Task<> RealApp::resendConfirmation()
{
    QPointer<RealApp> self(this);
    const std::optional<QString> email = m_desk.accountEmail();
    if (!email || email->isEmpty())
        co_return;
    bool sent = true;
    try {
        co_await m_desk.resendSignupConfirmation(*email);
    }
    catch (...) {
        sent = false;
    }
    // The snack bar is deleted by the destructor, so it may be used only while the app exists and
    // is still mounted.
    if (self && m_mounted)
        m_snack->show(sent ? QStringLiteral("Confirmation email sent") : QStringLiteral("Could not resend the email."),
                      4000);
}

// Brings the window in line with the current state and may be called after any change, however
// small. An unchanged surface is refreshed in place, so its widget survives; a different one is
// created and replaces the old. Calls before start() or during the teardown do nothing.
void RealApp::rebuild()
{
    // A surface that changes the controller while it is made or refreshed (the popup
    // sets its first query) reads the controller afresh anyway.
    if (!m_mounted || m_building)
        return;
    // A call that comes in while a surface is being built is dropped, not queued. The guard clears
    // the flag on every way out, also when a create function throws, or later rebuilds would all
    // be ignored.
    m_building = true;
    const auto done = qScopeGuard([this] { m_building = false; });
    applyPalette();
    // Several flags can be set at once and the first match wins: with onboarding and settings both
    // true the flow is shown, and the settings follow when onboarding is cleared. With none set
    // the popup remains.
    ShellSurface wanted = ShellSurface::popup;
    if (m_installOffer)
        wanted = ShellSurface::installOffer;
    else if (m_surfaces.kitRouteOpen && m_kitText)
        wanted = ShellSurface::recoveryKit;
    else if (m_surfaces.onboarding)
        wanted = ShellSurface::onboarding;
    else if (m_surfaces.settings)
        wanted = ShellSurface::settings;

    // A surface is also made anew if the window is empty, which is how showSurface() forces a
    // restart of the flow and how a create function that returned null gets another try.
    bool fresh = wanted != m_current || !m_window.content();
    if (fresh && wanted == ShellSurface::recoveryKit && m_current == ShellSurface::settings && m_window.content()) {
        // The kit page stands over the settings window, which stays as it was (the pane
        // that connected is still waiting for this page) and comes back when it closes.
        m_underKit = m_window.takeContent();
        // Remembered so that the widget is put back only if the same surface is wanted again.
        m_underKitSurface = m_current;
    }
    else if (fresh && m_underKit && wanted == m_underKitSurface) {
        // Deletes the kit page and shows the kept settings. Clearing fresh then makes the build
        // below refresh them, so their panes and entries stay.
        m_window.putBackContent(m_underKit);
        fresh = false;
    }
    // Ends the time under the kit. After a put back the widget is the window's content and only
    // the pointer is dropped; if another surface is wanted, onboarding say, nobody else would
    // delete the widget, so it goes here.
    if (wanted != ShellSurface::recoveryKit && m_underKit) {
        if (m_underKit != m_window.content())
            delete m_underKit;
        m_underKit = nullptr;
        m_underKitSurface = ShellSurface::none;
    }
    // The new widget is made before setContent() deletes the old one, so for a moment both exist
    // and both may listen to the shell's counters.
    auto build = [&](auto& entry, const auto& params) {
        if (fresh && entry.create)
            m_window.setContent(entry.create(params));
        else if (!fresh && entry.refresh)
            entry.refresh(m_window.content(), params);
    };
    switch (wanted) {
    case ShellSurface::installOffer:
        build(m_table.installOffer, installOfferParams());
        break;
    case ShellSurface::onboarding:
        build(m_table.onboarding, onboardingParams());
        break;
    case ShellSurface::recoveryKit:
        // The text is present here, as the kit page is chosen only if m_kitText is set. The page
        // gets its own copy and requires proof.
        build(m_table.recoveryKit, RecoveryKitParams{*m_kitText, true, [this] {
                                                         // Closed from inside the page: it goes once the press is done.
                                                         QTimer::singleShot(0, this, [this] { emit kitPageClosed(); });
                                                     }});
        break;
    case ShellSurface::settings:
        build(m_table.settings, settingsParams());
        break;
    case ShellSurface::popup:
    case ShellSurface::none:
        build(m_table.popup, popupParams());
        break;
    }
    // Changed only after the build, so code that runs during it still sees the old surface, and a
    // build that throws leaves the old value for the next attempt.
    m_current = wanted;
    // An empty list clears the column, so no banner stays above the settings, the kit page or the
    // flow.
    m_banners->setBanners(wanted == ShellSurface::popup ? bannerSpecs() : QList<BannerSpec>());
}

} // namespace vemba

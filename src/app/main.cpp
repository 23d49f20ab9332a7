// The desktop app's entry point: boot marks, crash logging, one instance per data
// folder, then either the design gallery or the desktop app in the tray.
#include "core/error.h"
#include "core/scheduler.h"
#include "core/uuid.h"
#include "desk/local_desk_repo.h"
#include "platform/crash_log.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/quit_signals.h"
#include "platform/session/freedesktop_notifications.h"
#include "platform/session/local_link_channel.h"
#include "platform/x11/x11_global_hotkeys.h"
#include "platform/x11/x11_platform_bridge.h"
#include "shell/boot_trace.h"
#include "shell/desk_adapter.h"
#include "shell/desktop_links.h"
#include "shell/launch_flags.h"
#include "shell/onboarding_surface.h"
#include "shell/popup_surface.h"
#include "shell/qt_desktop.h"
#include "shell/real_app.h"
#include "shell/shell_updates.h"
#include "shell/surfaces.h"
#include "shell/sync_start.h"
#include "ui/gallery/gallery_app.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/kit_tooltip.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace {

using namespace vemba;

// A second start right after the first one quit may find the lock still held a moment.
constexpr int kInstanceLockWaitMs = 2000;
// The analysis engine's processes, and the reader's readying for a first search, start
// once the app is up and the hotkey answers.
constexpr qint64 kEngineStartDelayMs = 2000;

QString describe(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const VembaError*>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

// Every event handler, timer and callback runs inside notify: an error thrown there
// is written to the crash log instead of ending the app.
class VembaApplication final : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        }
        catch (const std::exception& e) {
            appendCrash(describe(e), currentStackTrace());
        }
        catch (...) {
            appendCrash(QStringLiteral("unknown error"), currentStackTrace());
        }
        return false;
    }
};

// Marks the boot trace once the window has drawn its first frame.
class FirstFrameMark final : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_marked) {
            m_marked = true;
            QTimer::singleShot(0, this, [] { BootTrace::mark(QStringLiteral("first frame drawn")); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool m_marked = false;
};

void centreOnCursorScreen(QWidget& window)
{
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

// A failed start: the user hears of it on the desktop and on the terminal.
int failStart(NotificationService& notifications, const QString& error)
{
    notifications.post({uuidV4(), QStringLiteral("Vemba could not start"), error, {}});
    // A round trip on the same bus connection sends the notification out before the
    // process ends.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 2000);
    std::fprintf(stderr, "vemba: could not start: %s\n", qPrintable(error));
    return 1;
}

// Runs one step of the start; a failure ends the start as a failed one and answers
// the exit status.
template <class Step> std::optional<int> startStep(NotificationService& notifications, Step&& step)
{
    try {
        step();
        return std::nullopt;
    }
    catch (const std::exception& e) {
        const QString error = describe(e);
        appendCrash(error, currentStackTrace(), QStringLiteral("loading"));
        return failStart(notifications, error);
    }
}

// Nothing of the desktop shell runs here: no tray, hotkeys, clipboard watcher,
// notifications, links or update checks, and the user's data folder is never opened.
int runGallery(const LaunchFlags& flags)
{
    gallery::GalleryOptions options;
    options.surface = flags.surface;
    options.dark = !flags.light;
    gallery::GalleryApp window(options);
    // Ended by a signal, the gallery still removes its temporary folders on the way out.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, [] { QCoreApplication::quit(); });
    QApplication::setQuitOnLastWindowClosed(true);
    window.show();
    return QApplication::exec();
}

int runRealApp(const LaunchFlags& flags)
{
    LocalLinkChannel channel(LocalLinkChannel::defaultSocketPath(appDataPath()));
    // A plain second start is someone opening Vemba again: the running one comes forward.
    const QStringList handed =
        flags.links.isEmpty() && !flags.autostart ? QStringList{QStringLiteral("vemba://open")} : flags.links;
    switch (channel.start(flags.links, handed)) {
    case LocalLinkChannel::Start::handedOver:
        return 0;
    case LocalLinkChannel::Start::notTaken:
        std::fprintf(stderr, "vemba: Vemba is running but did not take this start's links: %s\n",
                     qPrintable(channel.handOverError()));
        return 1;
    case LocalLinkChannel::Start::failed:
        std::fprintf(stderr, "vemba: the link socket could not be set up; later starts cannot hand over to this one\n");
        break;
    case LocalLinkChannel::Start::primary:
        break;
    }
    BootTrace::mark(QStringLiteral("link channel"));
    // The socket alone cannot keep a second instance off the store (its folder may be
    // unusable); the lock in the data folder can.
    InstanceLock instance(appDataDir());
    if (!instance.acquire(kInstanceLockWaitMs)) {
        // Its link socket could not be reached: nothing was handed over to it.
        std::fprintf(stderr, "vemba: another Vemba is running on this data folder\n");
        return 1;
    }
    // Installed early, so that a signal during the start waits for the event loop and the
    // orderly end below instead of ending the process halfway.
    QuitSignals quitSignals;
    // A wait inside the start (the keyring) may run an event loop of its own and take the
    // signal before the root view can act on it: it is kept until then.
    bool quitAsked = false;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, [&quitAsked] { quitAsked = true; });
    BootTrace::mark(QStringLiteral("instance lock"));

    QtScheduler scheduler;
    Clock& clock = SystemClock::instance();
    X11PlatformOptions options;
    options.soundFile = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/sounds/vemba-sound.wav");
    options.executable = QCoreApplication::applicationFilePath();
    X11PlatformBridge platform(scheduler, options);
    BootTrace::mark(QStringLiteral("platform"));

    RootWindow window;
    window.resize(RootWindow::kStartWidth, RootWindow::kStartHeight);
    centreOnCursorScreen(window);
    window.winId(); // the native window exists from now on, hidden
    // The first frame is drawn while the first expose is handled; the mark follows it.
    FirstFrameMark firstFrame;
    window.windowHandle()->installEventFilter(&firstFrame);
    platform.setWindow(window.windowHandle());
    BootTrace::mark(QStringLiteral("window"));

    FreedesktopNotifications notifications(QDBusConnection::sessionBus(), QStringLiteral("Vemba"));
    BootTrace::mark(QStringLiteral("notifications"));
    QtTrayIcon tray;
    BootTrace::mark(QStringLiteral("tray"));
    notifications.setFailureHandler([&tray](const DesktopNotification& n) {
        if (!tray.showMessage(n.title, n.body))
            std::fprintf(stderr, "vemba: %s: %s\n", qPrintable(n.title), qPrintable(n.body));
    });
    X11GlobalHotkeys hotkeys;
    hotkeys.unregisterAll();
    BootTrace::mark(QStringLiteral("window and services"));

    LocalDeskRepo repo(platform, QString(), clock, &scheduler);
    repo.setBackgroundReads(true);
    repo.setEngineStartDelay(kEngineStartDelayMs);
    if (const auto failed = startStep(notifications, [&] { repo.load(); }))
        return *failed;
    repo.useStoreWorker();
    BootTrace::mark(QStringLiteral("store loaded"));
    resumeSync(repo);
    // The log's times read as the data's stamps; the clock goes before the controller does.
    processLog().useClock(&repo.syncPart().serverClock());
    const auto logOnSystemClock = qScopeGuard([] { processLog().useClock(nullptr); });
    BootTrace::mark(QStringLiteral("controller loaded"));

    DeskShellAdapter desk(repo);
    BootTrace::mark(QStringLiteral("desk adapter"));
    DesktopLinks links;
    QtScreenInfo screens;
    // The popup tells the age of items stamped on the sync server's time by that time.
    SurfaceTable surfaces = appSurfaces(repo, platform, hotkeys, scheduler, repo.syncPart().serverClock());
    surfaces.installOffer = installOfferSurface();
    addOnboardingSurfaces(surfaces, repo, platform, scheduler);
    RealApp root(desk, {platform, hotkeys, notifications, tray, screens, clock, scheduler, links, appUpdateHooks()},
                 window, flags.autostart, std::move(surfaces), installOfferForThisProcess());
    BootTrace::mark(QStringLiteral("root view"));
    // exit, not quit: Qt's quit first asks every window to close, and the window only
    // hides on a close (it lives in the tray), which would cancel the quit.
    QObject::connect(&root, &RealApp::quitRequested, &window, [] { QCoreApplication::exit(0); });
    // A logout, `systemctl --user stop` or `kill` ends the app the way the tray's Quit does.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &root, [&root] { root.quit(); });
    // Building the first surface reads the store too: a failure there is a failed start.
    if (const auto failed = startStep(notifications, [&] { root.start(); }))
        return *failed;
    links.init(channel);
    if (quitAsked)
        QTimer::singleShot(0, &root, [&root] { root.quit(); });
    BootTrace::mark(QStringLiteral("root view mounted"));
    QTimer::singleShot(0, [] { BootTrace::mark(QStringLiteral("event loop")); });
    const int status = QApplication::exec();
    // A start made while the store closes below finds no one to hand over to: it waits for
    // the instance lock, which goes with this process, and runs.
    channel.stopListening();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    BootTrace::begin();
    // The command line is read before anything else: "--help", "--version" and a wrong
    // option need no display and touch neither a running instance nor the data folder.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const LaunchFlags flags = LaunchFlags::parse(arguments);
    if (!flags.error.isEmpty()) {
        std::fprintf(stderr, "vemba: %s\nTry 'vemba --help' for more information.\n", qPrintable(flags.error));
        return 2;
    }
    if (flags.help) {
        std::fputs(qPrintable(LaunchFlags::usage()), stdout);
        return 0;
    }
    if (flags.version) {
        std::printf("vemba %s\n", VEMBA_VERSION);
        return 0;
    }
    // Without a display Qt would abort the process with its plug-in error.
    if (const QString problem = displayProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "vemba: %s\n", qPrintable(problem));
        return 1;
    }

    initCrashLogging();
    BootTrace::mark(QStringLiteral("crash logging"));

    VembaApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vemba"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vemba"));
    QApplication::setApplicationVersion(QStringLiteral(VEMBA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vemba"));
    QApplication::setQuitOnLastWindowClosed(false);
    BootTrace::mark(QStringLiteral("application"));

    // Every screen draws with these families and the icons are glyphs of the icon font:
    // without the files the system fonts stand in and the icons stay blank.
    if (!loadAppFonts().complete())
        std::fprintf(stderr, "vemba: the app's fonts are missing; the system fonts stand in\n");
    installKitTooltips();
    BootTrace::mark(QStringLiteral("fonts"));

    try {
        return flags.gallery ? runGallery(flags) : runRealApp(flags);
    }
    catch (const std::exception& e) {
        appendCrash(describe(e), currentStackTrace());
        std::fprintf(stderr, "vemba: %s\n", qPrintable(describe(e)));
        return 1;
    }
}

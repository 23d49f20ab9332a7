#include "platform/x11/x11_platform_bridge.h"
#include "platform/x11/x11_selection_reader.h"

#include "platform/foreground_app.h"
#include "platform/x11/gem_toast.h"
#include "platform/x11/x11_connection.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <unistd.h>

namespace vemba {

namespace {

// The program's name: the file name of its first argument (the kernel's own name
// for it is cut at 15 characters), else that short name.
QString processName(quint32 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray argv0 = cmdline.read(4096).split('\0').value(0);
        const QString name = QFileInfo(QString::fromLocal8Bit(argv0)).fileName();
        if (!name.isEmpty())
            return name;
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    return {};
}

bool isOwnWindow(xcb_window_t window)
{
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && xcb_window_t(w->winId()) == window)
            return true;
    return false;
}

// The application behind one top-level window; nothing for this app and for
// windows that name no class.
std::optional<AppIdentity> identify(const x11::Connection& x, xcb_window_t window)
{
    if (isOwnWindow(window))
        return std::nullopt;
    const QStringList wmClass = x.wmClass(window);
    if (wmClass.isEmpty())
        return std::nullopt;
    AppIdentity app;
    app.bundleId = wmClass.last();
    if (const auto pid = x.cardinalProperty(window, "_NET_WM_PID")) {
        if (*pid == quint32(::getpid()))
            return std::nullopt;
        app.name = processName(*pid);
    }
    if (app.bundleId.toLower() == QLatin1String(kOwnAppId))
        return std::nullopt;
    return app;
}

} // namespace

X11PlatformBridge::X11PlatformBridge(Scheduler& scheduler, X11PlatformOptions options, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_options(std::move(options))
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_sequence;
        });
    }
}

X11PlatformBridge::~X11PlatformBridge()
{
    // Its thread answers through this object: it ends first.
    m_selectionReader.reset();
}

void X11PlatformBridge::setWindow(QWindow* window)
{
    m_window = window;
}

bool X11PlatformBridge::presentWindow(bool)
{
    const auto x = x11::Connection::fromQt();
    if (!x || !m_window)
        return false;
    if (!m_window->isVisible()) {
        const auto active = x->activeWindow();
        m_previousActive = active && !isOwnWindow(*active) ? *active : 0;
    }
    m_window->show();
    m_window->raise();
    // X11 has no window that takes the keys without becoming the active one, and the
    // popup is there to be typed into: it is activated whether or not asked.
    m_window->requestActivate();
    x->activate(xcb_window_t(m_window->winId()));
    return true;
}

bool X11PlatformBridge::dismissWindow()
{
    const auto x = x11::Connection::fromQt();
    if (!x || !m_window)
        return false;
    m_window->hide();
    if (m_previousActive) {
        x->activate(m_previousActive);
        m_previousActive = 0;
    }
    return true;
}

void X11PlatformBridge::activateApp()
{
    const auto x = x11::Connection::fromQt();
    if (!x || !m_window || !m_window->isVisible())
        return;
    m_window->requestActivate();
    x->activate(xcb_window_t(m_window->winId()));
}

std::optional<AppIdentity> X11PlatformBridge::frontmostApp()
{
    const auto x = x11::Connection::fromQt();
    if (!x)
        return std::nullopt;
    const auto active = x->activeWindow();
    if (!active)
        return std::nullopt;
    return identify(*x, *active);
}

QList<AppIdentity> X11PlatformBridge::runningApps()
{
    QList<AppIdentity> apps;
    const auto x = x11::Connection::fromQt();
    if (!x)
        return apps;
    QList<xcb_window_t> windows = x->windowListProperty(x->root(), "_NET_CLIENT_LIST");
    if (windows.isEmpty()) {
        // No EWMH window manager: the mapped top-level windows stand in.
        auto* reply = xcb_query_tree_reply(x->xcb(), xcb_query_tree(x->xcb(), x->root()), nullptr);
        if (reply) {
            const xcb_window_t* children = xcb_query_tree_children(reply);
            for (int i = 0; i < xcb_query_tree_children_length(reply); ++i) {
                auto* attributes = xcb_get_window_attributes_reply(
                    x->xcb(), xcb_get_window_attributes(x->xcb(), children[i]), nullptr);
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
                    windows << children[i];
                free(attributes);
            }
            free(reply);
        }
    }
    for (xcb_window_t w : windows)
        if (const auto app = identify(*x, w))
            apps << *app;
    return apps;
}

bool X11PlatformBridge::pasteTargetIsTerminal()
{
    const auto x = x11::Connection::fromQt();
    if (!x)
        return false;
    // The keystrokes go where the input focus is; the window manager's active window
    // can still name another one right after the popup gave the focus back.
    auto target = x->focusedWindow();
    if (!target)
        target = x->activeWindow();
    if (!target)
        return false;
    const auto app = identify(*x, *target);
    return app && appKey(app->bundleId, app->name) == QLatin1String("terminal");
}

bool X11PlatformBridge::isLaunchAtStartupEnabled()
{
    return XdgAutostart(m_options.autostartFile, m_options.executable).isEnabled();
}

bool X11PlatformBridge::setLaunchAtStartup(bool enable, QString* why)
{
    return XdgAutostart(m_options.autostartFile, m_options.executable).setEnabled(enable, why);
}

bool X11PlatformBridge::playPromotionSound()
{
    return SoundPlayer(m_options.soundFile, m_options.findProgram, m_options.launch).play();
}

bool X11PlatformBridge::showNativeGemToast()
{
    if (!x11::Connection::fromQt())
        return false;
    if (!m_toast)
        m_toast = std::make_unique<GemToast>(m_scheduler);
    m_toast->showBriefly();
    return true;
}

void X11PlatformBridge::revealInFileManager(const QString& path)
{
    vemba::revealInFileManager(path, m_options.launch);
}

} // namespace vemba

/*
 * Runs the real program under a throwaway home folder and drives it from outside: keys and
 * clipboard go through xdotool and xclip, tray and notifications over D-Bus, and results are read
 * back from its SQLite store. SetUp must have chosen the folders before a process starts, because
 * environment() hands those paths on. Effects show up some time after their cause, so the tests
 * poll with qWaitFor, which also keeps this process's event loop answering the app's D-Bus calls.
 */
#include "app_process.h"

#include <QBuffer>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <X11/keysym.h>
#include <sqlite3.h>

namespace vemba::testing {

namespace {

// An Xlib error handler takes no user data, so the result reaches chordTaken through this global.
bool g_grabRefused = false;
int recordRefusal(Display*, XErrorEvent* e)
{
    // BadAccess is what X answers when another client already holds the same key grab; other
    // errors don't count as a refusal.
    g_grabRefused = e->error_code == BadAccess;
    return 0;
}

} // namespace

// Searches depth first and compares the whole label, so of two equal labels the one earlier in the
// menu wins.
std::optional<int> MenuNode::idOf(const QString& label) const
{
    if (props.value(QStringLiteral("label")).toString() == label)
        return id;
    for (const MenuNode& child : children)
        if (const auto found = child.idOf(label))
            return found;
    return std::nullopt;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuNode& node)
{
    arg.beginStructure();
    arg >> node.id >> node.props;
    arg.beginArray();
    while (!arg.atEnd()) {
        // Each child comes wrapped in a variant holding the same structure again, so it is
        // unwrapped and read by this same operator, down to entries without children.
        QDBusVariant child;
        arg >> child;
        MenuNode childNode;
        qvariant_cast<QDBusArgument>(child.variant()) >> childNode;
        node.children << childNode;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

void AppProcess::SetUp()
{
    VEMBA_REQUIRE_X11();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs a session bus (the test runs under dbus-run-session)";
    for (const char* tool : {"xclip", "xdotool"})
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(home.isValid());
    runtime = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Only the path is set here; a test may plant something under it before the app starts.
    dataDir = home.filePath(QStringLiteral("data"));

    // A named connection apart from sessionBus() lets TearDown drop it by that name.
    bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
    // The object goes up before the service name, so whoever sees the name appear already finds
    // something to call.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
}

// Processes end before the bus goes. One that outlasts the five seconds is killed when its
// QProcess is destroyed.
void AppProcess::TearDown()
{
    for (QProcess* p : {&app, &second}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
}

void AppProcess::serveTray()
{
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
}

QString AppProcess::executable()
{
    return QStringLiteral(VEMBA_APP_PROGRAM);
}

QProcessEnvironment AppProcess::environment() const
{
    // Starting from the test's own environment keeps the display and the session bus address; the
    // lines below only redirect folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("VEMBA_DATA_DIR"), dataDir);
    // A platform forced on the test process would be inherited, and the app might then come up
    // without X windows or key grabs.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

void AppProcess::start(QProcess& process, const QStringList& args)
{
    process.setProcessEnvironment(environment());
    process.start(executable(), args);
    ASSERT_TRUE(process.waitForStarted(kAppWaitMs));
}

void AppProcess::startApp(const QStringList& args)
{
    // Only trying to take the chord tells whether the app holds it. A try that comes
    // just as the app registers the chord makes the app's own grab fail (it says so
    // and carries on without it); the app then starts afresh.
    const QString refused = QStringLiteral("hotkey register failed for Ctrl + Shift + Q");
    // Three starts at most: a refusal on the third fails the assertion below.
    for (int attempt = 1;; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(start(app, args));
        ASSERT_TRUE(QTest::qWaitFor([&] { return historyHotkeyTaken() || appOutput().contains(refused); }, kAppWaitMs))
            << appOutput().toStdString();
        if (!appOutput().contains(refused))
            return;
        ASSERT_LT(attempt, 3) << appOutput().toStdString();
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(kAppWaitMs));
        // Without this the old refusal would still be in the log and condemn the next start at
        // once.
        appLog.clear();
    }
}

// Reading drains the process's buffer, so the text is gathered in appLog and each call returns
// everything since the log was last cleared.
QString AppProcess::appOutput()
{
    appLog += QString::fromLocal8Bit(app.readAllStandardError());
    return appLog;
}

bool AppProcess::historyHotkeyTaken()
{
    return chordTaken(XK_q, ControlMask | ShiftMask);
}

// Tries to grab the chord itself: X refuses a second client the same key and modifiers, so a
// refusal means that someone else holds it.
bool AppProcess::chordTaken(unsigned long keysym, unsigned modifiers)
{
    Display* d = other.display();
    g_grabRefused = false;
    auto previous = XSetErrorHandler(recordRefusal);
    XGrabKey(d, other.keycode(keysym), modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    // X errors arrive asynchronously; the round trip makes sure that the handler has run before
    // the flag is read.
    XSync(d, False);
    // A grab that succeeded is given back at once, or the app could not register the chord.
    if (!g_grabRefused)
        XUngrabKey(d, other.keycode(keysym), modifiers, DefaultRootWindow(d));
    // Sends the release and collects any late error while our handler is still in place.
    XSync(d, False);
    XSetErrorHandler(previous);
    return g_grabRefused;
}

std::optional<unsigned long> AppProcess::visibleWindow()
{
    const QByteArray found =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("^Vemba$")});
    // With no match the output is empty, but split still gives one empty element: first() is
    // valid, the conversion fails and the result is nullopt.
    const QList<QByteArray> ids = found.trimmed().split('\n');
    bool ok = false;
    const unsigned long id = ids.first().toULong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

bool AppProcess::windowExists(bool visibleOnly)
{
    if (visibleOnly)
        return visibleWindow().has_value();
    return !runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Vemba$")})
                .trimmed()
                .isEmpty();
}

std::optional<QRect> AppProcess::windowGeometry() const
{
    const auto id = visibleWindow();
    if (!id)
        return std::nullopt;
    Display* d = other.display();
    XWindowAttributes attributes;
    int x = 0;
    int y = 0;
    Window child = 0;
    // Window attributes give a position relative to the parent, so the window's own corner is
    // translated to root coordinates instead.
    if (!XGetWindowAttributes(d, *id, &attributes) ||
        !XTranslateCoordinates(d, *id, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height);
}

QString AppProcess::focusedWindowName()
{
    return QString::fromUtf8(
               runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}))
        .trimmed();
}

void AppProcess::key(const QString& chord)
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), chord});
}

void AppProcess::type(const QString& text)
{
    // The double dash ends the options, so text that begins with a dash is typed too.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--"), text});
}

void AppProcess::moveMouse(int x, int y)
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
}

void AppProcess::copyText(const QString& text)
{
    runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")}, text.toUtf8());
}

void AppProcess::copyPng()
{
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    runTool(
        QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("image/png")},
        png);
}

// Waits for each text to be stored before the next copy replaces it on the clipboard. A text
// already in the store passes at once, so only a new one proves a capture.
void AppProcess::capture(const QStringList& texts)
{
    for (const QString& text : texts) {
        copyText(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowWith(text).has_value(); }, kAppWaitMs))
            << text.toStdString() << appOutput().toStdString();
    }
}

// Opens a fresh read-only connection for each call and returns rows oldest first. A store or table
// that doesn't exist yet gives an empty list, which polling callers take as "not yet".
QList<Row> AppProcess::rows() const
{
    QList<Row> out;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(dataDir + QStringLiteral("/vembas.db"));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT kind, tags, content FROM vembas ORDER BY created_at", -1, &st, nullptr) ==
            SQLITE_OK) {
            auto text = [st](int i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                return t ? QString::fromUtf8(t) : QString();
            };
            while (sqlite3_step(st) == SQLITE_ROW)
                out.append({text(0), text(1), text(2)});
        }
        sqlite3_finalize(st);
    }
    // SQLite usually hands back a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    return out;
}

std::optional<Row> AppProcess::rowWith(const QString& content) const
{
    for (const Row& row : rows())
        if (row.content == content)
            return row;
    return std::nullopt;
}

// Asks the tray item registered last for its menu; with none registered, or no usable reply, the
// root comes back empty.
MenuNode AppProcess::trayMenu() const
{
    MenuNode root;
    if (watcher.registered.isEmpty())
        return root;
    QDBusMessage call =
        QDBusMessage::createMethodCall(watcher.registered.last(), QStringLiteral("/MenuBar"),
                                       QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    // From the root entry 0, at unlimited depth (-1), with an empty name list standing for all
    // properties.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> root;
    return root;
}

void AppProcess::clickTray(const QString& label)
{
    // Looks the id up in a freshly fetched menu, since labels change with the app's state, as from
    // "Pause capture" to "Resume capture".
    const auto id = trayMenu().idOf(label);
    ASSERT_TRUE(id) << label.toStdString();
    QDBusMessage call =
        QDBusMessage::createMethodCall(watcher.registered.last(), QStringLiteral("/MenuBar"),
                                       QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    call << *id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
    bus.call(call, QDBus::Block, 5000);
}

} // namespace vemba::testing

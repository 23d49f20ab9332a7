// The real app, started as a separate program on an X server and a session bus of
// its own, driven the way a person and the desktop would: xclip copies, xdotool
// presses hotkeys, a text field of this process receives the paste, and this process
// plays the desktop's notification service and tray host.
#include "platform/x11_test_support.h"

// More of Xlib's macros that clash with Qt's names.
#undef Bool
#undef Status

#include <QApplication>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vemba::testing;

namespace {

constexpr int kWaitMs = 10'000;

bool g_grabRefused = false;
int recordRefusal(Display*, XErrorEvent* e)
{
    g_grabRefused = e->error_code == BadAccess;
    return 0;
}

// The desktop's notification service.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList summaries;
  public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&, const QStringList&,
                const QVariantMap&, int)
    {
        summaries << summary;
        return uint(summaries.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions")}; }
};

// What a tray host runs: the watcher that tray icons register with.
class TrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  public:
    QStringList registered;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }
  public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
    void RegisterStatusNotifierHost(const QString&) {}
};

// One entry of a tray icon's menu as the dbusmenu protocol lays it out.
struct MenuNode {
    int id = 0;
    QVariantMap props;
    QList<MenuNode> children;

    std::optional<int> idOf(const QString& label) const
    {
        if (props.value(QStringLiteral("label")).toString() == label)
            return id;
        for (const MenuNode& child : children)
            if (const auto found = child.idOf(label))
                return found;
        return std::nullopt;
    }
};

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuNode& node)
{
    arg.beginStructure();
    arg >> node.id >> node.props;
    arg.beginArray();
    while (!arg.atEnd()) {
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

struct Row {
    QString kind;
    QString tags;
    QString content;
};

class App : public ::testing::Test {
  protected:
    void SetUp() override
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
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        dataDir = home.filePath(QStringLiteral("data"));

        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override
    {
        for (QProcess* p : {&app, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(5000);
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    }

    void serveTray()
    {
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }

    static QString executable()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/app/vemba");
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("VEMBA_DATA_DIR"), dataDir);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }
    void start(QProcess& process, const QStringList& args)
    {
        process.setProcessEnvironment(environment());
        process.start(executable(), args);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // The app is up once its history hotkey is grabbed: the clipboard watcher starts
    // in the same step.
    void startApp()
    {
        start(app, {QStringLiteral("--autostart")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return historyHotkeyTaken(); }, kWaitMs)) << appOutput().toStdString();
    }
    // Whether another client holds Ctrl+Shift+Q: a grab of our own is refused.
    bool historyHotkeyTaken()
    {
        Display* d = other.display();
        g_grabRefused = false;
        auto previous = XSetErrorHandler(recordRefusal);
        const unsigned mods = ControlMask | ShiftMask;
        XGrabKey(d, other.keycode(XK_q), mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        if (!g_grabRefused)
            XUngrabKey(d, other.keycode(XK_q), mods, DefaultRootWindow(d));
        XSync(d, False);
        XSetErrorHandler(previous);
        return g_grabRefused;
    }
    QString appOutput() { return QString::fromLocal8Bit(app.readAllStandardError()); }

    static bool windowExists(bool visibleOnly)
    {
        QStringList args = {QStringLiteral("search")};
        if (visibleOnly)
            args << QStringLiteral("--onlyvisible");
        args << QStringLiteral("--name") << QStringLiteral("^Vemba$");
        return !runTool(QStringLiteral("xdotool"), args).trimmed().isEmpty();
    }
    static QString focusedWindowName()
    {
        return QString::fromUtf8(runTool(QStringLiteral("xdotool"),
                                         {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}))
            .trimmed();
    }
    static void key(const QString& chord) { runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), chord}); }
    static void copyText(const QString& text)
    {
        runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")}, text.toUtf8());
    }
    static void copyPng()
    {
        QImage image(12, 8, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        runTool(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/png")},
                png);
    }

    QList<Row> rows() const
    {
        QList<Row> out;
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(dataDir + QStringLiteral("/vembas.db"));
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT kind, tags, content FROM vembas ORDER BY created_at", -1, &st,
                                   nullptr) == SQLITE_OK) {
                auto text = [st](int i) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    return t ? QString::fromUtf8(t) : QString();
                };
                while (sqlite3_step(st) == SQLITE_ROW)
                    out.append({text(0), text(1), text(2)});
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
    std::optional<Row> rowWith(const QString& content) const
    {
        for (const Row& row : rows())
            if (row.content == content)
                return row;
        return std::nullopt;
    }

    // The tray icon's menu, as the tray host reads it.
    MenuNode trayMenu() const
    {
        MenuNode root;
        if (watcher.registered.isEmpty())
            return root;
        QDBusMessage call =
            QDBusMessage::createMethodCall(watcher.registered.last(), QStringLiteral("/MenuBar"),
                                           QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
            qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> root;
        return root;
    }
    void clickTray(const QString& label)
    {
        const auto id = trayMenu().idOf(label);
        ASSERT_TRUE(id) << label.toStdString();
        QDBusMessage call =
            QDBusMessage::createMethodCall(watcher.registered.last(), QStringLiteral("/MenuBar"),
                                           QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        call << *id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
        bus.call(call, QDBus::Block, 5000);
    }
    bool trayOffers(const QString& label) const { return trayMenu().idOf(label).has_value(); }

    QTemporaryDir home;
    QString runtime;
    QString dataDir;
    QDBusConnection bus{QString()};
    NotificationServer notifications;
    TrayWatcher watcher;
    QProcess app;
    QProcess second;
    OtherClient other;
};

TEST_F(App, CapturesWhatAnotherProgramCopiesWithItsTags)
{
    startApp();
    copyText(QStringLiteral("https://example.com/vemba"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowWith(QStringLiteral("https://example.com/vemba")).has_value(); }, kWaitMs))
        << appOutput().toStdString();
    EXPECT_EQ(rowWith(QStringLiteral("https://example.com/vemba"))->kind, "string");
    EXPECT_TRUE(rowWith(QStringLiteral("https://example.com/vemba"))->tags.contains(QStringLiteral("\"url\"")));

    copyPng();
    auto photo = [&]() -> std::optional<Row> {
        for (const Row& row : rows())
            if (row.kind == QStringLiteral("photo"))
                return row;
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo().has_value(); }, kWaitMs)) << appOutput().toStdString();
    EXPECT_TRUE(photo()->tags.contains(QStringLiteral("\"photo\"")));
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(App, HotkeysShowTheWindowAndPasteIntoTheAppInFront)
{
    startApp();
    EXPECT_FALSE(windowExists(true));
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kWaitMs)) << appOutput().toStdString();
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kWaitMs));
    // The first hide ever tells where the app went.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.summaries.isEmpty(); }, kWaitMs));
    EXPECT_EQ(notifications.summaries, QStringList({"Vemba is still running"}));

    copyText(QStringLiteral("pasted by Vemba"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowWith(QStringLiteral("pasted by Vemba")).has_value(); }, kWaitMs));

    QLineEdit field;
    field.setWindowTitle(QStringLiteral("another program"));
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    key(QStringLiteral("ctrl+shift+1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.text() == QStringLiteral("pasted by Vemba"); }, kWaitMs))
        << field.text().toStdString() << appOutput().toStdString();
    EXPECT_FALSE(windowExists(true)); // quick paste shows no window
}

TEST_F(App, APickInThePopupIsPastedIntoTheAppThatWasInFront)
{
    startApp();
    copyText(QStringLiteral("picked in the popup"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowWith(QStringLiteral("picked in the popup")).has_value(); }, kWaitMs));

    QLineEdit field;
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return focusedWindowName() == QStringLiteral("Vemba"); }, kWaitMs))
        << focusedWindowName().toStdString() << appOutput().toStdString();
    key(QStringLiteral("Return")); // the newest item is the first row
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.text() == QStringLiteral("picked in the popup"); }, kWaitMs))
        << field.text().toStdString() << appOutput().toStdString();
    EXPECT_FALSE(windowExists(true));
}

TEST_F(App, PauseInTheTrayMenuStopsCapture)
{
    serveTray();
    startApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Until I resume it")); }, kWaitMs))
        << appOutput().toStdString();
    clickTray(QStringLiteral("Until I resume it"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Resume capture")); }, kWaitMs));

    copyText(QStringLiteral("copied while paused"));
    // The app handles X events in order: once the hotkey's window is up, it has seen
    // the clipboard change that came before it.
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kWaitMs));

    clickTray(QStringLiteral("Resume capture"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Pause capture")); }, kWaitMs));
    copyText(QStringLiteral("copied after resuming"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowWith(QStringLiteral("copied after resuming")).has_value(); }, kWaitMs));
    EXPECT_FALSE(rowWith(QStringLiteral("copied while paused")));
}

TEST_F(App, ASecondStartHandsItsLinkToTheFirstAndEnds)
{
    startApp();
    start(second, {QStringLiteral("vemba://open")});
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The link brings the first one's window up.
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kWaitMs)) << appOutput().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(App, AFailedLoadTellsTheUserAndEnds)
{
    // A folder where the database should be: the store cannot be opened.
    ASSERT_TRUE(QDir().mkpath(dataDir + QStringLiteral("/vembas.db")));
    start(app, {});
    ASSERT_TRUE(app.waitForFinished(kWaitMs));
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_TRUE(appOutput().contains(QStringLiteral("vemba: could not start:")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.summaries.isEmpty(); }, kWaitMs));
    EXPECT_EQ(notifications.summaries, QStringList({"Vemba could not start"}));

    QFile log(dataDir + QStringLiteral("/logs/vemba.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("] [loading] "));
}

} // namespace

#include "app_e2e_test.moc"

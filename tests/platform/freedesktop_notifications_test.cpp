/*
 * Runs FreedesktopNotifications against a fake server over a real session bus. A post becomes a
 * Notify call, the server answers with an id, and the service keeps the click handler under that
 * id until an ActionInvoked signal names it. All of this is asynchronous, so the tests wait with
 * qWaitFor(), which keeps the event loop running. Without a session bus they are skipped.
 */
#include "platform/session/freedesktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// The same string serves as service name and as interface name of the signals.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A notification server on a connection of its own, as a desktop would run one.
class FakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    struct Call {
        QString app, summary, body;
        QStringList actions;
    };
    QList<Call> calls;
    QStringList capabilities{QStringLiteral("actions")};
    // Posts get the ids 41, 42, 43 in the order they arrive, and the signals in the tests use
    // these numbers.
    uint nextId = 41;

  public slots:
    // The parameter types make up the D-Bus signature of the method, so the unused ones must stay
    // for calls to match.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        calls.append({app, summary, body, actions});
        return nextId++;
    }
    QStringList GetCapabilities() { return capabilities; }
};

class Notifications : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A skip during set-up keeps the test body from running, but TearDown() still runs and has
        // to cope with nothing being served.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus (the test runs under dbus-run-session)";
    }
    void TearDown() override
    {
        if (m_serving) {
            m_bus.unregisterService(kService);
            m_bus.unregisterObject(kPath);
        }
        // The name must be released, or the next connectToBus() with it would return this same
        // connection.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
    }
    void serve()
    {
        // A named connection separates the server from the shared session connection, as if it
        // were another program.
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-server"));
        ASSERT_TRUE(m_bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots));
        // The object is registered first, so a caller that finds the service name also finds the
        // object behind it.
        ASSERT_TRUE(m_bus.registerService(kService));
        m_serving = true;
    }
    // Sends ActionInvoked from a connection: the server's own, or another one.
    static void invoke(QDBusConnection from, uint id, const QString& action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        signal << id << action;
        from.send(signal);
    }

    FakeServer server;
    // Invalid until serve() replaces it, since QDBusConnection has no default constructor.
    QDBusConnection m_bus{QString()};
    bool m_serving = false;
};

} // namespace

TEST_F(Notifications, PostsToTheServiceAndRunsTheClickOfItsNotification)
{
    serve();
    FreedesktopNotifications service;
    int clicks = 0;
    int failures = 0;
    service.setFailureHandler([&](const DesktopNotification&) { ++failures; });

    service.post(
        {QStringLiteral("id-1"), QStringLiteral("Too large to capture"), QStringLiteral("The limit is 5 MB."), {}});
    service.post(
        {QStringLiteral("id-2"), QStringLiteral("Reminder"), QStringLiteral("Call <Ann> & co"), [&] { ++clicks; }});
    // Two posts but one pending click: the first has no handler. The count rises only when the
    // reply has brought the id.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.pendingClicks() == 1; }, 5000));
    ASSERT_EQ(server.calls.size(), 2);
    EXPECT_EQ(server.calls[0].app, "Vemba");
    EXPECT_EQ(server.calls[0].summary, "Too large to capture");
    EXPECT_TRUE(server.calls[0].actions.isEmpty());
    EXPECT_EQ(server.calls[1].body, "Call <Ann> & co"); // this server reads no markup
    // "default" is the action that stands for a click on the notification itself. A post without a
    // handler sends no actions.
    EXPECT_EQ(server.calls[1].actions.value(0), "default");

    // Another program on the bus cannot fire our clicks, nor does another action or
    // the notification that has none.
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    // Right id and right action, so only the sender can be the reason to ignore it.
    invoke(impostor, 42, QStringLiteral("default"));
    impostor.interface()->registeredServiceNames(); // a round trip: the bus has routed the signal
    invoke(m_bus, 41, QStringLiteral("default"));
    invoke(m_bus, 42, QStringLiteral("other"));
    // The reply to a later post travels behind those signals.
    int later = 0;
    service.post({QStringLiteral("id-3"), QStringLiteral("Later"), QString(), [&] { ++later; }});
    // The handlers of 42 and 43 are both waiting now, so none of the signals above used one up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.pendingClicks() == 2; }, 5000));
    EXPECT_EQ(clicks, 0);

    // The server's click runs once.
    invoke(m_bus, 42, QStringLiteral("default"));
    invoke(m_bus, 42, QStringLiteral("default"));
    // Signals from one connection arrive in order. Once this one has run its handler, both signals
    // for 42 have been dealt with, and the count of one click is final.
    invoke(m_bus, 43, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return later == 1; }, 5000));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(failures, 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

TEST_F(Notifications, EscapesBodiesForAServerThatReadsMarkup)
{
    // Added before the server appears on the bus, so the service cannot read the shorter list.
    server.capabilities << QStringLiteral("body-markup");
    serve();
    FreedesktopNotifications service;
    // The answer about capabilities arrives later, so the post waits until the service knows it
    // has to escape.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.escapesBodies(); }, 5000));
    service.post({QStringLiteral("id"), QStringLiteral("Reminder"), QStringLiteral("<b>x</b> & y"), {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.calls.isEmpty(); }, 5000));
    EXPECT_EQ(server.calls[0].body, "&lt;b&gt;x&lt;/b&gt; &amp; y");
}

TEST_F(Notifications, WithoutAServiceThePostGoesToTheFailureHandler)
{
    // serve() is not called, so this relies on a bus where no other notification service is
    // running.
    FreedesktopNotifications service;
    QStringList failed;
    service.setFailureHandler([&](const DesktopNotification& n) { failed << n.title; });
    service.post(
        {QStringLiteral("id"), QStringLiteral("Nothing to paste"), QStringLiteral("No items in Vemba yet."), [] {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 5000));
    EXPECT_EQ(failed, QStringList{QStringLiteral("Nothing to paste")});
    // The click handler of a failed post is not kept.
    EXPECT_EQ(service.pendingClicks(), 0);
}

#include "freedesktop_notifications_test.moc"

// The nudge socket against the test server, its timers on virtual time.
#include "core/clock.h"
#include "core/scheduler.h"
#include "sync/supabase_auth.h"
#include "sync/sync_socket.h"
#include "sync_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Gives the tests a signed-in account and a socket whose callbacks count nudges and record
// connection changes. Network traffic runs in real time and is waited for, while the socket's
// timers move only when a test advances the scheduler.
class SyncSocketTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        server.addUser(QStringLiteral("sock@example.org"), QStringLiteral("password1"));
        SupabaseAuth auth(nam, {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString()}, clock);
        token = awaitTask(auth.signIn(QStringLiteral("sock@example.org"), QStringLiteral("password1"))).accessToken;
    }

    std::unique_ptr<SyncSocket> makeSocket(std::function<std::optional<QString>()> urlFor)
    {
        // The callbacks capture the fixture, so a socket must not outlive it; the tests hold
        // theirs in local variables.
        return std::make_unique<SyncSocket>(
            scheduler, std::move(urlFor),
            [this] {
                HttpHeaders h = bearerHeaders(token);
                // Differs from the name in writeElsewhere, because the server does not nudge the
                // device that made the write.
                h << qMakePair(QStringLiteral("X-Vemba-Device"), QStringLiteral("listening-device"));
                return h;
            },
            [this] { ++nudges; }, [this](bool c) { states << c; });
    }

    // A write by another device: the server nudges every other socket of the account.
    void writeElsewhere()
    {
        const QByteArray body = R"({"v":1,"salt":"c2FsdA==","mk_nonce":"bm9uY2U=","wrapped_mk":"d3JhcA=="})";
        HttpHeaders h = bearerHeaders(token, true);
        h << qMakePair(QStringLiteral("X-Vemba-Device"), QStringLiteral("writing-device"));
        // Returns once the write is answered. The nudge travels over the socket on its own, so
        // callers still have to wait for it.
        awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + QStringLiteral("/keyparams?replace=1")), h, body, 5000));
    }

    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    // Built on the clock, which therefore has to be declared before it.
    ManualScheduler scheduler{clock};
    QString token;
    int nudges = 0;
    QList<bool> states;
};

} // namespace

TEST(SyncSocketUrl, BaseAddressesBecomeSocketAddresses)
{
    // https becomes wss and http becomes ws. Outer spaces and trailing slashes go, a path such as
    // "/api" stays in front of the socket's own, and an address without a scheme gets none.
    const struct {
        const char* base;
        const char* socket;
    } cases[] = {{"https://sync.example.org/", "wss://sync.example.org/sync/socket"},
                 {"http://127.0.0.1:8080//", "ws://127.0.0.1:8080/sync/socket"},
                 {"  https://a.example/api  ", "wss://a.example/api/sync/socket"},
                 {"sync.example.org", "sync.example.org/sync/socket"}};
    for (const auto& c : cases)
        EXPECT_EQ(SyncSocket::wsUrlFor(QString::fromLatin1(c.base)), QString::fromLatin1(c.socket)) << c.base;
}

TEST_F(SyncSocketTest, FailingConnectsBackOffUpToThirtySeconds)
{
    // No address to connect to makes an attempt fail at once, without any network.
    auto socket = makeSocket([] { return std::nullopt; });
    socket->start();
    QList<qint64> delays;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(socket->pendingReconnectMs());
        delays << *socket->pendingReconnectMs();
        // Advancing by exactly the pending delay runs the next attempt, which fails and schedules
        // the one after it.
        scheduler.advance(*socket->pendingReconnectMs());
    }
    // The delay doubles from one second; the sixth would be 32000 and is held at 30000.
    EXPECT_EQ(delays, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    socket->stop();
    EXPECT_FALSE(socket->pendingReconnectMs());
    // No connection was ever made, so failed attempts must not be reported as a change of state.
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(SyncSocketTest, ABurstOfMessagesIsOneNudgeAndADropReconnectsAfterOneSecond)
{
    const QString base = server.base();
    auto socket = makeSocket([base] { return std::optional<QString>(base); });
    socket->start();
    ASSERT_TRUE(waitFor([&] { return socket->connected(); }));
    EXPECT_EQ(states, QList<bool>{true});

    // Five messages 100 ms apart: one nudge, 250 ms after the fifth.
    for (int i = 0; i < 5; ++i) {
        // Read before the write, so that the wait below is for this message and not an earlier
        // one.
        const int seen = socket->messagesSeen();
        writeElsewhere();
        ASSERT_TRUE(waitFor([&] { return socket->messagesSeen() == seen + 1; }));
        // 100 ms is less than the 250 ms of quiet a nudge needs, so each message starts that wait
        // again. By the fifth, 400 ms have passed without a nudge.
        scheduler.advance(i < 4 ? 100 : 0);
    }
    // One millisecond short of the quiet time; the next step completes it.
    scheduler.advance(249);
    EXPECT_EQ(nudges, 0);
    scheduler.advance(1);
    EXPECT_EQ(nudges, 1);

    // The server goes away: not connected, and the next attempt comes 1 s later.
    server.stop();
    ASSERT_TRUE(waitFor([&] { return !socket->connected(); }));
    EXPECT_EQ(states, (QList<bool>{true, false}));
    EXPECT_EQ(socket->pendingReconnectMs(), 1000);
    // The server has to be back before the clock moves, or the attempt due after 1000 ms would
    // fail and the delay would grow.
    ASSERT_TRUE(server.restart(true));
    scheduler.advance(1000);
    ASSERT_TRUE(waitFor([&] { return socket->connected(); }));
    EXPECT_EQ(states, (QList<bool>{true, false, true}));
}

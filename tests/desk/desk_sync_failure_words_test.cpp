// What a user reads when a server cannot be reached, answers something unreadable, fails or
// is not a server of this app at all: what failed and where, in the app's words, on every
// road of connecting and the account, and while a connected device cannot sync.
#include "desk_sync_test_support.h"
#include "support/plain_web_server.h"
#include "sync/device_directory.h"
#include "sync/http_relay.h"
#include "vault/recovery_kit.h"
#include "vault/vemba_crypto.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kPass = QStringLiteral("correct horse battery");

} // namespace

TEST_F(DeskSyncTest, EveryConnectAndAccountFailureSaysWhatFailedAndWhere)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    DeskSync& sync = d.syncPart();
    awaitTask(sync.connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, true));
    ASSERT_TRUE(sync.syncEnabled());
    const QString kit = RecoveryKit::fromMk(*sync.masterKey(), QStringLiteral("ann@example.org"));
    const QString token = *sync.accessToken();
    // A server of one's own beside the account, which takes this passphrase.
    server.control(QStringLiteral("settings"),
                   Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(QStringLiteral("server pass")))}});
    const QString refused = QStringLiteral("http://127.0.0.1:") + QString::number(closedPort());
    DeviceDirectory devices(nam, server.base(), fixedAccessToken(token), QStringLiteral("this-device"));
    HttpRelay relay(nam, refused, fixedAccessToken(token), QStringLiteral("this-device"));
    // Every time while set: the network layer sends a request on a dropped kept connection
    // once more by itself.
    const Json dropped{{"drop", true}};
    const Json garbled{{"malformed", true}, {"times", 1}};
    const Json failing{{"status", 503}, {"times", 1}};
    const auto connectHosted = [&] {
        return sync.connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, false);
    };
    const auto recover = [&] {
        return sync.connectSupabaseSessionWithKit(signIn(QStringLiteral("ann@example.org")), kit, kPass);
    };
    // A passphrase that does not open this device's copy of the key record: the server is
    // asked (it may have been changed on another device), and when it cannot answer this
    // device's verdict stands.
    const auto checkVault = [&] { return sync.checkPassphrase(QStringLiteral("not the passphrase")); };
    const QString kRefusedHere = QStringLiteral("Wrong passphrase for this account. If you changed it on another "
                                                "device, try again once 127.0.0.1 answers.");

    // `words` is the whole text, or with `reached` false what failed, which "Could not reach"
    // the host and the reason follow.
    const struct {
        const char* name;
        const char* route; // the fault's route; none: the road itself goes to a closed port
        Json knobs;
        std::function<QCoro::Task<>()> call;
        QString words;
        bool reached;
    } cases[] = {
        {"own server refuses",
         nullptr,
         {},
         [&] { return sync.connectSync(refused, token, kPass); },
         "Couldn't connect to sync.",
         false},
        {"hosted connect dropped", "GET /keyparams", dropped, connectHosted, "Couldn't connect to sync.", false},
        {"hosted connect garbled", "GET /keyparams", garbled, connectHosted,
         "Couldn't connect to sync. The answer from 127.0.0.1 could not be read.", true},
        {"hosted connect 5xx", "GET /keyparams", failing, connectHosted, "Server error 503.", true},
        {"own server's key record dropped", "GET /keyparams", dropped,
         [&] { return sync.connectSelfHost(server.base(), QStringLiteral("server pass"), std::nullopt); },
         "Couldn't connect to sync.", false},
        {"recovery kit dropped", "GET /keyparams", dropped, recover, "Couldn't recover your vault.", false},
        {"recovery kit garbled", "GET /keyparams", garbled, recover,
         "Couldn't recover your vault. The answer from 127.0.0.1 could not be read.", true},
        {"recovery kit 5xx", "PUT /keyparams", failing, recover, "Could not re-wrap the vault key (503).", true},
        {"vault check dropped", "GET /keyparams", dropped, checkVault, kRefusedHere, true},
        {"vault check garbled", "GET /keyparams", garbled, checkVault,
         "Couldn't check the passphrase. The answer from 127.0.0.1 could not be read.", true},
        {"vault check 5xx", "GET /keyparams", failing, checkVault, kRefusedHere, true},
        {"passphrase change dropped", "PUT /keyparams", dropped,
         [&] { return sync.changePassphrase(QStringLiteral("a new passphrase")); }, "Couldn't change the passphrase.",
         false},
        {"passphrase change 5xx", "PUT /keyparams", failing,
         [&] { return sync.changePassphrase(QStringLiteral("a new passphrase")); },
         "Could not change the passphrase (503).", true},
        {"account deletion dropped", "DELETE /account", dropped, [&] { return sync.deleteAccount(); },
         "Couldn't delete your account.", false},
        {"account deletion 5xx", "DELETE /account", failing, [&] { return sync.deleteAccount(); },
         "Could not delete your account (503).", true},
        {"devices dropped", "GET /account/devices", dropped, [&]() -> QCoro::Task<> { co_await devices.list(); },
         "Couldn't load your devices.", false},
        {"devices garbled", "GET /account/devices", garbled, [&]() -> QCoro::Task<> { co_await devices.list(); },
         "Couldn't load your devices. The answer from 127.0.0.1 could not be read.", true},
        {"pairing relay refuses",
         nullptr,
         {},
         [&]() -> QCoro::Task<> { co_await relay.allocate(); },
         "Couldn't pair the devices.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.route)
            server.fault(QString::fromLatin1(c.route), c.knobs);
        const std::optional<QString> failure = failureOf(c.call());
        server.clearFaults();
        ASSERT_TRUE(failure);
        if (c.reached) {
            EXPECT_EQ(*failure, c.words);
            continue;
        }
        EXPECT_TRUE(failure->startsWith(c.words + QStringLiteral(" Could not reach 127.0.0.1: ")))
            << failure->toStdString();
        EXPECT_TRUE(failure->endsWith(QLatin1Char('.'))) << failure->toStdString();
    }
    // None of the failures undid the connection.
    EXPECT_TRUE(sync.syncEnabled());
    EXPECT_EQ(failureOf(sync.checkPassphrase(kPass)), std::nullopt);
}

TEST_F(DeskSyncTest, WhySyncDoesNotGoThroughIsToldUntilItGoesThroughAgain)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    DeskSync& sync = d.syncPart();
    awaitTask(sync.connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, true));
    ASSERT_TRUE(waitFor([&] { return !sync.firstSyncRunning(); }));
    ASSERT_TRUE(sync.online()) << d.syncFailure().value_or(QString()).toStdString();
    EXPECT_EQ(d.syncFailure(), std::nullopt);

    // `words` is the whole text, or with `whole` false what begins it (the system's reason follows).
    const struct {
        const char* name;
        std::function<void()> fail;
        std::function<void()> mend;
        QString words;
        bool whole;
    } cases[] = {
        {"the server stopped", [&] { server.stop(); }, [&] { ASSERT_TRUE(server.restart(true)); },
         QStringLiteral("Couldn't sync. Could not reach 127.0.0.1: "), false},
        {"the server fails its pages",
         [&] { server.fault(QStringLiteral("GET /vembas"), Json{{"status", 503}}); }, [&] { server.clearFaults(); },
         QStringLiteral("Couldn't sync. 127.0.0.1 answered with error 503."), true},
        {"the server's pages cannot be read",
         [&] { server.fault(QStringLiteral("GET /vembas"), Json{{"malformed", true}}); }, [&] { server.clearFaults(); },
         QStringLiteral("Couldn't sync. The answer from 127.0.0.1 could not be read."), true},
    };
    // Sync now until `done`: a pull already under way (the socket's, after the server came
    // back) takes the asked one in, and its answer may come after Sync now's.
    const auto syncNowUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 10 && !done(); ++i) {
            awaitTask(sync.runSyncNow());
            waitFor(done, 2000);
        }
        return done();
    };
    int copies = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.fail();
        // A copy waits to go out as well.
        ASSERT_TRUE(d.captureText(QStringLiteral("copied while it fails, %1").arg(++copies)));
        ASSERT_TRUE(syncNowUntil([&] { return d.syncFailure().has_value(); }));
        const QString failure = *d.syncFailure();
        if (c.whole)
            EXPECT_EQ(failure, c.words);
        else
            EXPECT_TRUE(failure.startsWith(c.words) && failure.size() > c.words.size() && failure.endsWith('.'))
                << failure.toStdString();
        EXPECT_NE(d.sync(), SyncState::synced());
        // The next cycle that fails the same way keeps saying it.
        awaitTask(sync.syncCycle());
        EXPECT_EQ(d.syncFailure(), failure);

        c.mend();
        EXPECT_TRUE(syncNowUntil([&] { return !d.syncFailure() && d.sync() == SyncState::synced(); }))
            << d.syncFailure().value_or(QString()).toStdString();
    }
}

TEST_F(DeskSyncTest, AnAddressThatAnswersAsSomethingElseIsSaidToBeNoVembaServer)
{
    PlainWebServer notFound;     // 404 to every GET, 501 to every other method
    PlainWebServer pages(200);   // a page to every GET
    const auto where = [](const PlainWebServer& web) { return QStringLiteral("127.0.0.1:%1").arg(web.port()); };
    LocalDeskRepo& d = syncDesk();
    DeskSync& sync = d.syncPart();
    const AccountServiceConfig elsewhere{notFound.base(), QString::fromLatin1(SyncTestServer::apiKey), QString(), 3000};
    SupabaseAuth auth(nam, elsewhere, clock);
    const QString notSync = QStringLiteral(" answered, but it isn't a Vemba sync server.");
    const QString notAccount = QStringLiteral(" answered, but it isn't a Vemba account service.");
    const struct {
        const char* name;
        std::function<std::optional<QString>()> call;
        QString words;
    } cases[] = {
        {"own server's connect", [&] { return failureOf(sync.connectSelfHost(notFound.base(), kPass, std::nullopt)); },
         QStringLiteral("Couldn't connect to sync. ") + where(notFound) + notSync},
        {"own server's connect to pages",
         [&] { return failureOf(sync.connectSelfHost(pages.base(), kPass, std::nullopt)); },
         QStringLiteral("Couldn't connect to sync. ") + where(pages) + notSync},
        {"a token's connect", [&] { return failureOf(sync.connectSync(notFound.base(), QStringLiteral("t"), kPass)); },
         QStringLiteral("Couldn't connect to sync. ") + where(notFound) + notSync},
        {"hosted sign-in",
         [&] { return failureOf(auth.signIn(QStringLiteral("ann@example.org"), QStringLiteral("password1"))); },
         QStringLiteral("Couldn't sign in. ") + where(notFound) + notAccount},
        {"hosted sign-up",
         [&] { return failureOf(auth.signUp(QStringLiteral("ann@example.org"), QStringLiteral("password1"))); },
         QStringLiteral("Couldn't create the account. ") + where(notFound) + notAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), std::optional<QString>(c.words));
    }
    EXPECT_FALSE(sync.syncEnabled());
    EXPECT_FALSE(notFound.log().isEmpty());
    EXPECT_FALSE(pages.log().isEmpty());
}

/*
 * Drives the sync controller of a desk through connecting, resuming after a restart,
 * disconnecting, recovery kits and account changes, against a local test server and an in-memory
 * keychain. A test signs in or derives a self-host token, awaits one controller call, then
 * compares three places that must agree: the controller's own state, the keychain slots under the
 * credential scope, and config.json in the data folder. Dropping the desk and calling syncDesk
 * again stands for a restart, so only what was written to the folder and the keychain carries
 * over. Server faults are set just before the call they should hit and are used up by count.
 */
#include "desk_sync_test_support.h"
#include "vault/recovery_kit.h"
#include "vault/vemba_crypto.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The vault passphrase, which wraps the master key. It is separate from the account password
// ("password1") used to sign in, so a test can have a good session and still fail to open the
// vault.
const QString kPass = QStringLiteral("correct horse battery");

// A second installation: its own data folder and keychain, the same servers.
struct OtherDevice {
    // The endpoints and the key store are set before a test connects, so the connection goes to
    // the test server and the secrets land in this device's own store rather than in the
    // fixture's.
    explicit OtherDevice(DeskSyncTest& t, const QString& apiBase, const AccountServiceConfig& config)
        : desk(platform, dir.path(), clock, &scheduler)
    {
        desk.load();
        desk.syncPart().setHostedEndpoints(apiBase, config);
        desk.syncPart().setKeyStore(&keys);
    }
    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    MemoryKeyStore keys;
    // Declared last on purpose: members are built in declaration order and destroyed in reverse,
    // so the folder, platform, clock, scheduler and keys that the desk is handed exist before it
    // and outlive it.
    LocalDeskRepo desk;
};

// A keychain that reads but refuses every write, as a locked collection can.
class WriteRefusingStore : public MemoryKeyStore {
  public:
    // Off at first, so a test can fill the store and only then make it refuse.
    bool refuse = false;
    KeychainStatus writeSlot(const QString& slot, const QString& value) override
    {
        // A refused write returns an error status and never reaches the base class, so what the
        // slot held before stays readable.
        if (refuse)
            return KeychainStatus{QStringLiteral("refused")};
        return MemoryKeyStore::writeSlot(slot, value);
    }
};

} // namespace

// Follows one account from its first connect to a second device. The first connect makes a
// random-looking start impossible to confuse with success: the key is checked in memory, in the
// keychain and by unwrapping the server's record, and all three must be the same bytes.
TEST_F(DeskSyncTest, AFreshAccountGetsItsVaultAndASecondDeviceUnlocksIt)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    d.seedDemoIfEmpty();
    ASSERT_TRUE(d.isDemo());
    const SupabaseSession s = signIn(QStringLiteral("ann@example.org"));
    const int before = notifications;
    // The last argument allows a vault to be created when the account has none. With false the
    // same call on a new account ends in "No vault found for this account.", as
    // ConnectFailureTexts shows.
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));
    DeskSync& sync = d.syncPart();
    ASSERT_TRUE(d.syncEnabled());
    // The sample items go when an account is bound.
    EXPECT_FALSE(d.isDemo());
    EXPECT_TRUE(d.all().isEmpty());
    EXPECT_GT(notifications, before);
    EXPECT_TRUE(sync.vaultJustCreated());
    EXPECT_TRUE(sync.accountSession());
    EXPECT_FALSE(sync.selfHost());
    EXPECT_EQ(sync.userId(), s.userId);
    EXPECT_EQ(sync.email(), QStringLiteral("ann@example.org"));
    EXPECT_EQ(sync.baseUrl(), server.base());
    EXPECT_EQ(sync.accessToken(), s.accessToken);
    // The account is remembered as its kind plus the user id. The same string, together with the
    // server's address, gives the credential scope checked below, so changing its form would leave
    // stored secrets under a scope nobody looks up.
    EXPECT_EQ(d.prefs().syncedAccount, QStringLiteral("supabase:") + s.userId);

    // The server holds the wrapped key, never the key itself.
    const auto record = parseJson(serverRecord(QStringLiteral("ann@example.org")).toUtf8());
    ASSERT_TRUE(record);
    EXPECT_EQ(VembaCrypto::unwrapMasterKey(*record, kPass), sync.masterKey());
    const QString scope = SecureKeyStore::scopeFor(server.base(), QStringLiteral("supabase:") + s.userId);
    EXPECT_EQ(sync.credentialScope(), scope);
    EXPECT_EQ(keys.getMasterKey(scope).value, sync.masterKey());
    EXPECT_EQ(keys.getRefreshToken(scope).value, s.refreshToken);
    const auto config = SyncConfig::read(path(QStringLiteral("config.json")));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->authMode, "supabase");
    EXPECT_EQ(config->mode, "cloud");
    EXPECT_EQ(config->userId, s.userId);
    // The settings file may name the account but must hold neither token in plain text; the
    // refresh token belongs in the keychain alone.
    EXPECT_FALSE(readFile(QStringLiteral("config.json")).contains(s.refreshToken.toUtf8()));
    EXPECT_FALSE(readFile(QStringLiteral("config.json")).contains(s.accessToken.toUtf8()));

    OtherDevice other(*this, server.base(), accountConfig());
    // Passing false makes this a real unlock: the second device may not create a vault, so it can
    // only get the matching master key by unwrapping the server's record with the passphrase.
    awaitTask(other.desk.syncPart().connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, false));
    EXPECT_EQ(other.desk.syncPart().masterKey(), sync.masterKey());
    EXPECT_FALSE(other.desk.syncPart().vaultJustCreated());
}

// Every connect, enroll and account text, each leaving the controller as it was.
TEST_F(DeskSyncTest, ConnectFailureTexts)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    server.addUser(QStringLiteral("new@example.org"), QStringLiteral("password1"));
    const QString selfToken = VembaCrypto::deriveSelfHostToken(QStringLiteral("server pass"));
    server.control(QStringLiteral("settings"), Json{{"selfhost_token", toStd(selfToken)}, {"enroll_secret", "s3cret"}});
    LocalDeskRepo& d = syncDesk();
    awaitTask(d.syncPart().connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, true));
    d.syncPart().disconnectSync();
    keys.setFailure(std::nullopt);
    const SupabaseSession ann = signIn(QStringLiteral("ann@example.org"));
    const SupabaseSession fresh = signIn(QStringLiteral("new@example.org"));
    SupabaseSession noUser = ann;
    noUser.userId.clear();
    const QString dead = QStringLiteral("http://127.0.0.1:9"); // nothing listens there
    DeskSync& sync = d.syncPart();
    // Keeps the hung key record case short: the server never answers it, and the call ends after
    // 800 ms with the timeout text.
    sync.setRequestTimeoutMs(800);
    const struct {
        const char* name;
        std::function<void()> arrange;
        // A function rather than a ready task, because a QCoro task starts running as soon as it
        // is created. The loop can then set the fault or lock the keychain first and start the
        // call afterwards.
        std::function<QCoro::Task<>()> call;
        QString text;
    } cases[] = {
        {"no user", [] {}, [&] { return sync.connectSupabaseSession(noUser, kPass, true); },
         "Sign-in did not return a user."},
        {"no user, kit", [] {}, [&] { return sync.connectSupabaseSessionWithMk(noUser, QByteArray(32, 'k')); },
         "Sign-in did not return a user."},
        {"rejected session",
         [&] {
             // A 401 on the key record means the session was turned down, and gets its own
             // sentence; the 503 case on the same request falls through to the general "Server
             // error" text with its number.
             server.fault("GET /keyparams", Json{{"status", 401}, {"times", 1}});
         },
         [&] { return sync.connectSupabaseSession(ann, kPass, false); },
         "Signed in, but the server rejected the session."},
        {"no vault", [] {}, [&] { return sync.connectSupabaseSession(fresh, kPass, false); },
         "No vault found for this account."},
        {"create refused",
         [&] {
             // The account has no record, so the read passes and the connect goes on to create
             // one; the fault hits that write. This is the one case here that gets as far as
             // creating a vault.
             server.fault("PUT /keyparams", Json{{"status", 500}, {"times", 1}});
         },
         [&] { return sync.connectSupabaseSession(fresh, kPass, true); }, "Could not create the vault key (500)."},
        {"server error",
         [&] {
             server.fault("GET /keyparams", Json{{"status", 503}, {"times", 1}});
         },
         [&] { return sync.connectSupabaseSession(ann, kPass, false); }, "Server error 503."},
        {"wrong passphrase", [] {}, [&] { return sync.connectSupabaseSession(ann, "not it", false); },
         "Wrong passphrase for this account."},
        {"keychain", [&] { keys.setFailure(QStringLiteral("locked")); },
         [&] { return sync.connectSupabaseSession(ann, kPass, false); },
         "Could not store sync credentials in the OS credential store."},
        {"unreachable enroll", [] {},
         [&] { return sync.connectSelfHost(dead, "server pass", QStringLiteral("s3cret")); },
         "Couldn't reach that server. Check the address and that it's running."},
        {"enroll rejected",
         [&] {
             // The secret is the right one here, so the 401 comes only from the fault. The two
             // cases after it send a wrong secret and a wrong passphrase, and each must get a text
             // that tells the user which of the two to correct.
             server.fault("POST /enroll", Json{{"status", 401}, {"times", 1}});
         },
         [&] { return sync.connectSelfHost(server.base(), "server pass", QStringLiteral("s3cret")); },
         "This server rejected the connection."},
        {"enroll secret", [] {},
         [&] { return sync.connectSelfHost(server.base(), "server pass", QStringLiteral("nope")); },
         "Wrong enrollment secret for this server."},
        {"server passphrase", [] {},
         [&] { return sync.connectSelfHost(server.base(), "wrong", QStringLiteral("s3cret")); },
         "Wrong passphrase for this server."},
        {"enroll 500",
         [&] {
             server.fault("POST /enroll", Json{{"status", 500}, {"times", 1}});
         },
         [&] { return sync.connectSelfHost(server.base(), "server pass", QStringLiteral("s3cret")); },
         "Server error 500."},
        {"token refused", [] {}, [&] { return sync.connectSync(server.base(), "made-up", "server pass"); },
         "Unauthorized. Check the token."},
        {"change passphrase unconnected", [] {}, [&] { return sync.changePassphrase("x"); }, "Connect first."},
        {"sign out everywhere unconnected", [] {}, [&] { return sync.signOutEverywhere(); },
         "Signing out everywhere needs a Vemba account session."},
        {"change e-mail unconnected", [] {}, [&] { return sync.changeEmail("n@example.org"); },
         "Changing your email needs a Vemba account session."},
        {"hung key record",
         [&] {
             server.fault("GET /keyparams", Json{{"hang", true}, {"times", 1}});
         },
         [&] { return sync.connectSupabaseSession(ann, kPass, false); },
         "Couldn't connect to sync. The connection to 127.0.0.1 timed out."},
    };
    // The order inside the loop matters: arrange, call, then lift the keychain failure and clear
    // any fault the call did not use up, so that no case can fail because of the one before. The
    // checks then confirm that sync is off and that no config.json was left for the next start to
    // resume from.
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(failureOf(c.call()), c.text) << c.name;
        keys.setFailure(std::nullopt);
        server.clearFaults();
        EXPECT_FALSE(d.syncEnabled()) << c.name;
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("config.json")))) << c.name;
    }
    EXPECT_EQ(serverRecord(QStringLiteral("new@example.org")), QString()); // nothing was created for it
    // Ann's connect at the top did store a master key, so an empty list shows both that the
    // disconnect removed it and that no failed attempt put one back.
    EXPECT_TRUE(keys.slotNames().filter(QStringLiteral("vemba.vault.mk:")).isEmpty());
    // None of the failures left anything behind that stops a good connect.
    EXPECT_EQ(failureOf(sync.connectSupabaseSession(ann, kPass, false)), std::nullopt);
    EXPECT_TRUE(d.syncEnabled());
}

// Only the API address is swapped for a dead port, and only after the sign-in, so the session is
// valid and the failure comes from the first request to the sync server.
TEST_F(DeskSyncTest, UnreachableHostedServerLeavesSyncOff)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    const SupabaseSession s = signIn(QStringLiteral("ann@example.org"));
    d.syncPart().setHostedEndpoints(QStringLiteral("http://127.0.0.1:9"), accountConfig());
    const auto text = failureOf(d.syncPart().connectSupabaseSession(s, kPass, true));
    ASSERT_TRUE(text);
    // Looks for one word in any letter case, since this text carries the network error instead of
    // one fixed sentence like the self-host connect's "Couldn't reach that server."
    EXPECT_TRUE(text->contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << text->toStdString();
    EXPECT_FALSE(d.syncEnabled());
}

// With one's own server there is no account: the passphrase yields the token, and the token takes
// the place of the user id in the credential scope and of the refresh token in the keychain.
TEST_F(DeskSyncTest, SelfHostedServerEnrollsAndResumes)
{
    const QString token = VembaCrypto::deriveSelfHostToken(QStringLiteral("server pass"));
    server.control(QStringLiteral("settings"), Json{{"selfhost_token", toStd(token)}});
    LocalDeskRepo& d = syncDesk();
    // Two extra slashes are added to the address, and baseUrl must come out without them. The
    // scope is computed from the address, so a slash left on would give other keychain slots than
    // the next start reads.
    awaitTask(
        d.syncPart().connectSelfHost(server.base() + QStringLiteral("//"), QStringLiteral("server pass"), QString()));
    ASSERT_TRUE(d.syncEnabled());
    EXPECT_TRUE(d.syncPart().selfHost());
    EXPECT_EQ(d.syncPart().baseUrl(), server.base());
    const QString scope = SecureKeyStore::scopeFor(server.base(), token);
    EXPECT_EQ(d.prefs().syncedAccount, QStringLiteral("legacy:") + scope);
    EXPECT_EQ(keys.getRefreshToken(scope).value, token);
    const QByteArray mk = *d.syncPart().masterKey();

    // From here nothing is left in memory but the copy of the key in mk. The second desk has to
    // find the address in config.json and both secrets in the keychain, without the passphrase
    // being entered again.
    desk.reset();
    LocalDeskRepo& again = syncDesk();
    awaitTask(again.syncPart().resume());
    ASSERT_TRUE(again.syncEnabled());
    EXPECT_EQ(again.syncPart().masterKey(), mk);
    EXPECT_TRUE(again.syncPart().selfHost());
    EXPECT_EQ(again.syncPart().accessToken(), token);
    EXPECT_TRUE(server.log().contains(QStringLiteral("POST /enroll 200")));
}

// The user's own copy sits among the sample items when the connect happens, so the cleanup has to
// tell them apart: dropping everything would lose the copy, and dropping nothing would upload the
// samples.
TEST_F(DeskSyncTest, TheSampleItemsOfADemoNeverReachOnesOwnServer)
{
    const QString token = VembaCrypto::deriveSelfHostToken(QStringLiteral("server pass"));
    server.control(QStringLiteral("settings"), Json{{"selfhost_token", toStd(token)}});
    LocalDeskRepo& d = syncDesk();
    d.seedDemoIfEmpty();
    ASSERT_TRUE(d.isDemo());
    ASSERT_TRUE(d.captureText(QStringLiteral("mine, copied during the demo")));
    awaitTask(d.syncPart().connectSelfHost(server.base(), QStringLiteral("server pass"), QString()));
    ASSERT_TRUE(d.syncEnabled());
    EXPECT_FALSE(d.isDemo());
    // An item without text becomes an empty string instead of being skipped, so a stray item of
    // another kind still makes the list longer and fails the comparison.
    const auto texts = [](const QList<Vemba>& items) {
        QStringList out;
        for (const Vemba& v : items)
            out << v.content.value_or(QString());
        return out;
    };
    EXPECT_EQ(texts(d.all()), QStringList{QStringLiteral("mine, copied during the demo")});
    // Polls for up to 15 seconds of real time. Each turn runs what is due on the scheduler without
    // moving its clock, then handles events for at most 20 ms, which lets network replies arrive.
    // The condition is asked once more at the end, so a timeout returns false instead of hanging.
    const auto settled = [&](LocalDeskRepo& r, const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 15'000) {
            scheduler.advance(0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        (void)r;
        return done();
    };
    DeskSync& sync = d.syncPart();
    ASSERT_TRUE(settled(d, [&] { return !sync.firstSyncRunning() && !sync.flushing() && !sync.pulling(); }));

    desk.reset();
    EXPECT_FALSE(syncDesk().isDemo()) << "nothing of the demo is left for a restart";

    // Another computer on the same server receives the user's copy, and only that.
    QTemporaryDir otherDir;
    FakePlatformBridge otherPlatform;
    MemoryKeyStore otherKeys;
    // Shares the clock and the scheduler with the first desk, so the same settled loop drives this
    // one too, while its folder and keychain are its own.
    LocalDeskRepo other(otherPlatform, otherDir.path(), clock, &scheduler);
    other.load();
    other.syncPart().setKeyStore(&otherKeys);
    awaitTask(other.syncPart().connectSelfHost(server.base(), QStringLiteral("server pass"), QString()));
    DeskSync& otherSync = other.syncPart();
    // The non-empty check is needed besides the flags: they can all read idle before the first
    // item has arrived, and the wait would end too early.
    ASSERT_TRUE(settled(other, [&] { return !other.all().isEmpty() && !otherSync.firstSyncRunning() && !otherSync.pulling(); }));
    EXPECT_EQ(texts(other.all()), QStringList{QStringLiteral("mine, copied during the demo")});
}

// Three restarts of the same account: the refresh fails, the keychain cannot be read, and then all
// goes well. The third can only succeed if the first two left the stored key, token and
// config.json alone.
TEST_F(DeskSyncTest, AccountResumeTradesTheRefreshTokenAndKeepsSecretsOnFailure)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    const SupabaseSession s = signIn(QStringLiteral("ann@example.org"));
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));
    const QByteArray mk = *d.syncPart().masterKey();
    const QString scope = *d.syncPart().credentialScope();

    // A refresh the service turns down: the account stays bound without an access token
    // (changes are queued, nothing is sent) and nothing stored is lost.
    desk.reset();
    // Set after the sign-in, so it can only hit the refresh made by resume. It is used up after
    // one answer, which leaves the last restart below a working service.
    server.fault(QStringLiteral("POST /auth/v1/token"), Json{{"status", 500}, {"times", 1}});
    LocalDeskRepo& failed = syncDesk();
    awaitTask(failed.syncPart().resume());
    EXPECT_TRUE(failed.syncEnabled());
    EXPECT_FALSE(failed.syncPart().accessToken());
    EXPECT_FALSE(failed.syncPart().online());
    EXPECT_EQ(failed.sync().kind, SyncKind::offline);
    EXPECT_EQ(keys.getRefreshToken(scope).value, s.refreshToken);
    EXPECT_EQ(keys.getMasterKey(scope).value, mk);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("config.json"))));

    // A keychain that cannot be read: the same.
    desk.reset();
    keys.setFailure(QStringLiteral("locked"));
    LocalDeskRepo& locked = syncDesk();
    awaitTask(locked.syncPart().resume());
    // Unlike after the failed refresh above, sync is off here: without the keychain there is no
    // master key to work with. What matches is that the stored secrets survive.
    EXPECT_FALSE(locked.syncEnabled());
    keys.setFailure(std::nullopt);
    EXPECT_EQ(keys.getMasterKey(scope).value, mk);

    desk.reset();
    LocalDeskRepo& resumed = syncDesk();
    awaitTask(resumed.syncPart().resume());
    ASSERT_TRUE(resumed.syncEnabled());
    EXPECT_EQ(resumed.syncPart().masterKey(), mk);
    EXPECT_TRUE(resumed.syncPart().accountSession());
    EXPECT_EQ(resumed.syncPart().email(), QStringLiteral("ann@example.org"));
    // The service hands out a new refresh token with each exchange, so the one from the sign-in
    // must no longer be in use.
    EXPECT_NE(resumed.syncPart().refreshToken(), s.refreshToken);
    // The rotated token is the one kept, so the next start can refresh again.
    EXPECT_EQ(keys.getRefreshToken(scope).value, resumed.syncPart().refreshToken());
}

TEST_F(DeskSyncTest, AnAccountWhoseServiceWasOutOfReachAtStartStillMakesShareLinks)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    const SupabaseSession s = signIn(QStringLiteral("ann@example.org"));
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));
    ASSERT_TRUE(d.captureText(QStringLiteral("meet at the north gate at 9")));

    // Started while the service answers nothing good: signed in, without an access token.
    desk.reset();
    // Two failures are needed: resume uses up the first, and the first createShare, which tries to
    // renew the sign-in itself, uses up the second. The third exchange is answered normally, so
    // the second createShare gets its link.
    server.fault(QStringLiteral("POST /auth/v1/token"), Json{{"status", 500}, {"times", 2}});
    LocalDeskRepo& later = syncDesk();
    awaitTask(later.syncPart().resume());
    ASSERT_TRUE(later.syncEnabled());
    ASSERT_FALSE(later.syncPart().accessToken());
    EXPECT_TRUE(later.canShare()) << "the user is signed in";
    const Vemba item = later.visible().first();

    // The service still out of reach: a failure to reach it, not a call to sign in.
    try {
        // Three outcomes are told apart: a returned link fails the test, so does a ShareException,
        // and any other VembaError passes. Handlers are tried in order, so the one for
        // ShareException has to stay first.
        awaitTask(later.createShare(item, false, std::chrono::hours(1)));
        ADD_FAILURE() << "a link without an access token";
    }
    catch (const ShareException& e) {
        ADD_FAILURE() << "a message meant for the user: " << e.message().toStdString();
    }
    catch (const VembaError&) {
    }
    // The call must stop before the share request when it has no access token, so the server's log
    // shows no such request at all.
    EXPECT_TRUE(server.log().filter(QStringLiteral("POST /share")).isEmpty());

    // Back again: the sign-in is renewed at once for the link, whatever the retry timer says.
    const ShareLink link = awaitTask(later.createShare(item, true, std::chrono::hours(1)));
    EXPECT_TRUE(link.url.contains(QLatin1Char('#')));
    EXPECT_TRUE(later.syncPart().accessToken());
}

// Starts from the old layout, with the token in plain text in config.json and the master key in
// key.bin, and runs resume three times: with a key one byte short, with a keychain that refuses
// writes, and with one that accepts them.
TEST_F(DeskSyncTest, LegacyFilesMoveIntoTheKeychain)
{
    const QString token = VembaCrypto::deriveSelfHostToken(QStringLiteral("server pass"));
    const QByteArray mk(32, '\x07');
    writeFile(QStringLiteral("config.json"),
              dumpJsonBytes(Json{{"url", toStd(server.base() + "/")}, {"token", toStd(token)}, {"mode", "selfhost"}}));
    writeFile(QStringLiteral("key.bin"), mk.left(31));
    LocalDeskRepo& shortKey = syncDesk();
    awaitTask(shortKey.syncPart().resume());
    EXPECT_FALSE(shortKey.syncEnabled()); // a key that is not 32 bytes never resumes

    // The token already in the keychain, the key still in the old file, and a keychain
    // that refuses writes: the resume stops and deletes nothing.
    writeFile(QStringLiteral("key.bin"), mk);
    // The scope is computed from the address without a slash, although the config above was
    // written with one. Resume has to trim it first, or it would look for the token under another
    // scope.
    const QString scope = SecureKeyStore::scopeFor(server.base(), token);
    WriteRefusingStore refusing;
    // Stored before the refusal is switched on; afterwards the write would be refused as well and
    // the case would not start with a token in the keychain.
    refusing.putRefreshToken(scope, token);
    refusing.refuse = true;
    desk.reset();
    LocalDeskRepo& refused = syncDesk(refusing);
    awaitTask(refused.syncPart().resume());
    EXPECT_FALSE(refused.syncEnabled());
    EXPECT_EQ(refusing.getRefreshToken(scope).value, token);
    // At this point key.bin is the only place that holds the key. Deleting it before the keychain
    // has confirmed the write would lose the vault key on this device.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("key.bin"))));

    desk.reset();
    LocalDeskRepo& d = syncDesk();
    awaitTask(d.syncPart().resume());
    ASSERT_TRUE(d.syncEnabled());
    EXPECT_EQ(keys.getMasterKey(scope).value, mk);
    EXPECT_EQ(keys.getRefreshToken(scope).value, token);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("key.bin"))));
    const QByteArray config = readFile(QStringLiteral("config.json"));
    EXPECT_FALSE(config.contains(token.toUtf8()));
    // The config now points to the secrets by scope instead of containing them, which is what the
    // next start uses to find them.
    EXPECT_EQ(SyncConfig::read(path(QStringLiteral("config.json")))->credentialScope, scope);
    EXPECT_TRUE(d.syncPart().selfHost());
}

TEST_F(DeskSyncTest, DisconnectForgetsTheSecretsAndKeepsTheAccount)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    const SupabaseSession s = signIn(QStringLiteral("ann@example.org"));
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));
    const QString scope = *d.syncPart().credentialScope();
    // Waits for the first sync to finish, so the disconnect is tested on a settled connection and
    // not in the middle of a cycle.
    ASSERT_TRUE(waitFor([&] { return d.syncPart().online() && !d.syncPart().firstSyncRunning(); }));
    d.syncPart().disconnectSync();
    EXPECT_FALSE(d.syncEnabled());
    EXPECT_FALSE(d.syncPart().online());
    EXPECT_FALSE(d.syncPart().accountSession());
    EXPECT_EQ(d.syncPart().credentialScope(), std::nullopt);
    EXPECT_EQ(d.syncPart().email(), std::nullopt);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("config.json"))));
    EXPECT_EQ(keys.getMasterKey(scope).value, std::nullopt);
    EXPECT_EQ(keys.getRefreshToken(scope).value, std::nullopt);
    // Kept, so connecting the same account again is not a switch.
    EXPECT_EQ(d.syncPart().baseUrl(), server.base());
    // The token and the user id stay in the controller although accountSession is already false.
    // Code that wants to know whether sync is on must therefore ask syncEnabled or accountSession,
    // not whether a token is present.
    EXPECT_EQ(d.syncPart().accessToken(), s.accessToken);
    EXPECT_EQ(d.syncPart().userId(), s.userId);
    EXPECT_EQ(d.prefs().syncedAccount, QStringLiteral("supabase:") + s.userId);
}

// A kit carries the master key itself, so it can replace a forgotten passphrase: the same key is
// wrapped again under a new one. The danger is a kit with another key, which would overwrite the
// record with one that opens none of the stored items, so the key is checked before anything is
// written.
TEST_F(DeskSyncTest, RecoveryKitOfTheAccountRewrapsAndAForeignKitIsRefused)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    awaitTask(d.syncPart().connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, true));
    const QByteArray mk = *d.syncPart().masterKey();
    const QString recordBefore = serverRecord(QStringLiteral("ann@example.org"));

    OtherDevice other(*this, server.base(), accountConfig());
    DeskSync& sync = other.desk.syncPart();
    // Well formed and made out to the same address, with only the key differing, so the refusal
    // must come from comparing keys and not from the e-mail in the kit.
    const QString foreign = RecoveryKit::fromMk(QByteArray(32, '\x01'), QStringLiteral("ann@example.org"));
    EXPECT_EQ(
        failureOf(sync.connectSupabaseSessionWithKit(signIn(QStringLiteral("ann@example.org")), foreign, "new pass")),
        QStringLiteral("This recovery kit belongs to a different vault than this account's."));
    EXPECT_EQ(serverRecord(QStringLiteral("ann@example.org")), recordBefore);
    EXPECT_FALSE(other.desk.syncEnabled());
    EXPECT_EQ(
        failureOf(sync.connectSupabaseSessionWithKit(signIn(QStringLiteral("ann@example.org")), "not a kit", "p")),
        RecoveryKitException(RecoveryKitError::format).message());

    const QString kit = RecoveryKit::fromMk(mk, QStringLiteral("ann@example.org"));
    awaitTask(
        sync.connectSupabaseSessionWithKit(signIn(QStringLiteral("ann@example.org")), kit, QStringLiteral("new pass")));
    EXPECT_EQ(sync.masterKey(), mk);
    const auto record = parseJson(serverRecord(QStringLiteral("ann@example.org")).toUtf8());
    EXPECT_EQ(VembaCrypto::unwrapMasterKey(*record, QStringLiteral("new pass")), mk);
    // The record was replaced, not added to: the old passphrase opens nothing now, while the
    // master key, and with it every item sealed under it, stays the same.
    EXPECT_EQ(VembaCrypto::unwrapMasterKey(*record, kPass), std::nullopt);

    // A key record of an older version has no fingerprint: the kit's key must open the
    // account's stored item instead.
    ASSERT_TRUE(d.captureText(QStringLiteral("sealed under the vault key")));
    // The item has to be on the server before the fingerprint is removed, because the check that
    // follows has nothing else to try the kit's key on.
    ASSERT_TRUE(waitFor([&] { return store()->pendingCount() == 0 && !d.syncPart().flushing(); }));
    Json old = *parseJson(serverRecord(QStringLiteral("ann@example.org")).toUtf8());
    old.erase("mk_fp");
    // Written straight to the server with replace=1, past the controller, to put the record
    // without its fingerprint in place of the current one.
    const HttpAnswer put = awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + QStringLiteral("/keyparams?replace=1")),
                                                 bearerHeaders(*sync.accessToken(), true), dumpJsonBytes(old), 5000));
    ASSERT_EQ(put.status, 200);
    EXPECT_EQ(failureOf(sync.connectSupabaseSessionWithKit(signIn(QStringLiteral("ann@example.org")), foreign, "p")),
              QStringLiteral("This recovery kit belongs to a different vault than this account's."));
    EXPECT_EQ(failureOf(sync.connectSupabaseSessionWithKit(signIn(QStringLiteral("ann@example.org")), kit, "new pass")),
              std::nullopt);
    EXPECT_EQ(sync.masterKey(), mk);

    // And the passphrase can be changed again from a connected device.
    awaitTask(sync.changePassphrase(QStringLiteral("third pass")));
    const auto changed = parseJson(serverRecord(QStringLiteral("ann@example.org")).toUtf8());
    EXPECT_EQ(VembaCrypto::unwrapMasterKey(*changed, QStringLiteral("third pass")), mk);
    server.fault(QStringLiteral("PUT /keyparams"), Json{{"status", 502}, {"times", 1}});
    EXPECT_EQ(failureOf(sync.changePassphrase(QStringLiteral("x"))),
              QStringLiteral("Could not change the passphrase (502)."));
    // Here the kit is the right one, so the key check passes and the fault hits the write after
    // it. The same request fails with a different sentence than in changePassphrase, since the
    // user was doing something else.
    server.fault(QStringLiteral("PUT /keyparams"), Json{{"status", 500}, {"times", 1}});
    EXPECT_EQ(failureOf(sync.connectSupabaseSessionWithKit(signIn(QStringLiteral("ann@example.org")), kit, "p")),
              QStringLiteral("Could not re-wrap the vault key (500)."));
}

TEST_F(DeskSyncTest, AccountOperations)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    DeskSync& sync = d.syncPart();
    EXPECT_EQ(failureOf(sync.deleteAccount()), QStringLiteral("Connect first."));
    awaitTask(sync.connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, true));
    // A session about to expire is refreshed before the change of address.
    const QString firstToken = *sync.accessToken();
    // The expiry is in seconds and the clock in milliseconds. An expiry of 1'700'003'600 sets the
    // clock to 1'700'003'540'000, one minute before it, when the token is still valid but due for
    // renewal.
    clock.setMs((sync.accessExpiresAt() - 60) * 1000);
    EXPECT_EQ(failureOf(sync.changeEmail(QStringLiteral("ann@new.example"))), std::nullopt);
    EXPECT_NE(sync.accessToken(), firstToken);
    EXPECT_EQ(failureOf(sync.changeEmail(QStringLiteral("not-an-address"))),
              QStringLiteral("Unable to validate email address: invalid format"));
    // A refresh that fails first does not stop the deletion: it goes on with the token held.
    server.fault(QStringLiteral("POST /auth/v1/token"), Json{{"status", 500}, {"times", 1}});
    // Both faults are spent by the one deleteAccount call that follows: the refresh fails, the
    // deletion is sent anyway and gets its own 500. Seeing the deletion's text proves the call
    // went past the failed refresh, and the next call meets no faults.
    server.fault(QStringLiteral("DELETE /account"), Json{{"status", 500}, {"times", 1}});
    EXPECT_EQ(failureOf(sync.deleteAccount()), QStringLiteral("Could not delete your account (500)."));
    const QString annScope = *sync.credentialScope();
    const auto refreshBefore = sync.refreshToken();
    EXPECT_EQ(failureOf(sync.deleteAccount()), std::nullopt);
    // The refresh token it was given in exchange is the one kept.
    EXPECT_NE(sync.refreshToken(), refreshBefore);
    EXPECT_EQ(keys.getRefreshToken(annScope).value, sync.refreshToken());
    EXPECT_EQ(serverRecord(QStringLiteral("ann@new.example")), QString());
    EXPECT_TRUE(d.syncEnabled()); // the caller disconnects

    server.addUser(QStringLiteral("bo@example.org"), QStringLiteral("password1"));
    // Connects another account without a disconnect in between, so the scope must be read again:
    // it now belongs to bo.
    awaitTask(sync.connectSupabaseSession(signIn(QStringLiteral("bo@example.org")), kPass, true));
    const QString scope = *sync.credentialScope();
    const auto stored = keys.getRefreshToken(scope).value;
    EXPECT_EQ(failureOf(sync.signOutEverywhere()), std::nullopt);
    EXPECT_EQ(sync.refreshToken(), std::nullopt);
    // Signing out drops the refresh token from memory only. The keychain copy stays until
    // disconnectSync removes it, so a caller that stops here still has it stored.
    EXPECT_EQ(keys.getRefreshToken(scope).value, stored);
}

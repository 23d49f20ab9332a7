// The server-backed repository against the test sync server: unlock, cache file, delta
// sync and outbox, the in-memory index, item operations, blobs and share links.
#include "core/scheduler.h"
#include "core/uuid.h"
#include "store/vemba_db.h"
#include "sync/item_envelope.h"
#include "sync/sync_socket.h"
#include "sync/worker_repo.h"
#include "sync_test_support.h"
#include "vault/vemba_crypto.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kToken = QStringLiteral("worker-device-token-0123456789");
const QString kPassphrase = QStringLiteral("orbit lantern cactus velvet");

// The time is in seconds and serves as both creation and update time, so an item starts out
// unedited. The size counts UTF-8 bytes, not characters.
Vemba textItem(const QString& uid, qint64 at, const QString& content, QStringList tags = {}, bool vault = false)
{
    Vemba v;
    v.uid = uid;
    v.createdAt = v.updatedAt = at;
    v.kind = Kind::string;
    v.source = Source::clipboard;
    v.content = content;
    v.preview = content;
    v.byteSize = content.toUtf8().size();
    v.tags = std::move(tags);
    v.promoted = vault;
    v.device = QStringLiteral("Desk");
    return v;
}

// Keeps the list's order, so comparing the result with a literal list checks sorting as well as
// membership.
QStringList uidsOf(const QList<Vemba>& items)
{
    QStringList out;
    for (const Vemba& v : items)
        out << v.uid;
    return out;
}

class WorkerRepoTest : public ServerTest {
  protected:
    void SetUp() override
    {
        // The base class must start the server first, because allowing the token is itself a
        // request to it. A failed start is recorded there as a fatal failure.
        ServerTest::SetUp();
        allowToken();
    }

    // Tests that restart the server call this again before they use the token.
    void allowToken() { server.control(QStringLiteral("settings"), Json{{"selfhost_token", kToken.toStdString()}}); }

    HttpAnswer call(const char* method, const QString& pathAndQuery, const QByteArray& body = {})
    {
        // The flag for a body is set only when there is one, so GET and DELETE calls go out with
        // the bearer header alone.
        const HttpHeaders headers = bearerHeaders(kToken, !body.isEmpty());
        return awaitTask(sendRequest(nam, method, QUrl(server.base() + pathAndQuery), headers, body, 5000));
    }

    // The vault key as the desktop creates it.
    void createKey()
    {
        const VembaCrypto::NewKey key = VembaCrypto::createKeyParams(kPassphrase);
        // Kept for sealing what "other devices" push, so this must run before putItem. A test that
        // skips it leaves the key empty.
        masterKey = key.masterKey;
        ASSERT_EQ(call("PUT", QStringLiteral("/keyparams"), dumpJsonBytes(key.keyParams)).status, 200);
    }

    // An item pushed by another device.
    void putItem(const Vemba& item)
    {
        // A failed ASSERT leaves only this helper and not the calling test, which goes on with the
        // failure recorded.
        ASSERT_EQ(
            call("PUT", QStringLiteral("/vemba/") + item.uid, dumpJsonBytes(sealItemEnvelope(masterKey, item))).status,
            200);
    }

    // Called again with the defaults it acts as the same device after a restart, because the
    // support folder and its cache file are shared. A different folder makes it a second device on
    // the same account.
    std::unique_ptr<WorkerRepo> makeRepo(const QString& passphrase = kPassphrase, const QString& token = kToken,
                                         std::optional<QString> base = std::nullopt,
                                         std::optional<QString> folder = std::nullopt)
    {
        WorkerRepo::Options o;
        o.supportDir = folder.value_or(support.path());
        o.clock = &clock;
        o.scheduler = &scheduler;
        // Shorter than the 5000 ms that spinUntil waits by default, so a single hanging request
        // can fail before the waiting test gives up.
        o.requestTimeoutMs = 3000;
        return std::make_unique<WorkerRepo>(base.value_or(server.base()), token, passphrase, o);
    }

    // A repository loaded over these items, pushed by another device first.
    std::unique_ptr<WorkerRepo> loadedOver(const QList<Vemba>& items)
    {
        // Items go up one request at a time before the repository exists, so its first load has to
        // fetch them.
        for (const Vemba& v : items)
            putItem(v);
        auto repo = makeRepo();
        awaitTask(repo->loadAsync());
        return repo;
    }

    std::optional<Json> cacheJson() const
    {
        // Reads the file the repository wrote and not its memory, so tests can tell what would
        // survive a restart. A file that cannot be opened gives nullopt.
        QFile f(support.filePath(QStringLiteral("vemba_cache.json")));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parseJson(f.readAll());
    }

    // Lets detached work (pushes started by item operations) run until `done`.
    static bool spinUntil(const std::function<bool()>& done, int maxMs = 5000)
    {
        QEventLoop loop;
        QTimer tick;
        // Counts ticks and not real time: each adds 5, so with the default limit the tick that
        // reaches 5005 gives up. A busy loop can therefore stretch the wait beyond five seconds.
        int waited = 0;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            waited += 5;
            if (done() || waited > maxMs)
                loop.quit();
        });
        tick.start(5);
        if (!done())
            loop.exec();
        // Asked again after the loop, so a condition met on the last tick still counts and a
        // timeout returns false.
        return done();
    }

    QNetworkAccessManager nam;
    QTemporaryDir support;
    // Starts at 1'800'000'000 s, so items stamped 1000 or 2000 lie far in the past and edits made
    // under this clock are newer.
    ManualClock clock{1'800'000'000'000};
    // Built on the clock above, so it has to be declared after it. Nothing scheduled runs until a
    // test advances it.
    ManualScheduler scheduler{clock};
    QByteArray masterKey;
};

// ---- unlock and cache file ----

TEST_F(WorkerRepoTest, UnlockFailuresSayWhatIsWrong)
{
    // Has to come before createKey: this failure depends on the server holding no key parameters
    // for the token.
    EXPECT_EQ(failureOf(makeRepo()->loadAsync()),
              QStringLiteral("No account yet for this token. Create a key on desktop first."));
    createKey();
    EXPECT_EQ(failureOf(makeRepo(QStringLiteral("wrong words"))->loadAsync()),
              QStringLiteral("Wrong passphrase for this account."));
    // A token pasted with a line break would start a header of its own: nothing is sent.
    const auto keyCalls = [this] { return server.log().filter(QStringLiteral("/keyparams")).size(); };
    // Compares the number of logged key requests before and after, which shows that the bad token
    // was stopped before any such request was made.
    const auto sent = keyCalls();
    EXPECT_EQ(failureOf(makeRepo(kPassphrase, kToken + QStringLiteral("\r\nX-Injected: yes"))->loadAsync()),
              QStringLiteral("The device token can't hold line breaks or control characters."));
    EXPECT_EQ(keyCalls(), sent);
    server.stop();
    // No load in this test has succeeded, so there is no cached key to fall back on and being
    // offline is a failure here. The next test covers the case with a cache.
    EXPECT_EQ(failureOf(makeRepo()->loadAsync()), QStringLiteral("Offline. Connect once with a signal to set up."));
}

TEST_F(WorkerRepoTest, UnlocksOnlineThenFromTheCacheFileWhileTheServerIsDown)
{
    createKey();
    {
        // Scoped so that this repository is gone before the next one opens the same folder, as in
        // a real restart.
        auto empty = makeRepo();
        awaitTask(empty->loadAsync());
        EXPECT_TRUE(empty->unlocked());
        EXPECT_FALSE(empty->passphraseHeld()); // dropped once the key is unwrapped
        EXPECT_TRUE(empty->items().isEmpty());
        EXPECT_EQ(empty->sync(), SyncState::synced());
        const auto cache = cacheJson();
        ASSERT_TRUE(cache);
        // The key parameters are stored beside the items. They are what lets a later start check
        // the passphrase and unwrap the key with no server.
        EXPECT_TRUE((*cache)["keyparams"].is_object());
        EXPECT_EQ(QString::fromStdString((*cache)["account"].get<std::string>()), empty->personalAccount());
    }
    // Pushed after the first cache was written, so the next start must bring them in from the
    // server on top of an empty cached list.
    putItem(textItem(QStringLiteral("a1"), 1000, QStringLiteral("first note")));
    putItem(textItem(QStringLiteral("a2"), 2000, QStringLiteral("second note")));
    {
        auto online = makeRepo();
        awaitTask(online->loadAsync());
        // Newest first: a2 is stamped 2000 and a1 1000.
        EXPECT_EQ(uidsOf(online->items()), (QStringList{"a2", "a1"}));
    }
    server.stop();
    auto offline = makeRepo();
    awaitTask(offline->loadAsync());
    // With the server stopped these items can come only from the cache file. The load succeeds and
    // just reports the offline state.
    EXPECT_EQ(uidsOf(offline->items()), (QStringList{"a2", "a1"}));
    EXPECT_EQ(offline->items().first().content, QStringLiteral("second note"));
    EXPECT_EQ(offline->sync(), SyncState::offline());
    // The wrong passphrase is recognised from the cached parameters alone, with the same message
    // as online.
    EXPECT_EQ(failureOf(makeRepo(QStringLiteral("not the words"))->loadAsync()),
              QStringLiteral("Wrong passphrase for this account."));
}

TEST_F(WorkerRepoTest, ACacheOfAnotherTokenIsDeletedAndADamagedOneSetAside)
{
    createKey();
    putItem(textItem(QStringLiteral("k1"), 1000, QStringLiteral("kept")));
    awaitTask(makeRepo()->loadAsync());
    ASSERT_TRUE(cacheJson());

    // Same server, another token: the file is not this account's.
    auto other = makeRepo(kPassphrase, QStringLiteral("another-token"));
    // The load fails, yet the old file must be gone afterwards: the account check comes before the
    // server's answer decides anything.
    EXPECT_TRUE(failureOf(other->loadAsync()).has_value()); // the server does not know that token
    EXPECT_FALSE(QFile::exists(support.filePath(QStringLiteral("vemba_cache.json"))));

    // Writes a good cache again, since the step above removed it, so that there is a file to
    // damage.
    awaitTask(makeRepo()->loadAsync());
    QFile f(support.filePath(QStringLiteral("vemba_cache.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // JSON cut off inside a string, as an interrupted write would leave it.
    f.write("{\"account\": \"trunc");
    f.close();
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    EXPECT_EQ(uidsOf(repo->items()), QStringList{"k1"}); // from the server
    // The damaged file is kept under another name and a new cache takes its place, so one bad file
    // neither blocks the start nor is lost.
    EXPECT_TRUE(QFile::exists(support.filePath(QStringLiteral("vemba_cache.json.damaged"))));
    EXPECT_TRUE(cacheJson().has_value());
}

TEST_F(WorkerRepoTest, EnvelopesAreReadByTheRulesOfThisRepository)
{
    createKey();
    // A payload without kind or source, sealed by hand.
    Json bare = VembaCrypto::sealVembaPayload(masterKey, QStringLiteral("bare"), Json{{"content", "raw"}});
    // The plain fields are written by hand around the nonce and ciphertext. The payload inside
    // holds only the content, so kind and source must come from defaults.
    Json env{{"v", 1},         {"uid", "bare"},    {"created_at", 10}, {"updated_at", 10},
             {"byte_size", 3}, {"promoted", true}, {"n", bare["n"]},   {"ct", bare["ct"]}};
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/bare"), dumpJsonBytes(env)).status, 200);
    // One that is not sealed under this key and one with a bad nonce: skipped, not fatal.
    Json alien = env;
    // This reuses the ciphertext made for the uid "bare" under another uid. It must not open
    // there, because the seal belongs to the uid it was made for.
    alien["uid"] = "alien";
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/alien"), dumpJsonBytes(alien)).status, 200);
    Json broken = env;
    broken["uid"] = "broken";
    broken["n"] = "%%%not base64";
    // The server answers 200 to this as well, so judging envelopes is left to the reading device.
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/broken"), dumpJsonBytes(broken)).status, 200);
    // Stamped later than the two unreadable ones, so it shows that the pull goes on past them.
    putItem(textItem(QStringLiteral("after"), 20, QStringLiteral("arrives after the bad ones")));

    // A trailing slash on the address gives the same requests.
    auto repo = makeRepo(kPassphrase, kToken, server.base() + QStringLiteral("//"));
    // The base ends in two slashes here, and both have to be dropped before paths such as
    // "/keyparams" are appended.
    awaitTask(repo->loadAsync());
    EXPECT_EQ(repo->sync(), SyncState::synced());
    ASSERT_EQ(uidsOf(repo->items()), (QStringList{"after", "bare"}));
    const Vemba& b = repo->items()[1];
    // A payload that names no kind or source reads as other and api, while the Vault flag is taken
    // from the envelope.
    EXPECT_EQ(b.kind, Kind::other);
    EXPECT_EQ(b.source, Source::api);
    EXPECT_TRUE(b.promoted);
    EXPECT_EQ(b.content, QStringLiteral("raw"));
    // Both repositories have the same token and passphrase and differ only in the address. The
    // account id thus depends on the address as it was typed, slashes included.
    EXPECT_NE(repo->personalAccount(), makeRepo()->personalAccount());
}

// ---- delta sync and outbox ----

TEST_F(WorkerRepoTest, PlainFieldsChangedWithoutANewSealAreRefused)
{
    createKey();
    const Vemba item = textItem(QStringLiteral("kept"), 100, QStringLiteral("kept out of the vault"));
    const Json sealed = sealItemEnvelope(masterKey, item);
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/kept"), dumpJsonBytes(sealed)).status, 200);
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    ASSERT_EQ(repo->items().size(), 1);

    // The server moves it into the Vault with a newer time, under the seal it was given.
    Json moved = sealed;
    // Only the plain fields change. The nonce and ciphertext still belong to the version with time
    // 100 outside the Vault.
    moved["promoted"] = true;
    moved["updated_at"] = 160;
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/kept"), dumpJsonBytes(moved)).status, 200);
    awaitTask(repo->syncDelta());
    // The whole envelope is refused, not just the flag: the time stays 100 too, although 160 would
    // have won as the newer one.
    EXPECT_FALSE(repo->items()[0].promoted);
    EXPECT_EQ(repo->items()[0].updatedAt, 100);

    // Sealed again, as a device that moves it sends it, the change is taken.
    Vemba promoted = item;
    promoted.promoted = true;
    promoted.updatedAt = 200;
    // putItem seals the item anew, so the flag and the time 200 agree with the seal and the same
    // kind of change is accepted.
    putItem(promoted);
    awaitTask(repo->syncDelta());
    EXPECT_TRUE(repo->items()[0].promoted);
}

TEST_F(WorkerRepoTest, TheOutboxWaitsBehindAFailureAndSurvivesARestart)
{
    createKey();
    putItem(textItem(QStringLiteral("o1"), 1000, QStringLiteral("one")));
    putItem(textItem(QStringLiteral("o2"), 2000, QStringLiteral("two")));
    putItem(textItem(QStringLiteral("o3"), 3000, QStringLiteral("three")));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    ASSERT_EQ(repo->items().size(), 3);

    // Without a "times" value the fault answers every matching request until clearFaults, so o1
    // cannot leave the queue through a retry.
    server.fault(QStringLiteral("PUT /vemba/o1"), Json{{"status", 500}});
    clock.advanceMs(10'000);
    // The list runs o3, o2, o1, so index 2 is the oldest. Its put fails and stays at the head of
    // the queue.
    awaitTask(repo->promoteAsync(repo->items()[2], true)); // o1: answered 500
    awaitTask(repo->deleteAsync(repo->items()[0]));        // o3: waits behind o1
    ASSERT_EQ(repo->outbox().size(), 2);
    // Deleting o3 shortened the list to o2, o1, so index 1 is now o1, whose put is still waiting.
    EXPECT_EQ(repo->vembaSync(repo->items()[1]), VembaSync::syncing);
    EXPECT_EQ(repo->sync(), SyncState::synced()); // only a flush that settled an entry recomputes it

    // The queue is in the cache file, so a new repository sends it after a restart.
    server.clearFaults();
    // The server keeps its items across this restart: the third repository below finds them there
    // without any cache of its own. Only the token has to be allowed again.
    ASSERT_TRUE(server.restart(true));
    allowToken();
    auto again = makeRepo();
    // Loading also sends the queue it read from the cache file, so the promote and the delete are
    // both settled when it returns.
    awaitTask(again->loadAsync());
    EXPECT_TRUE(again->outbox().isEmpty());
    EXPECT_EQ(again->sync(), SyncState::synced());
    EXPECT_EQ(uidsOf(again->items()), (QStringList{"o2", "o1"}));
    EXPECT_TRUE(again->items()[1].promoted);

    // What another device then sees of it.
    QTemporaryDir elsewhere;
    // An empty folder means no cache, so what this repository lists must have come from the
    // server.
    auto third = makeRepo(kPassphrase, kToken, std::nullopt, elsewhere.path());
    awaitTask(third->loadAsync());
    EXPECT_EQ(uidsOf(third->items()), (QStringList{"o2", "o1"}));
    EXPECT_TRUE(third->items()[1].promoted);
}

TEST_F(WorkerRepoTest, RefusalsAreDroppedAndTombstonesRemoveItemsAndTheirQueuedPuts)
{
    createKey();
    for (int i = 1; i <= 4; ++i)
        putItem(textItem(QStringLiteral("t%1").arg(i), 1000 * i, QStringLiteral("text %1").arg(i)));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    // A copy, so the indexes used below still point at the same items while promotes and deletes
    // change the live list.
    const QList<Vemba> items = repo->items(); // t4 t3 t2 t1

    // t4: refused for good; t3 queued behind a 503; t2 queued delete.
    server.fault(QStringLiteral("PUT /vemba/t4"), Json{{"status", 409}, {"times", 1}});
    // A 409 is final: the entry is dropped, not retried, and so it does not hold up the puts that
    // follow.
    awaitTask(repo->promoteAsync(items[0], true));
    EXPECT_TRUE(repo->outbox().isEmpty());
    server.fault(QStringLiteral("PUT /vemba/t3"), Json{{"status", 503}});
    // A 503 counts as passing trouble, so this put stays queued and the delete of t2 lines up
    // behind it.
    awaitTask(repo->promoteAsync(items[1], true));
    server.fault(QStringLiteral("DELETE /vemba/t2"), Json{{"status", 503}});
    awaitTask(repo->deleteAsync(items[2]));
    ASSERT_EQ(repo->outbox().size(), 2);

    // Another device deletes t3 and t2 meanwhile.
    server.clearFaults();
    ASSERT_EQ(call("DELETE", QStringLiteral("/vemba/t3?deleted_at=5000")).status, 200);
    // The faults go back on so that neither queued entry can leave by being sent. If the put of t3
    // disappears, the tombstone must have removed it.
    server.fault(QStringLiteral("PUT /vemba/t3"), Json{{"status", 503}});
    server.fault(QStringLiteral("DELETE /vemba/t2"), Json{{"status", 503}});
    awaitTask(repo->syncDelta());
    EXPECT_EQ(uidsOf(repo->items()), (QStringList{"t4", "t1"}));
    // The put of t3 went with the tombstone; the delete of t2 stays to be sent.
    ASSERT_EQ(repo->outbox().size(), 1);
    EXPECT_EQ(repo->outbox().first().value("op", std::string()), "delete");
    // The cursor has moved past the tombstone, so later pulls need not ask for it again.
    EXPECT_GT(repo->tombstonesCursor(), 0);

    server.clearFaults();
    awaitTask(repo->syncDelta());
    EXPECT_TRUE(repo->outbox().isEmpty());
    EXPECT_EQ(repo->sync(), SyncState::synced());
}

TEST_F(WorkerRepoTest, ThePullFollowsPagesKeepsNewerLocalEditsAndMergesAnalysis)
{
    createKey();
    // One page of 500, the limit the popup test asks for, could not hold 520 items, so a complete
    // list shows that further pages were fetched.
    for (int i = 0; i < 520; ++i)
        putItem(textItem(QStringLiteral("p%1").arg(i), 1000 + i, QStringLiteral("paged item %1").arg(i)));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    EXPECT_EQ(repo->items().size(), 520);
    const qint64 cursor = repo->itemsCursor();
    EXPECT_GT(cursor, 0);

    // A local edit newer than the server's copy wins over it.
    clock.advanceMs(1000 * 1000);
    // A copy from before the edit, still stamped 1005. It serves below as the starting point for
    // the other device's version.
    Vemba p5 = *std::find_if(repo->items().cbegin(), repo->items().cend(),
                             [](const Vemba& v) { return v.uid == QLatin1String("p5"); });
    awaitTask(repo->updateMetaAsync(p5, {QStringLiteral("mine")}, QStringLiteral("Local title"), std::nullopt,
                                    std::nullopt, std::nullopt));
    Vemba older = p5; // another device's edit, made before this one
    older.title = QStringLiteral("Server title");
    // Stamped 1006, newer than the first server copy but far older than the local edit, which was
    // made under the test's clock. The local title and tag must survive the pull.
    older.updatedAt = p5.updatedAt + 1;
    putItem(older);

    // An analysis record from another device adds tags and a title.
    Json payload{{"title", "Analysed"}, {"tags", Json::array({"invoice"})}, {"text", "paged item 7"}};
    // Analysis is sealed apart from the item and sent to its own path, so it can be added without
    // sealing p7 again.
    Json sealedAi = VembaCrypto::sealAiPayload(masterKey, QStringLiteral("p7"), payload);
    Json aiEnv{{"uid", "p7"}, {"ai_at", 3000}, {"level", 3}, {"n", sealedAi["n"]}, {"ct", sealedAi["ct"]}};
    ASSERT_EQ(call("PUT", QStringLiteral("/ai/p7"), dumpJsonBytes(aiEnv)).status, 200);

    awaitTask(repo->syncDelta());
    // There is no check for a missing uid, so it may be asked only for items known to be in the
    // list.
    const auto find = [&](const char* uid) {
        return *std::find_if(repo->items().cbegin(), repo->items().cend(),
                             [uid](const Vemba& v) { return v.uid == QLatin1String(uid); });
    };
    EXPECT_EQ(find("p5").title, QStringLiteral("Local title"));
    EXPECT_EQ(find("p5").userTags, QStringList{"mine"});
    EXPECT_TRUE(find("p7").tags.contains(QStringLiteral("invoice")));
    // p7 had no title of its own, so the analysed one fills it. The tag is added to the item's
    // tags and not to the user's.
    EXPECT_EQ(find("p7").title, QStringLiteral("Analysed"));
    EXPECT_GT(repo->aiCursor(), 0);
    // At least as far as before, not strictly further: cursors must not go back, or old pages
    // would be fetched again.
    EXPECT_GE(repo->itemsCursor(), cursor);

    // An empty pull moves no cursor.
    const qint64 items = repo->itemsCursor(), tombs = repo->tombstonesCursor(), ai = repo->aiCursor();
    awaitTask(repo->syncDelta());
    EXPECT_EQ(repo->itemsCursor(), items);
    EXPECT_EQ(repo->tombstonesCursor(), tombs);
    EXPECT_EQ(repo->aiCursor(), ai);
}

TEST_F(WorkerRepoTest, TheFirstSyncStartsTheNudgeSocketAndEachNudgePulls)
{
    createKey();
    // Even a sync that cannot unlock leaves the socket running.
    auto locked = makeRepo(QStringLiteral("not the words"));
    // Constructing the repository opens no socket. The first sync does, even when it ends without
    // a key.
    EXPECT_FALSE(locked->syncSocket());
    awaitTask(locked->syncDelta());
    EXPECT_EQ(locked->sync(), SyncState::offline());
    ASSERT_TRUE(locked->syncSocket());
    EXPECT_TRUE(locked->syncSocket()->running());
    // Destroyed first, because it shares the scheduler and the support folder with the next
    // repository and its socket is still running.
    locked.reset();

    // From a device whose clock runs years ahead: the pull's cursor follows the server's
    // own times, so later changes still come.
    putItem(textItem(QStringLiteral("n1"), 4'000'000'000, QStringLiteral("there before")));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    const SyncSocket* socket = repo->syncSocket();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(spinUntil([&] { return socket->connected(); }));
    const auto has = [&](const char* uid) { return uidsOf(repo->items()).contains(QLatin1String(uid)); };

    // Another device writes: the message alone pulls nothing, the nudge after the quiet
    // spell does.
    int seen = socket->messagesSeen();
    putItem(textItem(QStringLiteral("n2"), 2000, QStringLiteral("written elsewhere")));
    ASSERT_TRUE(spinUntil([&] { return socket->messagesSeen() > seen; }));
    // One millisecond short of the quiet spell, then the last one below: the pair pins down when
    // the pull starts.
    scheduler.advance(SyncSocket::kDebounceMs - 1);
    EXPECT_FALSE(has("n2"));
    scheduler.advance(1);
    ASSERT_TRUE(spinUntil([&] { return has("n2"); }));

    // Later syncs keep the one socket.
    awaitTask(repo->syncDelta());
    // Compares addresses: a sync that replaced the socket would leave this pointer dangling and
    // open a second connection.
    EXPECT_EQ(repo->syncSocket(), socket);

    // Across a server restart it reconnects, and a delete elsewhere arrives as a nudge.
    server.stop();
    // The event loop has to run before the client notices that the connection closed. Only then is
    // a reconnect pending.
    ASSERT_TRUE(spinUntil([&] { return !socket->connected(); }));
    ASSERT_TRUE(server.restart(true));
    allowToken();
    ASSERT_TRUE(socket->pendingReconnectMs());
    // The reconnect delay is read and not assumed, then passed on the manual scheduler, so the
    // test does not wait it out in real time.
    scheduler.advance(*socket->pendingReconnectMs());
    ASSERT_TRUE(spinUntil([&] { return socket->connected(); }));
    seen = socket->messagesSeen();
    // The delete time 5000 is far below n1's own 4'000'000'000, and the item must still go. A
    // tombstone is not weighed against the item's time here.
    ASSERT_EQ(call("DELETE", QStringLiteral("/vemba/n1?deleted_at=5000")).status, 200);
    ASSERT_TRUE(spinUntil([&] { return socket->messagesSeen() > seen; }));
    scheduler.advance(SyncSocket::kDebounceMs);
    ASSERT_TRUE(spinUntil([&] { return !has("n1"); }));
    EXPECT_EQ(uidsOf(repo->items()), QStringList{"n2"});
    EXPECT_EQ(repo->syncSocket(), socket);
}

// ---- in-memory index and query ----

// A history with words, tags, Vault items, photos and files spread over a year.
QList<Vemba> varied(int n, qint64 start)
{
    // Eight words, picked once by i % 8 and once by (i / 3) % 8, so the pairs vary. Item 10 reads
    // "kubectl number 10 for recipe".
    const QStringList words{"invoice", "deploy", "kubectl", "recipe", "passport", "meeting", "budget", "zoom"};
    QList<Vemba> out;
    for (int i = 0; i < n; ++i) {
        // Zero-padded uids sort as text in index order, and each item is 80'000 s later than the
        // one before. 420 of them span about 389 days.
        Vemba v = textItem(QStringLiteral("v%1").arg(i, 4, 10, QLatin1Char('0')), start + qint64(i) * 80'000,
                           words[i % words.size()] + QStringLiteral(" number %1 for ").arg(i) + words[(i / 3) % 8]);
        if (i % 7 == 0)
            v.tags << QStringLiteral("code");
        if (i % 11 == 0)
            v.userTags << QStringLiteral("work");
        // Every fifth item is in the Vault. The steps 5, 7, 11 and 13 share no factor, so Vault,
        // tags and kinds overlap in many combinations.
        v.promoted = i % 5 == 0;
        // Photos carry a title and no text. They win over files where both rules apply, as at 221
        // = 13 × 17. No blob is uploaded for their keys.
        if (i % 13 == 0) {
            v.kind = Kind::photo;
            v.blobKey = QStringLiteral("blob-%1").arg(i);
            v.title = QStringLiteral("Screenshot %1").arg(i);
            v.content.reset();
            v.preview.reset();
        }
        else if (i % 17 == 0) {
            v.kind = Kind::file;
            v.filename = QStringLiteral("report-%1.pdf").arg(i);
            v.content.reset();
            v.preview = v.filename;
        }
        out << v;
    }
    return out;
}

TEST_F(WorkerRepoTest, TheIndexBuiltInChunksAnswersLikeTheDesktopStore)
{
    createKey();
    const qint64 start = 1'760'000'000;
    const QList<Vemba> seeded = varied(420, start);
    for (const Vemba& v : seeded)
        putItem(v);
    // The expected count comes from the seeds' text. Titles and file names in the seeds do not
    // contain the word, so counting the content is enough.
    const auto invoices = std::count_if(seeded.cbegin(), seeded.cend(), [](const Vemba& v) {
        return v.content.value_or(QString()).contains(QLatin1String("invoice"));
    });
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    ASSERT_EQ(repo->items().size(), 420);

    // Before the index: the plain filter over the list answers, and its page grows.
    repo->setQuery(QStringLiteral("invoice"), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    EXPECT_FALSE(repo->indexReady());
    EXPECT_EQ(repo->matchCount(), invoices);
    EXPECT_EQ(repo->visible().size(), 50);
    repo->loadMore();
    // At most 89 of the 420 items hold "invoice", so the second page already shows all of them.
    // The minimum keeps the check right if the seeds change.
    EXPECT_EQ(repo->visible().size(), std::min<qsizetype>(invoices, 100));
    // A new query starts again at one page of 50, so a single loadMore leaves 100 rows showing.
    repo->setQuery(QString(), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    repo->loadMore();
    ASSERT_EQ(repo->visible().size(), 100);

    // Changes while the chunks go in: an edit, a delete, and an item pulled from the server.
    std::optional<QCoro::Task<>> pull;
    // Copies of v0409 and v0399, both plain text items, taken before the build starts to change
    // the list under them.
    const Vemba edited = repo->items()[10];
    const Vemba deleted = repo->items()[20];
    repo->betweenChunks = [&](int loaded) {
        // The hook runs between chunks with the number loaded so far. Acting at the first boundary
        // only makes the changes happen once, with most items still unindexed.
        if (loaded != WorkerRepo::kIndexChunk)
            return;
        repo->updateMeta(edited, {}, QStringLiteral("zebra quartz"), std::nullopt, std::nullopt, std::nullopt);
        repo->deleteItem(deleted);
        // 50'000'000 s after the start is beyond the last seed at 33'520'000 s, so this item sorts
        // first.
        putItem(textItem(QStringLiteral("late"), start + 50'000'000, QStringLiteral("arrived during the build")));
        pull = repo->syncDelta();
    };
    // The load left the index build on the scheduler, so it starts only now, after the checks on
    // the unindexed list.
    scheduler.advance(200);
    ASSERT_TRUE(spinUntil([&] { return repo->indexReady(); }));
    EXPECT_TRUE(pull.has_value());
    awaitTask(std::move(*pull));
    ASSERT_TRUE(spinUntil([&] { return repo->outbox().isEmpty(); }));
    // The page on screen did not shrink at the switch.
    EXPECT_EQ(repo->visible().size(), 100);

    const QList<Vemba> items = repo->items();
    // 420 seeds less the deleted one plus the pulled one.
    EXPECT_EQ(items.size(), 420);
    QTemporaryDir deskDir;
    auto desk = VembaDb::open(deskDir.filePath(QStringLiteral("vemba.db")));
    // The desktop store is filled from the repository's own list after all changes, so a
    // difference below comes from the query code and not from the data.
    desk->bulkLoad(items, [](const Vemba&) { return false; });

    struct Case {
        const char* query;
        Scope scope;
        SortMode sort;
        std::optional<qint64> from, to;
        bool hybrid; // relevance, 3+ characters, no filter or exclusion, few matches
    };
    // The time of item 200. Ranges that end 100 steps later reach up to item 300.
    const qint64 mid = start + 200 * 80'000;
    const std::vector<Case> cases{
        {"", Scope::all, SortMode::newest, {}, {}, false},
        {"", Scope::vault, SortMode::oldest, {}, {}, false},
        {"invoice", Scope::all, SortMode::newest, {}, {}, false},
        {"invoice", Scope::all, SortMode::relevance, {}, {}, true},
        {"zebra quartz", Scope::all, SortMode::relevance, {}, {}, true},
        {"arrived", Scope::all, SortMode::relevance, {}, {}, true},
        {"deploy -kubectl", Scope::all, SortMode::relevance, {}, {}, false},
        {"tag:code", Scope::all, SortMode::relevance, {}, {}, false},
        {"tag:work budget", Scope::vault, SortMode::newest, {}, {}, false},
        {"tag:code number", Scope::all, SortMode::relevance, {}, {}, false},
        {"tag:code number", Scope::all, SortMode::newest, {}, {}, false},
        {"tag:work tag:code number", Scope::all, SortMode::oldest, {}, {}, false},
        {"kind:photo", Scope::all, SortMode::relevance, {}, {}, false},
        {"report", Scope::all, SortMode::oldest, {}, {}, false},
        {"zo", Scope::all, SortMode::relevance, {}, {}, false},
        {"meeting", Scope::all, SortMode::newest, mid, mid + 100 * 80'000, false},
        {"numb", Scope::all, SortMode::relevance, {}, {}, false},
        // Words whose trigram pieces match nearly every item, numbers, phrases, prefixes,
        // the Vault and dates in the ranking.
        {"number 123", Scope::all, SortMode::relevance, {}, {}, true},
        {"number 7 zoom", Scope::all, SortMode::relevance, {}, {}, true},
        {"\"number 42\"", Scope::all, SortMode::relevance, {}, {}, true},
        {"budget", Scope::vault, SortMode::relevance, {}, {}, true},
        {"kubec", Scope::all, SortMode::relevance, mid, mid + 100 * 80'000, true},
        // Pieces no item holds, and a rarer word beside pieces every item holds.
        {"walrus 42", Scope::all, SortMode::relevance, {}, {}, true},
        {"recipe number 4", Scope::vault, SortMode::relevance, {}, {}, true},
        {"recipe number 4", Scope::all, SortMode::relevance, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const QString q = QString::fromUtf8(c.query);
        repo->setQuery(q, c.scope, c.from, c.to, c.sort);
        const int count = desk->countMatching(q, c.scope, c.from, c.to);
        if (c.hybrid) {
            // Ranked queries are compared with the desktop's hybrid ranking, given the same
            // current time as the repository, so that age cannot make the two orders differ.
            const auto ranked = desk->lexicalHybridUids(q.trimmed(), c.scope, c.from, c.to, clock.nowSecs());
            ASSERT_TRUE(ranked.has_value());
            EXPECT_EQ(uidsOf(repo->visible()), ranked->mid(0, 50));
            // In this mode the count is the length of the ranked list and not countMatching, whose
            // result is used only in the other branch.
            EXPECT_EQ(repo->matchCount(), ranked->size());
        }
        else {
            EXPECT_EQ(uidsOf(repo->visible()), uidsOf(desk->queryPage(q, c.scope, 50, c.sort == SortMode::relevance,
                                                                      c.from, c.to, c.sort == SortMode::oldest)));
            EXPECT_EQ(repo->matchCount(), count);
        }
        EXPECT_EQ(repo->hasMore(), repo->matchCount() > 50);
    }
    // A tag given, then taken away, shows in the next filtered page at once.
    const QString workNumber = QStringLiteral("tag:work number");
    repo->setQuery(workNumber, Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    const int working = repo->matchCount();
    // The item has the word but not the tag, so tagging it adds exactly one match to the query.
    const auto untagged = std::find_if(items.cbegin(), items.cend(), [](const Vemba& v) {
        return !v.userTags.contains(QLatin1String("work")) && !v.promoted &&
               v.content.value_or(QString()).contains(QLatin1String("number"));
    });
    ASSERT_NE(untagged, items.cend());
    // The first round gives the tag and the second takes it away. The size of the list, 1 and then
    // 0, is also what the count must exceed the old one by.
    for (const QStringList& userTags : {QStringList{QStringLiteral("work")}, QStringList{}}) {
        SCOPED_TRACE(userTags.join(u',').toStdString());
        repo->updateMeta(*untagged, userTags, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        for (const Vemba& v : repo->items())
            if (v.uid == untagged->uid)
                desk->upsert(v);
        for (const SortMode sort : {SortMode::relevance, SortMode::newest}) {
            repo->setQuery(workNumber, Scope::all, std::nullopt, std::nullopt, sort);
            EXPECT_EQ(repo->matchCount(), working + int(userTags.size()));
            EXPECT_EQ(uidsOf(repo->visible()),
                      uidsOf(desk->queryPage(workNumber, Scope::all, 50, sort == SortMode::relevance, std::nullopt,
                                             std::nullopt, false)));
        }
    }
    repo->setQuery(QStringLiteral("zebra quartz"), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    // The words are only in the title set during the build, so finding them shows that an edit
    // made between chunks reached the index.
    EXPECT_EQ(uidsOf(repo->visible()), QStringList{edited.uid});
    EXPECT_FALSE(uidsOf(repo->visible()).contains(deleted.uid));
}

TEST_F(WorkerRepoTest, ARankedPageClosesTheGapOfADeletedItem)
{
    createKey();
    const QList<Vemba> seeded = varied(60, 1'760'000'000);
    // Expected numbers are counted from the seeds: of 60 items, 6 carry "work" and 9 carry "code".
    // Item deletion is not allowed for, so the item deleted below must carry neither tag.
    const auto carrying = [&](const char* tag, bool user) {
        return int(std::count_if(seeded.cbegin(), seeded.cend(), [&](const Vemba& v) {
            return (user ? v.userTags : v.tags).contains(QLatin1String(tag));
        }));
    };
    auto repo = loadedOver(seeded);
    awaitTask(repo->buildIndexChunked());
    ASSERT_TRUE(repo->indexReady());
    repo->setQuery(QStringLiteral("budget"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    const int before = repo->matchCount();
    ASSERT_GT(before, 1);
    // A copy, because the delete changes the list this reference would point into.
    const Vemba shown = repo->visible().first();
    awaitTask(repo->deleteAsync(shown));
    EXPECT_EQ(repo->matchCount(), before - 1);
    EXPECT_FALSE(uidsOf(repo->visible()).contains(shown.uid));

    // A tag rename rebuilds the index and cancels nothing that is not running.
    EXPECT_EQ(repo->renameTag(QStringLiteral("work"), QStringLiteral("job"), true), carrying("work", true));
    // A tag that no item carries is left out of the map and not listed with 0, so the old name
    // must be missing entirely.
    EXPECT_EQ(repo->tagCounts({QStringLiteral("job"), QStringLiteral("work")}, false),
              (QMap<QString, int>{{QStringLiteral("job"), carrying("work", true)}}));
    EXPECT_EQ(repo->renameTag(QStringLiteral("secret"), QStringLiteral("open"), false), 0);
    repo->addCustomTag(QStringLiteral("later"));
    // A custom tag is listed before any item uses it. The default of -1 tells a missing tag from
    // one counted as 0.
    EXPECT_EQ(repo->tagFrequencies().user.value(QStringLiteral("later"), -1), 0);
    EXPECT_EQ(repo->deleteTag(QStringLiteral("code"), false), carrying("code", false));
    EXPECT_TRUE(repo->tagCounts({QStringLiteral("code")}, false).isEmpty());
    EXPECT_TRUE(repo->indexReady());
}

TEST_F(WorkerRepoTest, RenamingATagDuringTheBuildEndsWithTheRebuiltIndex)
{
    createKey();
    const QList<Vemba> seeded = varied(320, 1'760'000'000);
    auto repo = loadedOver(seeded);
    // The rename arrives after the first chunk, when part of the index already holds the old tag
    // and the rest is still to come.
    repo->betweenChunks = [&](int loaded) {
        if (loaded == WorkerRepo::kIndexChunk)
            repo->renameTag(QStringLiteral("code"), QStringLiteral("source"), false);
    };
    awaitTask(repo->buildIndexChunked());
    EXPECT_TRUE(repo->indexReady());
    // Awaiting the build must not end with a half-filled index or one still marked as building,
    // although the rename interrupted it.
    EXPECT_FALSE(repo->indexBuilding());
    repo->setQuery(QStringLiteral("tag:source"), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    // The expected count is that of the old tag among the seeds, 46 of 320, so a row lost or
    // indexed twice would show.
    EXPECT_EQ(repo->matchCount(), std::count_if(seeded.cbegin(), seeded.cend(),
                                                [](const Vemba& v) { return v.tags.contains(QLatin1String("code")); }));
}

// ---- items, notes, blobs and share links ----

TEST_F(WorkerRepoTest, NotesEditsDeletesAndRestoresReachTheServer)
{
    createKey();
    putItem(textItem(QStringLiteral("s1"), 1000, QStringLiteral("sk_live_secretvalue"), {QStringLiteral("secret")}));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());

    // A secret keeps its text; a blank text keeps the old one.
    awaitTask(repo->updateMetaAsync(repo->items()[0], {}, QStringLiteral("Key"), std::nullopt, std::nullopt,
                                    QStringLiteral("replaced")));
    // The replacement text is ignored because of the "secret" tag, while the title from the same
    // call is taken.
    EXPECT_EQ(repo->items()[0].content, QStringLiteral("sk_live_secretvalue"));
    EXPECT_EQ(repo->items()[0].title, QStringLiteral("Key"));

    const QString longLine = QString(150, QLatin1Char('x'));
    ASSERT_TRUE(repo->createNote(longLine + QStringLiteral("\nsecond line  \n"), {}, false, QStringLiteral("  Long  "),
                                 {QStringLiteral("mine")}));
    // One second later, so the note with files sorts above the text note and the indexes 0 and 1
    // below are certain.
    clock.advanceMs(1000);
    const QByteArray pdf("%PDF-1.4 first"), png("\x89PNG second file");
    ASSERT_TRUE(repo->createNote(QStringLiteral("   "),
                                 {{QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), pdf},
                                  {QStringLiteral("b.png"), QStringLiteral("image/png"), png}},
                                 false, std::nullopt, {}));
    // Neither text nor files: nothing is created. The blank text above was accepted because it
    // came with files.
    EXPECT_FALSE(repo->createNote(QStringLiteral("  "), {}, true, std::nullopt, {}));
    // Notes are finished in the background, so both conditions are needed: the outbox could be
    // empty before a note has queued its put.
    ASSERT_TRUE(spinUntil([&] { return repo->notesFinishing() == 0 && repo->outbox().isEmpty(); }));
    const Vemba files = repo->items()[0];
    const Vemba text = repo->items()[1];
    // Only the first line counts, cut from 150 characters to 100 and closed with an ellipsis.
    EXPECT_EQ(text.preview, QString(100, QLatin1Char('x')) + QChar(0x2026));
    EXPECT_EQ(text.title, QStringLiteral("Long"));
    EXPECT_TRUE(text.promoted);
    EXPECT_EQ(text.device, QStringLiteral("Phone"));
    EXPECT_FALSE(files.content.has_value());
    // With no text, the name of the first file stands in as the preview, and the size is the sum
    // of both files.
    EXPECT_EQ(files.preview, QStringLiteral("a.pdf"));
    EXPECT_EQ(files.byteSize, pdf.size() + png.size());
    ASSERT_EQ(files.attachments.size(), 2);
    EXPECT_EQ(repo->attachmentPath(files, files.attachments[1].id).has_value(), true);

    // Another device sees both notes and fetches the bundle, unpacked.
    QTemporaryDir elsewhere;
    auto device = makeRepo(kPassphrase, kToken, std::nullopt, elsewhere.path());
    WorkerRepo& other = *device;
    awaitTask(other.loadAsync());
    ASSERT_EQ(uidsOf(other.items()), (QStringList{files.uid, text.uid, "s1"}));
    EXPECT_FALSE(other.attachmentPath(files, files.attachments[0].id).has_value());
    // The attachments travel as one blob, so this single fetch makes both paths available. Before
    // it there is no local path, as the line above checks.
    EXPECT_TRUE(awaitTask(other.ensureBlobAsync(other.items()[0])));
    QFile att(*other.attachmentPath(files, files.attachments[1].id));
    ASSERT_TRUE(att.open(QIODevice::ReadOnly));
    EXPECT_EQ(att.readAll(), png);

    // Delete, then undo with the blob's bytes: the delete is dropped, the blob sent again.
    const std::optional<QByteArray> bytes = repo->snapshotBlob(files);
    ASSERT_TRUE(bytes.has_value());
    // Keeps the delete in the queue, which gives the restore something to cancel. A delete already
    // sent would test a different path.
    server.fault(QStringLiteral("DELETE /vemba/"), Json{{"status", 503}});
    awaitTask(repo->deleteAsync(files));
    EXPECT_EQ(repo->outbox().size(), 1);
    server.clearFaults();
    // Moves the clock on so that the restored item gets a later time than before and wins over
    // older copies.
    clock.advanceMs(5000);
    awaitTask(repo->restoreAsync(files, bytes));
    EXPECT_TRUE(repo->outbox().isEmpty());
    EXPECT_EQ(repo->items()[0].uid, files.uid);
    EXPECT_GT(repo->items()[0].updatedAt, files.updatedAt);
    awaitTask(repo->restoreAsync(files, bytes)); // already loaded: nothing changes
    EXPECT_EQ(repo->items().size(), 3);
    awaitTask(other.syncDelta());
    // The other device still has all three items, so the cancelled delete did not reach it as a
    // tombstone.
    EXPECT_EQ(other.items().size(), 3);
}

TEST_F(WorkerRepoTest, BlobsAreFetchedOnceOpenedAndCheckedBeforeAnyPathIsBuilt)
{
    createKey();
    const QByteArray photo("pretend these are the bytes of a picture");
    const QString picKey = uuidV4(), missingKey = uuidV4();
    // The blob is sealed for its own key, the one it is stored under, just as an item's payload is
    // sealed for its uid.
    ASSERT_EQ(
        call("POST", QStringLiteral("/blob?id=") + picKey, VembaCrypto::sealBlob(masterKey, picKey, photo)).status,
        200);
    Vemba pic = textItem(QStringLiteral("pic"), 1000, QString());
    pic.kind = Kind::photo;
    pic.content.reset();
    pic.blobKey = picKey;
    putItem(pic);
    Vemba sneaky = pic;
    sneaky.uid = QStringLiteral("sneaky");
    // Joined to the blob folder, this key would lead out of it. It must be refused before a path
    // is built from it.
    sneaky.blobKey = QStringLiteral("../../escape");
    putItem(sneaky);
    Vemba gone = pic;
    gone.uid = QStringLiteral("gone");
    // A well-formed key with nothing uploaded yet, so the first fetch gets a 404.
    gone.blobKey = missingKey;
    putItem(gone);

    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    const auto byUid = [&](const char* uid) {
        return *std::find_if(repo->items().cbegin(), repo->items().cend(),
                             [uid](const Vemba& v) { return v.uid == QLatin1String(uid); });
    };
    EXPECT_FALSE(repo->localImagePath(byUid("pic")).has_value()); // the folder is not resolved yet
    EXPECT_EQ(awaitTask(repo->blobBytesAsync(byUid("pic"))), photo);
    EXPECT_TRUE(repo->localImagePath(byUid("pic")).has_value());
    EXPECT_FALSE(awaitTask(repo->ensureBlobAsync(byUid("sneaky"))));
    EXPECT_FALSE(repo->cachedBlobPath(byUid("sneaky")).has_value());
    EXPECT_FALSE(awaitTask(repo->ensureBlobAsync(byUid("gone"))));
    // The 404 left the key free: the next call asks again.
    ASSERT_EQ(
        call("POST", QStringLiteral("/blob?id=") + missingKey, VembaCrypto::sealBlob(masterKey, missingKey, photo))
            .status,
        200);
    EXPECT_TRUE(awaitTask(repo->ensureBlobAsync(byUid("gone"))));
    QStringList expected{missingKey, picKey};
    // The keys are random, so the expected names are sorted to match the listing by name. An exact
    // match also rules out leftover files and anything from the refused key.
    expected.sort();
    EXPECT_EQ(QDir(support.filePath(QStringLiteral("vemba_blobs"))).entryList(QDir::Files, QDir::Name), expected);
}

TEST_F(WorkerRepoTest, ShareLinksSealTheItemAndTellWhatWentWrong)
{
    createKey();
    putItem(textItem(QStringLiteral("sh"), 1000, QStringLiteral("share me")));
    Vemba empty = textItem(QStringLiteral("empty"), 900, QString());
    empty.content.reset();
    putItem(empty);
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    EXPECT_TRUE(repo->canShare());

    const ShareLink once = awaitTask(repo->createShare(repo->items()[0], true, std::chrono::hours(1)));
    EXPECT_TRUE(once.oneTime);
    // The expiry follows the system clock and not the test's ManualClock: one hour is 3600 s from
    // now.
    EXPECT_EQ(once.expiresAt, QDateTime::currentSecsSinceEpoch() + 3600);
    const QString pathPart = QUrl(once.url).path();
    ASSERT_TRUE(pathPart.startsWith(QStringLiteral("/s/")));
    // The part after "#" is not sent in HTTP requests, and the path used below leaves it out as
    // well.
    EXPECT_EQ(once.url.section(QLatin1Char('#'), 1).size(), 43);
    EXPECT_EQ(call("GET", pathPart).status, 200);
    EXPECT_EQ(call("GET", pathPart).status, 404); // one view only

    // Index 1 is the item stamped 900, which has no content. The refusal concerns the item and
    // comes with its own message.
    EXPECT_EQ(failureOf(repo->createShare(repo->items()[1], false, std::chrono::hours(1))),
              QStringLiteral("Nothing to share in this item."));
    // The same route is given a new status before each attempt, and each status must lead to its
    // own message for the user.
    server.fault(QStringLiteral("POST /share"), Json{{"status", 409}});
    EXPECT_EQ(failureOf(repo->createShare(repo->items()[0], false, std::chrono::hours(1))),
              QStringLiteral("Couldn't create the link. Try again."));
    server.fault(QStringLiteral("POST /share"), Json{{"status", 429}});
    EXPECT_EQ(failureOf(repo->createShare(repo->items()[0], false, std::chrono::hours(1))),
              QStringLiteral("Slow down a little. Try again in a minute."));
    server.fault(QStringLiteral("POST /share"), Json{{"status", 401}});
    EXPECT_EQ(failureOf(repo->createShare(repo->items()[0], false, std::chrono::hours(1))),
              QStringLiteral("Sign-in expired. Reconnect sync and try again."));
    WorkerRepo noToken(server.base(), QString(), kPassphrase);
    EXPECT_FALSE(noToken.canShare());
    EXPECT_EQ(failureOf(noToken.createShare(repo->items()[0], false, std::chrono::hours(1))),
              QStringLiteral("Sign in to create share links."));
}

} // namespace

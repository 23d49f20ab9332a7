// The server-backed repository against the test sync server: unlock, cache file, delta
// sync and outbox, the in-memory index, item operations, blobs and share links.
#include "core/scheduler.h"
#include "store/vemba_db.h"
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
        ServerTest::SetUp();
        allowToken();
    }

    void allowToken() { server.control(QStringLiteral("settings"), Json{{"selfhost_token", kToken.toStdString()}}); }

    HttpAnswer call(const char* method, const QString& pathAndQuery, const QByteArray& body = {})
    {
        const HttpHeaders headers = bearerHeaders(kToken, !body.isEmpty());
        return awaitTask(sendRequest(nam, method, QUrl(server.base() + pathAndQuery), headers, body, 5000));
    }

    // The vault key as the desktop creates it.
    void createKey()
    {
        const VembaCrypto::NewKey key = VembaCrypto::createKeyParams(kPassphrase);
        masterKey = key.masterKey;
        ASSERT_EQ(call("PUT", QStringLiteral("/keyparams"), dumpJsonBytes(key.keyParams)).status, 200);
    }

    // An item pushed by another device.
    void putItem(const Vemba& item)
    {
        ASSERT_EQ(
            call("PUT", QStringLiteral("/vemba/") + item.uid, dumpJsonBytes(sealItemEnvelope(masterKey, item))).status,
            200);
    }

    std::unique_ptr<WorkerRepo> makeRepo(const QString& passphrase = kPassphrase, const QString& token = kToken,
                                         std::optional<QString> base = std::nullopt)
    {
        WorkerRepo::Options o;
        o.supportDir = support.path();
        o.clock = &clock;
        o.scheduler = &scheduler;
        o.requestTimeoutMs = 3000;
        return std::make_unique<WorkerRepo>(base.value_or(server.base()), token, passphrase, o);
    }

    std::optional<Json> cacheJson() const
    {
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
        int waited = 0;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            waited += 5;
            if (done() || waited > maxMs)
                loop.quit();
        });
        tick.start(5);
        if (!done())
            loop.exec();
        return done();
    }

    QNetworkAccessManager nam;
    QTemporaryDir support;
    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
    QByteArray masterKey;
};

// ---- unlock and cache file ----

TEST_F(WorkerRepoTest, UnlockFailuresSayWhatIsWrong)
{
    EXPECT_EQ(failureOf(makeRepo()->loadAsync()),
              QStringLiteral("No account yet for this token. Create a key on desktop first."));
    createKey();
    EXPECT_EQ(failureOf(makeRepo(QStringLiteral("wrong words"))->loadAsync()),
              QStringLiteral("Wrong passphrase for this account."));
    server.stop();
    EXPECT_EQ(failureOf(makeRepo()->loadAsync()), QStringLiteral("Offline. Connect once with a signal to set up."));
}

TEST_F(WorkerRepoTest, UnlocksOnlineThenFromTheCacheFileWhileTheServerIsDown)
{
    createKey();
    {
        auto empty = makeRepo();
        awaitTask(empty->loadAsync());
        EXPECT_TRUE(empty->unlocked());
        EXPECT_FALSE(empty->passphraseHeld()); // dropped once the key is unwrapped
        EXPECT_TRUE(empty->items().isEmpty());
        EXPECT_EQ(empty->sync(), SyncState::synced());
        const auto cache = cacheJson();
        ASSERT_TRUE(cache);
        EXPECT_TRUE((*cache)["keyparams"].is_object());
        EXPECT_EQ(QString::fromStdString((*cache)["account"].get<std::string>()), empty->personalAccount());
    }
    putItem(textItem(QStringLiteral("a1"), 1000, QStringLiteral("first note")));
    putItem(textItem(QStringLiteral("a2"), 2000, QStringLiteral("second note")));
    {
        auto online = makeRepo();
        awaitTask(online->loadAsync());
        EXPECT_EQ(uidsOf(online->items()), (QStringList{"a2", "a1"}));
    }
    server.stop();
    auto offline = makeRepo();
    awaitTask(offline->loadAsync());
    EXPECT_EQ(uidsOf(offline->items()), (QStringList{"a2", "a1"}));
    EXPECT_EQ(offline->items().first().content, QStringLiteral("second note"));
    EXPECT_EQ(offline->sync(), SyncState::offline());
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
    EXPECT_TRUE(failureOf(other->loadAsync()).has_value()); // the server does not know that token
    EXPECT_FALSE(QFile::exists(support.filePath(QStringLiteral("vemba_cache.json"))));

    awaitTask(makeRepo()->loadAsync());
    QFile f(support.filePath(QStringLiteral("vemba_cache.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"account\": \"trunc");
    f.close();
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    EXPECT_EQ(uidsOf(repo->items()), QStringList{"k1"}); // from the server
    EXPECT_TRUE(QFile::exists(support.filePath(QStringLiteral("vemba_cache.json.damaged"))));
    EXPECT_TRUE(cacheJson().has_value());
}

TEST_F(WorkerRepoTest, EnvelopesAreReadByTheRulesOfThisRepository)
{
    createKey();
    // A payload without kind or source, sealed by hand.
    Json bare = VembaCrypto::sealVembaPayload(masterKey, QStringLiteral("bare"), Json{{"content", "raw"}});
    Json env{{"v", 1},         {"uid", "bare"},    {"created_at", 10}, {"updated_at", 10},
             {"byte_size", 3}, {"promoted", true}, {"n", bare["n"]},   {"ct", bare["ct"]}};
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/bare"), dumpJsonBytes(env)).status, 200);
    // One that is not sealed under this key and one with a bad nonce: skipped, not fatal.
    Json alien = env;
    alien["uid"] = "alien";
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/alien"), dumpJsonBytes(alien)).status, 200);
    Json broken = env;
    broken["uid"] = "broken";
    broken["n"] = "%%%not base64";
    ASSERT_EQ(call("PUT", QStringLiteral("/vemba/broken"), dumpJsonBytes(broken)).status, 200);
    putItem(textItem(QStringLiteral("after"), 20, QStringLiteral("arrives after the bad ones")));

    // A trailing slash on the address gives the same requests.
    auto repo = makeRepo(kPassphrase, kToken, server.base() + QStringLiteral("//"));
    awaitTask(repo->loadAsync());
    EXPECT_EQ(repo->sync(), SyncState::synced());
    ASSERT_EQ(uidsOf(repo->items()), (QStringList{"after", "bare"}));
    const Vemba& b = repo->items()[1];
    EXPECT_EQ(b.kind, Kind::other);
    EXPECT_EQ(b.source, Source::api);
    EXPECT_TRUE(b.promoted);
    EXPECT_EQ(b.content, QStringLiteral("raw"));
    EXPECT_NE(repo->personalAccount(), makeRepo()->personalAccount());
}

// ---- delta sync and outbox ----

TEST_F(WorkerRepoTest, TheOutboxWaitsBehindAFailureAndSurvivesARestart)
{
    createKey();
    putItem(textItem(QStringLiteral("o1"), 1000, QStringLiteral("one")));
    putItem(textItem(QStringLiteral("o2"), 2000, QStringLiteral("two")));
    putItem(textItem(QStringLiteral("o3"), 3000, QStringLiteral("three")));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    ASSERT_EQ(repo->items().size(), 3);

    server.fault(QStringLiteral("PUT /vemba/o1"), Json{{"status", 500}});
    clock.advanceMs(10'000);
    awaitTask(repo->promoteAsync(repo->items()[2], true)); // o1: answered 500
    awaitTask(repo->deleteAsync(repo->items()[0]));        // o3: waits behind o1
    ASSERT_EQ(repo->outbox().size(), 2);
    EXPECT_EQ(repo->vembaSync(repo->items()[1]), VembaSync::syncing);
    EXPECT_EQ(repo->sync(), SyncState::synced()); // only a flush that settled an entry recomputes it

    // The queue is in the cache file, so a new repository sends it after a restart.
    server.clearFaults();
    ASSERT_TRUE(server.restart(true));
    allowToken();
    auto again = makeRepo();
    awaitTask(again->loadAsync());
    EXPECT_TRUE(again->outbox().isEmpty());
    EXPECT_EQ(again->sync(), SyncState::synced());
    EXPECT_EQ(uidsOf(again->items()), (QStringList{"o2", "o1"}));
    EXPECT_TRUE(again->items()[1].promoted);

    // What another device then sees of it.
    QTemporaryDir elsewhere;
    WorkerRepo::Options o;
    o.supportDir = elsewhere.path();
    o.scheduler = &scheduler;
    WorkerRepo third(server.base(), kToken, kPassphrase, o);
    awaitTask(third.loadAsync());
    EXPECT_EQ(uidsOf(third.items()), (QStringList{"o2", "o1"}));
    EXPECT_TRUE(third.items()[1].promoted);
}

TEST_F(WorkerRepoTest, RefusalsAreDroppedAndTombstonesRemoveItemsAndTheirQueuedPuts)
{
    createKey();
    for (int i = 1; i <= 4; ++i)
        putItem(textItem(QStringLiteral("t%1").arg(i), 1000 * i, QStringLiteral("text %1").arg(i)));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    const QList<Vemba> items = repo->items(); // t4 t3 t2 t1

    // t4: refused for good; t3 queued behind a 503; t2 queued delete.
    server.fault(QStringLiteral("PUT /vemba/t4"), Json{{"status", 409}, {"times", 1}});
    awaitTask(repo->promoteAsync(items[0], true));
    EXPECT_TRUE(repo->outbox().isEmpty());
    server.fault(QStringLiteral("PUT /vemba/t3"), Json{{"status", 503}});
    awaitTask(repo->promoteAsync(items[1], true));
    server.fault(QStringLiteral("DELETE /vemba/t2"), Json{{"status", 503}});
    awaitTask(repo->deleteAsync(items[2]));
    ASSERT_EQ(repo->outbox().size(), 2);

    // Another device deletes t3 and t2 meanwhile.
    server.clearFaults();
    ASSERT_EQ(call("DELETE", QStringLiteral("/vemba/t3?deleted_at=5000")).status, 200);
    server.fault(QStringLiteral("PUT /vemba/t3"), Json{{"status", 503}});
    server.fault(QStringLiteral("DELETE /vemba/t2"), Json{{"status", 503}});
    awaitTask(repo->syncDelta());
    EXPECT_EQ(uidsOf(repo->items()), (QStringList{"t4", "t1"}));
    // The put of t3 went with the tombstone; the delete of t2 stays to be sent.
    ASSERT_EQ(repo->outbox().size(), 1);
    EXPECT_EQ(repo->outbox().first().value("op", std::string()), "delete");
    EXPECT_GT(repo->tombstonesCursor(), 0);

    server.clearFaults();
    awaitTask(repo->syncDelta());
    EXPECT_TRUE(repo->outbox().isEmpty());
    EXPECT_EQ(repo->sync(), SyncState::synced());
}

TEST_F(WorkerRepoTest, ThePullFollowsPagesKeepsNewerLocalEditsAndMergesAnalysis)
{
    createKey();
    for (int i = 0; i < 520; ++i)
        putItem(textItem(QStringLiteral("p%1").arg(i), 1000 + i, QStringLiteral("paged item %1").arg(i)));
    auto repo = makeRepo();
    awaitTask(repo->loadAsync());
    EXPECT_EQ(repo->items().size(), 520);
    const qint64 cursor = repo->itemsCursor();
    EXPECT_GT(cursor, 0);

    // A local edit newer than the server's copy wins over it.
    clock.advanceMs(1000 * 1000);
    Vemba p5 = *std::find_if(repo->items().cbegin(), repo->items().cend(),
                             [](const Vemba& v) { return v.uid == QLatin1String("p5"); });
    awaitTask(repo->updateMetaAsync(p5, {QStringLiteral("mine")}, QStringLiteral("Local title"), std::nullopt,
                                    std::nullopt, std::nullopt));
    Vemba older = p5; // another device's edit, made before this one
    older.title = QStringLiteral("Server title");
    older.updatedAt = p5.updatedAt + 1;
    putItem(older);

    // An analysis record from another device adds tags and a title.
    Json payload{{"title", "Analysed"}, {"tags", Json::array({"invoice"})}, {"text", "paged item 7"}};
    Json sealedAi = VembaCrypto::sealAiPayload(masterKey, QStringLiteral("p7"), payload);
    Json aiEnv{{"uid", "p7"}, {"ai_at", 3000}, {"level", 3}, {"n", sealedAi["n"]}, {"ct", sealedAi["ct"]}};
    ASSERT_EQ(call("PUT", QStringLiteral("/ai/p7"), dumpJsonBytes(aiEnv)).status, 200);

    awaitTask(repo->syncDelta());
    const auto find = [&](const char* uid) {
        return *std::find_if(repo->items().cbegin(), repo->items().cend(),
                             [uid](const Vemba& v) { return v.uid == QLatin1String(uid); });
    };
    EXPECT_EQ(find("p5").title, QStringLiteral("Local title"));
    EXPECT_EQ(find("p5").userTags, QStringList{"mine"});
    EXPECT_TRUE(find("p7").tags.contains(QStringLiteral("invoice")));
    EXPECT_EQ(find("p7").title, QStringLiteral("Analysed"));
    EXPECT_GT(repo->aiCursor(), 0);
    EXPECT_GE(repo->itemsCursor(), cursor);

    // An empty pull moves no cursor.
    const qint64 items = repo->itemsCursor(), tombs = repo->tombstonesCursor(), ai = repo->aiCursor();
    awaitTask(repo->syncDelta());
    EXPECT_EQ(repo->itemsCursor(), items);
    EXPECT_EQ(repo->tombstonesCursor(), tombs);
    EXPECT_EQ(repo->aiCursor(), ai);
}

} // namespace

// A sync server that means harm: pages that never end, and envelopes whose plain fields
// say what the sealed item does not.
#include "support/peak_memory.h"
#include "sync/item_envelope.h"
#include "sync/sync_log.h"
#include "sync_data_test_support.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(SyncDataTest, APullEndsWhenTheServerRepeatsAPageCursor)
{
    SyncDevice& a = device();
    connect(a);
    putRemote(a, remoteText(QStringLiteral("on the server"), 10));
    for (const char* route : {"GET /vembas", "GET /ai"}) {
        SCOPED_TRACE(route);
        server.fault(QString::fromLatin1(route),
                     Json{{"status", 200}, {"body", R"({"items":[],"next_cursor":"the same one"})"}});
        const int before = logged(QString::fromLatin1(route) + QLatin1Char(' '));
        pull(a);
        const int requests = logged(QString::fromLatin1(route) + QLatin1Char(' ')) - before;
        EXPECT_LE(requests, 2) << "the repeated cursor is refused at once";
        server.clearFaults();
    }
    // A cursor the server gives once per page, new every time, still ends the pull.
    PullPages pages;
    int taken = 0;
    try {
        for (;; ++taken)
            pages.next(QStringLiteral("page %1").arg(taken));
    }
    catch (const VembaError&) {
    }
    EXPECT_EQ(taken, PullPages::kMaxPages - 1);
    EXPECT_THROW(pages.next(QStringLiteral("page 1")), VembaError);
}

TEST_F(SyncDataTest, SealedFieldsWinAndTimesFromTheFarFutureAreNotTakenAsTheyAre)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    const QByteArray mk = *a.sync().masterKey();
    const qint64 year2100 = 4'102'444'800;

    // A payload that holds the fields the envelope repeats: the envelope was changed.
    const QString sealedUid = uuidV4();
    Json payload = itemPayload(remoteText(QStringLiteral("kept out of the vault"), 20, sealedUid));
    payload["promoted"] = false;
    payload["updated_at"] = 20;
    const Json sealed = VembaCrypto::sealVembaPayload(mk, sealedUid, payload);
    putRaw(a, sealedUid,
           dumpJsonBytes(Json{{"v", 1},
                              {"uid", toStd(sealedUid)},
                              {"created_at", 20},
                              {"updated_at", year2100},
                              {"byte_size", 21},
                              {"promoted", true},
                              {"n", sealed["n"]},
                              {"ct", sealed["ct"]}}));
    // An envelope of this app's own form, its time moved to 2100.
    Json moved = sealItemEnvelope(mk, remoteText(QStringLiteral("dated 2100"), 30));
    moved["updated_at"] = year2100;
    moved["created_at"] = year2100;
    putRaw(a, QString::fromStdString(moved["uid"].get<std::string>()), dumpJsonBytes(moved));

    pull(b);
    // The device's time as it stamps: the server's, measured from its answers.
    const qint64 now = b.sync().serverClock().nowSecs();
    bool sawSealed = false, sawMoved = false;
    for (const Vemba& v : b.desk.all()) {
        EXPECT_LE(v.updatedAt, now + kFutureSkewSecs) << v.content.value_or(QString()).toStdString();
        EXPECT_LE(v.createdAt, now + kFutureSkewSecs) << v.content.value_or(QString()).toStdString();
        if (v.uid == sealedUid) {
            sawSealed = true;
            EXPECT_FALSE(v.promoted);
            EXPECT_EQ(v.updatedAt, 20);
        }
        sawMoved = sawMoved || v.content == QStringLiteral("dated 2100");
    }
    EXPECT_TRUE(sawSealed);
    EXPECT_TRUE(sawMoved);

    // Without the server's change time, a record's own far-future time moves no cursor.
    const Json bare{{"updated_at", year2100}};
    EXPECT_EQ(cursorTimeOf(bare, "updated_at", now), now);
    EXPECT_EQ(cursorTimeOf(Json{{"updated_at", 50}}, "updated_at", now), 50);
    EXPECT_EQ(cursorTimeOf(Json{{"updated_at", year2100}, {"changed_at", 60}}, "updated_at", now), 60);
}

namespace {

// The envelope the server holds for one uid, as a pull from the start reads it.
Json serverEnvelope(QNetworkAccessManager& nam, const QString& base, const QString& token, const QString& uid)
{
    const HttpAnswer a = awaitTask(sendRequest(
        nam, "GET", QUrl(base + QStringLiteral("/vembas?since=0&limit=500")), bearerHeaders(token), {}, 5000));
    const auto page = a.jsonObject();
    for (const Json& env : page ? page->value("items", Json::array()) : Json::array())
        if (jsonString(env, "uid") == uid)
            return env;
    return Json::object();
}

// The time limit the trickling tests give a page or a transfer.
constexpr qint64 kLimitMs = 5'000;

// Runs `transfer` against a server that trickles its answer (`started` tells when the server
// has begun it) and checks that it ends exactly when the device's clock reaches the limit,
// though the bytes keep coming.
void expectEndsAtItsLimit(SyncDevice& d, QCoro::Task<> transfer, const std::function<bool()>& started)
{
    const auto ended = std::make_shared<bool>(false);
    std::move(transfer).then([ended] { *ended = true; });
    ASSERT_TRUE(waitFor(started));
    d.scheduler.advance(kLimitMs - 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(*ended);
    d.scheduler.advance(1);
    ASSERT_TRUE(waitFor([&] { return *ended; }));
}

} // namespace

TEST_F(SyncDataTest, PlainFieldsChangedWithoutANewSealAreRefused)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    const Vemba mine = queuedText(a, QStringLiteral("kept out of the vault"));
    flush(a);
    pull(a);
    pull(b);
    ASSERT_TRUE(b.store()->getByUid(mine.uid));

    // The server moves the item into the Vault, with a newer time and a size of its own,
    // keeping the sealed payload it was given.
    Json env = serverEnvelope(nam, server.base(), *a.sync().accessToken(), mine.uid);
    ASSERT_TRUE(env.contains("n"));
    env["promoted"] = true;
    env["updated_at"] = mine.updatedAt + 60;
    env["byte_size"] = 999;
    putRaw(a, mine.uid, dumpJsonBytes(env));
    pull(a);
    pull(b);
    for (SyncDevice* d : {&a, &b}) {
        const std::optional<Vemba> v = d->store()->getByUid(mine.uid);
        ASSERT_TRUE(v);
        EXPECT_FALSE(v->promoted);
        EXPECT_EQ(v->updatedAt, mine.updatedAt);
        EXPECT_EQ(v->byteSize, mine.byteSize);
    }
    EXPECT_GE(a.sync().skippedEnvelopes(), 1);

    // Another device that moves it into the Vault seals it again: that change is taken.
    Vemba promoted = mine;
    promoted.promoted = true;
    promoted.updatedAt = mine.updatedAt + 120;
    putRemote(b, promoted);
    pull(a);
    const std::optional<Vemba> taken = a.store()->getByUid(mine.uid);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->promoted);
    EXPECT_EQ(taken->updatedAt, mine.updatedAt + 120);
}

TEST_F(SyncDataTest, ACopyThisDevicePushedCannotBeChangedWithoutANewSealBeforeItsNextPull)
{
    // The server changes the copy it was given before this device pulls again: once the
    // push's verdict is written, and while the push's own answer is still on its way.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "after the push's answer" : "before the push's answer");
        SyncDevice& a = device();
        connect(a);
        const Vemba mine = queuedText(a, QStringLiteral("kept out of the vault"));
        const QString put = QStringLiteral("PUT /vemba/") + mine.uid;
        bool flushed = answered;
        if (answered) {
            flush(a);
        }
        else {
            server.fault(put, Json{{"delay_ms", 1500}, {"times", 1}});
            settle(a);
            a.sync().flushPending().then([&flushed] { flushed = true; });
            ASSERT_TRUE(waitFor([&] { return logged(put + QLatin1Char(' ')) == 1; }));
        }
        Json env = serverEnvelope(nam, server.base(), *a.sync().accessToken(), mine.uid);
        ASSERT_TRUE(env.contains("n"));
        env["promoted"] = true;
        env["created_at"] = mine.createdAt + 600;
        env["updated_at"] = mine.updatedAt + 600;
        putRaw(a, mine.uid, dumpJsonBytes(env));
        const int skippedBefore = a.sync().skippedEnvelopes();
        awaitTask(a.sync().pullRemote());
        if (!answered) {
            ASSERT_FALSE(flushed) << "the pull was answered before the push";
        }
        ASSERT_TRUE(waitFor([&] { return flushed; }));
        pull(a);
        const std::optional<Vemba> v = a.store()->getByUid(mine.uid);
        ASSERT_TRUE(v);
        EXPECT_FALSE(v->promoted);
        EXPECT_EQ(v->createdAt, mine.createdAt);
        EXPECT_EQ(v->updatedAt, mine.updatedAt);
        EXPECT_GT(a.sync().skippedEnvelopes(), skippedBefore);
        server.clearFaults();
    }
}

TEST_F(SyncDataTest, APageThatTricklesEndsAtItsTimeLimitAndPullsResumeOnceTheServerBehaves)
{
    SyncDevice& a = device();
    connect(a);
    a.sync().setPageTimeLimitMs(kLimitMs);
    putRemote(a, remoteText(QStringLiteral("waiting on the server"), 10));
    // A byte every tenth of a second: the wait for the next byte never runs out.
    server.fault(QStringLiteral("GET /vembas"), Json{{"trickle_ms", 100}});
    settle(a);
    const int asked = logged(QStringLiteral("GET /vembas "));
    ASSERT_NO_FATAL_FAILURE(expectEndsAtItsLimit(a, a.sync().pullRemote(),
                                                 [&] { return logged(QStringLiteral("GET /vembas 200")) > asked; }));
    EXPECT_FALSE(a.sync().online());
    EXPECT_FALSE(contents(a.desk.all()).contains(QStringLiteral("waiting on the server")));

    // The server behaves again: the cycle after the backoff pulls.
    server.clearFaults();
    a.scheduler.advance(1'000);
    awaitTask(a.sync().syncCycle());
    EXPECT_TRUE(a.sync().online());
    EXPECT_TRUE(contents(a.desk.all()).contains(QStringLiteral("waiting on the server")));
}

TEST_F(SyncDataTest, APullCutShortIsTriedAgainOnlyAfterABackoff)
{
    SyncDevice& a = device();
    connect(a);
    // Pages that never end: each pull is cut short.
    server.fault(QStringLiteral("GET /vembas"),
                 Json{{"status", 200}, {"body", R"({"items":[],"next_cursor":"the same one"})"}});
    settle(a);
    const QString pages = QStringLiteral("GET /vembas ");
    int asked = logged(pages);
    // A nudge while the pull runs does not start it again once it failed.
    bool ended = false;
    a.sync().pullRemote().then([&ended] { ended = true; });
    awaitTask(a.sync().pullRemote());
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(logged(pages) - asked, 2) << "one pull: a page, then the repeated cursor";
    EXPECT_FALSE(a.sync().online());

    // The cycles back off 1 s, then 2 s, as after any failure.
    struct Step {
        qint64 advanceMs;
        bool pulls;
    };
    for (const Step step : {Step{0, false}, Step{1'000, true}, Step{1'000, false}, Step{1'000, true}}) {
        SCOPED_TRACE(step.advanceMs);
        asked = logged(pages);
        a.scheduler.advance(step.advanceMs);
        awaitTask(a.sync().syncCycle());
        EXPECT_EQ(logged(pages) > asked, step.pulls);
    }
    // The user's "Sync now" does not wait.
    asked = logged(pages);
    awaitTask(a.sync().runSyncNow());
    EXPECT_GT(logged(pages), asked);

    server.clearFaults();
    a.scheduler.advance(30'000);
    awaitTask(a.sync().syncCycle());
    EXPECT_TRUE(a.sync().online());
}

TEST_F(SyncDataTest, AfterPagesThatNeverEndARetryReadsOnlyWhatItsWaitAllows)
{
    SyncDevice& a = device();
    connect(a);
    settle(a);
    // Each stream in turn answers empty pages whose next cursor is always new.
    for (const char* route : {"GET /vembas", "GET /ai"}) {
        SCOPED_TRACE(route);
        const QString pages = QString::fromLatin1(route) + QLatin1Char(' ');
        server.fault(QString::fromLatin1(route), Json{{"endless_pages", true}});
        int asked = logged(pages);
        awaitTask(a.sync().pullRemote());
        EXPECT_EQ(logged(pages) - asked, PullPages::kMaxPages) << "the first pull reads what any history fills";

        // The items stream's pull failed and backs off 1, 2, 4 s; the analysis records'
        // did not hold up the pull and waits for nothing. Either way a retry reads about
        // twenty pages per second it waited, not thousands.
        const bool backsOff = QString::fromLatin1(route) == QStringLiteral("GET /vembas");
        for (const qint64 waitMs : {1'000, 2'000, 4'000}) {
            SCOPED_TRACE(waitMs);
            asked = logged(pages);
            a.scheduler.advance(waitMs);
            awaitTask(a.sync().syncCycle());
            const int read = logged(pages) - asked;
            EXPECT_GT(read, 0);
            EXPECT_LE(read, 20 * (backsOff ? waitMs / 1000 : 1));
        }

        // The server behaves again: the pull ends, and the next one may read as much as the
        // first.
        server.clearFaults();
        a.scheduler.advance(30'000);
        awaitTask(a.sync().syncCycle());
        EXPECT_TRUE(a.sync().online());
    }
}

TEST_F(SyncDataTest, ABlobDownloadThatTricklesEndsAtItsTimeLimitAndIsFetchedAgainAfterABackoff)
{
    SyncDevice& a = device();
    connect(a);
    const Vemba photo = queuedPhoto(a, pngBytes(4, 3, QByteArray(5000, 'p')));
    flush(a);
    ASSERT_EQ(logged(QStringLiteral("POST /blob 200")), 1);
    const QString key = *photo.blobKey;

    // The other device's photo prefetch meets a server that sends a byte every tenth of a
    // second: the wait for the next byte never runs out.
    server.fault(QStringLiteral("GET /blob/"), Json{{"trickle_ms", 100}});
    SyncDevice& b = device();
    b.sync().setTransferTimeLimitMs(kLimitMs);
    connect(b);
    const QString downloads = QStringLiteral("GET /blob/");
    ASSERT_TRUE(waitFor([&] { return logged(downloads) == 1 && b.sync().blobDownloading(key); }));
    b.scheduler.advance(kLimitMs - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.sync().blobDownloading(key));
    b.scheduler.advance(1);
    ASSERT_TRUE(waitFor([&] { return !b.sync().blobDownloading(key); }));
    const BlobFiles blobsOfB(b.dir.path());
    EXPECT_FALSE(blobsOfB.pathIfExists(key));

    // The server behaves again: the prefetch after the next pull waits out the backoff,
    // then fetches the photo.
    server.clearFaults();
    awaitTask(b.sync().syncCycle());
    EXPECT_EQ(logged(downloads), 1) << "tried again before its backoff";
    b.scheduler.advance(1'000);
    awaitTask(b.sync().syncCycle());
    ASSERT_TRUE(waitFor([&] { return blobsOfB.pathIfExists(key).has_value(); }));
    EXPECT_EQ(logged(downloads), 2);
    EXPECT_EQ(b.desk.blobBytes(*b.store()->getByUid(photo.uid)), pngBytes(4, 3, QByteArray(5000, 'p')));
}

TEST_F(SyncDataTest, APushWhoseAnswerNeverEndsStopsAtItsTimeLimitAndGoesAgainNextCycle)
{
    SyncDevice& a = device();
    a.sync().setTransferTimeLimitMs(kLimitMs);
    connect(a);
    struct Case {
        const char* route; // where the answer trickles
        bool photo;        // a photo's blob goes up before its item
    };
    for (const Case c : {Case{"PUT /vemba/", false}, Case{"POST /blob", true}}) {
        SCOPED_TRACE(c.route);
        const Vemba item = c.photo ? queuedPhoto(a, pngBytes(4, 3, QByteArray(3000, 'b')))
                                   : queuedText(a, QStringLiteral("pushed into a trickle"));
        const QString route = QString::fromLatin1(c.route);
        server.fault(route, Json{{"trickle_ms", 100}});
        settle(a);
        const int asked = logged(route);
        ASSERT_NO_FATAL_FAILURE(
            expectEndsAtItsLimit(a, a.sync().flushPending(), [&] { return logged(route) > asked; }));
        EXPECT_FALSE(a.sync().online());
        EXPECT_EQ(a.store()->pendingOps(10).size(), 1) << "the push stays queued";

        // The server behaves again: the next cycle pushes.
        server.clearFaults();
        awaitTask(a.sync().syncCycle());
        EXPECT_TRUE(a.sync().online());
        EXPECT_TRUE(a.store()->pendingOps(10).isEmpty());
        EXPECT_TRUE(serverEnvelope(nam, server.base(), *a.sync().accessToken(), item.uid).contains("n"));
    }
}

// A server whose answers never end: a page of items, the list of deletions, the answer to a
// push. Each is refused at its route's cap with the process's memory bounded, said as an
// answer that was too large rather than as a server out of reach, and asked again only
// after a wait, which grows while the answers stay too large.
TEST_F(SyncDataTest, AnAnswerWithoutEndIsRefusedAtItsRouteCapSaidAndAskedAgainAfterAWait)
{
    SyncDevice& a = device();
    connect(a);
    settle(a);
    QStringList lines;
    setSyncLogSink([&lines](const QString& message, const QString&) { lines << message; });
    const QString said = QStringLiteral("Couldn't sync. The answer from 127.0.0.1 was too large.");
    const struct {
        const char* route;
        qint64 cap;
        QList<qint64> waits; // the waits checked, each one run out
    } cases[] = {
        {"GET /vembas", kMaxPageAnswerBytes, {30'000}},
        {"GET /tombstones", kMaxPageAnswerBytes, {30'000}},
        {"PUT /vemba/", kMaxSmallAnswerBytes, {30'000, 60'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const QString route = QString::fromLatin1(c.route);
        server.fault(route, Json{{"endless", true}});
        const Vemba queued = queuedText(a, QStringLiteral("sent into an answer without end"));
        lines.clear();
        int asked = logged(route);
        {
            const PeakMemory peak;
            ASSERT_TRUE(peak.available());
            awaitTask(a.sync().syncCycle());
            // The cycle's own work (the store's page cache in the pull's transaction, the
            // pulled items) comes on top of the refused answer: well under twice the cap.
            EXPECT_LT(peak.grownBytes(), c.cap + (qint64(64) << 20));
        }
        EXPECT_EQ(logged(route) - asked, 1);
        EXPECT_FALSE(a.sync().online());
        EXPECT_EQ(a.sync().failure(), said);
        EXPECT_FALSE(lines.filter(QStringLiteral("ran past its cap")).isEmpty()) << lines.join('\n').toStdString();

        for (const qint64 wait : c.waits) {
            SCOPED_TRACE(wait);
            asked = logged(route);
            a.scheduler.advance(wait - 1);
            awaitTask(a.sync().syncCycle());
            EXPECT_EQ(logged(route), asked) << "asked again before the wait ran out";
            EXPECT_EQ(a.sync().failure(), said);
            if (wait == c.waits.last())
                server.clearFaults();
            a.scheduler.advance(1);
            awaitTask(a.sync().syncCycle());
            // Asked again; the look at whether the server went back may ask the same route.
            EXPECT_GE(logged(route) - asked, 1);
        }
        // The server behaves again: the wait is over and everything went.
        EXPECT_TRUE(a.sync().online());
        EXPECT_EQ(serverEnvelope(nam, server.base(), a.sync().accessToken().value_or(QString()), queued.uid)
                      .value("uid", std::string()),
                  queued.uid.toStdString());
    }
    setSyncLogSink({});
}

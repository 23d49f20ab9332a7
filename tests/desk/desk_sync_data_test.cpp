// The controller moving data against the test sync server: the push queue and its
// outcomes, blobs before items, the pull with its cursors and last-writer-wins merge,
// tombstones, analysis records, faults on the wire, and two devices kept in step.
#include "core/uuid.h"
#include "store/vemba_db.h"
#include "sync/http_pipeline.h"
#include "sync/item_envelope.h"
#include "sync_data_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace vemba;
using namespace vemba::testing;

TEST_F(SyncDataTest, PushOutcomesDecideWhatStaysQueued)
{
    SyncDevice& a = device();
    connect(a);
    DeskSync& s = a.sync();
    auto db = a.store();

    // A capture queues its push and the kick sends it.
    ASSERT_TRUE(a.desk.captureText(QStringLiteral("first words")));
    settle(a);
    EXPECT_EQ(db->pendingCount(), 0);
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), 1);
    EXPECT_EQ(a.desk.sync().kind, SyncKind::synced);

    // Nine answers of 500 and then 200: all ten are tried, the tenth is sent.
    for (int i = 0; i < 10; ++i)
        queuedText(a, QStringLiteral("batch %1").arg(i));
    EXPECT_EQ(a.desk.sync(), (SyncState{SyncKind::pending, 10}));
    server.fault(QStringLiteral("PUT /vemba/"), Json{{"status", 500}, {"times", 9}});
    flush(a);
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), 11);
    EXPECT_EQ(db->pendingCount(), 9);

    // Ten answers of 500: the tenth skip stops the flush; later operations wait.
    queuedText(a, QStringLiteral("one more"));
    server.fault(QStringLiteral("PUT /vemba/"), Json{{"status", 500}, {"times", 10}});
    flush(a);
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), 21);
    EXPECT_EQ(db->pendingCount(), 10);
    flush(a);
    EXPECT_EQ(db->pendingCount(), 0);

    // Refused: a rejection row for the sync-issues sheet, the operation leaves the queue.
    const Vemba refused = queuedText(a, QStringLiteral("too big for the server"));
    server.fault(QStringLiteral("PUT /vemba/"), Json{{"status", 413}, {"times", 1}});
    flush(a);
    EXPECT_EQ(db->pendingCount(), 0);
    EXPECT_EQ(a.desk.vembaSync(refused), VembaSync::blocked);
    ASSERT_TRUE(a.desk.syncRejection(refused));
    EXPECT_EQ(a.desk.syncRejection(refused)->status, 413);
    EXPECT_EQ(a.desk.sync(), (SyncState{SyncKind::quotaFull, 1}));
    EXPECT_EQ(a.desk.blockedItems().size(), 1);
    // Retrying queues it again and the kick sends it.
    a.desk.retrySync(refused);
    settle(a);
    EXPECT_EQ(a.desk.vembaSync(refused), VembaSync::synced);
    EXPECT_TRUE(a.desk.blockedItems().isEmpty());

    // A request that gets no answer in time: retry, offline, the flush stops there.
    queuedText(a, QStringLiteral("offline one"));
    queuedText(a, QStringLiteral("offline two"));
    server.fault(QStringLiteral("PUT /vemba/"), Json{{"delay_ms", 3000}, {"times", 1}});
    s.setRequestTimeoutMs(300);
    const int before = logged(QStringLiteral("PUT /vemba/"));
    flush(a);
    s.setRequestTimeoutMs(30'000);
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), before + 1);
    EXPECT_FALSE(s.online());
    EXPECT_EQ(db->pendingCount(), 2);
    EXPECT_EQ(a.desk.sync().kind, SyncKind::pending); // the queue count comes first
    flush(a);
    EXPECT_TRUE(s.online());
    EXPECT_EQ(db->pendingCount(), 0);

    // E-mail not verified: held, flagged, and cleared by the next accepted push.
    queuedText(a, QStringLiteral("unverified"));
    server.fault(QStringLiteral("PUT /vemba/"), Json{{"status", 403}, {"body", R"({"error":"email_unverified"})"}});
    flush(a);
    EXPECT_TRUE(s.emailUnverified());
    EXPECT_EQ(db->pendingCount(), 1);
    server.clearFaults();
    flush(a);
    EXPECT_FALSE(s.emailUnverified());
    EXPECT_EQ(db->pendingCount(), 0);
    // A 403 of another kind is a plain skip and leaves the flag alone.
    const Vemba forbidden = queuedText(a, QStringLiteral("forbidden"));
    server.fault(QStringLiteral("PUT /vemba/"), Json{{"status", 403}, {"body", "nope"}, {"times", 1}});
    flush(a);
    EXPECT_FALSE(s.emailUnverified());
    EXPECT_EQ(db->pendingCount(), 1);

    // Deleting an item the server never had: 404 counts as done.
    db->deleteAndQueue(forbidden.uid, a.clock.nowSecs(), true);
    db->clearSyncRejection(forbidden.uid, QString::fromLatin1(kOpPush));
    server.fault(QStringLiteral("DELETE /vemba/"), Json{{"status", 404}, {"times", 1}});
    flush(a);
    EXPECT_EQ(db->pendingCount(), 0);
    EXPECT_EQ(a.desk.sync(), SyncState::synced());
}

TEST_F(SyncDataTest, ABlobGoesUpBeforeItsItemAndOnlyOnce)
{
    SyncDevice& a = device();
    connect(a);
    auto db = a.store();
    const Vemba photo = queuedPhoto(a, pngBytes(4, 3, QByteArray(5000, 'p')));
    flush(a);
    const QStringList log = server.log();
    const auto blobAt =
        std::find_if(log.begin(), log.end(), [](const QString& l) { return l.startsWith("POST /blob 200"); });
    const auto itemAt =
        std::find_if(log.begin(), log.end(), [](const QString& l) { return l.startsWith("PUT /vemba/"); });
    ASSERT_NE(blobAt, log.end());
    ASSERT_NE(itemAt, log.end());
    EXPECT_LT(blobAt, itemAt);
    EXPECT_TRUE(a.sync().uploadedBlobKeys().contains(*photo.blobKey));
    QFile uploaded(a.file(QStringLiteral("uploaded.json")));
    ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(uploaded.readAll().contains(photo.blobKey->toUtf8()));
    EXPECT_EQ(a.desk.uploadingFraction(), std::nullopt);

    // An edit pushes the item again but not the blob.
    db->upsert(photo.copyWith({.title = QStringLiteral("Whiteboard"), .updatedAt = photo.updatedAt + 1}), true, true);
    flush(a);
    EXPECT_EQ(logged(QStringLiteral("POST /blob")), 1);
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), 2);

    // A photo whose file is gone cannot be pushed: refused with status 0.
    const Vemba lost = queuedPhoto(a, pngBytes(4, 3, QByteArray(100, 'q')));
    ASSERT_TRUE(QFile::remove(*BlobFiles(a.dir.path()).pathIfExists(lost.blobKey)));
    flush(a);
    ASSERT_TRUE(a.desk.syncRejection(lost));
    EXPECT_EQ(a.desk.syncRejection(lost)->status, 0);

    // A refused blob refuses the item with the blob's status; passing trouble skips it.
    const Vemba refused = queuedPhoto(a, pngBytes(4, 3, QByteArray(100, 'r')));
    server.fault(QStringLiteral("POST /blob"), Json{{"status", 413}, {"times", 1}});
    flush(a);
    ASSERT_TRUE(a.desk.syncRejection(refused));
    EXPECT_EQ(a.desk.syncRejection(refused)->status, 413);
    const Vemba later = queuedPhoto(a, pngBytes(4, 3, QByteArray(100, 's')));
    server.fault(QStringLiteral("POST /blob"), Json{{"status", 503}, {"times", 1}});
    flush(a);
    EXPECT_EQ(a.desk.vembaSync(later), VembaSync::syncing);
    flush(a);
    EXPECT_EQ(a.desk.vembaSync(later), VembaSync::synced);
}

TEST_F(SyncDataTest, MultipartUploadOfALargeBlobWithFailingParts)
{
    SyncDevice& a = device();
    connect(a);
    server.control(QStringLiteral("settings"), Json{{"part_size", 48 * 1024 * 1024}});
    // A file above the size of one request, a part failing twice on the way.
    QByteArray big(kSingleBlobUploadMax, 'z');
    big.prepend(pngHeader(8, 8));
    const Vemba photo = queuedPhoto(a, big);
    server.fault(QStringLiteral("PUT /blob/mpu/"), Json{{"status", 502}, {"times", 2}});
    flush(a);
    settle(a, 120'000);
    EXPECT_EQ(logged(QStringLiteral("POST /blob/mpu 200")), 1);
    EXPECT_EQ(logged(QStringLiteral("PUT /blob/mpu/")), 4);
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), 1);
    auto db = a.store();
    EXPECT_EQ(db->pendingCount(), 0);

    // The second device gets it and opens it: the pull's photo prefetch may already be
    // fetching it, otherwise asking for the bytes starts the download.
    // Its first sync may already be fetching the large photo, which takes a while on a busy
    // machine.
    SyncDevice& b = device();
    connect(b, 120'000);
    const std::optional<Vemba> onB = b.store()->getByUid(photo.uid);
    ASSERT_TRUE(onB);
    ASSERT_TRUE(waitFor([&] { return b.desk.blobBytes(*onB).has_value(); }, 120'000));
    EXPECT_EQ(b.desk.blobBytes(*onB), big);
}

TEST_F(SyncDataTest, PullCursorsFollowTheNewestTimeAndAreSavedOnlyAfterACompletePull)
{
    server.control(QStringLiteral("settings"), Json{{"server_time_in_pages", false}});
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    for (qint64 t : {100, 250, 180})
        putRemote(a, remoteText(QStringLiteral("at %1").arg(t), t));
    pull(b);
    EXPECT_EQ(b.sync().cursors().items, 249);
    EXPECT_EQ(QFile(b.file(QStringLiteral("cursor.txt"))).exists(), true);
    const auto saved = [&] {
        QFile f(b.file(QStringLiteral("cursor.txt")));
        f.open(QIODevice::ReadOnly);
        SyncCursors c;
        c.readText(f.readAll());
        return c;
    };
    EXPECT_EQ(saved().items, 249);
    // Stamped on the server's time, as the device measures it, like everything it stamps.
    EXPECT_LE(std::abs(saved().lastPullAt - b.sync().serverClock().nowSecs()), 1);
    EXPECT_GT(std::abs(saved().lastPullAt - b.clock.nowSecs()), 3600) << "this device's clock is years off";
    // Nothing new: the cursor stays; an older item never moves it back.
    pull(b);
    EXPECT_EQ(b.sync().cursors().items, 249);
    putRemote(a, remoteText(QStringLiteral("old"), 50));
    pull(b);
    EXPECT_EQ(b.sync().cursors().items, 249);

    // A failed page: no cursor saved, offline, and the items come with the next pull.
    putRemote(a, remoteText(QStringLiteral("later"), 400));
    server.fault(QStringLiteral("GET /vembas"), Json{{"status", 502}, {"times", 1}});
    b.clock.advanceMs(5000);
    const qint64 lastPull = saved().lastPullAt;
    pull(b);
    EXPECT_FALSE(b.sync().online());
    EXPECT_EQ(b.desk.sync().kind, SyncKind::offline);
    EXPECT_EQ(saved().items, 249);
    EXPECT_EQ(saved().lastPullAt, lastPull);
    pull(b);
    EXPECT_TRUE(b.sync().online());
    EXPECT_EQ(saved().items, 399);
    EXPECT_TRUE(contents(b.desk.all()).contains(QStringLiteral("later")));

    // A cursor file of two numbers sets those two and keeps the rest.
    SyncCursors c{1, 2, 3, 4};
    c.readText("120,80");
    EXPECT_EQ(c, (SyncCursors{120, 80, 3, 4}));
    c.readText("x,7,9,11");
    EXPECT_EQ(c, (SyncCursors{0, 7, 9, 11}));
}

TEST_F(SyncDataTest, AFailedPullIsHeardByWhoeverShowsTheSyncState)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    // What an open popup's sync chip would read at each notification.
    std::optional<SyncKind> heard;
    QObject::connect(&b.desk, &LocalDeskRepo::changed, [&] { heard = b.desk.sync().kind; });
    const QList<Json> faults = {Json{{"status", 502}}, Json{{"malformed", true}}};
    for (Json fault : faults) {
        pull(b);
        ASSERT_EQ(b.desk.sync().kind, SyncKind::synced);
        heard.reset();
        putRemote(a, remoteText(QStringLiteral("waiting"), 400));
        fault["times"] = 1;
        server.fault(QStringLiteral("GET /vembas"), fault);
        pull(b);
        EXPECT_EQ(b.desk.sync().kind, SyncKind::offline) << fault.dump();
        EXPECT_EQ(heard, SyncKind::offline) << fault.dump();
        pull(b);
        EXPECT_EQ(heard, SyncKind::synced) << fault.dump();
    }
}

TEST_F(SyncDataTest, LastWriterWinsOnlyWithAStrictlyNewerRemote)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    auto db = b.store();
    const Vemba base = remoteText(QStringLiteral("original"), 1000);
    putRemote(a, base);
    pull(b);
    ASSERT_EQ(db->getByUid(base.uid)->content, QStringLiteral("original"));

    // The same copy again: nothing to do. (Different copies with the same stamp are
    // settled alike on every device, see ConvergeTest.) One second newer: replaces the row
    // and clears its rejection.
    putRemote(a, base);
    pull(b);
    EXPECT_EQ(db->getByUid(base.uid)->content, QStringLiteral("original"));
    EXPECT_EQ(db->pendingCount(), 0);
    db->recordOpRefused(base.uid, QString::fromLatin1(kOpPush), 409, 5);
    putRemote(a, base.copyWith({.content = QStringLiteral("newer"), .updatedAt = 1001}));
    pull(b);
    EXPECT_EQ(db->getByUid(base.uid)->content, QStringLiteral("newer"));
    EXPECT_FALSE(db->rejectionFor(base.uid));

    // A suppressed machine tag does not come back with the remote version (any case).
    db->setSuppressedTags(base.uid, {QStringLiteral("receipt")});
    putRemote(
        a, base.copyWith({.tags = QStringList{QStringLiteral("photo"), QStringLiteral("Receipt")}, .updatedAt = 1002}));
    pull(b);
    EXPECT_EQ(db->getByUid(base.uid)->tags, QStringList{QStringLiteral("photo")});

    // A queued delete wins over a remote item, and the delete is still sent.
    b.desk.deleteItem(*db->getByUid(base.uid));
    settle(b);
    db->queueOpInTxn(base.uid, QString::fromLatin1(kOpDelete), b.clock.nowSecs());
    putRemote(a, base.copyWith({.content = QStringLiteral("edited elsewhere"), .updatedAt = 5000}));
    pull(b);
    EXPECT_FALSE(db->getByUid(base.uid));
    flush(b);
    EXPECT_EQ(db->pendingCount(), 0);
    EXPECT_GE(logged(QStringLiteral("DELETE /vemba/") + base.uid), 1);
}

TEST_F(SyncDataTest, TombstonesRemoveRowsQueuedOpsRejectionsAndBlobFiles)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    ASSERT_TRUE(a.desk.captureImage(pngBytes(4, 3, QByteArray(300, 'x'))));
    flush(a);
    auto dbA = a.store();
    const Vemba photo = *dbA->getByUid(*dbA->mostRecentUid());
    pull(b);
    auto dbB = b.store();
    ASSERT_TRUE(dbB->getByUid(photo.uid));
    // Fetched ahead after the pull, or on demand now: the screen asks again on notice.
    ASSERT_TRUE(waitFor([&] { return b.desk.ensureBlob(photo); }));
    const QString fileOnB = *BlobFiles(b.dir.path()).pathIfExists(photo.blobKey);
    // B has a queued edit and a refused push of it.
    dbB->queueOpInTxn(photo.uid, QString::fromLatin1(kOpPush), 10);
    dbB->recordOpRefused(photo.uid, QString::fromLatin1(kOpDelete), 400, 11);
    // A tombstone for a uid B never had still cancels that uid's queued operations.
    const QString ghost = uuidV4();
    dbB->queueOpInTxn(ghost, QString::fromLatin1(kOpPush), 12);

    a.desk.deleteItem(photo);
    flush(a);
    const auto del = awaitTask(sendRequest(nam, "DELETE", QUrl(server.base() + "/vemba/" + ghost + "?deleted_at=5"),
                                           bearerHeaders(*a.sync().accessToken()), {}, 5000));
    ASSERT_EQ(del.status, 404);
    pull(b);
    EXPECT_FALSE(dbB->getByUid(photo.uid));
    EXPECT_FALSE(QFile::exists(fileOnB));
    EXPECT_FALSE(dbB->rejectionFor(photo.uid));
    EXPECT_EQ(dbB->pendingCount(), 0);
    EXPECT_GT(b.sync().cursors().tombstones, 0);
}

TEST_F(SyncDataTest, AnalysisRecordsTravelAndApply)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    ASSERT_TRUE(a.desk.captureText(QStringLiteral("the meeting notes")));
    flush(a);
    auto dbA = a.store();
    const QString uid = *dbA->mostRecentUid();
    pull(b);
    AiRecord r;
    r.uid = uid;
    r.aiAt = 1'700'000'100;
    r.level = 2;
    r.tags = {QStringLiteral("meeting")};
    r.title = QStringLiteral("Meeting notes");
    ASSERT_TRUE(dbA->putAiRecord(r, true));
    flush(a);
    EXPECT_TRUE(dbA->aiRecordsNeedingPush().isEmpty());
    EXPECT_EQ(logged(QStringLiteral("PUT /ai/") + uid + " 200"), 1);
    pull(b);
    auto dbB = b.store();
    const Vemba onB = *dbB->getByUid(uid);
    EXPECT_TRUE(onB.tags.contains(QStringLiteral("meeting")));
    EXPECT_EQ(dbB->enrichLevelOf(uid), 2);
    EXPECT_GT(b.sync().cursors().ai, 0);

    // A refused record is given up, not retried.
    r.aiAt += 10;
    r.level = 3;
    ASSERT_TRUE(dbA->putAiRecord(r, true));
    server.fault(QStringLiteral("PUT /ai/"), Json{{"status", 400}, {"times", 1}});
    flush(a);
    EXPECT_TRUE(dbA->aiRecordsNeedingPush().isEmpty());
}

TEST_F(SyncDataTest, APoisonedEnvelopeIsSkippedAndThePullCompletes)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    putRemote(a, remoteText(QStringLiteral("before"), 10));
    // Bad base64, a ciphertext too short, and one sealed for another uid.
    const QString u1 = uuidV4(), u2 = uuidV4(), u3 = uuidV4();
    putRaw(a, u1,
           dumpJsonBytes(Json{
               {"v", 1}, {"uid", toStd(u1)}, {"created_at", 11}, {"updated_at", 11}, {"n", "%%%"}, {"ct", "%%%"}}));
    putRaw(a, u2,
           dumpJsonBytes(Json{{"v", 1},
                              {"uid", toStd(u2)},
                              {"created_at", 12},
                              {"updated_at", 12},
                              {"n", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                              {"ct", "AAAA"}}));
    Json moved = sealItemEnvelope(*a.sync().masterKey(), remoteText(QStringLiteral("moved"), 13));
    moved["uid"] = toStd(u3);
    putRaw(a, u3, dumpJsonBytes(moved));
    putRemote(a, remoteText(QStringLiteral("after"), 14));
    pull(b);
    EXPECT_TRUE(b.sync().online());
    EXPECT_GE(b.sync().skippedEnvelopes(), 2);
    const QStringList got = contents(b.desk.all());
    EXPECT_TRUE(got.contains(QStringLiteral("before")));
    EXPECT_TRUE(got.contains(QStringLiteral("after")));
    EXPECT_FALSE(got.contains(QStringLiteral("moved")));
    EXPECT_GT(b.sync().cursors().lastPullAt, 0);
}

TEST_F(SyncDataTest, ClockSkewBetweenDevicesLosesNoChange)
{
    // A's clock runs years ahead of the server, C's is right; B pulls from both.
    SyncDevice& a = device(4'000'000'000'000);
    connect(a);
    SyncDevice& b = device();
    connect(b);
    SyncDevice& c = device(QDateTime::currentMSecsSinceEpoch());
    connect(c);
    ASSERT_TRUE(a.desk.captureText(QStringLiteral("from the future")));
    flush(a);
    pull(b);
    ASSERT_TRUE(contents(b.desk.all()).contains(QStringLiteral("from the future")));
    ASSERT_TRUE(c.desk.captureText(QStringLiteral("written after it")));
    flush(c);
    pull(b);
    EXPECT_TRUE(contents(b.desk.all()).contains(QStringLiteral("written after it")));
}

TEST_F(SyncDataTest, AServerRestartInTheMiddleOfAFlushLosesNothing)
{
    SyncDevice& a = device();
    connect(a);
    for (int i = 0; i < 3; ++i)
        queuedText(a, QStringLiteral("queued %1").arg(i));
    server.fault(QStringLiteral("PUT /vemba/"), Json{{"hang", true}});
    auto flushing = a.sync().flushPending();
    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("PUT /vemba/")) == 1; }));
    EXPECT_TRUE(a.sync().flushing());
    // The server goes down with the first push held open and comes back on its address.
    ASSERT_TRUE(server.restart(true));
    awaitTask(std::move(flushing));
    flush(a);
    EXPECT_EQ(a.store()->pendingCount(), 0);
    EXPECT_TRUE(a.sync().online());
    SyncDevice& b = device();
    connect(b);
    EXPECT_EQ(contents(b.desk.all()).size(), 3);

    // With the server down the push cannot be sent: retry, offline, still queued.
    queuedText(a, QStringLiteral("while down"));
    server.stop();
    flush(a);
    EXPECT_FALSE(a.sync().online());
    EXPECT_EQ(a.store()->pendingCount(), 1);
    EXPECT_EQ(a.desk.sync(), (SyncState{SyncKind::pending, 1}));
    ASSERT_TRUE(server.restart(true));
    flush(a);
    EXPECT_EQ(a.store()->pendingCount(), 0);
}

TEST_F(SyncDataTest, AConnectionDroppedInTheMiddleOfAPipelinedFlushLosesAndRepeatsNothing)
{
    // Pushes travel several at a time on kept connections. The server drops a connection
    // when one push in the middle arrives: once (the pushes that waited on it go again on
    // a new connection and the flush ends whole), then twice (the flush stops there and
    // the next one sends the rest). Every item ends on the server once.
    const struct {
        int drops;
        bool wholeFirstTime;
    } cases[] = {{1, true}, {2, false}};
    for (const auto& c : cases) {
        SyncDevice& a = device();
        connect(a);
        QList<Vemba> queued;
        for (int i = 0; i < 150; ++i)
            queued << queuedText(a, QStringLiteral("drop %1 item %2").arg(c.drops).arg(i));
        server.fault(QStringLiteral("PUT /vemba/") + queued[70].uid, Json{{"drop", true}, {"times", c.drops}});
        const int opened = a.sync().pipeline().connectionsOpened();
        const int puts = logged(QStringLiteral("PUT /vemba/"));
        flush(a);
        EXPECT_GT(a.sync().pipeline().connectionsOpened(), opened) << c.drops;
        EXPECT_EQ(a.store()->pendingCount() == 0, c.wholeFirstTime) << c.drops;
        flush(a);
        EXPECT_EQ(a.store()->pendingCount(), 0) << c.drops;
        EXPECT_TRUE(a.sync().online()) << c.drops;
        // Sent again are only the pushes that waited on a dropped connection (at most a
        // window's worth each time).
        EXPECT_LE(logged(QStringLiteral("PUT /vemba/")) - puts, 150 + 32 * c.drops) << c.drops;

        SyncDevice& b = device();
        connect(b);
        const QStringList got = contents(b.desk.all());
        for (const Vemba& v : queued)
            EXPECT_EQ(got.count(*v.content), 1) << c.drops << " " << v.content->toStdString();
    }
}

TEST_F(SyncDataTest, SharingAPhotoThatIsNotOnThisDeviceFetchesItFirst)
{
    SyncDevice& a = device();
    connect(a);
    const QByteArray png = pngBytes(4, 3, QByteArray(3000, 's'));
    const Vemba photo = queuedPhoto(a, png);
    flush(a);

    SyncDevice& b = device();
    connect(b);
    settle(b);
    const Vemba onB = *b.store()->getByUid(photo.uid);
    // Let the pull's prefetch land, then lose the local copy as a cleared blob cache would.
    ASSERT_TRUE(waitFor([&] { return b.desk.blobBytes(onB).has_value(); }));
    const auto path = b.desk.cachedBlobPath(onB);
    ASSERT_TRUE(path);
    ASSERT_TRUE(QFile::remove(*path));

    const int downloads = logged(QStringLiteral("GET /blob/") + *photo.blobKey);
    const ShareLink link = awaitTask(b.desk.createShare(onB, false, std::chrono::hours(1)));
    EXPECT_TRUE(link.url.contains(QLatin1Char('#')));
    EXPECT_EQ(logged(QStringLiteral("GET /blob/") + *photo.blobKey), downloads + 1);
    EXPECT_EQ(logged(QStringLiteral("POST /share")), 1);
    EXPECT_EQ(b.desk.blobBytes(onB), png);
}

TEST_F(SyncDataTest, APickedPhotoNotOnThisDeviceGoesOnTheClipboardOnceItArrives)
{
    SyncDevice& a = device();
    connect(a);
    const QByteArray png = pngBytes(4, 3, QByteArray(3000, 'k'));
    const Vemba photo = queuedPhoto(a, png);
    flush(a);

    SyncDevice& b = device();
    connect(b);
    const Vemba onB = *b.store()->getByUid(photo.uid);
    ASSERT_TRUE(waitFor([&] { return b.desk.blobBytes(onB).has_value(); }));
    const auto path = b.desk.cachedBlobPath(onB);
    ASSERT_TRUE(path);

    // The bytes are fetched while the pick waits: the picture itself goes on the clipboard.
    ASSERT_TRUE(QFile::remove(*path));
    b.desk.putOnClipboard(onB);
    EXPECT_EQ(b.platform.clipboardData(QStringLiteral("image/png")), png);

    // Bytes that cannot be fetched: the caller is told, and no name is pasted instead.
    ASSERT_TRUE(QFile::remove(*path));
    b.platform.clearClipboard();
    server.fault(QStringLiteral("GET /blob/"), Json{{"status", 500}, {"times", 1}});
    EXPECT_THROW(b.desk.putOnClipboard(onB), VembaError);
    EXPECT_EQ(b.platform.clipboardData(QStringLiteral("image/png")), std::nullopt);
    EXPECT_FALSE(b.platform.clipboardText().has_value() && !b.platform.clipboardText()->isEmpty());
}

TEST_F(SyncDataTest, ClearingTheBlobCacheKeepsUnsentBlobsAndRedownloadingBringsPhotosBack)
{
    SyncDevice& a = device();
    connect(a);
    const QByteArray sentPng = pngBytes(4, 3, QByteArray(4000, 'c'));
    const Vemba sent = queuedPhoto(a, sentPng);
    flush(a);
    ASSERT_TRUE(a.sync().uploadedBlobKeys().contains(*sent.blobKey));
    // Never confirmed on the server: the only copy, which clearing must keep.
    const Vemba unsent = queuedPhoto(a, pngBytes(4, 3, QByteArray(2000, 'u')));
    const BlobFiles files(a.dir.path());
    const QString sentFile = *files.pathIfExists(sent.blobKey);
    const QString unsentFile = *files.pathIfExists(unsent.blobKey);
    const qint64 sentSize = QFileInfo(sentFile).size();

    auto db = a.store();
    const auto missing = [&] {
        QStringList uids;
        for (const BlobRow& r : db->photosMissingBlob(10))
            uids << r.uid;
        return uids;
    };
    const int downloads = logged(QStringLiteral("GET /blob/") + *sent.blobKey);
    EXPECT_EQ(a.sync().clearLocalBlobCache(), sentSize);
    EXPECT_FALSE(QFile::exists(sentFile));
    EXPECT_TRUE(QFile::exists(unsentFile));
    // Marked missing at once; the photo prefetch that follows fetches it back.
    EXPECT_EQ(missing(), QStringList{sent.uid});
    ASSERT_TRUE(waitFor([&] { return QFile::exists(sentFile) && missing().isEmpty(); }));
    EXPECT_EQ(logged(QStringLiteral("GET /blob/") + *sent.blobKey), downloads + 1);

    // Lost again outside the app: re-downloading fetches every photo that is missing.
    ASSERT_TRUE(QFile::remove(sentFile));
    db->markBlobMissing(sent.uid);
    EXPECT_EQ(awaitTask(a.sync().redownloadBlobs()), 1);
    EXPECT_EQ(a.desk.blobBytes(sent), sentPng);
    EXPECT_TRUE(missing().isEmpty());
    // Nothing missing: nothing fetched.
    EXPECT_EQ(awaitTask(a.sync().redownloadBlobs()), 0);
}

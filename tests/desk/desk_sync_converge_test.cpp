// Devices that end with the same items whatever happened on the way: edits made on two
// devices during an outage, a clock that runs ahead, a start while the server is away, a
// device that connects again to its account, a connect that fails half-way, and a
// backlog that must drain soon after the server returns.
#include "model/ai_record.h"
#include "store/vemba_db.h"
#include "sync_data_test_support.h"

#include <QDateTime>
#include <QFile>

using namespace vemba;
using namespace vemba::testing;

namespace {

std::optional<Vemba> stored(SyncDevice& d, const QString& uid)
{
    return d.store()->getByUid(uid);
}

std::optional<QString> titleOf(SyncDevice& d, const QString& uid)
{
    const std::optional<Vemba> v = stored(d, uid);
    return v ? v->title : std::nullopt;
}

void retitle(SyncDevice& d, const QString& uid, const QString& title)
{
    const std::optional<Vemba> v = stored(d, uid);
    ASSERT_TRUE(v);
    d.desk.updateMeta(*v, {}, title, std::nullopt, std::nullopt, std::nullopt);
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class ConvergeTest : public SyncDataTest {
  protected:
    // A third installation bound to the account sees what the server holds.
    std::optional<QString> titleOnNewDevice(const QString& uid)
    {
        SyncDevice& c = device();
        connect(c);
        return titleOf(c, uid);
    }
    // An item A copied and B, whose clock runs an hour ahead, retitled last: the item's
    // stamp on both devices is B's, an hour past A's clock.
    Vemba lastRetitledAhead(SyncDevice& a, SyncDevice& b, const QString& text)
    {
        const Vemba x = queuedText(a, text);
        flush(a);
        pull(b);
        b.clock.advanceMs(1000);
        retitle(b, x.uid, QStringLiteral("B, an hour ahead"));
        settle(b);
        pull(a);
        return x;
    }
    // Virtual seconds pass one at a time; each second the devices' due timers run and the
    // work they start settles. True once `done` holds.
    bool secondsUntil(const std::vector<SyncDevice*>& ds, int seconds, const std::function<bool()>& done)
    {
        for (int s = 0; s <= seconds; ++s) {
            waitFor([] { return false; }, 20); // the loopback's own events
            for (SyncDevice* d : ds)
                settle(*d, 60'000);
            if (done())
                return true;
            for (SyncDevice* d : ds)
                d->scheduler.advance(1000);
        }
        return false;
    }
};

TEST_F(ConvergeTest, OfflineEditsOnTwoDevicesEndWithTheLaterEditEverywhereInEitherPushOrder)
{
    for (const bool olderPushesLast : {true, false}) {
        SCOPED_TRACE(olderPushesLast ? "the older edit reaches the server last" : "the newer edit arrives last");
        devices.clear();
        SyncDevice& a = device();
        connect(a);
        SyncDevice& b = device();
        connect(b);
        const Vemba x = queuedText(a, QStringLiteral("shared item"));
        flush(a);
        pull(b);
        ASSERT_TRUE(stored(b, x.uid));

        // Both edit during an outage: A first, B ten seconds later.
        server.stop();
        a.clock.advanceMs(60'000);
        retitle(a, x.uid, QStringLiteral("older edit from A"));
        b.clock.advanceMs(70'000);
        retitle(b, x.uid, QStringLiteral("newer edit from B"));
        settle(a);
        settle(b);
        ASSERT_TRUE(server.restart(true));

        // The server keeps whichever copy reaches it last.
        if (olderPushesLast) {
            flush(b);
            flush(a);
        }
        else {
            flush(a);
            flush(b);
        }
        rounds({&a, &b});
        EXPECT_EQ(titleOf(a, x.uid), QStringLiteral("newer edit from B"));
        EXPECT_EQ(titleOf(b, x.uid), QStringLiteral("newer edit from B"));
        EXPECT_EQ(titleOnNewDevice(x.uid), QStringLiteral("newer edit from B"));
        EXPECT_EQ(a.store()->pendingCount(), 0);
        EXPECT_EQ(b.store()->pendingCount(), 0);
    }
}

TEST_F(ConvergeTest, ALaterEditWinsOverADeviceWhoseClockRunsAnHourAhead)
{
    const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
    SyncDevice& a = device(realNow);
    connectOnItsClock(a);
    SyncDevice& b = device(realNow + 3'600'000);
    connectOnItsClock(b);

    // The session's lifetime is counted on B's own clock: no refresh on every cycle.
    const QString token = *b.sync().accessToken();
    EXPECT_NEAR(double(b.sync().accessExpiresAt() - b.clock.nowSecs()), 3600.0, 5.0);
    for (int i = 0; i < 3; ++i) {
        b.clock.advanceMs(45'000);
        awaitTask(b.sync().syncCycle());
    }
    EXPECT_EQ(b.sync().accessToken(), token);

    const Vemba x = lastRetitledAhead(a, b, QStringLiteral("edited on both"));
    ASSERT_EQ(titleOf(a, x.uid), QStringLiteral("B, an hour ahead"));

    // Thirty seconds later A edits it: A's stamp goes past B's, so A's edit wins.
    a.clock.advanceMs(30'000);
    retitle(a, x.uid, QStringLiteral("A, thirty seconds later"));
    EXPECT_GT(stored(a, x.uid)->updatedAt, stored(b, x.uid)->updatedAt);
    settle(a);
    rounds({&a, &b});
    EXPECT_EQ(titleOf(b, x.uid), QStringLiteral("A, thirty seconds later"));
    EXPECT_EQ(titleOf(a, x.uid), QStringLiteral("A, thirty seconds later"));
}

TEST_F(ConvergeTest, AStartWithoutTheServerQueuesWhatIsCapturedAndDeliversIt)
{
    SyncDevice& b = device();
    connect(b);
    // The restartable installation: the fixture's own desk, folder and keychain.
    const auto start = [&]() -> LocalDeskRepo& {
        DeviceId::forgetCachedForTests();
        LocalDeskRepo& d = syncDesk();
        awaitTask(d.syncPart().resume());
        return d;
    };
    {
        DeviceId::forgetCachedForTests();
        LocalDeskRepo& d = syncDesk();
        awaitTask(d.syncPart().connectSupabaseSession(signIn(kEmail), kPass, true));
        ASSERT_TRUE(waitFor([&] { return !d.syncPart().firstSyncRunning(); }));
    }
    const auto arrivedOnB = [&](const QString& text) {
        pull(b);
        for (const Vemba& v : b.desk.all())
            if (v.content == text)
                return true;
        return false;
    };

    // The same run: the server comes back, the session is refreshed and the item goes out.
    desk.reset();
    server.stop();
    LocalDeskRepo& offline = start();
    ASSERT_TRUE(offline.syncEnabled()) << "the account stays bound without the server";
    EXPECT_FALSE(offline.syncPart().online());
    ASSERT_TRUE(offline.captureText(QStringLiteral("captured while the server was away")));
    EXPECT_EQ(store()->pendingCount(), 1);
    for (int i = 0; i < 3; ++i) { // refreshes fail meanwhile, further and further apart
        scheduler.advance(8'000);
        waitFor([&] { return !offline.syncPart().flushing() && !offline.syncPart().pulling(); });
    }
    ASSERT_TRUE(server.restart(true));
    for (int i = 0; i < 12 && store()->pendingCount() > 0; ++i) {
        scheduler.advance(8'000);
        waitFor([&] { return store()->pendingCount() == 0; }, 2000);
    }
    EXPECT_EQ(store()->pendingCount(), 0);
    EXPECT_TRUE(arrivedOnB(QStringLiteral("captured while the server was away")));

    // Captured while away, the app closed before the server came back: the next start sends it.
    desk.reset();
    server.stop();
    LocalDeskRepo& away = start();
    ASSERT_TRUE(away.captureText(QStringLiteral("captured in a run that never saw the server")));
    desk.reset();
    ASSERT_TRUE(server.restart(true));
    LocalDeskRepo& back = start();
    ASSERT_TRUE(back.syncEnabled());
    ASSERT_TRUE(waitFor([&] { return store()->pendingCount() == 0; }));
    EXPECT_TRUE(arrivedOnB(QStringLiteral("captured in a run that never saw the server")));
}

TEST_F(ConvergeTest, ConnectingAgainToTheSameAccountKeepsTheNewerEditMadeElsewhere)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    const Vemba x = queuedText(a, QStringLiteral("edited while B was away"));
    flush(a);
    pull(b);
    ASSERT_TRUE(stored(b, x.uid));

    b.sync().disconnectSync();
    a.clock.advanceMs(60'000);
    retitle(a, x.uid, QStringLiteral("newer, from A"));
    settle(a);
    ASSERT_EQ(a.store()->pendingCount(), 0);

    b.clock.advanceMs(120'000);
    connect(b);
    EXPECT_EQ(titleOf(b, x.uid), QStringLiteral("newer, from A"));
    EXPECT_EQ(titleOnNewDevice(x.uid), QStringLiteral("newer, from A"));
    EXPECT_EQ(b.store()->pendingCount(), 0) << "every row went out again after the pull";
}

TEST_F(ConvergeTest, AConnectThatFailsPartWayLeavesTheControllerAsItWas)
{
    server.addUser(QStringLiteral("other@example.org"), QStringLiteral("password1"));
    SyncDevice& a = device();
    connect(a);
    queuedText(a, QStringLiteral("unsent for the first account"));
    const QByteArray config = fileBytes(a.file(QStringLiteral("config.json")));
    const QList<PendingOp> queue = a.store()->pendingOps(-1);
    const auto key = a.sync().masterKey();
    const auto scope = a.sync().credentialScope();
    const auto user = a.sync().userId();
    const auto token = a.sync().accessToken();
    const auto synced = a.desk.prefs().syncedAccount;
    const QStringList keySlots = a.keys.slotNames();
    ASSERT_EQ(queue.size(), 1);

    // The switch's first step cannot keep the unsent change: a folder sits where its file goes.
    ASSERT_TRUE(QDir(a.dir.path()).mkdir(QStringLiteral("held_queue.json")));
    DeviceId::forgetCachedForTests();
    const SupabaseSession other = signIn(QStringLiteral("other@example.org"));
    EXPECT_EQ(failureOf(a.sync().connectSupabaseSession(other, kPass, true)),
              QStringLiteral("Could not keep the unsent changes of the previous account."));

    EXPECT_EQ(a.sync().masterKey(), key);
    EXPECT_EQ(a.sync().credentialScope(), scope);
    EXPECT_EQ(a.sync().userId(), user);
    EXPECT_EQ(a.sync().accessToken(), token);
    EXPECT_EQ(a.desk.prefs().syncedAccount, synced);
    EXPECT_EQ(fileBytes(a.file(QStringLiteral("config.json"))), config);
    EXPECT_EQ(a.store()->pendingOps(-1), queue);
    EXPECT_EQ(a.keys.slotNames(), keySlots) << "no secrets of the other account were stored";
    EXPECT_EQ(a.sync().heldCount(), 0);
}

TEST_F(ConvergeTest, ABacklogOfFiveThousandReachesTheOtherDeviceWithinAMinuteOfTheServersReturn)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    server.stop();
    ASSERT_TRUE(waitFor([&] { return !a.sync().socket()->connected() && !b.sync().socket()->connected(); }));
    {
        auto db = a.store();
        const qint64 at = a.clock.nowSecs();
        for (int i = 0; i < 5000; ++i)
            db->upsert(remoteText(QStringLiteral("backlog %1").arg(i), at), false, true);
    }
    // A minute of outage: the devices' cycles and reconnects fail meanwhile.
    ASSERT_FALSE(secondsUntil({&a, &b}, 60, [] { return false; }));
    ASSERT_TRUE(server.restart(true));
    auto onB = b.store();
    EXPECT_TRUE(secondsUntil({&a, &b}, 60, [&] { return onB->countUnpromoted() >= 5000; }))
        << onB->countUnpromoted() << " on B, " << a.store()->pendingCount() << " still queued on A";
}

TEST_F(ConvergeTest, EditsStampedInTheSameSecondOnTwoDevicesEndTheSameEverywhere)
{
    for (const bool bPushesLast : {true, false}) {
        SCOPED_TRACE(bPushesLast ? "B's edit reaches the server last" : "A's edit reaches the server last");
        devices.clear();
        SyncDevice& a = device();
        connect(a);
        SyncDevice& b = device();
        connect(b);
        const Vemba x = queuedText(a, QStringLiteral("shared item"));
        flush(a);
        pull(b);
        ASSERT_TRUE(stored(b, x.uid));

        // Both edit within the same second: the two copies carry the same stamp.
        a.clock.advanceMs(5'000);
        // Each stamps on the server's time as it measured it: B's clock goes where A's
        // stamps are.
        b.clock.advanceMs(a.sync().serverClock().nowMs() - b.sync().serverClock().nowMs());
        retitle(a, x.uid, QStringLiteral("edit from A"));
        retitle(b, x.uid, QStringLiteral("edit from B"));
        settle(a);
        settle(b);
        ASSERT_EQ(stored(a, x.uid)->updatedAt, stored(b, x.uid)->updatedAt);

        if (bPushesLast) {
            flush(a);
            flush(b);
        }
        else {
            flush(b);
            flush(a);
        }
        rounds({&a, &b});
        const std::optional<QString> onA = titleOf(a, x.uid);
        ASSERT_TRUE(onA == QStringLiteral("edit from A") || onA == QStringLiteral("edit from B")) << onA->toStdString();
        EXPECT_EQ(titleOf(b, x.uid), onA);
        EXPECT_EQ(titleOnNewDevice(x.uid), onA);
        EXPECT_EQ(a.store()->pendingCount(), 0);
        EXPECT_EQ(b.store()->pendingCount(), 0);
    }
}

TEST_F(ConvergeTest, ACopyComingBackWithoutThisDevicesDerivedTitleIsNotAnotherEdit)
{
    SyncDevice& a = device();
    connect(a);
    const Vemba x = queuedText(a, QStringLiteral("minutes of the weekly call"));
    flush(a);

    // Analysis here labels the item after it went out; the stamp stays as it was.
    AiRecord r;
    r.uid = x.uid;
    r.aiAt = x.updatedAt;
    r.level = 2;
    r.title = QStringLiteral("Weekly call");
    ASSERT_TRUE(a.store()->putAiRecord(r, false));
    Vemba labelled = *stored(a, x.uid);
    labelled.title = r.title;
    a.store()->upsert(labelled);

    pull(a); // brings back the copy this device pushed, without the label
    EXPECT_EQ(titleOf(a, x.uid), QStringLiteral("Weekly call"));
    EXPECT_EQ(a.store()->pendingCount(), 0);
}

TEST_F(ConvergeTest, AFirstSyncCutShortByQuittingSendsTheEarlierItemsAtTheNextStart)
{
    SyncDevice& b = device();
    connect(b);
    // Copied on this installation before it was ever connected: nothing of it is queued.
    seed({remoteText(QStringLiteral("copied before connecting"), clock.nowSecs() - 100)});
    {
        DeviceId::forgetCachedForTests();
        LocalDeskRepo& d = syncDesk();
        server.fault(QStringLiteral("GET /vembas"), Json{{"hang", true}});
        awaitTask(d.syncPart().connectSupabaseSession(signIn(kEmail), kPass, true));
        ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("GET /vembas 0")) > 0; }));
        ASSERT_TRUE(d.syncPart().firstSyncRunning());
        EXPECT_EQ(store()->pendingCount(), 0);
    }
    // The app quits while the first pull waits for its page, and starts again.
    desk.reset();
    server.clearFaults();
    DeviceId::forgetCachedForTests();
    LocalDeskRepo& back = syncDesk();
    awaitTask(back.syncPart().resume());
    ASSERT_TRUE(back.syncEnabled());
    ASSERT_TRUE(waitFor([&] {
        return !back.syncPart().flushing() && !back.syncPart().pulling() && store()->pendingCount() == 0;
    }));
    pull(b);
    EXPECT_TRUE(contents(b.desk.all()).contains(QStringLiteral("copied before connecting")));

    // Once a first pull has completed, a later start does not send every row again.
    const int puts = logged(QStringLiteral("PUT /vemba/"));
    desk.reset();
    DeviceId::forgetCachedForTests();
    LocalDeskRepo& again = syncDesk();
    awaitTask(again.syncPart().resume());
    ASSERT_TRUE(waitFor([&] { return !again.syncPart().flushing() && !again.syncPart().pulling(); }));
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), puts);
}

TEST_F(ConvergeTest, TagsRenamedOrDeletedWhileAnotherDeviceIsAwayReachItAndStay)
{
    // Each case tags its own item: the account's server keeps the items of earlier cases.
    struct Case {
        const char* what;
        QString machineTag;
        QString userTag;
        std::function<int(LocalDeskRepo&)> op;
        QStringList machine;
        QStringList user;
    };
    const std::vector<Case> cases = {
        {"a user tag renamed", QStringLiteral("receipt1"), QStringLiteral("work1"),
         [](LocalDeskRepo& d) { return d.renameTag(QStringLiteral("work1"), QStringLiteral("job1"), true); },
         {QStringLiteral("receipt1")}, {QStringLiteral("job1")}},
        {"a user tag deleted", QStringLiteral("receipt2"), QStringLiteral("work2"),
         [](LocalDeskRepo& d) { return d.deleteTag(QStringLiteral("work2"), true); }, {QStringLiteral("receipt2")}, {}},
        {"a machine tag renamed", QStringLiteral("receipt3"), QStringLiteral("work3"),
         [](LocalDeskRepo& d) { return d.renameTag(QStringLiteral("receipt3"), QStringLiteral("invoice3"), false); },
         {QStringLiteral("invoice3")}, {QStringLiteral("work3")}},
        {"a machine tag deleted", QStringLiteral("receipt4"), QStringLiteral("work4"),
         [](LocalDeskRepo& d) { return d.deleteTag(QStringLiteral("receipt4"), false); }, {}, {QStringLiteral("work4")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devices.clear();
        SyncDevice& a = device();
        connect(a);
        SyncDevice& b = device();
        connect(b);
        a.clock.advanceMs(1000);
        Vemba x = remoteText(QStringLiteral("tagged item"), a.clock.nowSecs());
        x.tags = {c.machineTag};
        x.userTags = {c.userTag};
        a.store()->upsert(x, false, true);
        flush(a);
        pull(b);
        ASSERT_TRUE(stored(b, x.uid));

        // B is away while A rewrites the tag; then B comes back.
        a.clock.advanceMs(60'000);
        ASSERT_EQ(c.op(a.desk), 1);
        settle(a);
        EXPECT_EQ(a.store()->pendingCount(), 0) << "the rewritten item went out";
        b.clock.advanceMs(120'000);
        pull(b);
        const std::optional<Vemba> onB = stored(b, x.uid);
        ASSERT_TRUE(onB);
        EXPECT_EQ(onB->tags, c.machine);
        EXPECT_EQ(onB->userTags, c.user);

        // A later edit of the title on B keeps the new tags on both.
        b.desk.updateMeta(*onB, onB->userTags, QStringLiteral("edited on B afterwards"), std::nullopt, std::nullopt,
                          std::nullopt);
        settle(b);
        rounds({&a, &b});
        for (SyncDevice* d : {&a, &b}) {
            const std::optional<Vemba> v = stored(*d, x.uid);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->title, QStringLiteral("edited on B afterwards"));
            EXPECT_EQ(v->tags, c.machine);
            EXPECT_EQ(v->userTags, c.user);
        }
    }
}

TEST_F(ConvergeTest, TheWholeHistoryMovedIntoTheVaultStaysThereBesideADeviceWhoseClockRunsAhead)
{
    const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
    SyncDevice& a = device(realNow);
    connectOnItsClock(a);
    SyncDevice& b = device(realNow + 3'600'000);
    connectOnItsClock(b);
    const Vemba x = lastRetitledAhead(a, b, QStringLiteral("last edited an hour ahead"));
    ASSERT_EQ(titleOf(a, x.uid), QStringLiteral("B, an hour ahead"));

    a.clock.advanceMs(30'000);
    a.desk.setAutoVault(true);
    ASSERT_TRUE(stored(a, x.uid)->promoted);
    EXPECT_GT(stored(a, x.uid)->updatedAt, stored(b, x.uid)->updatedAt);
    settle(a);
    rounds({&a, &b});
    EXPECT_TRUE(stored(a, x.uid)->promoted);
    EXPECT_TRUE(stored(b, x.uid)->promoted);
    EXPECT_EQ(titleOf(b, x.uid), QStringLiteral("B, an hour ahead"));
}

// A server that went back while a device was away from it (emptied, or restored from an
// older copy of its data that still holds the key record): the device finds it out on its
// next contact and sends what the server lacks, so what was made before the loss reaches
// every device. A server holding another vault's key record stops sync with its reason.
#include "core/error.h"
#include "model/item_bytes_missing.h"
#include "server_loss_test_support.h"

#include <QElapsedTimer>
#include <algorithm>

using namespace vemba;
using namespace vemba::testing;

namespace {

enum class Loss { emptied, restoredFromAnOlderCopy };

const QByteArray kFileBytes = QByteArray(300'000, 'f');
const QString kFileName = QStringLiteral("only-on-the-away-device.bin");

class ServerGoneBackTest : public EmptiedServerTest {
  protected:
    static std::optional<Vemba> fileOn(LocalDeskRepo& d)
    {
        for (const Vemba& v : d.all())
            if (v.kind == Kind::file)
                return v;
        return std::nullopt;
    }
    static bool holdsText(LocalDeskRepo& d, const QString& text)
    {
        for (const Vemba& v : d.all())
            if (v.content == text)
                return true;
        return false;
    }
    // The devices' sockets drop with the server's restart and come back on their own time,
    // and what they do then has ended.
    void waitBack(const std::vector<SyncDevice*>& ds, const std::function<bool()>& done)
    {
        ASSERT_TRUE(waitFor([&] {
            return std::none_of(ds.begin(), ds.end(), [](SyncDevice* d) { return d->sync().socket()->connected(); });
        }));
        ASSERT_TRUE(waitLive(
            ds,
            [&] {
                // Idle is not enough: a device is idle too before its look at the server,
                // and between a pull and the resend found due while it ran.
                for (SyncDevice* d : ds)
                    if (!d->sync().socket()->connected() || !idle(d->sync()) || d->sync().keyRecordCheckDue() ||
                        d->sync().resendDue())
                        return false;
                return done();
            },
            30'000));
    }
    int linesWith(const QString& part) const
    {
        int n = 0;
        for (const QString& line : logLines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
};

class OneDeviceAwayTest : public ServerGoneBackTest, public ::testing::WithParamInterface<Loss> {};

} // namespace

TEST_P(OneDeviceAwayTest, ItsFileAndAnEarlierDeletionReachEveryDevice)
{
    // C (the fixture's controller, whose app can end) made the vault; A and B joined.
    startFirst();
    awaitTask(desk->syncPart().connectSelfHost(server.base(), kServerPass, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    SyncDevice& a = connectedDevice();
    SyncDevice& b = connectedDevice();
    const QString doomed = QStringLiteral("deleted on A before the loss");
    ASSERT_TRUE(b.desk.captureText(doomed));
    ASSERT_TRUE(b.desk.captureText(QStringLiteral("copied on B before the loss")));
    flush(b);
    if (GetParam() == Loss::restoredFromAnOlderCopy) {
        // The copy the server is restored from later: it holds the key record and B's items.
        ASSERT_TRUE(server.keepCopy());
        allowOurToken();
        ASSERT_NO_FATAL_FAILURE(waitBack({&a, &b}, [] { return true; }));
    }

    // C copies a file that neither A nor B fetches, sees B's items, and goes away.
    clock.advanceMs(2000);
    ASSERT_TRUE(desk->captureFile(kFileName, kFileBytes));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    awaitTask(desk->syncPart().pullRemote());
    ASSERT_TRUE(holdsText(*desk, doomed));
    desk.reset();

    // A deletes B's item while C is away, and sees C's file's row.
    pull(a);
    ASSERT_TRUE(fileOn(a.desk));
    for (const Vemba& v : a.desk.all())
        if (v.content == doomed)
            a.desk.deleteItem(v);
    flush(a);
    pull(a);
    pull(b);

    // The server goes back: emptied, or restored from the copy taken before.
    if (GetParam() == Loss::emptied)
        ASSERT_NO_FATAL_FAILURE(wipeServer());
    else {
        ASSERT_TRUE(server.restoreCopy());
        allowOurToken();
    }
    ASSERT_NO_FATAL_FAILURE(waitBack({&a, &b}, [&] { return !serverRecord().isEmpty(); }));

    // C comes back later and finds out.
    startFirst();
    awaitTask(desk->syncPart().resume());
    ASSERT_TRUE(desk->syncEnabled());
    // C's own waits pass quickly, but only with the wall clock while a round is out: the
    // server's answer takes real time, which a busy machine stretches past a page's limit.
    QElapsedTimer wall;
    wall.start();
    qint64 moved = 0;
    ASSERT_TRUE(waitLive(
        {&a, &b},
        [&] {
            const qint64 now = wall.elapsed();
            const bool between = idle(desk->syncPart());
            scheduler.advance(between ? std::max<qint64>(100, now - moved) : now - moved);
            moved = now;
            return between && store()->pendingCount() == 0 && !holdsText(*desk, doomed);
        },
        30'000))
        << logLines.join(QLatin1Char('\n')).toStdString();

    // Every device ends with the same items: C's file can be fetched, the deletion holds.
    rounds({&a, &b});
    awaitTask(desk->syncPart().pullRemote());
    for (LocalDeskRepo* d : std::initializer_list<LocalDeskRepo*>{&a.desk, &b.desk, desk.get()}) {
        EXPECT_FALSE(holdsText(*d, doomed));
        EXPECT_TRUE(holdsText(*d, QStringLiteral("copied on B before the loss")));
        const std::optional<Vemba> file = fileOn(*d);
        ASSERT_TRUE(file);
        EXPECT_EQ(d->blobBytes(*file), kFileBytes);
    }
    EXPECT_EQ(a.desk.all().size(), desk->all().size());
    EXPECT_EQ(b.desk.all().size(), desk->all().size());
}

INSTANTIATE_TEST_SUITE_P(, OneDeviceAwayTest, ::testing::Values(Loss::emptied, Loss::restoredFromAnOlderCopy),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                             return info.param == Loss::emptied ? "Emptied" : "RestoredFromAnOlderCopy";
                         });

TEST_F(ServerGoneBackTest, AnotherVaultsKeyRecordStopsSyncWithItsReason)
{
    startFirst();
    awaitTask(desk->syncPart().connectSelfHost(server.base(), kServerPass, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    desk.reset();

    // The server is emptied and another device makes a new vault on it first.
    ASSERT_NO_FATAL_FAILURE(wipeServer());
    SyncDevice& other = connectedDevice();
    const QString othersRecord = serverRecord();
    startFirst();
    const int putsBefore = logged(QStringLiteral("PUT /vemba/"));
    awaitTask(desk->syncPart().resume());
    ASSERT_TRUE(desk->syncEnabled());
    ASSERT_TRUE(desk->captureText(QStringLiteral("copied on coming back")));
    awaitTask(desk->syncPart().runSyncNow());
    ASSERT_TRUE(waitFor([&] { return idle(desk->syncPart()); }));

    // Nothing went up that the other device cannot open, and the reason is what the sync
    // pane and the popup's chip say.
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), putsBefore);
    EXPECT_EQ(serverRecord(), othersRecord);
    EXPECT_NE(desk->syncPart().masterKey(), other.sync().masterKey());
    const std::optional<QString> why = desk->syncFailure();
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->contains(QStringLiteral("another vault")) && why->contains(QStringLiteral("Sync stopped")))
        << why->toStdString();
    EXPECT_EQ(desk->syncPart().state().kind, SyncKind::pending);
    EXPECT_FALSE(desk->syncPart().failureUnanswered());
}

TEST_F(ServerGoneBackTest, ANoRecordServerIsFoundOutOnceWithoutAKeptCopy)
{
    startFirst();
    awaitTask(desk->syncPart().connectSelfHost(server.base(), kServerPass, std::nullopt));
    ASSERT_TRUE(desk->captureText(QStringLiteral("copied before the loss")));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    // A connection made by an older version keeps no copy of the key record.
    keys.deleteSlot(QStringLiteral("vemba.vault.keyparams:") + *desk->syncPart().credentialScope());
    desk.reset();
    ASSERT_NO_FATAL_FAILURE(wipeServer());
    const QString lost = QStringLiteral("the sync server had lost its data");

    startFirst();
    awaitTask(desk->syncPart().resume());
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    ASSERT_EQ(linesWith(lost), 1) << logLines.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(logged(QStringLiteral("PUT /vemba/")), 1);

    // The socket comes back after a restart of the server (whose log starts afresh), and
    // the app starts again: the server still has no record, and nothing else changed.
    SyncSocket& socket = *desk->syncPart().socket();
    ASSERT_TRUE(server.restart(true));
    allowOurToken();
    ASSERT_TRUE(waitFor([&] { return !socket.connected(); }));
    ASSERT_TRUE(waitFor([&] {
        scheduler.advance(100);
        return socket.connected() && logged(QStringLiteral("GET /keyparams")) > 0 && idle(desk->syncPart());
    }));
    desk.reset();
    startFirst();
    awaitTask(desk->syncPart().resume());
    ASSERT_NO_FATAL_FAILURE(settleFirst());

    EXPECT_EQ(linesWith(lost), 1) << logLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(desk->syncPart().cursors().lastPullAt, 0);
}

TEST_F(ServerGoneBackTest, AFileNoDeviceCanGiveSaysItIsMissingOnCopy)
{
    startFirst();
    awaitTask(desk->syncPart().connectSelfHost(server.base(), kServerPass, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    SyncDevice& other = connectedDevice();
    // Another device's row whose file never reached the server.
    Vemba row = remoteText(QString(), clock.nowSecs() - 10);
    row.kind = Kind::file;
    row.content.reset();
    row.filename = kFileName;
    row.blobKey = uuidV4();
    row.byteSize = kFileBytes.size();
    putRemote(other, row);
    awaitTask(desk->syncPart().pullRemote());
    const std::optional<Vemba> file = fileOn(*desk);
    ASSERT_TRUE(file);

    QString said;
    try {
        desk->putOnClipboard(*file);
    }
    catch (const ItemBytesMissing& e) {
        said = e.message();
    }
    EXPECT_EQ(said, QStringLiteral("This file is missing: no device has it any more."));
    EXPECT_FALSE(platform.clipboard.value(QStringLiteral("text/plain")).contains(kFileName.toUtf8()));
}

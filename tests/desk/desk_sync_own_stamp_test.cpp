// What holds this device's stamps is its own: a copy it made on its own clock while that
// clock ran fast keeps its time, but once the clock is set right its next copies keep to
// the true time, so what is copied later on another device lists above them; and an item
// of another device that goes by the same name holds none of its stamps.
#include "sync_data_test_support.h"

#include <QDateTime>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr qint64 kMinuteMs = 60'000;
constexpr qint64 kHourMs = 60 * kMinuteMs;

// A device's data folder and keychain, which outlast the runs of its app.
struct Installation {
    Installation(SyncDevice& d) : folder(d.dir.path()), keys(d.keys) { d.dir.setAutoRemove(false); }
    ~Installation() { QDir(folder).removeRecursively(); }
    QString folder;
    MemoryKeyStore keys;
};

// One run of the device's app on its installation, with the device's clock at `startMs`
// (a clock that was set since the last run). It tries to reach the server as a start does.
struct AppRun {
    AppRun(Installation& at, const QString& apiBase, const AccountServiceConfig& config, qint64 startMs)
        : clock(startMs), scheduler(clock), desk(platform, at.folder, clock, &scheduler)
    {
        DeviceId::forgetCachedForTests();
        desk.load();
        desk.syncPart().setHostedEndpoints(apiBase, config);
        desk.syncPart().setKeyStore(&at.keys);
        desk.syncPart().setRetryPause([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        awaitTask(desk.syncPart().resume());
    }
    DeskSync& sync() { return desk.syncPart(); }
    bool settled() { return !sync().flushing() && !sync().pulling() && !sync().firstSyncRunning(); }

    FakePlatformBridge platform;
    ManualClock clock;
    ManualScheduler scheduler;
    LocalDeskRepo desk;
};

class OwnStampTest : public SyncDataTest {
  protected:
    // The app of `d` ends; its folder and keychain stay for the runs that follow.
    std::unique_ptr<Installation> end(SyncDevice& d)
    {
        auto kept = std::make_unique<Installation>(d);
        std::erase_if(devices, [&](const std::unique_ptr<SyncDevice>& p) { return p.get() == &d; });
        return kept;
    }
    std::unique_ptr<AppRun> start(Installation& at, qint64 clockMs)
    {
        auto run = std::make_unique<AppRun>(at, server.base(), accountConfig(), clockMs);
        EXPECT_TRUE(run->sync().syncEnabled());
        return run;
    }
    // A copy made in a run, and what it was stamped with.
    static qint64 copy(LocalDeskRepo& desk, const QString& text)
    {
        EXPECT_TRUE(desk.captureText(text));
        for (const Vemba& v : desk.all())
            if (v.content == text)
                return v.createdAt;
        ADD_FAILURE() << "not stored: " << text.toStdString();
        return 0;
    }
    static void pushAndPull(AppRun& run)
    {
        ASSERT_TRUE(waitFor([&] { return run.settled(); }));
        awaitTask(run.sync().flushPending());
        awaitTask(run.sync().pullRemote());
    }
    // The device, offline with its clock `aheadMs` fast, copies `text` (stamped by that
    // clock); then its clock is set right and it starts again online: the run it goes on in.
    std::unique_ptr<AppRun> copyOnAFastClockOffline(Installation& at, qint64 aheadMs, const QString& text)
    {
        server.stop();
        {
            const std::unique_ptr<AppRun> offline = start(at, QDateTime::currentMSecsSinceEpoch() + aheadMs);
            const qint64 stamp = copy(offline->desk, text);
            EXPECT_LE(std::abs(stamp - offline->clock.nowSecs()), 5) << "dated by the fast clock";
        }
        EXPECT_TRUE(server.restart(true));
        std::unique_ptr<AppRun> online = start(at, QDateTime::currentMSecsSinceEpoch());
        EXPECT_TRUE(waitFor([&] { return online->sync().online() && online->settled(); }));
        return online;
    }
};

} // namespace

// Device B is offline with its clock half an hour (or an hour) fast and copies; its clock is
// set right and it starts again online. Its next copy is dated by the true time: a copy made
// on A ten seconds later lists above it on both devices, and is what Ctrl+Shift+2 pastes there
// (the fast copy, dated ahead, is still the first row until its time).
TEST_F(OwnStampTest, AfterAFastClockIsSetRightCopiesMadeLaterElsewhereListAboveThisDevicesNextOnes)
{
    for (const qint64 aheadMs : {30 * kMinuteMs, kHourMs}) {
        SCOPED_TRACE(aheadMs / kMinuteMs);
        devices.clear();
        // Each case on an account of its own: the last case's fast copy is not in the list.
        ASSERT_TRUE(server.wipe());
        server.addUser(kEmail, QStringLiteral("password1"));
        const QString minutes = QString::number(aheadMs / kMinuteMs);
        const QString fast = QStringLiteral("B, offline with its clock %1 minutes fast").arg(minutes);
        const QString later = QStringLiteral("B, its clock set right, %1").arg(minutes);
        const QString onA = QStringLiteral("A, ten seconds after that, %1").arg(minutes);
        SyncDevice& a = device(QDateTime::currentMSecsSinceEpoch());
        SyncDevice& b = device(QDateTime::currentMSecsSinceEpoch());
        connectOnItsClock(a);
        connectOnItsClock(b);
        copy(b.desk, QStringLiteral("B, connected, %1").arg(minutes));
        flush(b);

        const std::unique_ptr<Installation> atB = end(b);
        const std::unique_ptr<AppRun> runB = copyOnAFastClockOffline(*atB, aheadMs, fast);
        const qint64 laterStamp = copy(runB->desk, later);
        EXPECT_LE(std::abs(laterStamp * 1000 - QDateTime::currentMSecsSinceEpoch()), 60'000)
            << "dated by the true time, not by the fast copy";
        pushAndPull(*runB);

        a.clock.advanceMs(10'000);
        copy(a.desk, onA);
        flush(a);
        pull(a);
        pushAndPull(*runB);

        for (const QStringList& list : {contents(a.desk.all()), contents(runB->desk.all())}) {
            EXPECT_EQ(list.value(0), fast) << "dated ahead, it is the newest until its time";
            EXPECT_LT(list.indexOf(onA), list.indexOf(later)) << list.join(u'|').toStdString();
            EXPECT_NE(list.indexOf(later), -1);
        }
        const std::optional<Vemba> second = a.desk.nthMostRecent(2);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->content, onA);
    }
}

// Two devices go by one name (two machines called "debian" are common; here both take
// the host's). A's copy dated 22 hours ahead, from its fast clock, reaches B: B's next
// copies, in that run and after a restart, keep to B's own clock.
TEST_F(OwnStampTest, ADeviceOfTheSameNameHoldsNoneOfThisDevicesStamps)
{
    SyncDevice& a = device(QDateTime::currentMSecsSinceEpoch());
    SyncDevice& b = device(QDateTime::currentMSecsSinceEpoch());
    connectOnItsClock(a);
    connectOnItsClock(b);
    const QString fast = QStringLiteral("A, offline with its clock 22 hours fast");
    const std::unique_ptr<Installation> atA = end(a);
    const std::unique_ptr<AppRun> runA = copyOnAFastClockOffline(*atA, 22 * kHourMs, fast);
    pushAndPull(*runA);
    pull(b);
    ASSERT_EQ(contents(b.desk.all()).value(0), fast);
    const QString label = b.desk.all().value(0).device.value_or(QString());
    ASSERT_FALSE(label.isEmpty());

    b.clock.advanceMs(1000);
    const qint64 onB = copy(b.desk, QStringLiteral("B, after A's copy arrived"));
    EXPECT_EQ(b.desk.all().value(1).device, label) << "both devices go by the same name";
    EXPECT_LE(std::abs(onB - b.clock.nowSecs()), 5) << "not on A's stamp";
    flush(b);

    ManualClock clock = b.clock;
    clock.advanceMs(1000);
    afterRestart(b, clock, [&](LocalDeskRepo& again) {
        const qint64 restarted = copy(again, QStringLiteral("B, after a restart"));
        EXPECT_LE(std::abs(restarted - clock.nowSecs()), 5) << "not on A's stamp";
        EXPECT_EQ(contents(again.all()).mid(0, 3),
                  (QStringList{fast, QStringLiteral("B, after a restart"), QStringLiteral("B, after A's copy arrived")}));
    });
}

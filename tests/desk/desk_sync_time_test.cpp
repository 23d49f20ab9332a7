// Devices whose clocks are wrong stamp their copies and edits on the sync server's time,
// measured from its answers: an edit made later in real time wins on every device, and a
// copy reads as old as it really is on another device.
#include "model/display.h"
#include "sync_data_test_support.h"

#include <QDateTime>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr qint64 kHalfHourMs = 1'800'000;

class ServerTimeTest : public SyncDataTest {
  protected:
    static std::optional<Vemba> stored(SyncDevice& d, const QString& uid) { return d.store()->getByUid(uid); }
    static std::optional<Vemba> storedText(SyncDevice& d, const QString& text)
    {
        for (const Vemba& v : d.desk.all())
            if (v.content == text)
                return v;
        return std::nullopt;
    }
    static void advanceBoth(SyncDevice& a, SyncDevice& b, qint64 ms)
    {
        a.clock.advanceMs(ms);
        b.clock.advanceMs(ms);
    }
};

} // namespace

TEST_F(ServerTimeTest, AnEditMadeLaterInRealTimeWinsOverOneFromADeviceAnHourAhead)
{
    // The clocks are half an hour either side of the server's, an hour apart.
    const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
    SyncDevice& ahead = device(realNow + kHalfHourMs);
    SyncDevice& behind = device(realNow - kHalfHourMs);
    connectOnItsClock(ahead);
    connectOnItsClock(behind);
    ASSERT_TRUE(ahead.desk.captureText(QStringLiteral("edited on both")));
    const Vemba x = *storedText(ahead, QStringLiteral("edited on both"));
    flush(ahead);
    pull(behind);
    ASSERT_TRUE(stored(behind, x.uid));

    // While the server is away the device ahead edits first, the one behind twenty
    // seconds later.
    server.stop();
    advanceBoth(ahead, behind, 10'000);
    ahead.desk.updateMeta(*stored(ahead, x.uid), {}, QStringLiteral("from the device ahead"), std::nullopt,
                          std::nullopt, std::nullopt);
    advanceBoth(ahead, behind, 20'000);
    behind.desk.updateMeta(*stored(behind, x.uid), {}, QStringLiteral("from the device behind, 20 s later"),
                           std::nullopt, std::nullopt, std::nullopt);
    settle(ahead);
    settle(behind);
    EXPECT_LT(stored(ahead, x.uid)->updatedAt, stored(behind, x.uid)->updatedAt);
    ASSERT_TRUE(server.restart(true));

    // The earlier edit reaches the server last: the stamps decide, on both devices.
    flush(behind);
    flush(ahead);
    rounds({&ahead, &behind});
    for (SyncDevice* d : {&ahead, &behind})
        EXPECT_EQ(stored(*d, x.uid)->title, QStringLiteral("from the device behind, 20 s later"));
}

TEST_F(ServerTimeTest, ACopyFromADeviceAnHourAheadIsAsOldOnAnotherDeviceAsItReallyIs)
{
    const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
    SyncDevice& ahead = device(realNow + kHalfHourMs);
    SyncDevice& behind = device(realNow - kHalfHourMs);

    // Before it ever reached the server, a device stamps with its own clock.
    ASSERT_TRUE(ahead.desk.captureText(QStringLiteral("copied before any sync")));
    EXPECT_EQ(storedText(ahead, QStringLiteral("copied before any sync"))->createdAt, ahead.clock.nowSecs());

    connectOnItsClock(ahead);
    connectOnItsClock(behind);
    ahead.clock.advanceMs(1000);
    ASSERT_TRUE(ahead.desk.captureText(QStringLiteral("copied ahead")));
    flush(ahead);
    pull(behind);
    const std::optional<Vemba> copy = storedText(behind, QStringLiteral("copied ahead"));
    ASSERT_TRUE(copy);
    // Dated by the server's time, not half an hour into the future.
    EXPECT_LT(std::abs(copy->createdAt - QDateTime::currentSecsSinceEpoch()), 60);
    // Five and a half minutes later on the device behind, it reads five minutes old.
    behind.clock.advanceMs(330'000);
    EXPECT_EQ(relativeAge(copy->createdAt, behind.sync().serverClock().nowSecs()), QStringLiteral("5m"));
    // The device ahead reads its own copy the same way.
    ahead.clock.advanceMs(330'000);
    EXPECT_EQ(relativeAge(storedText(ahead, QStringLiteral("copied ahead"))->createdAt,
                          ahead.sync().serverClock().nowSecs()),
              QStringLiteral("5m"));
}

TEST_F(ServerTimeTest, ARestartedDeviceThatCannotReachTheServerStillStampsOnTheServersTime)
{
    const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
    SyncDevice& ahead = device(realNow + 2 * kHalfHourMs);
    connectOnItsClock(ahead);
    ASSERT_TRUE(ahead.sync().serverClock().offsetMs());

    // The app ends; it starts again while the server is away, on the same boot and a
    // clock nobody set: a second went by.
    server.stop();
    ManualClock clock = ahead.clock;
    clock.advanceMs(1000);
    const std::optional<qint64> stamp = copyAfterRestart(ahead, clock);
    ASSERT_TRUE(stamp);
    // Dated by the server's time, not an hour into the future.
    EXPECT_LT(std::abs(*stamp - QDateTime::currentSecsSinceEpoch()), 60);
}

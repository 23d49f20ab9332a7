// How far this device trusts the sync server's time: a server (or whatever stands between)
// that dates its answers years away moves no stamp, what deletes local things never runs
// ahead of the device's own clock, and the time measured goes with the connection and with
// the device clock it was measured against.
#include "sync_data_test_support.h"

#include <QDateTime>
#include <QFile>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr qint64 kHourMs = 3'600'000;
constexpr qint64 kDayMs = 24 * kHourMs;
constexpr qint64 kYearMs = 365 * kDayMs;
constexpr qint64 kDaySecs = kDayMs / 1000;

class ServerClockBoundsTest : public SyncDataTest {
  protected:
    void lieInDates(qint64 skewMs) { server.control(QStringLiteral("settings"), Json{{"date_skew_ms", skewMs}}); }
    static std::optional<Vemba> storedText(SyncDevice& d, const QString& text)
    {
        for (const Vemba& v : d.desk.all())
            if (v.content == text)
                return v;
        return std::nullopt;
    }
    static bool holds(SyncDevice& d, const QString& text) { return storedText(d, text).has_value(); }

    void retainAfterDisconnect(qint64 deviceMs, qint64 skewMs)
    {
        lieInDates(skewMs);
        SyncDevice& d = device(deviceMs);
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied before connecting")));
        connectOnItsClock(d);
        ASSERT_TRUE(d.sync().serverClock().offsetMs());
        ASSERT_GT(d.sync().serverClock().nowMs() - d.clock.nowMs(), 12 * kHourMs);
        ASSERT_TRUE(QFile::exists(d.file(QStringLiteral("server_clock.json"))));
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied while connected")));

        // Twenty-nine and a half days later on the device's clock, with "keep 30 days".
        server.stop();
        d.clock.advanceMs(29 * kDayMs + 12 * kHourMs);
        d.desk.setRetainDays(30);
        d.sync().disconnectSync();
        // The server's time went with the connection.
        EXPECT_EQ(d.sync().serverClock().offsetMs(), std::nullopt);
        EXPECT_FALSE(QFile::exists(d.file(QStringLiteral("server_clock.json"))));
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied after disconnecting")));
        EXPECT_TRUE(holds(d, QStringLiteral("copied before connecting")));
        EXPECT_TRUE(holds(d, QStringLiteral("copied while connected")));

        // A day on, the first copy is past the limit on the device's clock, and goes.
        d.clock.advanceMs(kDayMs);
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied a day later")));
        EXPECT_TRUE(waitFor([&] { return !holds(d, QStringLiteral("copied before connecting")); }));
        EXPECT_TRUE(holds(d, QStringLiteral("copied while connected")));
        EXPECT_TRUE(holds(d, QStringLiteral("copied after disconnecting")));
    }
};

} // namespace

TEST_F(ServerClockBoundsTest, TwoDevicesAgainstAServerFiveYearsAheadMoveNoStampBeyondADayAndRevertNoEdit)
{
    const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
    SyncDevice& first = device(realNow);
    SyncDevice& second = device(realNow);
    lieInDates(5 * kYearMs);
    connectOnItsClock(first);
    connectOnItsClock(second);

    // Copied and edited on the first while the dates say five years ahead.
    ASSERT_TRUE(first.desk.captureText(QStringLiteral("copied while the dates lied")));
    const Vemba copy = *storedText(first, QStringLiteral("copied while the dates lied"));
    first.clock.advanceMs(5000);
    first.desk.updateMeta(copy, {}, QStringLiteral("named while the dates lied"), std::nullopt, std::nullopt,
                          std::nullopt);
    flush(first);
    pull(second);
    ASSERT_TRUE(holds(second, QStringLiteral("copied while the dates lied")));

    // The dates turn honest; later, the second moves the copy into the Vault.
    lieInDates(0);
    rounds({&first, &second});
    first.clock.advanceMs(20'000);
    second.clock.advanceMs(20'000);
    second.desk.promote(*storedText(second, QStringLiteral("copied while the dates lied")), true);
    ASSERT_TRUE(storedText(second, QStringLiteral("copied while the dates lied"))->promoted);
    flush(second);
    rounds({&first, &second});

    const qint64 nowSecs = QDateTime::currentSecsSinceEpoch();
    for (SyncDevice* d : {&first, &second}) {
        const std::optional<Vemba> item = storedText(*d, QStringLiteral("copied while the dates lied"));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->promoted) << "the later move into the Vault was reverted";
        EXPECT_EQ(item->title, QStringLiteral("named while the dates lied"));
        for (const Vemba& v : d->desk.all()) {
            EXPECT_LE(std::abs(v.createdAt - nowSecs), kDaySecs) << v.content->toStdString();
            EXPECT_LE(std::abs(v.updatedAt - nowSecs), kDaySecs) << v.content->toStdString();
        }
    }
    // Settled: further cycles push nothing again.
    const int puts = logged(QStringLiteral("PUT /vemba"));
    rounds({&first, &second});
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba")), puts);
}

// With "keep 30 days", a device that was connected through a server whose dates run
// ahead, and then disconnected, keeps what is younger than that on its own clock.
TEST_F(ServerClockBoundsTest, RetentionAfterADisconnectFromAServerTwentyHoursAheadGoesByTheDevicesClock)
{
    retainAfterDisconnect(QDateTime::currentMSecsSinceEpoch(), 20 * kHourMs);
}

// Taken whatever its size: the device's clock reads earlier than the build was made.
TEST_F(ServerClockBoundsTest, RetentionAfterADisconnectFromAServerYearsAheadOfAnOldDeviceClockGoesByTheDevicesClock)
{
    retainAfterDisconnect(1'700'000'000'000, 5 * kYearMs);
}

TEST_F(ServerClockBoundsTest, ARemindersTimeComesOnTheEarlierOfTheTwoClocks)
{
    SyncDevice& d = device(QDateTime::currentMSecsSinceEpoch());
    lieInDates(20 * kHourMs);
    connectOnItsClock(d);
    ASSERT_GT(d.sync().serverClock().nowMs() - d.clock.nowMs(), 12 * kHourMs);
    server.stop();
    QList<qint64> delivered;
    d.desk.onRemindersDue = [&](const QList<Reminder>& due) {
        for (const Reminder& r : due)
            delivered << r.id;
    };
    // Two hours from now on the device's clock, long past on the server's.
    const qint64 id = *d.desk.addReminder(QStringLiteral("a"), d.clock.nowMs() + 2 * kHourMs);
    d.desk.setReminders(true);
    d.scheduler.advance(LocalDeskRepo::reminderSweepMs);
    EXPECT_TRUE(delivered.isEmpty());
    d.clock.advanceMs(2 * kHourMs);
    d.scheduler.advance(LocalDeskRepo::reminderSweepMs);
    EXPECT_TRUE(waitFor([&] { return delivered == QList<qint64>{id}; }));
}

TEST_F(ServerClockBoundsTest, ARestartAfterTheDeviceClockWasSetStampsOnItsOwnClock)
{
    struct Case {
        const char* what;
        bool clockSet;
    };
    // The device's clock is an hour behind when it reaches the server.
    for (const Case& c : {Case{"nothing changed meanwhile: the kept offset holds", false},
                          Case{"the clock was set right meanwhile", true}}) {
        SCOPED_TRACE(c.what);
        devices.clear();
        ASSERT_TRUE(server.restart(true));
        SyncDevice& behind = device(QDateTime::currentMSecsSinceEpoch() - kHourMs);
        connectOnItsClock(behind);
        ASSERT_TRUE(behind.sync().serverClock().offsetMs());

        // The app ends; it starts again while the server is away.
        server.stop();
        ManualClock clock = behind.clock;
        clock.advanceMs(1000);
        if (c.clockSet)
            clock.setMs(clock.nowMs() + kHourMs);
        const std::optional<qint64> stamp = copyAfterRestart(behind, clock);
        ASSERT_TRUE(stamp);
        // Dated by the true time either way, not an hour away from it.
        EXPECT_LT(std::abs(*stamp - QDateTime::currentSecsSinceEpoch()), 60);
    }
}

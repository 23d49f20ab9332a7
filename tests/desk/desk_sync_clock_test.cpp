// How far this device trusts the sync server's time: a server (or whatever stands between)
// that dates its answers years away moves no stamp, what deletes local things never runs
// ahead of the device's own clock, and the time measured goes with the connection and with
// the device clock it was measured against. When it stops moving the stamps, this device's
// next copy is still its newest.
#include "sync_data_test_support.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimeZone>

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

// A server that dates its answers a century ahead, or a kept offset edited to one, moves
// no stamp past the time this build can still be in use, even on a device clock that
// reads earlier than the build (which takes the server's time beyond a day).
TEST_F(ServerClockBoundsTest, ACopyOnADeviceClockBeforeTheBuildIsNeverStampedPastTheBuildsUsefulLife)
{
    const qint64 before = buildTimeMs() - kYearMs;
    const qint64 in2100 = QDateTime(QDate(2100, 12, 16), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const qint64 in2119 = QDateTime(QDate(2119, 12, 16), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    struct Case {
        const char* what;
        qint64 serverMs;                  // what the server's dates say
        std::optional<qint64> keptFileMs; // what the kept offset is edited to, before a restart
        bool taken;
    };
    const Case cases[] = {
        {"the server's dates say 2100", in2100, std::nullopt, false},
        {"the kept offset is edited to 2119", QDateTime::currentMSecsSinceEpoch(), in2119, false},
        {"the server's dates say five years after the build", buildTimeMs() + 5 * kYearMs, std::nullopt, true},
        {"the kept offset is edited to five years after the build", QDateTime::currentMSecsSinceEpoch(),
         buildTimeMs() + 5 * kYearMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devices.clear();
        ASSERT_TRUE(server.restart(true));
        lieInDates(c.serverMs - QDateTime::currentMSecsSinceEpoch());
        SyncDevice& d = device(before);
        connectOnItsClock(d);
        qint64 stamp = 0;
        qint64 deviceMs = 0;
        if (!c.keptFileMs) {
            ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied on the server's time")));
            stamp = storedText(d, QStringLiteral("copied on the server's time"))->createdAt;
            deviceMs = d.clock.nowMs();
        }
        else {
            ASSERT_TRUE(d.sync().serverClock().offsetMs());
            server.stop();
            QFile kept(d.file(QStringLiteral("server_clock.json")));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            Json edited = *parseJson(kept.readAll());
            kept.close();
            ManualClock clock = d.clock;
            clock.advanceMs(1000);
            edited["offset_ms"] = *c.keptFileMs - clock.nowMs();
            ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
            kept.write(dumpJsonBytes(edited));
            kept.close();
            const std::optional<qint64> copied = copyAfterRestart(d, clock);
            ASSERT_TRUE(copied);
            stamp = *copied;
            deviceMs = clock.nowMs();
        }
        const qint64 expected = c.taken ? (c.keptFileMs ? *c.keptFileMs : c.serverMs) : deviceMs;
        EXPECT_LE(std::abs(stamp - expected / 1000), 60)
            << QDateTime::fromSecsSinceEpoch(stamp).toString().toStdString();
        EXPECT_LE(stamp, (buildTimeMs() + ServerClock::kInUseMs) / 1000);
    }
}

namespace {

class OwnStampOrderTest : public ServerClockBoundsTest {
  protected:
    // The server's dates turn honest. The device's clock moves ten seconds a round, and the
    // dates keep to it: after a minute of them the stamps follow the server again.
    void serverTurnsHonest(SyncDevice& d)
    {
        QElapsedTimer real;
        real.start();
        const qint64 deviceAhead = d.clock.nowMs() - QDateTime::currentMSecsSinceEpoch();
        qint64 moved = 0;
        for (int round = 0; round < 30 && std::abs(*d.sync().serverClock().offsetMs()) > ServerClock::kStepMs;
             ++round) {
            d.clock.advanceMs(10'000);
            moved += 10'000;
            lieInDates(deviceAhead + moved - real.elapsed());
            pull(d);
        }
    }
    static QString first(SyncDevice& d) { return contents(d.desk.all()).value(0); }

    void correctionEnds(qint64 deviceBehindMs, qint64 serverAheadMs, bool disconnect)
    {
        lieInDates(serverAheadMs);
        SyncDevice& d = device(QDateTime::currentMSecsSinceEpoch() - deviceBehindMs);
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied before connecting")));
        connectOnItsClock(d);
        ASSERT_GT(*d.sync().serverClock().offsetMs(), 4 * kHourMs);
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied on the server's time")));
        d.clock.advanceMs(1000);
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied a second later")));
        const qint64 newest = storedText(d, QStringLiteral("copied a second later"))->createdAt;

        if (disconnect)
            d.sync().disconnectSync();
        else
            serverTurnsHonest(d);
        ASSERT_LT(d.sync().serverClock().nowMs() / 1000, newest - 4 * 3600) << "the correction ended";

        d.clock.advanceMs(1000);
        ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied after the correction ended")));
        EXPECT_EQ(first(d), QStringLiteral("copied after the correction ended"));
        EXPECT_EQ(d.desk.visible().value(0).content, QStringLiteral("copied after the correction ended"));
        const std::optional<Vemba> quick = d.desk.nthMostRecent(1);
        ASSERT_TRUE(quick);
        EXPECT_EQ(quick->content, QStringLiteral("copied after the correction ended"));

        d.desk.promote(*storedText(d, QStringLiteral("copied before connecting")), true);
        EXPECT_GE(storedText(d, QStringLiteral("copied before connecting"))->updatedAt, newest);

        // The app ends and starts again on the device's clock (the server away).
        server.stop();
        ManualClock clock = d.clock;
        clock.advanceMs(1000);
        EXPECT_TRUE(copyAfterRestart(d, clock)) << "the copy after the restart lists below older ones";
    }
};

} // namespace

// Once the server's time stops moving the stamps (an honest server again, or a Disconnect),
// the stamps' clock goes back by hours: a copy made then is still the newest, for the list
// and Ctrl+Shift+1, also after a restart, and an edit made then is stamped no earlier than
// the copies made before it.
TEST_F(OwnStampOrderTest, TheNextCopyIsTheFirstRowWhenAServerADayAheadTurnsHonest)
{
    correctionEnds(0, 20 * kHourMs, false);
}

TEST_F(OwnStampOrderTest, TheNextCopyIsTheFirstRowAfterADisconnectFromAServerThatCorrectedAClockBehind)
{
    correctionEnds(5 * kHourMs, 0, true);
}

// A copy from a device whose clock ran an hour fast keeps its stamp and stays the newest
// until then; this device's next copies, before and after a restart, keep to its own clock.
TEST_F(OwnStampOrderTest, AnotherDevicesStampAnHourAheadMovesNoStampOfThisOne)
{
    SyncDevice& d = device(QDateTime::currentMSecsSinceEpoch());
    connectOnItsClock(d);
    Vemba fast = remoteText(QStringLiteral("copied on a clock an hour fast"), d.clock.nowSecs() + 3600);
    fast.device = QStringLiteral("the other laptop");
    putRemote(d, fast);
    pull(d);
    ASSERT_TRUE(holds(d, QStringLiteral("copied on a clock an hour fast")));

    d.clock.advanceMs(1000);
    ASSERT_TRUE(d.desk.captureText(QStringLiteral("copied here")));
    EXPECT_EQ(first(d), QStringLiteral("copied on a clock an hour fast"));
    EXPECT_LE(std::abs(storedText(d, QStringLiteral("copied here"))->createdAt - d.clock.nowSecs()), 5);

    server.stop();
    ManualClock clock = d.clock;
    clock.advanceMs(1000);
    afterRestart(d, clock, [&](LocalDeskRepo& again) {
        ASSERT_TRUE(again.captureText(QStringLiteral("copied after a restart")));
        const QList<Vemba> items = again.all();
        EXPECT_EQ(contents(items).mid(0, 2), (QStringList{QStringLiteral("copied on a clock an hour fast"),
                                                          QStringLiteral("copied after a restart")}));
        EXPECT_LE(std::abs(items.value(1).createdAt - clock.nowSecs()), 5);
    });
}

// The sync server's time as a device measures it from the dates of the answers: smoothed,
// blind to slow answers, trusted within a day, following a device clock that was set, and
// the device's own clock until the first answer.
#include "core/json.h"
#include "sync/server_clock.h"
#include "sync/sync_http.h"
#include "sync/sync_log.h"
#include "sync_test_support.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

QByteArray dateOf(qint64 ms)
{
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()),
                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// 2026-12-16 10:00:00 UTC, on a whole second.
constexpr qint64 kServerMs = 1'797'415'200'000;
constexpr qint64 kHourMs = 3'600'000;
constexpr qint64 kDayMs = 24 * kHourMs;
constexpr qint64 kYearMs = 365 * kDayMs;
// When the build these clocks run in was made: a month earlier.
constexpr qint64 kBuiltMs = kServerMs - 30 * kDayMs;
// 2100-12-16 10:00:00 UTC and 2119-12-16 10:00:00 UTC: a century on, give or take.
constexpr qint64 k2100Ms = 4'132'634'400'000;
constexpr qint64 k2119Ms = 4'732'164'000'000;

} // namespace

TEST(ServerClockTest, ReadsTheDatesServersSendAndNothingElse)
{
    EXPECT_EQ(ServerClock::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), qint64(784111777) * 1000);
    EXPECT_EQ(ServerClock::parseHttpDate(dateOf(kServerMs)), kServerMs);
    const char* refused[] = {
        "",
        "Sunday, 06-Nov-94 08:49:37 GMT", // an obsolete form, never sent by a server of today
        "Sun Nov  6 08:49:37 1994",
        "Sun, 06 Nov 1994 08:49:37 +0000",
        "Sun, 31 Feb 1994 08:49:37 GMT", // no such day
        "Sun, 06 Nov 1994 25:49:37 GMT",
        "Sun, 06 Nox 1994 08:49:37 GMT",
        "Sun, 06 Nov 19x4 08:49:37 GMT",
    };
    for (const char* text : refused)
        EXPECT_EQ(ServerClock::parseHttpDate(text), std::nullopt) << text;
}

TEST(ServerClockTest, IsTheDevicesClockUntilAnAnswerWasMeasured)
{
    ManualClock local(kServerMs - 3'600'000);
    ServerClock clock(local, kBuiltMs);
    EXPECT_EQ(clock.nowMs(), local.nowMs());
    EXPECT_EQ(clock.offsetMs(), std::nullopt);
    // Answers without a date, with one that cannot be read, or too slow to say anything.
    EXPECT_FALSE(clock.observe(QByteArray(), 10));
    EXPECT_FALSE(clock.observe("yesterday", 10));
    EXPECT_FALSE(clock.observe(dateOf(kServerMs), ServerClock::kSlowAnswerMs + 1));
    EXPECT_EQ(clock.nowMs(), local.nowMs());
}

TEST(ServerClockTest, TakesTheOffsetFromTheMiddleOfTheAnswerAndOfItsSecond)
{
    // The device runs an hour behind; the answer took 400 ms and arrives now.
    ManualClock local(kServerMs - 3'600'000 + 200);
    ServerClock clock(local, kBuiltMs);
    ASSERT_TRUE(clock.observe(dateOf(kServerMs), 400));
    // Sent at local kServerMs - 1 h - 200 ms, answered at + 200 ms: its middle is the local
    // kServerMs - 1 h; the server's second runs from kServerMs, its middle at + 500 ms.
    EXPECT_EQ(clock.offsetMs(), 3'600'500);
    local.advanceMs(10'000);
    EXPECT_EQ(clock.nowMs(), kServerMs + 10'700);
    EXPECT_EQ(clock.nowSecs(), (kServerMs + 10'700) / 1000);
}

TEST(ServerClockTest, SmoothsTheSecondsOfTheDatesAndPassesOverSlowAnswers)
{
    ManualClock local(kServerMs);
    ServerClock clock(local, kBuiltMs);
    ASSERT_TRUE(clock.observe(dateOf(kServerMs), 0));
    ASSERT_EQ(clock.offsetMs(), 500);
    // A date a second late moves the offset by an eighth of it, not by all of it.
    local.advanceMs(1000);
    ASSERT_TRUE(clock.observe(dateOf(kServerMs + 2000), 0));
    EXPECT_EQ(clock.offsetMs(), 625);
    // An answer that took ten seconds says nothing worth a sample.
    EXPECT_FALSE(clock.observe(dateOf(kServerMs + 60'000), 10'000));
    EXPECT_EQ(clock.offsetMs(), 625);
    // Many answers on time bring it back to the middle of the seconds.
    for (int i = 0; i < 60; ++i) {
        local.advanceMs(1000);
        clock.observe(dateOf(local.nowMs()), 0);
    }
    EXPECT_NEAR(double(*clock.offsetMs()), 500.0, 10.0);
}

TEST(ServerClockTest, FollowsADeviceClockThatWasSetOnceTwoAnswersAgree)
{
    ManualClock local(kServerMs);
    ServerClock clock(local, kBuiltMs);
    ASSERT_TRUE(clock.observe(dateOf(kServerMs), 0));
    // The device's clock is set an hour forward: one answer alone could be a fluke.
    local.setMs(kServerMs + kHourMs);
    EXPECT_FALSE(clock.observe(dateOf(kServerMs), 0));
    EXPECT_EQ(clock.offsetMs(), 500);
    // An answer that agrees with the old offset forgets the far one.
    local.setMs(kServerMs);
    EXPECT_TRUE(clock.observe(dateOf(kServerMs), 0));
    local.setMs(kServerMs + kHourMs);
    EXPECT_FALSE(clock.observe(dateOf(kServerMs), 0));
    // The second far answer in a row agrees with the first, and the clock was set by that
    // much: taken at once.
    local.advanceMs(1000);
    EXPECT_TRUE(clock.observe(dateOf(kServerMs + 1000), 0));
    EXPECT_EQ(clock.offsetMs(), -kHourMs + 500);
    EXPECT_EQ(clock.nowSecs(), (kServerMs + 1500) / 1000);
    // Another server: what was measured is dropped.
    clock.reset();
    EXPECT_EQ(clock.offsetMs(), std::nullopt);
    EXPECT_EQ(clock.nowMs(), local.nowMs());
}

TEST(ServerClockTest, TrustsTheServerWithinADayUnlessTheDeviceClockIsPlainlyWrong)
{
    struct Case {
        const char* what;
        qint64 deviceMs;
        qint64 serverMs;
        bool taken;
    };
    const Case cases[] = {
        {"a server five years ahead", kServerMs, kServerMs + 5 * kYearMs, false},
        {"a server five years behind", kServerMs, kServerMs - 5 * kYearMs, false},
        {"a server a day and an hour ahead", kServerMs, kServerMs + kDayMs + kHourMs, false},
        {"a server two hours ahead", kServerMs, kServerMs + 2 * kHourMs, true},
        {"a server twenty hours behind", kServerMs, kServerMs - 20 * kHourMs, true},
        {"a device clock left at its zero", 0, kServerMs, true},
        {"a device clock a year before the build", kBuiltMs - kYearMs, kServerMs + 5 * kYearMs, true},
        {"a server in 2100, on a device clock before the build", kBuiltMs - kYearMs, k2100Ms, false},
        {"a server eleven years after the build, on a device clock before it", kBuiltMs - kYearMs,
         kBuiltMs + 11 * kYearMs, false},
        {"a server nine years after the build, on a device clock before it", kBuiltMs - kYearMs, kBuiltMs + 9 * kYearMs,
         true},
        {"a time before the build, on a device clock before it", kBuiltMs - kYearMs, kBuiltMs - kDayMs, false},
        {"a time before the build, within a day", kBuiltMs + kHourMs, kBuiltMs - kHourMs, false},
    };
    QStringList logged;
    setSyncLogSink([&](const QString& message, const QString&) { logged << message; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        ManualClock local(c.deviceMs);
        ServerClock clock(local, kBuiltMs);
        // The same date again and again: none is smoothed in, none makes a step.
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(clock.observe(dateOf(c.serverMs + i * 10'000), 0), c.taken);
            local.advanceMs(10'000);
        }
        const qint64 expected = c.taken ? c.serverMs + 100'000 + 500 : local.nowMs();
        EXPECT_NEAR(double(clock.nowMs()), double(expected), 1.0);
        EXPECT_EQ(clock.offsetMs().has_value(), c.taken);
        // What deletes and expires never runs ahead of the device's clock.
        EXPECT_EQ(clock.expiryMs(), std::min(local.nowMs(), clock.nowMs()));
        // A date passed over is logged, once.
        EXPECT_EQ(logged.filter(QStringLiteral("not used")).size(), c.taken ? 0 : 1) << logged.join('\n').toStdString();
    }
    setSyncLogSink({});
}

TEST(ServerClockTest, ADateThatJumpsBackAndForthFlipsNoStamp)
{
    struct Case {
        const char* what;
        qint64 jumpMs;
        int run; // answers on each side before the date jumps
    };
    const Case cases[] = {
        {"five years, every answer", 5 * kYearMs, 1},
        {"five years, every third answer", 5 * kYearMs, 3},
        {"two hours, every answer", 2 * kHourMs, 1},
        {"two hours, every third answer", 2 * kHourMs, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock local(kServerMs);
        ServerClock clock(local, kBuiltMs);
        // A sync cycle every eight seconds, a few answers each, for ten minutes.
        for (int i = 0; i < 300; ++i) {
            local.advanceMs(2000);
            const bool jumped = (i / c.run) % 2 == 1;
            clock.observe(dateOf(local.nowMs() + (jumped ? c.jumpMs : 0)), 0);
            ASSERT_NEAR(double(clock.nowMs()), double(local.nowMs() + 500), 1000.0) << "answer " << i;
        }
    }
    // A server whose clock was set for good is followed once its answers kept to it for a
    // minute: every device of the account then stamps on the same time again.
    ManualClock local(kServerMs);
    ServerClock clock(local, kBuiltMs);
    ASSERT_TRUE(clock.observe(dateOf(kServerMs), 0));
    qint64 heldMs = 0;
    while (!clock.observe(dateOf(local.nowMs() + 2 * kHourMs), 0)) {
        ASSERT_LE(heldMs, ServerClock::kStepSettleMs);
        local.advanceMs(8000);
        heldMs += 8000;
    }
    EXPECT_GE(heldMs, ServerClock::kStepSettleMs);
    EXPECT_EQ(clock.offsetMs(), 2 * kHourMs + 500);
}

TEST(ServerClockTest, AnOffsetBeyondADayEndsWhenTheDeviceClockIsSetRight)
{
    // A flat battery left the clock a year before the build: the server's time is taken.
    ManualClock local(kBuiltMs - kYearMs);
    ServerClock clock(local, kBuiltMs);
    ASSERT_TRUE(clock.observe(dateOf(kServerMs), 0));
    EXPECT_EQ(clock.nowMs(), kServerMs + 500);
    // The system sets the clock right: the year-long offset says nothing any more.
    local.setMs(kServerMs + 1000);
    EXPECT_EQ(clock.nowMs(), kServerMs + 1000);
    EXPECT_EQ(clock.expiryMs(), kServerMs + 1000);
    // The next answers measure it afresh.
    local.advanceMs(1000);
    EXPECT_FALSE(clock.observe(dateOf(kServerMs + 2000), 0));
    local.advanceMs(1000);
    EXPECT_TRUE(clock.observe(dateOf(kServerMs + 3000), 0));
    EXPECT_EQ(clock.offsetMs(), 500);
}

TEST(ServerClockTest, AKeptOffsetIsUsedAfterARestartOnlyWhileTheDeviceClockWasNotSet)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server_clock.json"));
    const QString server = ServerClock::originOf(QUrl(QStringLiteral("http://127.0.0.1:8080")));
    ManualClock local(kServerMs - kHourMs);
    {
        ServerClock clock(local, kBuiltMs);
        clock.keepIn(file);
        ASSERT_TRUE(clock.observe(server, dateOf(kServerMs), 0));
    }
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const Json written = *parseJson(kept.readAll());
    kept.close();
    EXPECT_EQ(jsonInt(written, "offset_ms"), kHourMs + 500);
    EXPECT_EQ(jsonInt(written, "booted_at_ms"), local.bootedAtMs());

    struct Case {
        const char* what;
        std::function<void(ManualClock&)> meanwhile;
        bool reused;
    };
    const Case cases[] = {
        {"an hour went by", [](ManualClock& c) { c.advanceMs(kHourMs); }, true},
        {"the clock was set an hour forward", [](ManualClock& c) { c.setMs(c.nowMs() + kHourMs); }, false},
        {"the clock was set ten seconds back", [](ManualClock& c) { c.setMs(c.nowMs() - 10'000); }, false},
        {"the device started again", [](ManualClock& c) { c = ManualClock(c.nowMs() + 60'000); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock now = local;
        c.meanwhile(now);
        ServerClock clock(now, kBuiltMs);
        clock.keepIn(file);
        clock.resumeFor(server);
        EXPECT_EQ(clock.offsetMs().has_value(), c.reused);
        EXPECT_EQ(clock.nowMs(), now.nowMs() + (c.reused ? kHourMs + 500 : 0));
    }

    // A file written before the boot was kept beside the offset cannot tell: not used.
    QFile older(file);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
    older.write(dumpJsonBytes(Json{{"server", toStd(server)}, {"offset_ms", kHourMs}}));
    older.close();
    ServerClock clock(local, kBuiltMs);
    clock.keepIn(file);
    clock.resumeFor(server);
    EXPECT_EQ(clock.offsetMs(), std::nullopt);
    // Its server's first answer measures and keeps it anew.
    ASSERT_TRUE(clock.observe(server, dateOf(kServerMs), 0));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(jsonInt(*parseJson(older.readAll()), "booted_at_ms"), local.bootedAtMs());
    older.close();
    // Dropped with the connection: the file goes too.
    clock.forget();
    EXPECT_EQ(clock.offsetMs(), std::nullopt);
    EXPECT_FALSE(QFile::exists(file));
}

TEST(ServerClockTest, AKeptOffsetIsReadUnderTheBoundsOfAMeasuredOne)
{
    struct Case {
        const char* what;
        qint64 keptServerMs; // the time the kept offset puts the device's clock at
        bool used;
    };
    const Case cases[] = {
        {"the server's time as measured", kServerMs, true},
        {"a hand-edited offset to 2100", k2100Ms, false},
        {"a hand-edited offset of a century, to 2119", k2119Ms, false},
        {"an offset to before the build", kBuiltMs - kDayMs, false},
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server_clock.json"));
    const QString server = ServerClock::originOf(QUrl(QStringLiteral("http://127.0.0.1:8080")));
    // A flat battery left the clock a year before the build.
    const ManualClock local(kBuiltMs - kYearMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 offset = c.keptServerMs - local.nowMs();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(dumpJsonBytes(
            Json{{"server", toStd(server)}, {"offset_ms", offset}, {"booted_at_ms", *local.bootedAtMs()}}));
        f.close();
        ServerClock clock(local, kBuiltMs);
        clock.keepIn(file);
        clock.resumeFor(server);
        EXPECT_EQ(clock.offsetMs(), c.used ? std::optional<qint64>(offset) : std::nullopt);
        EXPECT_EQ(clock.nowMs(), c.used ? c.keptServerMs : local.nowMs());
    }
}

TEST_F(ServerTest, TheNetworkHearsTheDateOfEveryAnswerOfTheServer)
{
    struct Heard {
        QUrl url;
        QByteArray date;
        qint64 elapsedMs;
    };
    QList<Heard> heard;
    const auto nam = networkWithDateTap([&](const QUrl& url, const QByteArray& date, qint64 ms) {
        heard << Heard{url, date, ms};
    });
    const QUrl health(server.base() + QStringLiteral("/health"));
    const QUrl missing(server.base() + QStringLiteral("/no/such/route"));
    for (const QUrl& url : {health, missing}) {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const HttpAnswer answer = awaitTask(sendRequest(*nam, "GET", url, {}));
        ASSERT_TRUE(answer.answered()) << answer.transportError.toStdString();
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.last().url, url);
        // A real server dates every answer, refusals too, with the time it made it.
        const std::optional<qint64> date = ServerClock::parseHttpDate(heard.last().date);
        ASSERT_TRUE(date) << heard.last().date.toStdString();
        EXPECT_GE(*date, before / 1000 * 1000);
        EXPECT_LE(*date, QDateTime::currentMSecsSinceEpoch());
        EXPECT_GE(heard.last().elapsedMs, 0);
    }
    EXPECT_EQ(heard.size(), 2);
}

TEST(ServerClockTest, KeepsTheOffsetForItsServerAcrossARunAndDropsItForAnother)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server_clock.json"));
    const QString a = ServerClock::originOf(QUrl(QStringLiteral("HTTPS://Sync.Example.org/v1")));
    const QString b = ServerClock::originOf(QUrl(QStringLiteral("http://127.0.0.1:8080")));
    EXPECT_EQ(a, QStringLiteral("https://sync.example.org:443"));
    EXPECT_EQ(ServerClock::originOf(QUrl(QStringLiteral("https://sync.example.org:443/"))), a);

    ManualClock local(kServerMs - 3'600'000);
    {
        ServerClock clock(local, kBuiltMs);
        clock.keepIn(file);
        ASSERT_TRUE(clock.observe(a, dateOf(kServerMs), 0));
        EXPECT_EQ(clock.server(), a);
    }
    // The next run, before any answer: the server's time for the same server only.
    const qint64 offset = 3'600'000 + 500;
    {
        ServerClock clock(local, kBuiltMs);
        clock.keepIn(file);
        clock.resumeFor(a);
        EXPECT_EQ(clock.offsetMs(), offset);
        EXPECT_EQ(clock.nowMs(), local.nowMs() + offset);
    }
    {
        ServerClock clock(local, kBuiltMs);
        clock.keepIn(file);
        clock.resumeFor(b);
        EXPECT_EQ(clock.offsetMs(), std::nullopt);
        EXPECT_EQ(clock.nowMs(), local.nowMs());
        // The first answer of the other server starts afresh, and is what is kept now.
        ASSERT_TRUE(clock.observe(b, dateOf(local.nowMs() + 10'000), 0));
        EXPECT_EQ(clock.offsetMs(), 10'500);
    }
    ServerClock later(local, kBuiltMs);
    later.keepIn(file);
    later.resumeFor(a);
    EXPECT_EQ(later.offsetMs(), std::nullopt) << "the first server's offset went when the server changed";
    later.resumeFor(b);
    EXPECT_EQ(later.offsetMs(), 10'500);

    // A file that is not ours, or an offset no clock is wrong by, leaves the device's clock.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray(R"({"server":"http://127.0.0.1:8080:80"})"),
                                  QByteArray(R"({"server":"http://127.0.0.1:8080","offset_ms":"12"})"),
                                  QByteArray(R"({"server":"http://127.0.0.1:8080","offset_ms":99999999999999})")}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bad);
        f.close();
        ServerClock clock(local, kBuiltMs);
        clock.keepIn(file);
        clock.resumeFor(b);
        EXPECT_EQ(clock.offsetMs(), std::nullopt) << bad.constData();
    }
}

TEST_F(ServerTest, ADateTheServerLiesInMovesTheStampsOnlyWithinADay)
{
    struct Case {
        const char* what;
        qint64 skewMs;
        bool taken;
    };
    const Case cases[] = {
        {"five years ahead", 5 * kYearMs, false},
        {"five years behind", -5 * kYearMs, false},
        {"two hours ahead", 2 * kHourMs, true},
    };
    const QUrl health(server.base() + QStringLiteral("/health"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.control(QStringLiteral("settings"), Json{{"date_skew_ms", c.skewMs}, {"date_run", 0}});
        const SystemClock& local = SystemClock::instance();
        ServerClock clock(local);
        const auto nam = networkWithDateTap(
            [&](const QUrl&, const QByteArray& date, qint64 ms) { clock.observe(server.base(), date, ms); });
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(awaitTask(sendRequest(*nam, "GET", health, {})).answered());
        EXPECT_EQ(clock.offsetMs().has_value(), c.taken);
        const qint64 moved = clock.nowMs() - local.nowMs();
        EXPECT_NEAR(double(moved), double(c.taken ? c.skewMs : 0), 3000.0);
        EXPECT_LE(clock.expiryMs(), local.nowMs());
    }
    // A date that jumps between the truth and five years ahead: the truth alone is taken.
    server.control(QStringLiteral("settings"), Json{{"date_skew_ms", 5 * kYearMs}, {"date_run", 1}});
    ServerClock clock(SystemClock::instance());
    const auto nam = networkWithDateTap(
        [&](const QUrl&, const QByteArray& date, qint64 ms) { clock.observe(server.base(), date, ms); });
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(awaitTask(sendRequest(*nam, "GET", health, {})).answered());
        EXPECT_NEAR(double(clock.nowMs() - QDateTime::currentMSecsSinceEpoch()), 0.0, 3000.0) << "answer " << i;
    }
}

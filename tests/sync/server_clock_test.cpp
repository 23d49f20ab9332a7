// The sync server's time as a device measures it from the dates of the answers: smoothed,
// blind to slow answers, following a device clock that was set, and the device's own
// clock until the first answer.
#include "sync/server_clock.h"
#include "sync/sync_http.h"
#include "sync_test_support.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

QByteArray dateOf(qint64 ms)
{
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// 2026-12-16 10:00:00 UTC, on a whole second.
constexpr qint64 kServerMs = 1'797'415'200'000;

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
    ServerClock clock(local);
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
    ServerClock clock(local);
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
    ServerClock clock(local);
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
    ServerClock clock(local);
    ASSERT_TRUE(clock.observe(dateOf(kServerMs), 0));
    // The device's clock is put an hour forward: one answer alone could be a fluke.
    local.advanceMs(3'600'000);
    EXPECT_FALSE(clock.observe(dateOf(kServerMs), 0));
    EXPECT_EQ(clock.offsetMs(), 500);
    // An answer that agrees with the old offset forgets the far one.
    local.advanceMs(-3'600'000);
    EXPECT_TRUE(clock.observe(dateOf(kServerMs), 0));
    local.advanceMs(3'600'000);
    EXPECT_FALSE(clock.observe(dateOf(kServerMs), 0));
    // The second far answer in a row agrees with the first: the clock was set.
    local.advanceMs(1000);
    EXPECT_TRUE(clock.observe(dateOf(kServerMs + 1000), 0));
    EXPECT_EQ(clock.offsetMs(), -3'600'000 + 500);
    EXPECT_EQ(clock.nowSecs(), (kServerMs + 1500) / 1000);
    // Another server: what was measured is dropped.
    clock.reset();
    EXPECT_EQ(clock.offsetMs(), std::nullopt);
    EXPECT_EQ(clock.nowMs(), local.nowMs());
}

TEST_F(ServerTest, TheNetworkHearsTheDateOfEveryAnswerOfTheServer)
{
    struct Heard {
        QUrl url;
        QByteArray date;
        qint64 elapsedMs;
    };
    QList<Heard> heard;
    const auto nam =
        networkWithDateTap([&](const QUrl& url, const QByteArray& date, qint64 ms) { heard << Heard{url, date, ms}; });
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
        ServerClock clock(local);
        clock.keepIn(file);
        ASSERT_TRUE(clock.observe(a, dateOf(kServerMs), 0));
        EXPECT_EQ(clock.server(), a);
    }
    // The next run, before any answer: the server's time for the same server only.
    const qint64 offset = 3'600'000 + 500;
    {
        ServerClock clock(local);
        clock.keepIn(file);
        clock.resumeFor(a);
        EXPECT_EQ(clock.offsetMs(), offset);
        EXPECT_EQ(clock.nowMs(), local.nowMs() + offset);
    }
    {
        ServerClock clock(local);
        clock.keepIn(file);
        clock.resumeFor(b);
        EXPECT_EQ(clock.offsetMs(), std::nullopt);
        EXPECT_EQ(clock.nowMs(), local.nowMs());
        // The first answer of the other server starts afresh, and is what is kept now.
        ASSERT_TRUE(clock.observe(b, dateOf(local.nowMs() + 10'000), 0));
        EXPECT_EQ(clock.offsetMs(), 10'500);
    }
    ServerClock later(local);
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
        ServerClock clock(local);
        clock.keepIn(file);
        clock.resumeFor(b);
        EXPECT_EQ(clock.offsetMs(), std::nullopt) << bad.constData();
    }
}

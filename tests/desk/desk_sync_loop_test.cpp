// The sync loop of a connected controller: the period that follows the socket, the
// session refresh before expiry, "Sync now", and two devices kept in step by the nudge.
#include "sync_data_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

std::optional<Vemba> withContent(LocalDeskRepo& d, const QString& text)
{
    for (const Vemba& v : d.all())
        if (v.content == text)
            return v;
    return std::nullopt;
}

} // namespace

TEST_F(SyncDataTest, TwoDevicesShowTheSameHistoryWithinSecondsOfAChange)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);

    // A text and a photo captured on A appear on B through the nudge alone.
    ASSERT_TRUE(a.desk.captureText(QStringLiteral("shared across the desk")));
    a.clock.advanceMs(1000);
    const QByteArray png = pngBytes(16, 9, QByteArray(4000, 'i'));
    ASSERT_TRUE(a.desk.captureImage(png));
    const auto photoOn = [](LocalDeskRepo& d) -> std::optional<Vemba> {
        for (const Vemba& v : d.all())
            if (v.kind == Kind::photo)
                return v;
        return std::nullopt;
    };
    ASSERT_TRUE(waitLive(
        {&a, &b}, [&] { return withContent(b.desk, QStringLiteral("shared across the desk")) && photoOn(b.desk); },
        60'000, 2000))
        << "B did not see A's captures within two seconds of its own clock: " << contents(b.desk.all()).join("|").toStdString()
        << " pending on A " << a.store()->pendingCount() << " server " << server.log().join(",").toStdString();
    // The photo's bytes follow ahead of need and open on B.
    ASSERT_TRUE(waitFor([&] { return b.desk.ensureBlob(*photoOn(b.desk)); }));
    EXPECT_EQ(b.desk.blobBytes(*photoOn(b.desk)), png);

    // An edit on B travels back to A.
    b.clock.advanceMs(60'000);
    const Vemba onB = *withContent(b.desk, QStringLiteral("shared across the desk"));
    b.desk.updateMeta(onB, {QStringLiteral("desk")}, QStringLiteral("Desk note"), std::nullopt, std::nullopt,
                      std::nullopt);
    ASSERT_TRUE(waitLive({&a, &b}, [&] {
        const auto v = withContent(a.desk, QStringLiteral("shared across the desk"));
        return v && v->title == QStringLiteral("Desk note");
    }));
    EXPECT_EQ(withContent(a.desk, QStringLiteral("shared across the desk"))->userTags, QStringList{"desk"});

    // A deletion on B removes it on A.
    b.desk.deleteItem(*withContent(b.desk, QStringLiteral("shared across the desk")));
    ASSERT_TRUE(waitLive({&a, &b}, [&] { return !withContent(a.desk, QStringLiteral("shared across the desk")); }));
    EXPECT_TRUE(photoOn(a.desk));
}

TEST_F(SyncDataTest, ThePeriodFollowsTheSocketAndPullsOnConnect)
{
    SyncDevice& a = device();
    connect(a);
    EXPECT_EQ(a.sync().pollIntervalMs(), 45'000);
    const qint64 firstPull = a.sync().cursors().lastPullAt;
    EXPECT_GT(firstPull, 0);

    server.stop();
    ASSERT_TRUE(waitFor([&] { return !a.sync().socket()->connected(); }));
    EXPECT_EQ(a.sync().pollIntervalMs(), 8'000);
    EXPECT_EQ(a.sync().socket()->pendingReconnectMs(), 1000);

    // The periodic cycle runs every 8 s meanwhile; back up, the socket reconnects and pulls.
    ASSERT_TRUE(server.restart(true));
    a.clock.advanceMs(500);
    a.scheduler.advance(1000);
    ASSERT_TRUE(waitFor([&] { return a.sync().socket()->connected(); }));
    EXPECT_EQ(a.sync().pollIntervalMs(), 45'000);
    ASSERT_TRUE(waitFor([&] { return a.sync().cursors().lastPullAt > firstPull; }));

    // Disconnecting stops the loop and the socket.
    settle(a);
    a.sync().disconnectSync();
    EXPECT_FALSE(a.sync().socket()->running());
}

TEST_F(SyncDataTest, TheSessionIsRefreshedByTheFirstCycleWithinTwoMinutesOfExpiry)
{
    SyncDevice& a = device();
    connect(a);
    const qint64 expiry = a.sync().accessExpiresAt();
    const QString token = *a.sync().accessToken();
    a.clock.setMs((expiry - 121) * 1000);
    awaitTask(a.sync().syncCycle());
    EXPECT_EQ(a.sync().accessToken(), token);
    a.clock.setMs((expiry - 120) * 1000);
    awaitTask(a.sync().syncCycle());
    EXPECT_NE(a.sync().accessToken(), token);
    EXPECT_GT(a.sync().accessExpiresAt(), expiry - 120);
    // The new refresh token is the one kept: refresh tokens are used once.
    EXPECT_EQ(a.keys.getRefreshToken(*a.sync().credentialScope()).value, a.sync().refreshToken());
    // And the new access token works.
    ASSERT_TRUE(a.desk.captureText(QStringLiteral("after the refresh")));
    settle(a);
    EXPECT_TRUE(a.sync().online());
    EXPECT_EQ(a.desk.sync(), SyncState::synced());
}

TEST_F(SyncDataTest, SyncNowShowsItsBusyFlagAndDoesNothingWithoutAKey)
{
    SyncDevice& a = device();
    awaitTask(a.sync().runSyncNow());
    EXPECT_FALSE(a.desk.syncBusy());
    EXPECT_EQ(a.notifications, 0);
    connect(a);
    bool sawBusy = false;
    QObject::connect(&a.desk, &LocalDeskRepo::changed, [&] { sawBusy = sawBusy || a.desk.syncBusy(); });
    awaitTask(a.sync().runSyncNow());
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(a.desk.syncBusy());
    EXPECT_TRUE(a.desk.lastSyncedAt());
}

TEST_F(SyncDataTest, AnalysisClaimsGoThroughTheServerWhenSyncIsOn)
{
    SyncDevice& a = device();
    std::optional<std::optional<QSet<QString>>> answer;
    const Vemba item = remoteText(QStringLiteral("x"), 5);
    // Sync off: nothing to ask, every candidate counts as granted.
    a.sync().claimAiWork({item}, 2, [&](std::optional<QSet<QString>> g) { answer = g; });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    connect(a);
    SyncDevice& b = device();
    connect(b);
    answer.reset();
    a.sync().claimAiWork({item}, 2, [&](std::optional<QSet<QString>> g) { answer = g; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, QSet<QString>{item.uid});
    // Another device claiming the same work is not granted it while A holds it.
    answer.reset();
    b.sync().claimAiWork({item}, 2, [&](std::optional<QSet<QString>> g) { answer = g; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_TRUE((*answer)->isEmpty());
    // Released, it is free again; a failing server grants everything.
    a.sync().releaseAiWork({item.uid});
    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("POST /ai/release 200")) == 1; }));
    server.fault(QStringLiteral("POST /ai/claim"), Json{{"status", 500}, {"times", 1}});
    answer.reset();
    b.sync().claimAiWork({item}, 2, [&](std::optional<QSet<QString>> g) { answer = g; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

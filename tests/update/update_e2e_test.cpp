// The real app against the loopback manifest server: the tray's check tells what it
// found and turns into the install entry; an app that does not run from a release
// folder sends the user to the download page instead of installing itself.
#include "shell/app_process.h"
#include "update/update_server.h"

#include <QTest>
#include <QTime>

namespace vemba::testing {
namespace {

class UpdateApp : public AppProcess {
  protected:
    UpdateServer server;

    void publish(const QByteArray& version)
    {
        const QByteArray archive = server.url(QStringLiteral("/vemba-") + QString::fromLatin1(version) +
                                              QStringLiteral(".tar.gz"))
                                       .toString()
                                       .toUtf8();
        server.route(QStringLiteral("/latest.json"),
                     {200, "{\"version\":\"" + version + "\",\"notes\":\"Faster search\",\"platforms\":{\"linux\":{\"url\":\"" +
                               archive + "\",\"sha256\":\"" + QByteArray(64, 'a') + "\"}}}"});
        qputenv("VEMBA_UPDATE_MANIFEST", server.url(QStringLiteral("/latest.json")).toString().toUtf8());
    }
    void TearDown() override
    {
        AppProcess::TearDown();
        qunsetenv("VEMBA_UPDATE_MANIFEST");
    }
    bool notified(const QString& summary) const { return notifications.summaries.contains(summary); }
};

TEST_F(UpdateApp, TheTrayCheckFindsTheUpdateAndOffersToInstallIt)
{
    publish("9.9.9");
    serveTray();
    startApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Check for updates…")); }, kAppWaitMs));
    clickTray(QStringLiteral("Check for updates…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notified(QStringLiteral("Update available: 9.9.9")); }, kAppWaitMs))
        << notifications.summaries.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Install update 9.9.9")); }, kAppWaitMs));
    EXPECT_FALSE(trayOffers(QStringLiteral("Check for updates…")));
    EXPECT_EQ(server.requests(QStringLiteral("/latest.json")), 1);

    // The build tree is no release folder (and the manifest is unsigned): the app does
    // not install itself, and the loopback address is no download page to open.
    clickTray(QStringLiteral("Install update 9.9.9"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notified(QStringLiteral("Vemba 9.9.9 is ready")); }, kAppWaitMs))
        << notifications.summaries.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(server.requests(QStringLiteral("/vemba-9.9.9.tar.gz")), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(UpdateApp, UpToDateAndFailedChecksSaySo)
{
    publish("0.0.1");
    serveTray();
    startApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Check for updates…")); }, kAppWaitMs));
    clickTray(QStringLiteral("Check for updates…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notified(QStringLiteral("Vemba is up to date")); }, kAppWaitMs));
    const QString note = QStringLiteral("Up to date, checked ") + QTime::currentTime().toString(QStringLiteral("HH:mm"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return trayOffers(note); }, kAppWaitMs));

    server.route(QStringLiteral("/latest.json"), {404, "gone"});
    clickTray(QStringLiteral("Check for updates…"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return notified(QStringLiteral("Vemba couldn't check for updates")); }, kAppWaitMs));
}

} // namespace
} // namespace vemba::testing

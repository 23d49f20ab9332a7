// The real app against the loopback manifest server: the tray's check tells what it
// found and turns into the install entry; an app that does not run from a release
// folder sends the user to the download page instead of installing itself.
#include "shell/app_process.h"
#include "update/update_server.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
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
    // A click at a point of the app's window, as laid out at 780 x 600.
    void clickAt(const QRect& window, int x, int y) const
    {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(window.x() + x), QString::number(window.y() + y),
                           QStringLiteral("click"), QStringLiteral("1")});
    }
    static QImage screenArea(const QRect& area)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage();
    }
    static QString clipboardText()
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        xclip.waitForFinished(5000);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }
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

TEST_F(UpdateApp, TheAboutPaneChecksAndCopiesDiagnosticsWithoutSecrets)
{
    publish("9.9.9");
    serveTray();
    startApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
    clickTray(QStringLiteral("Settings…"));
    std::optional<QRect> window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window = windowGeometry();
            return window && window->width() == 780;
        },
        kAppWaitMs));
    // The section list's "About", then the pane's "Check for updates" once the pane is on
    // the screen: a click that comes before it would land on the pane it replaces (the
    // first section's, which has nothing there).
    const QRect checkButton(window->x() + 280, window->y() + 364, 80, 20);
    const QImage before = screenArea(checkButton);
    clickAt(*window, 85, 284);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenArea(checkButton) != before; }, kAppWaitMs))
        << "the About pane did not come";
    clickAt(*window, 320, 374);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests(QStringLiteral("/latest.json")) == 1; }, kAppWaitMs));
    // "Copy diagnostics": one line of version, system and device, nothing secret.
    copyText(QStringLiteral("before"));
    clickAt(*window, 585, 374);
    QString copied;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            copied = clipboardText();
            return copied.startsWith(QStringLiteral("Vemba "));
        },
        kAppWaitMs))
        << copied.toStdString();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Vemba 0.1.0 · "))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral(" · device \""))) << copied.toStdString();
    EXPECT_EQ(copied.count(QStringLiteral(" · ")), 2) << copied.toStdString();
    for (const char* secret : {"token", "key", "passphrase", "Bearer"})
        EXPECT_FALSE(copied.contains(QString::fromUtf8(secret), Qt::CaseInsensitive)) << copied.toStdString();
}

} // namespace
} // namespace vemba::testing

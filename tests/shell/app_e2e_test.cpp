// The real app end to end: capture, hotkeys, the tray menu, a second start and a
// failed one (the process and what drives it are in app_process.h).
#include "app_process.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

using namespace vemba::testing;

namespace {

class App : public AppProcess {};

TEST_F(App, CapturesWhatAnotherProgramCopiesWithItsTags)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("https://example.com/vemba")}));
    EXPECT_EQ(rowWith(QStringLiteral("https://example.com/vemba"))->kind, "string");
    EXPECT_TRUE(rowWith(QStringLiteral("https://example.com/vemba"))->tags.contains(QStringLiteral("\"url\"")));

    copyPng();
    auto photo = [&]() -> std::optional<Row> {
        for (const Row& row : rows())
            if (row.kind == QStringLiteral("photo"))
                return row;
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo().has_value(); }, kAppWaitMs)) << appOutput().toStdString();
    EXPECT_TRUE(photo()->tags.contains(QStringLiteral("\"photo\"")));
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(App, HotkeysShowTheWindowAndPasteIntoTheAppInFront)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_FALSE(windowExists(true));
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs));
    // The first hide ever tells where the app went.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.summaries.isEmpty(); }, kAppWaitMs));
    EXPECT_EQ(notifications.summaries, QStringList({"Vemba is still running"}));

    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("pasted by Vemba")}));

    QLineEdit field;
    field.setWindowTitle(QStringLiteral("another program"));
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    key(QStringLiteral("ctrl+shift+1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.text() == QStringLiteral("pasted by Vemba"); }, kAppWaitMs))
        << field.text().toStdString() << appOutput().toStdString();
    EXPECT_FALSE(windowExists(true)); // quick paste shows no window
}

TEST_F(App, PauseInTheTrayMenuStopsCapture)
{
    serveTray();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Until I resume it")); }, kAppWaitMs))
        << appOutput().toStdString();
    clickTray(QStringLiteral("Until I resume it"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Resume capture")); }, kAppWaitMs));

    copyText(QStringLiteral("copied while paused"));
    // The app handles X events in order: once the hotkey's window is up, it has seen
    // the clipboard change that came before it.
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs));

    clickTray(QStringLiteral("Resume capture"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Pause capture")); }, kAppWaitMs));
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("copied after resuming")}));
    EXPECT_FALSE(rowWith(QStringLiteral("copied while paused")));
}

TEST_F(App, ASecondStartHandsItsLinkToTheFirstAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    start(second, {QStringLiteral("vemba://open")});
    ASSERT_TRUE(second.waitForFinished(kAppWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The link brings the first one's window up.
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(App, AFailedLoadTellsTheUserAndEnds)
{
    // A folder where the database should be: the store cannot be opened.
    ASSERT_TRUE(QDir().mkpath(dataDir + QStringLiteral("/vembas.db")));
    start(app, {});
    ASSERT_TRUE(app.waitForFinished(kAppWaitMs));
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_TRUE(appOutput().contains(QStringLiteral("vemba: could not start:")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.summaries.isEmpty(); }, kAppWaitMs));
    EXPECT_EQ(notifications.summaries, QStringList({"Vemba could not start"}));

    QFile log(dataDir + QStringLiteral("/logs/vemba.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("] [loading] "));
}

} // namespace

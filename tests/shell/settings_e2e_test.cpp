// The settings window in the real app, driven with the pointer and the keyboard as a
// person would: opened from the tray menu, a new history hotkey
// recorded (and a recording left with Escape), image capture turned off, the size
// limit set to 1 MB, an application blocked by its window class, and every choice
// still there after a restart. The pointer goes
// to places in the 780 x 600 window, which the window's fixed layout and the bundled
// fonts put there (the screenshot tool draws the same layout).
#include "app_process.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vemba::testing;

namespace {

constexpr QSize kSettingsSize(780, 600);
// Places in the settings window.
QPoint sectionEntry(int index)
{
    return {110, 99 + 37 * index};
}
constexpr QPoint kHistoryChange(696, 205);
constexpr QPoint kCaptureImagesSwitch(709, 187);
constexpr QPoint kSizeSliderLeftEnd(248, 531);
constexpr QPoint kClose(730, 46);
// With the Capture pane scrolled to its end: "Add app…", and then (scrolled again)
// the picker's first candidate.
constexpr QPoint kAddApp(298, 532);
constexpr QPoint kFirstCandidate(350, 522);
// The Search & AI pane's analysis switch (its row's height and the scroll bar move it
// by a few pixels; the switch is 40 x 23).
constexpr QPoint kAnalysisSwitch(713, 164);

class SettingsE2E : public AppProcess {
  protected:
    void SetUp() override
    {
        AppProcess::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(serveTray());
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
    }

    // The window at that size, and settled where it is: a window just sized is placed
    // again once it is shown.
    void waitForSize(QSize size)
    {
        std::optional<QRect> last;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::optional<QRect> now = windowGeometry();
                const bool settled = now && now->size() == size && now == last;
                last = now;
                if (!settled)
                    QTest::qWait(150);
                return settled;
            },
            kAppWaitMs))
            << appOutput().toStdString();
    }
    // A click at a place of the window as it stands now.
    void clickAt(QPoint place)
    {
        const auto at = windowGeometry();
        ASSERT_TRUE(at);
        moveMouse(at->x() + place.x(), at->y() + place.y());
        runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    }
    // The window's pixels as they stand on the screen.
    QImage windowPixels() const
    {
        const auto at = windowGeometry();
        if (!at)
            return {};
        return QGuiApplication::primaryScreen()->grabWindow(0, at->x(), at->y(), at->width(), at->height()).toImage();
    }
    // Opens a section from the list and waits until the list shows it chosen and the
    // window has settled: a click on a switch of a pane still being laid out would be lost.
    void openSection(int index)
    {
        ASSERT_NO_FATAL_FAILURE(clickAt(sectionEntry(index)));
        // Off the list, so no entry is lit by the pointer.
        const auto at = windowGeometry();
        ASSERT_TRUE(at);
        moveMouse(at->x() + 400, at->y() + 20);
        const QPoint entry(200, sectionEntry(index).y());
        const QPoint bareList(200, 560);
        QImage last;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage now = windowPixels();
                const bool chosen = !now.isNull() && now.pixel(entry) != now.pixel(bareList);
                const bool settled = chosen && now == last;
                last = now;
                if (!settled)
                    QTest::qWait(150);
                return settled;
            },
            kAppWaitMs))
            << "section " << index << appOutput().toStdString();
    }
    QJsonObject prefs() const
    {
        QFile file(dataDir + QStringLiteral("/prefs.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    template <typename Pred> void waitForPrefs(Pred pred, const char* what)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return pred(prefs()); }, kAppWaitMs))
            << what << ": " << QJsonDocument(prefs()).toJson().toStdString();
    }
    // Scrolls the shown pane to its end with the mouse wheel.
    void scrollPaneToEnd()
    {
        const auto at = windowGeometry();
        ASSERT_TRUE(at);
        moveMouse(at->x() + 600, at->y() + 400);
        for (int i = 0; i < 10; ++i)
            runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("5")});
        QTest::qWait(200);
    }
    void openFromTray()
    {
        clickTray(QStringLiteral("Settings…"));
        ASSERT_NO_FATAL_FAILURE(waitForSize(kSettingsSize));
    }
    void restart()
    {
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(kAppWaitMs));
        appLog.clear();
        ASSERT_NO_FATAL_FAILURE(startApp());
    }
};

} // namespace

TEST_F(SettingsE2E, ARecordedHotkeyReplacesTheOldOneAndEscapeLeavesThemWorking)
{
    // The hotkeys are checked by pressing them: a grab of the test's own, made just as
    // the app registers its chords again, would take the chord from the app.
    ASSERT_NO_FATAL_FAILURE(openFromTray());
    ASSERT_NO_FATAL_FAILURE(openSection(0));

    // Escape in the middle of recording: settings stays, and the history hotkey works.
    ASSERT_NO_FATAL_FAILURE(clickAt(kHistoryChange));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !historyHotkeyTaken(); }, kAppWaitMs)) << "recording drops the hotkeys";
    key(QStringLiteral("Escape"));
    QTest::qWait(500);
    EXPECT_EQ(windowGeometry()->size(), kSettingsSize);
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();

    // Ctrl+Alt+H for the history hotkey, once the row records.
    ASSERT_NO_FATAL_FAILURE(openFromTray());
    ASSERT_NO_FATAL_FAILURE(openSection(0));
    ASSERT_NO_FATAL_FAILURE(clickAt(kHistoryChange));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !historyHotkeyTaken(); }, kAppWaitMs)) << "recording drops the hotkeys";
    key(QStringLiteral("ctrl+alt+h"));
    ASSERT_NO_FATAL_FAILURE(waitForPrefs(
        [](const QJsonObject& p) { return p.value("hk_history").toObject().value("alt").toBool(); }, "hk_history"));

    // Closed, hidden: the new chord brings the popup and the old one does nothing.
    ASSERT_NO_FATAL_FAILURE(clickAt(kClose));
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs));
    EXPECT_FALSE(historyHotkeyTaken()) << "Ctrl+Shift+Q is free again";
    key(QStringLiteral("ctrl+shift+q"));
    QTest::qWait(300);
    EXPECT_FALSE(windowExists(true));
    key(QStringLiteral("ctrl+alt+h"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();

    // The same after a restart. The tray menu answers once start-up has registered
    // the hotkeys (the same step).
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(kAppWaitMs));
    watcher.registered.clear();
    ASSERT_NO_FATAL_FAILURE(start(app, {QStringLiteral("--autostart")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
    EXPECT_FALSE(historyHotkeyTaken());
    key(QStringLiteral("ctrl+alt+h"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();
}

TEST_F(SettingsE2E, ClosingSettingsOpenedFromTheTrayLeavesTheHistoryForTheNextHotkey)
{
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(openFromTray());
        ASSERT_NO_FATAL_FAILURE(clickAt(kClose));
        ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs))
            << "round " << round << ": the history came up unasked" << appOutput().toStdString();
        key(QStringLiteral("ctrl+shift+q"));
        ASSERT_NO_FATAL_FAILURE(waitForSize(QSize(440, 540))) << "round " << round;
        ASSERT_TRUE(windowExists(true)) << "round " << round;
        key(QStringLiteral("ctrl+shift+q"));
        ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs)) << "round " << round;
    }
}

TEST_F(SettingsE2E, ImageCaptureOffAndTheSizeLimitHoldAcrossARestart)
{
    ASSERT_NO_FATAL_FAILURE(openFromTray());
    ASSERT_NO_FATAL_FAILURE(openSection(1));
    ASSERT_NO_FATAL_FAILURE(clickAt(kCaptureImagesSwitch));
    ASSERT_NO_FATAL_FAILURE(waitForPrefs(
        [](const QJsonObject& p) { return p.value("capture_images") == QJsonValue(false); }, "capture_images"));
    ASSERT_NO_FATAL_FAILURE(clickAt(kSizeSliderLeftEnd));
    ASSERT_NO_FATAL_FAILURE(
        waitForPrefs([](const QJsonObject& p) { return p.value("max_item_mb").toInt() == 1; }, "max_item_mb"));

    for (int run = 0; run < 2; ++run) {
        if (run == 1)
            ASSERT_NO_FATAL_FAILURE(restart());
        copyPng();
        copyText(QString(2 * 1024 * 1024, QLatin1Char('x')));
        const QString marker = QStringLiteral("after the picture and the big text, run %1").arg(run);
        ASSERT_NO_FATAL_FAILURE(capture({marker}));
        for (const Row& row : rows()) {
            EXPECT_NE(row.kind, QStringLiteral("photo")) << "run " << run;
            EXPECT_LT(row.content.size(), 1024 * 1024) << "run " << run;
        }
    }
    EXPECT_EQ(prefs().value("capture_images"), QJsonValue(false));
    EXPECT_EQ(prefs().value("max_item_mb").toInt(), 1);
}

TEST_F(SettingsE2E, CopiesFromABlockedApplicationAreSkipped)
{
    // The program the user works in; its window class is what the picker offers.
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("password manager"));
    field.move(900, 40);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));

    ASSERT_NO_FATAL_FAILURE(openFromTray());
    ASSERT_NO_FATAL_FAILURE(openSection(1));
    ASSERT_NO_FATAL_FAILURE(scrollPaneToEnd());
    ASSERT_NO_FATAL_FAILURE(clickAt(kAddApp));
    QTest::qWait(300);
    ASSERT_NO_FATAL_FAILURE(scrollPaneToEnd());
    ASSERT_NO_FATAL_FAILURE(clickAt(kFirstCandidate));
    ASSERT_NO_FATAL_FAILURE(waitForPrefs(
        [](const QJsonObject& p) { return !p.value("capture_blocklist").toArray().isEmpty(); }, "capture_blocklist"));
    // The test program's window class, as the app keys it.
    EXPECT_TRUE(prefs().value("capture_blocklist").toArray().first().toString().startsWith(QStringLiteral("settings")));

    // Copied while the blocked program is in front: skipped.
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    copyText(QStringLiteral("a password from the blocked program"));
    QTest::qWait(500);
    field.hide();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, kAppWaitMs));
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("copied with the blocked program gone")}));
    EXPECT_FALSE(rowWith(QStringLiteral("a password from the blocked program")));

    // Still blocked after a restart.
    ASSERT_NO_FATAL_FAILURE(restart());
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    copyText(QStringLiteral("another password from the blocked program"));
    QTest::qWait(500);
    field.hide();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, kAppWaitMs));
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("copied after the restart with it gone")}));
    EXPECT_FALSE(rowWith(QStringLiteral("another password from the blocked program")));
}

TEST_F(SettingsE2E, WithAnalysisOnTheWordsInACopiedPictureAreFound)
{
    if (!QFile::exists(QFileInfo(executable()).absolutePath() + QStringLiteral("/mull")))
        GTEST_SKIP() << "the analysis engine is not built";
    ASSERT_NO_FATAL_FAILURE(openFromTray());
    ASSERT_NO_FATAL_FAILURE(openSection(2));
    // Off, then on again.
    ASSERT_NO_FATAL_FAILURE(clickAt(kAnalysisSwitch));
    ASSERT_NO_FATAL_FAILURE(
        waitForPrefs([](const QJsonObject& p) { return p.value("ml_enrich") == QJsonValue(false); }, "ml_enrich"));
    ASSERT_NO_FATAL_FAILURE(clickAt(kAnalysisSwitch));
    ASSERT_NO_FATAL_FAILURE(
        waitForPrefs([](const QJsonObject& p) { return p.value("ml_enrich") == QJsonValue(true); }, "ml_enrich"));

    // A picture of two words, large and plain.
    QImage image(520, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        QFont font = p.font();
        font.setPixelSize(56);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Zanzibar ledger"));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    runTool(
        QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("image/png")},
        png);
    // The picture's text is read into its item, where search finds it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const Row& row : rows())
                if (row.kind == QStringLiteral("photo") && row.content.contains(QStringLiteral("Zanzibar")))
                    return true;
            return false;
        },
        3 * kAppWaitMs))
        << appOutput().toStdString();
}

namespace {

// Another program took the hotkeys before the app started.
class TakenHotkeysE2E : public AppProcess {};

} // namespace

TEST_F(TakenHotkeysE2E, TheFirstHideSaysTheHistoryHotkeyIsTakenAndWhereToChangeIt)
{
    ASSERT_NO_FATAL_FAILURE(serveTray());
    Display* d = other.display();
    // Every lock state, as the app grabs it.
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(d, other.keycode(XK_q), ControlMask | ShiftMask | locks, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
    XSync(d, False);
    ASSERT_NO_FATAL_FAILURE(start(app, {QStringLiteral("--autostart")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return appOutput().contains(QStringLiteral("hotkey register failed for Ctrl + Shift + Q")); },
        kAppWaitMs))
        << appOutput().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Open history")); }, kAppWaitMs));

    clickTray(QStringLiteral("Open history"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.bodies.isEmpty(); }, kAppWaitMs));
    EXPECT_EQ(notifications.summaries, QStringList({"Vemba is still running"}));
    EXPECT_FALSE(notifications.bodies.first().contains(QStringLiteral("Ctrl + Shift + Q")))
        << notifications.bodies.first().toStdString();
    EXPECT_TRUE(notifications.bodies.first().contains(QStringLiteral("Settings > General")))
        << notifications.bodies.first().toStdString();
}

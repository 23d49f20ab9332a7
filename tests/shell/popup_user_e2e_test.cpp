// A new user's first minutes with the real app: the first-run page, then the popup
// by its hotkey with typing going straight into the search, Enter pasting the newest
// capture, two items selected and deleted and brought back, the paused banner after
// pausing from the tray, and a text row dragged into another program's text field.
#include "app_process.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <sqlite3.h>

using namespace vemba::testing;

namespace {

// Where the popup's parts sit in its default 440 x 540 window (window coordinates),
// under the connect banner that a user who is not signed in sees.
constexpr int kConnectBanner = 39;
constexpr int kFirstRowCentreY = 172 + kConnectBanner;
constexpr int kRowHeight = 76;
// The Vault heart among the buttons of the row under the pointer.
constexpr int kHeartX = 342;
// The bulk bar stands in the controls row's place, above the rows, which stay where they are.
constexpr int kBulkBarCentreY = 112 + kConnectBanner;
// Just under the connect banner, where the paused banner comes in.
constexpr int kPausedBannerY = 47 + kConnectBanner + 14;

void xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(p.waitForFinished(10'000));
}

QImage screen()
{
    QProcess p;
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!p.waitForFinished(20'000))
        return {};
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

// Keeps a screenshot for a person to look at when VEMBA_E2E_SHOTS names a folder.
void keepShot(const QString& name)
{
    const QString dir = qEnvironmentVariable("VEMBA_E2E_SHOTS");
    if (!dir.isEmpty())
        screen().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QString clipboardText()
{
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    if (!p.waitForFinished(5000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Counts the drag's visits to a widget of this process.
struct DragMoves : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
            ++count;
        return false;
    }
};

class NewUser : public AppProcess {
  protected:
    void SetUp() override
    {
        AppProcess::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QProcess probe;
        probe.start(QStringLiteral("import"), {QStringLiteral("-version")});
        if (!probe.waitForFinished(10'000) || probe.exitCode() != 0)
            GTEST_SKIP() << "needs imagemagick's import";
        field.setWindowTitle(QStringLiteral("another program"));
        field.setGeometry(800, 600, 300, 40);
        field.show();
        field.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    }

    void startLikeANewUser()
    {
        // No --autostart: a first start shows the first-run page.
        ASSERT_NO_FATAL_FAILURE(startApp({}));
    }
    // A user who has been through the tour already.
    void skipTheTour()
    {
        ASSERT_TRUE(QDir().mkpath(dataDir));
        QFile prefs(QDir(dataDir).filePath(QStringLiteral("prefs.json")));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(R"({"coach_seen": true})");
    }
    void summon()
    {
        key(QStringLiteral("ctrl+shift+q"));
        ASSERT_TRUE(QTest::qWaitFor([] { return focusedWindowName() == QStringLiteral("Vemba"); }, kAppWaitMs))
            << focusedWindowName().toStdString() << appOutput().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry() && windowGeometry()->height() == 540; }, kAppWaitMs));
    }
    void expectPasted(const QString& text)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return field.text() == text; }, kAppWaitMs))
            << field.text().toStdString() << appOutput().toStdString();
    }
    QPoint at(int x, int y) const { return windowGeometry().value_or(QRect()).topLeft() + QPoint(x, y); }
    void click(QPoint p, bool ctrl = false)
    {
        QStringList args{QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
        if (ctrl)
            args << QStringLiteral("keydown") << QStringLiteral("ctrl");
        args << QStringLiteral("click") << QStringLiteral("1");
        if (ctrl)
            args << QStringLiteral("keyup") << QStringLiteral("ctrl");
        xdotool(args);
    }

    QLineEdit field;
};

TEST_F(NewUser, FromTheFirstRunPageTypingGoesStraightIntoTheSearchAndEnterPastesTheNewest)
{
    ASSERT_NO_FATAL_FAILURE(startLikeANewUser());
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << "the first-run page shows";
    ASSERT_TRUE(QTest::qWaitFor([] { return focusedWindowName() == QStringLiteral("Vemba"); }, kAppWaitMs));
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("alpha apple pie"), QStringLiteral("bravo banana bread")}));
    keepShot(QStringLiteral("first-run"));
    // Escape leaves the first-run page for the popup, which takes the keys at once.
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry() && windowGeometry()->height() == 540; }, kAppWaitMs));
    type(QStringLiteral("apple"));
    QTest::qWait(400);
    keepShot(QStringLiteral("typed-query"));
    key(QStringLiteral("Return"));
    ASSERT_TRUE(QTest::qWaitFor([] { return clipboardText() == QStringLiteral("alpha apple pie"); }, kAppWaitMs))
        << clipboardText().toStdString() << appOutput().toStdString();
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs));

    // Later captures push the rows down; hotkey then Enter still picks the newest.
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("charlie cherry tart")}));
    // Capture times are whole seconds: the newest is a second younger.
    QTest::qWait(1100);
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("delta date loaf")}));
    field.clear();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    ASSERT_NO_FATAL_FAILURE(summon());
    key(QStringLiteral("Return"));
    ASSERT_NO_FATAL_FAILURE(expectPasted(QStringLiteral("delta date loaf")));
}

TEST_F(NewUser, SelectsTwoItemsDeletesThemAndUndoes)
{
    ASSERT_NO_FATAL_FAILURE(skipTheTour());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    moveMouse(100, 60);
    ASSERT_NO_FATAL_FAILURE(summon());
    click(at(220, kFirstRowCentreY), true);
    // The bulk bar takes the controls row's place: the second row is still where it was.
    QTest::qWait(300);
    click(at(220, kFirstRowCentreY + kRowHeight), true);
    QTest::qWait(300);
    keepShot(QStringLiteral("two-selected"));

    // The bulk bar's Delete is the one button drawn in the danger colour.
    const QImage shot = screen();
    const QRect win = *windowGeometry();
    int deleteX = -1;
    for (int x = win.left() + 100; x < win.right() && deleteX < 0; ++x) {
        const QColor c = shot.pixelColor(x, win.top() + kBulkBarCentreY);
        if (c.red() > c.green() + 60 && c.red() > c.blue() + 60)
            deleteX = x;
    }
    ASSERT_GE(deleteX, 0) << "no Delete button in the bulk bar";
    click(QPoint(deleteX + 10, win.top() + kBulkBarCentreY));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1; }, kAppWaitMs)) << rows().size();
    keepShot(QStringLiteral("deleted-with-undo"));
    key(QStringLiteral("ctrl+z"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, kAppWaitMs)) << rows().size();
}

TEST_F(NewUser, PausingFromTheTrayShowsThePausedBanner)
{
    serveTray();
    ASSERT_NO_FATAL_FAILURE(skipTheTour());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("some text")}));
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    moveMouse(100, 60);
    ASSERT_NO_FATAL_FAILURE(summon());
    QTest::qWait(300);
    const QRect win = *windowGeometry();
    // Just under the header, where the banner goes.
    const QPoint probe = win.topLeft() + QPoint(300, kPausedBannerY);
    const QColor before = screen().pixelColor(probe);
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs));

    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Until I resume it")); }, kAppWaitMs));
    clickTray(QStringLiteral("Until I resume it"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Resume capture")); }, kAppWaitMs));
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    ASSERT_NO_FATAL_FAILURE(summon());
    QTest::qWait(300);
    keepShot(QStringLiteral("paused-banner"));
    const QColor after = screen().pixelColor(probe);
    // The banner's warm tint over the background.
    EXPECT_NE(before, after);
}

TEST_F(NewUser, DragsATextRowIntoAnotherProgramsTextField)
{
    ASSERT_NO_FATAL_FAILURE(skipTheTour());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("dragged text")}));
    field.clear();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    moveMouse(100, 60);
    ASSERT_NO_FATAL_FAILURE(summon());
    const QPoint from = at(220, kFirstRowCentreY);
    const QPoint to = field.mapToGlobal(QPoint(100, 20));
    // The drop is let go only once the field has taken part in the drag: the drag's
    // messages go back and forth between the two programs, which a busy machine slows.
    DragMoves moves;
    field.installEventFilter(&moves);
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= 12; ++i) {
        const QPoint p = from + (to - from) * i / 12;
        args << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
             << QString::number(p.x()) << QString::number(p.y());
    }
    // The drop lands in this process: let its events run while xdotool moves the mouse.
    auto run = [](const QStringList& steps) {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), steps);
        return QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, kAppWaitMs);
    };
    ASSERT_TRUE(run(args));
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves.count > 0; }, kAppWaitMs)) << appOutput().toStdString();
    // One more step answered: the app has the field's answer to the last one.
    const int seen = moves.count;
    ASSERT_TRUE(run({QStringLiteral("mousemove"), QString::number(to.x() + 4), QString::number(to.y())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves.count > seen; }, kAppWaitMs)) << appOutput().toStdString();
    ASSERT_TRUE(run({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.text() == QStringLiteral("dragged text"); }, kAppWaitMs))
        << field.text().toStdString() << appOutput().toStdString();
    keepShot(QStringLiteral("dropped"));
    EXPECT_TRUE(windowExists(true)) << "the drag keeps the popup up";
}

// A backup tool or a second copy of a sync client holds the store's write lock: a click on
// the Vault heart meanwhile is kept, and lands once the lock is free.
TEST_F(NewUser, TheVaultHeartIsTakenWhileAnotherProcessHoldsTheWriteLock)
{
    ASSERT_NO_FATAL_FAILURE(skipTheTour());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("kept while locked")}));
    moveMouse(100, 60);
    ASSERT_NO_FATAL_FAILURE(summon());
    sqlite3* other = nullptr;
    const QByteArray path = QDir(dataDir).filePath(QStringLiteral("vembas.db")).toUtf8();
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    auto promoted = [&] {
        sqlite3_stmt* st = nullptr;
        int value = -1;
        if (sqlite3_prepare_v2(other, "SELECT promoted FROM vembas", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return value;
    };
    ASSERT_EQ(promoted(), 0);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The row shows its buttons under the pointer.
    const QPoint heart = at(kHeartX, kFirstRowCentreY);
    moveMouse(heart.x() - 120, heart.y());
    QTest::qWait(300);
    click(heart);
    QTest::qWait(1500);
    keepShot(QStringLiteral("heart-under-the-lock"));
    EXPECT_EQ(promoted(), 0) << "nothing is written under another's lock";
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(QTest::qWaitFor([&] { return promoted() == 1; }, kAppWaitMs)) << appOutput().toStdString();
    sqlite3_close(other);
}

} // namespace

// The popup and the mini picker of the real app: summoned by their hotkeys next to
// the mouse cursor, narrowed by typing, and Enter pastes the pick into the program
// that was in front. The window's geometry on the X server tells the mode and, for
// the mini picker, how many rows the search left.
#include "app_process.h"

#include <QLineEdit>

using namespace vemba::testing;

namespace {

// The default popup size ("small").
constexpr QSize kPopupSize(440, 540);
constexpr int kCursorGap = 12;
constexpr int kMiniGap = 8;

// The mini picker for n rows: the search field and 30 px a row.
QSize miniSize(int rows)
{
    return {340, 54 + 30 * rows};
}

std::string describe(const std::optional<QRect>& r)
{
    if (!r)
        return "no window shown";
    return QStringLiteral("%1,%2 %3x%4").arg(r->x()).arg(r->y()).arg(r->width()).arg(r->height()).toStdString();
}

const QStringList kItems = {QStringLiteral("alpha apple pie"), QStringLiteral("bravo banana bread"),
                            QStringLiteral("charlie cherry tart")};

class RealPopup : public AppProcess {
  protected:
    void SetUp() override
    {
        AppProcess::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_NO_FATAL_FAILURE(capture(kItems));
        // The program the user works in, in front when a hotkey is pressed.
        field.setWindowTitle(QStringLiteral("another program"));
        field.show();
        field.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    }

    void summon(const QString& chord)
    {
        key(chord);
        ASSERT_TRUE(QTest::qWaitFor([] { return focusedWindowName() == QStringLiteral("Vemba"); }, kAppWaitMs))
            << focusedWindowName().toStdString() << appOutput().toStdString();
    }
    void expectWindowAt(const QRect& expected)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry() == expected; }, kAppWaitMs))
            << "expected " << describe(expected) << ", is " << describe(windowGeometry());
    }
    void expectPasted(const QString& text)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return field.text() == text; }, kAppWaitMs))
            << field.text().toStdString() << appOutput().toStdString();
        EXPECT_FALSE(windowExists(true)) << "a pick hides the window";
    }

    QLineEdit field;
};

TEST_F(RealPopup, TheHistoryHotkeyShowsThePopupAndEnterPastesWhatWasTyped)
{
    moveMouse(300, 120);
    ASSERT_NO_FATAL_FAILURE(summon(QStringLiteral("ctrl+shift+q")));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(QRect(QPoint(300 + kCursorGap, 120 + kCursorGap), kPopupSize)));

    // Enter follows the keys at once, before the search's pause after typing is over:
    // it still picks from the typed query.
    type(QStringLiteral("banana"));
    key(QStringLiteral("Return"));
    ASSERT_NO_FATAL_FAILURE(expectPasted(QStringLiteral("bravo banana bread")));
}

TEST_F(RealPopup, TheMiniPickerFitsItsRowsAndPastesTheMatch)
{
    moveMouse(200, 150);
    const QPoint belowRight(200 + kMiniGap, 150 + kMiniGap);
    ASSERT_NO_FATAL_FAILURE(summon(QStringLiteral("ctrl+shift+space")));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(QRect(belowRight, miniSize(3))));

    // One item holds the word: the picker shrinks to one row, towards its anchor.
    type(QStringLiteral("cherry"));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(QRect(belowRight, miniSize(1))));

    // A hide resets the search: the next summon lists every item again.
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !windowExists(true); }, kAppWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.isActiveWindow(); }, kAppWaitMs))
        << "the program in front gets the keys back";
    ASSERT_NO_FATAL_FAILURE(summon(QStringLiteral("ctrl+shift+space")));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(QRect(belowRight, miniSize(3))));

    type(QStringLiteral("cherry"));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(QRect(belowRight, miniSize(1))));
    key(QStringLiteral("Return"));
    ASSERT_NO_FATAL_FAILURE(expectPasted(QStringLiteral("charlie cherry tart")));
}

TEST_F(RealPopup, TheHotkeysSwitchModesAndKeepWhatWasTyped)
{
    moveMouse(200, 150);
    const QRect popup(QPoint(200 + kCursorGap, 150 + kCursorGap), kPopupSize);
    ASSERT_NO_FATAL_FAILURE(summon(QStringLiteral("ctrl+shift+q")));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(popup));

    // Typed into the full popup; the mini picker then shows the narrowed list.
    type(QStringLiteral("apple"));
    key(QStringLiteral("ctrl+shift+space"));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(QRect(QPoint(200 + kMiniGap, 150 + kMiniGap), miniSize(1))));

    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_NO_FATAL_FAILURE(expectWindowAt(popup));
    key(QStringLiteral("Return"));
    ASSERT_NO_FATAL_FAILURE(expectPasted(QStringLiteral("alpha apple pie")));
}

} // namespace

/*
 * Checks when the popup window is shown, hidden and moved, and where it lands. Each test sets the
 * cursor, caret, displays or row count on the fakes, calls the summoner as a hotkey, the tray or a
 * focus change would, and reads the window's bounds and the summoner's counters. Delays depend on
 * a manual clock and scheduler, so tests stop one millisecond before a limit and then step over
 * it. SurfaceState and InteractionFlags are shared with the summoner: tests change them to put
 * something in the way of a hide, and hiding or Escape changes them back.
 */
#include "model/memory_repo.h"
#include "platform/fake_platform_bridge.h"
#include "shell/window_summoner.h"
#include "shell_fakes.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

class Summoner : public ::testing::Test {
  protected:
    Summoner()
        : scheduler(clock),
          summoner(window, screens, platform, desk, surfaces, clock, scheduler,
                   {[this] { ++rebuilds; }, [this](const HotkeyBinding& b) { firstHides << b.display(); },
                    [this] { return settingsPages-- > 0; }},
                   flags)
    {
        // Keeps the first-hide notice out of the way; the tests about that notice set it back to
        // false.
        desk.preferences.trayHintShown = true;
    }

    ManualClock clock;
    ManualScheduler scheduler;
    FakeWindow window;
    FakeScreens screens;
    FakePlatformBridge platform;
    FakeShellDesk desk;
    SurfaceState surfaces;
    InteractionFlags flags;
    int rebuilds = 0;
    int settingsPages = 0;
    QStringList firstHides;
    // Stands last because its constructor is given the members above.
    WindowSummoner summoner;
};

TEST_F(Summoner, PlacesThePopupNextToTheCaretFlippingAtDisplayEdges)
{
    desk.preferences.pasteAtCaret = true; // small popup: 440 x 540
    platform.caret = QPointF(1275, 100);  // 5 px from the right edge
    summoner.show(Summon::historyHotkey);
    // Right of the caret the popup would end at 1275 + 6 + 440 = 1721, past 1280, so it flips to x
    // = 829. Below the caret it ends at 106 + 540 = 646 and fits.
    EXPECT_EQ(window.bounds, QRectF(1275 - 440 - 6, 106, 440, 540));

    summoner.hide();
    platform.caret = QPointF(200, 795); // at the bottom edge
    summoner.show(Summon::historyHotkey);
    // Now the height does not fit: 795 + 6 + 540 = 1341 is past 800, so the popup goes above the
    // caret at y = 249, while x stays on the right at 200 + 6.
    EXPECT_EQ(window.bounds, QRectF(206, 795 - 540 - 6, 440, 540));
}

TEST_F(Summoner, WithoutACaretThePopupOpensAtTheCursor)
{
    desk.preferences.pasteAtCaret = true;
    screens.cursor = QPointF(100, 100);
    summoner.show(Summon::historyHotkey);
    // The gap to the cursor is 12, against 6 for the caret.
    EXPECT_EQ(window.bounds, QRectF(112, 112, 440, 540));

    // The caret is used only with the setting on.
    summoner.hide();
    desk.preferences.pasteAtCaret = false;
    platform.caret = QPointF(600, 300);
    summoner.show(Summon::tray);
    EXPECT_EQ(window.bounds, QRectF(112, 112, 440, 540));
}

TEST_F(Summoner, ThePopupStaysOnTheDisplayUnderTheCursor)
{
    screens.areas = {QRectF(0, 0, 1280, 800), QRectF(1280, 0, 1920, 1080)};
    screens.cursor = QPointF(3150, 1000);
    desk.preferences.popupSize = PopupSize::standard; // 520 x 680
    summoner.show(Summon::historyHotkey);
    // The second display ends at x = 3200 and y = 1080. 3150 + 12 + 520 = 3682 and 1000 + 12 + 680
    // = 1692 are both outside, so both axes flip, to (2618, 308).
    EXPECT_EQ(window.bounds, QRectF(3150 - 520 - 12, 1000 - 680 - 12, 520, 680));
    EXPECT_TRUE(QRectF(1280, 0, 1920, 1080).contains(window.bounds));
}

TEST_F(Summoner, UnknownCursorCentresOnThePrimaryDisplay)
{
    screens.cursor.reset();
    summoner.show(Summon::historyHotkey);
    // (1280 - 440) / 2 = 420 and (800 - 540) / 2 = 130.
    EXPECT_EQ(window.bounds, QRectF((1280 - 440) / 2, (800 - 540) / 2, 440, 540));
}

TEST_F(Summoner, ShowRecordsTheAppInFrontBeforeTakingFocus)
{
    platform.frontmost = AppIdentity{QStringLiteral("Google-chrome"), QStringLiteral("chrome")};
    summoner.show(Summon::historyHotkey);
    EXPECT_EQ(desk.foregroundApp, QStringLiteral("chrome"));
    EXPECT_TRUE(window.onTop);
    EXPECT_EQ(window.mouseAccepts, 1);
    EXPECT_TRUE(summoner.visible());
    EXPECT_EQ(summoner.showCount.value(), 1);
    EXPECT_EQ(rebuilds, 1);
}

// A list still being read: what waits for it is kept until the read answers.
class ReadingRepo : public MemoryRepo {
  public:
    bool reading = true;
    QList<std::function<void()>> waiting;

    void settleWindow(std::function<void()> settled) override
    {
        // Once the list is read the callback runs inside this call, which is why a later show() is
        // visible on return.
        if (reading)
            waiting << std::move(settled);
        else
            settled();
    }
    void answer()
    {
        // Cleared first, so a callback that asks again is answered at once instead of being
        // queued.
        reading = false;
        // The exchange empties waiting before the first callback runs; the loop walks a list that
        // no callback can change.
        for (const auto& settled : std::exchange(waiting, {}))
            settled();
    }
};

TEST_F(Summoner, ASummonWhileTheListIsReadShowsTheWindowOnceTheListIsThere)
{
    platform.frontmost = AppIdentity{QStringLiteral("Google-chrome"), QStringLiteral("chrome")};
    ReadingRepo repo;
    desk.listRepo = &repo;
    summoner.show(Summon::historyHotkey);
    // The app in front is taken at the hotkey; the window waits for its list.
    EXPECT_EQ(desk.foregroundApp, QStringLiteral("chrome"));
    EXPECT_FALSE(summoner.visible());
    EXPECT_EQ(window.mouseAccepts, 0);
    EXPECT_EQ(rebuilds, 0);
    // The hotkey pressed again meanwhile neither hides it nor waits a second time.
    summoner.toggle(Summon::historyHotkey);
    summoner.show(Summon::historyHotkey);
    // One entry for three requests: the toggle and the second show() join the wait already under
    // way.
    EXPECT_EQ(repo.waiting.size(), 1);
    EXPECT_FALSE(summoner.visible());

    repo.answer();
    EXPECT_TRUE(summoner.visible());
    EXPECT_TRUE(window.onTop);
    EXPECT_EQ(summoner.showCount.value(), 1);
    EXPECT_EQ(rebuilds, 1);
    // The wait's limit passing later changes nothing.
    scheduler.advance(WindowSummoner::kListWaitMs);
    EXPECT_EQ(summoner.showCount.value(), 1);
    EXPECT_EQ(window.mouseAccepts, 1);

    // Once read, a summon comes up at once.
    summoner.hide();
    summoner.show(Summon::historyHotkey);
    EXPECT_TRUE(summoner.visible());
    EXPECT_EQ(summoner.showCount.value(), 2);
}

TEST_F(Summoner, AListThatIsNotReadInTimeHoldsTheWindowNoLonger)
{
    ReadingRepo repo;
    desk.listRepo = &repo;
    summoner.show(Summon::historyHotkey);
    // One millisecond short of the limit, so the window still has to wait for its list.
    scheduler.advance(WindowSummoner::kListWaitMs - 1);
    EXPECT_FALSE(summoner.visible());
    scheduler.advance(1);
    EXPECT_TRUE(summoner.visible());
    // The read answering after that shows nothing again.
    repo.answer();
    EXPECT_EQ(summoner.showCount.value(), 1);
    EXPECT_EQ(rebuilds, 1);

    // A hide while a summon waits drops it.
    summoner.hide();
    // answer() had marked the list as read; without this the next show() would come up at once and
    // there would be no wait to drop.
    repo.reading = true;
    summoner.show(Summon::historyHotkey);
    summoner.hide();
    repo.answer();
    scheduler.advance(WindowSummoner::kListWaitMs);
    EXPECT_FALSE(summoner.visible());
    EXPECT_EQ(summoner.showCount.value(), 1);
}

TEST_F(Summoner, PresentAndDismissFallBackToTheWindowManager)
{
    platform.presentAnswer = false;
    platform.dismissAnswer = false;
    summoner.show(Summon::historyHotkey);
    // shown is set by showAndFocus() and cleared by hideWindow() alone, so it tells whether the
    // summoner used the window manager, not whether the popup is up.
    EXPECT_TRUE(window.shown);
    summoner.hide();
    EXPECT_FALSE(window.shown);

    // A host that shows and hides the window itself leaves the window manager alone.
    platform.presentAnswer = true;
    platform.dismissAnswer = true;
    summoner.show(Summon::historyHotkey);
    EXPECT_FALSE(window.shown);
}

TEST_F(Summoner, MiniPickerHeightFollowsItsRows)
{
    struct Case {
        int rows;
        double height;
    };
    // The height is 54 plus 30 a row, with the rows held between 1 and 8: 3 rows give 54 + 90 =
    // 144, none counts as 1 (84) and 20 count as 8 (294).
    for (const Case c : {Case{0, 84}, Case{1, 84}, Case{3, 144}, Case{8, 294}, Case{20, 294}})
        EXPECT_EQ(WindowSummoner::miniSize(c.rows), QSizeF(340, c.height)) << c.rows;
}

TEST_F(Summoner, MiniPickerNearTheBottomStaysAboveItsAnchorAsRowsChange)
{
    screens.cursor = QPointF(300, 780);
    desk.visible = 3;
    summoner.show(Summon::miniHotkey);
    EXPECT_TRUE(summoner.miniMode.value());
    EXPECT_FALSE(summoner.miniBelow());
    // Below the cursor the picker would end at 780 + 8 + 144 = 932, past 800, so it goes above, at
    // y = 628.
    EXPECT_EQ(window.bounds, QRectF(308, 780 - 144 - 8, 340, 144));

    // A burst of changes re-fits once, 130 ms after the last one.
    const auto placements = window.boundsHistory.size();
    desk.visible = 1;
    summoner.onRepoTick();
    scheduler.advance(100);
    desk.visible = 8;
    summoner.onRepoTick();
    // The second change came at 100 ms and restarted the wait, so the re-fit is due at 230 ms;
    // this stops at 229.
    scheduler.advance(129);
    EXPECT_EQ(window.boundsHistory.size(), placements);
    scheduler.advance(1);
    ASSERT_EQ(window.boundsHistory.size(), placements + 1);
    // The bottom edge stays at 772, 8 above the cursor, and the picker grows upwards: 772 - 294 =
    // 478.
    EXPECT_EQ(window.bounds, QRectF(308, 780 - 294 - 8, 340, 294));
}

TEST_F(Summoner, MiniPickerShrinksOnTimeThoughLaterChangesKeepItsRows)
{
    screens.cursor = QPointF(300, 100);
    desk.visible = 8;
    summoner.show(Summon::miniHotkey);
    EXPECT_EQ(window.bounds, QRectF(308, 108, 340, 294));
    const auto placements = window.boundsHistory.size();

    // A typed query leaves one row; the controller then reports a change that keeps
    // that row (a late re-rank, a capture of something else).
    desk.visible = 1;
    summoner.onRepoTick();
    scheduler.advance(100);
    // Same row count as at the first report, so the wait must not restart: the re-fit is due at
    // 130 ms, not at 230. A restart at every report could put off the shrinking for as long as
    // reports keep coming.
    summoner.onRepoTick();
    scheduler.advance(29);
    EXPECT_EQ(window.boundsHistory.size(), placements);
    // 130 ms after the row count changed, not after the last report.
    scheduler.advance(1);
    ASSERT_EQ(window.boundsHistory.size(), placements + 1);
    // Opened below its anchor, the picker keeps its top left corner and only gets shorter.
    EXPECT_EQ(window.bounds, QRectF(308, 108, 340, 84));

    // Changes that keep the fitted rows move nothing at all.
    for (int i = 0; i < 3; ++i) {
        summoner.onRepoTick();
        scheduler.advance(100);
    }
    EXPECT_EQ(window.boundsHistory.size(), placements + 1);
}

TEST_F(Summoner, MiniPickerAtTheRightEdgeOpensLeftOfItsAnchor)
{
    screens.cursor = QPointF(1270, 100);
    desk.visible = 2;
    summoner.show(Summon::miniHotkey);
    EXPECT_TRUE(summoner.miniBelow());
    // To the right it would end at 1270 + 8 + 340 = 1618, past 1280, so x becomes 922. Downwards
    // 108 + 114 = 222 fits, so miniBelow() stays true: the two axes flip on their own.
    EXPECT_EQ(window.bounds, QRectF(1270 - 340 - 8, 108, 340, 114));
}

TEST_F(Summoner, TogglingSwitchesModesOrHides)
{
    summoner.toggle(Summon::historyHotkey);
    EXPECT_TRUE(summoner.visible());
    summoner.toggle(Summon::miniHotkey); // the full popup turns into the mini picker
    EXPECT_TRUE(summoner.visible());
    EXPECT_TRUE(summoner.miniMode.value());
    summoner.toggle(Summon::miniHotkey);
    EXPECT_FALSE(summoner.visible());
    // Only the last toggle counts as a hide; the switch from popup to mini picker adds none.
    EXPECT_EQ(summoner.hideCount.value(), 1);
}

TEST_F(Summoner, ExpandingTheMiniPickerCentresThePopupOnTheCursorDisplay)
{
    screens.cursor = QPointF(300, 780);
    summoner.show(Summon::miniHotkey);
    // Changed after show(), which had fitted the picker to no rows; without a different count the
    // tick would have nothing to re-fit.
    desk.visible = 3;
    summoner.onRepoTick(); // a re-fit pending
    summoner.expandFromMini();
    EXPECT_FALSE(summoner.miniMode.value());
    // The middle of the display, not a place beside the cursor at (300, 780).
    EXPECT_EQ(window.bounds, QRectF(420, 130, 440, 540));
    scheduler.advance(1000); // the pending re-fit was cancelled
    EXPECT_EQ(window.bounds, QRectF(420, 130, 440, 540));
}

TEST_F(Summoner, FocusLossHidesOnlyAfterTheGuardTime)
{
    summoner.show(Summon::historyHotkey);
    // A focus loss 300 ms after the show is ignored; at 500 ms it hides the popup.
    clock.advanceMs(300);
    summoner.onFocusLost();
    EXPECT_TRUE(summoner.visible());
    clock.advanceMs(200);
    summoner.onFocusLost();
    EXPECT_FALSE(summoner.visible());
}

TEST_F(Summoner, FocusLossNeverHidesWhileSomethingNeedsTheWindow)
{
    struct Case {
        const char* name;
        std::function<void(SurfaceState&, InteractionFlags&, ManualClock&)> set;
    };
    // Each case sets a single reason, so a failure names the one that no longer holds the window.
    const QList<Case> cases = {
        {"pinned", [](SurfaceState& s, InteractionFlags&, ManualClock&) { s.pinned = true; }},
        {"dialog", [](SurfaceState& s, InteractionFlags&, ManualClock&) { s.dialogOpen = true; }},
        {"settings", [](SurfaceState& s, InteractionFlags&, ManualClock&) { s.settings = true; }},
        {"onboarding", [](SurfaceState& s, InteractionFlags&, ManualClock&) { s.onboarding = true; }},
        {"kit", [](SurfaceState& s, InteractionFlags&, ManualClock&) { s.kitRouteOpen = true; }},
        {"filePicker", [](SurfaceState&, InteractionFlags& f, ManualClock&) { f.filePickerOpen = true; }},
        {"drag", [](SurfaceState&, InteractionFlags& f, ManualClock&) { f.dragInProgress = true; }},
        {"dragJustEnded",
         [](SurfaceState&, InteractionFlags& f, ManualClock& c) { f.dragEndedAtMs = c.nowMs() - 300; }},
    };
    for (const Case& c : cases) {
        surfaces = {};
        flags = {};
        summoner.show(Summon::historyHotkey);
        // Well past the guard time, so what keeps the window open is the case's own reason and not
        // the recent show.
        clock.advanceMs(5000);
        c.set(surfaces, flags, clock);
        summoner.onFocusLost();
        EXPECT_TRUE(summoner.visible()) << c.name;
        surfaces = {};
        flags = {};
        // The same focus loss with the reason gone has to hide the window, which proves that the
        // reason was what held it. It also leaves the window hidden for the next case.
        summoner.onFocusLost();
        EXPECT_FALSE(summoner.visible()) << c.name;
    }
}

TEST_F(Summoner, RegainingFocusCountsAsAShow)
{
    summoner.onFocusGained();
    EXPECT_TRUE(summoner.visible());
    EXPECT_EQ(summoner.showCount.value(), 1);
    // Already visible: another focus gain is not a new show.
    summoner.onFocusGained();
    EXPECT_EQ(summoner.showCount.value(), 1);
}

TEST_F(Summoner, OnlyTheFirstHideEverPostsTheNotice)
{
    desk.preferences.trayHintShown = false;
    summoner.show(Summon::historyHotkey);
    surfaces.pinned = true;
    summoner.hide();
    // A hide also drops the pin, so the next show starts unpinned.
    EXPECT_FALSE(surfaces.pinned);
    summoner.show(Summon::historyHotkey);
    summoner.hide();
    EXPECT_EQ(firstHides, QStringList({"Ctrl + Shift + Q"}));
    EXPECT_TRUE(desk.preferences.trayHintShown);
    EXPECT_EQ(summoner.hideCount.value(), 2);
}

TEST_F(Summoner, DismissIsNotAHide)
{
    desk.preferences.trayHintShown = false;
    summoner.show(Summon::historyHotkey);
    surfaces.pinned = true;
    summoner.dismiss();
    // Unlike hide(), dismiss() leaves the pin, the hide counter and the first-hide notice as they
    // were.
    EXPECT_TRUE(surfaces.pinned);
    EXPECT_EQ(summoner.hideCount.value(), 0);
    EXPECT_TRUE(firstHides.isEmpty());
}

TEST_F(Summoner, EscapeClosesTheSettingsSubPageFirst)
{
    surfaces.settings = true;
    settingsPages = 1;
    summoner.setVisible(true);
    // The callback reports one sub-page closed, so this press stops there and settings stay open.
    summoner.onEscape();
    EXPECT_TRUE(surfaces.settings);

    summoner.onEscape();
    EXPECT_FALSE(surfaces.settings);
    EXPECT_TRUE(summoner.visible());
    // Leaving settings puts the popup in the middle of the display, (420, 130), though the cursor
    // is at (100, 100).
    EXPECT_EQ(window.bounds, QRectF(420, 130, 440, 540));

    summoner.onEscape(); // on the popup: hides
    EXPECT_FALSE(summoner.visible());
}

TEST_F(Summoner, EscapeLeavesOnboardingForTheSurfaceBelow)
{
    surfaces.settings = true;
    surfaces.onboarding = true; // the tray's connect item opened it over settings
    summoner.setVisible(true);
    // One press closes one surface: onboarding goes and the settings under it remain.
    summoner.onEscape();
    EXPECT_FALSE(surfaces.onboarding);
    EXPECT_TRUE(surfaces.settings);
    EXPECT_TRUE(summoner.visible());
}

TEST_F(Summoner, OnboardingAndSettingsKeepTheirPlaceWhenShown)
{
    surfaces.onboarding = true;
    platform.presentAnswer = true;
    summoner.show(Summon::tray);
    // Looks at the history and not at bounds, so a placement with any rectangle at all would be
    // noticed.
    EXPECT_TRUE(window.boundsHistory.isEmpty());
}

} // namespace

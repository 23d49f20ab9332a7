/*
 * Drives HotkeyActions against fakes for the platform, hotkey service, desk and notifications. A
 * key press or a direct call goes in, and the tests read what came out: keys sent, items pasted,
 * notices posted, and calls to the window and editor hooks. Delayed steps run on a manual
 * scheduler, so a test must advance it before their effects can be seen, and can check the last
 * millisecond before a deadline.
 */
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "shell/hotkey_actions.h"
#include "shell/shell_notices.h"
#include "shell_fakes.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

using Mods = QList<HotKeyModifier>;
const Mods kCtrlShift = {HotKeyModifier::control, HotKeyModifier::shift};

// The hooks read the fixture's fields when they are called, so a test can change windowVisible or
// setupOpen after construction. The actions object is declared last because it is built from
// references to the other members, and so it is also destroyed first.
class HotkeyActionsTest : public ::testing::Test {
  protected:
    HotkeyActionsTest()
        : scheduler(clock), notices(service, clock),
          actions(platform, hotkeys, desk, notices, scheduler,
                  {[this](Summon s) { toggles << s; }, [this] { return windowVisible; }, [this] { ++hides; },
                   [this] { return setupOpen; }, [this](const AnnotateCapture& c) { editorOpened << c.item.uid; }})
    {
    }

    // Joins title and body into one string, so a single list comparison checks the number, order
    // and wording of the notices.
    QStringList posted() const
    {
        QStringList out;
        for (const auto& n : service.posted)
            out << n.title + QStringLiteral(" / ") + n.body;
        return out;
    }

    ManualClock clock;
    ManualScheduler scheduler;
    FakePlatformBridge platform;
    FakeGlobalHotkeyService hotkeys;
    FakeShellDesk desk;
    FakeNotificationService service;
    ShellNotices notices;
    QList<Summon> toggles;
    bool windowVisible = false;
    bool setupOpen = false;
    int hides = 0;
    QStringList editorOpened;
    HotkeyActions actions;
};

TEST_F(HotkeyActionsTest, RegistersEveryHotkeyAfreshAndReportsFailuresByName)
{
    hotkeys.refused = {0x70020}; // the third quick-paste key (digit 3)
    actions.initHotkeys();
    // The old chords are dropped even on the first run, when there are none yet.
    EXPECT_EQ(hotkeys.unregisterCalls, 1);
    // There are nine bindings: history, mini, annotate, promote and five quick-paste digits. One
    // is refused, which leaves eight.
    EXPECT_EQ(hotkeys.registrations.size(), 8);
    EXPECT_EQ(desk.failedHotkeys, QSet<QString>({QStringLiteral("quickPaste3")}));

    ASSERT_TRUE(hotkeys.press(0x70014, kCtrlShift)); // Q: history
    ASSERT_TRUE(hotkeys.press(0x7002C, kCtrlShift)); // Space: mini
    EXPECT_EQ(toggles, QList<Summon>({Summon::historyHotkey, Summon::miniHotkey}));

    desk.items = {textItem("a", "first"), textItem("b", "second")};
    ASSERT_TRUE(hotkeys.press(0x7001F, kCtrlShift)); // digit 2
    EXPECT_EQ(desk.pasted, QStringList({"b"}));

    // Registering again drops the old chords first and clears the failures.
    hotkeys.refused.clear();
    actions.initHotkeys();
    // Nine, not 8 + 9 = 17: the earlier registrations are gone before the new ones are made.
    EXPECT_EQ(hotkeys.registrations.size(), 9);
    EXPECT_EQ(desk.failedHotkeys, QSet<QString>());
}

TEST_F(HotkeyActionsTest, QuickPastePutsTheItemOnTheClipboardAndPastes)
{
    desk.items = {textItem("a", "newest")};
    actions.quickPaste(1);
    EXPECT_EQ(desk.pasted, QStringList({"a"}));
    EXPECT_EQ(platform.sentKeys, QStringList({"pasteChordSafe"}));
    EXPECT_FALSE(actions.pasting());
    EXPECT_TRUE(service.posted.isEmpty());
    EXPECT_EQ(hides, 0); // the window is left alone
}

// An empty desk and a position beyond the last item get different wording: with two items, asking
// for the third names "#3".
TEST_F(HotkeyActionsTest, QuickPasteWithoutSuchAnItemSaysSo)
{
    actions.quickPaste(1);
    desk.items = {textItem("a", "1"), textItem("b", "2")};
    actions.quickPaste(3);
    EXPECT_EQ(posted(),
              QStringList({"Nothing to paste / No items in Vemba yet.", "Nothing to paste / There's no item #3 yet."}));
    EXPECT_TRUE(platform.sentKeys.isEmpty());
}

TEST_F(HotkeyActionsTest, QuickPasteOfAnItemThatCannotBeLoaded)
{
    desk.items = {textItem("a", "x")};
    desk.putFails = true;
    actions.quickPaste(1);
    EXPECT_EQ(posted(), QStringList({"Could not paste / That item couldn't be loaded yet."}));
    EXPECT_TRUE(platform.sentKeys.isEmpty());
    // The busy flag must be cleared on failure too, or later presses would be dropped as if a
    // paste were still running.
    EXPECT_FALSE(actions.pasting());
}

TEST_F(HotkeyActionsTest, APressWhileAPasteRunsIsDropped)
{
    desk.items = {textItem("a", "x")};
    // The second press comes from inside the first one's clipboard write, the moment at which the
    // paste is still running. Without the guard this would call itself again and again.
    desk.duringPut = [this] { actions.quickPaste(1); };
    actions.quickPaste(1);
    EXPECT_EQ(desk.pasted, QStringList({"a"}));
    EXPECT_EQ(platform.sentKeys, QStringList({"pasteChordSafe"}));
}

TEST_F(HotkeyActionsTest, MissingInputInjectionIsToldOncePerRun)
{
    platform.trusted = false;
    desk.items = {textItem("a", "x")};
    actions.quickPaste(1);
    actions.pasteOnSelect();
    // The paste after a selection waits 120 ms, so 200 ms lets it meet the missing input right
    // before the third attempt.
    scheduler.advance(200);
    actions.quickPaste(1);
    EXPECT_EQ(desk.pasted, QStringList({"a", "a"})); // the item is still on the clipboard
    EXPECT_TRUE(platform.sentKeys.isEmpty());
    // Three attempts lacked input injection, but only the first is told. The two quick pastes
    // still put their item on the clipboard, so the user can paste by hand.
    ASSERT_EQ(service.posted.size(), 1);
    EXPECT_EQ(service.posted.first().title, "Copied — press Ctrl+V to paste");
}

TEST_F(HotkeyActionsTest, PasteOnSelectHidesThenPastesAfterTheDelay)
{
    actions.pasteOnSelect();
    EXPECT_EQ(hides, 1);
    // The delay is 120 ms: nothing is sent at 119, and the chord goes out one millisecond later,
    // after the window has been hidden.
    scheduler.advance(119);
    EXPECT_TRUE(platform.sentKeys.isEmpty());
    scheduler.advance(1);
    EXPECT_EQ(platform.sentKeys, QStringList({"paste"}));

    desk.preferences.pasteOnSelect = false;
    actions.pasteOnSelect();
    scheduler.advance(1000);
    // With the setting off the window is still hidden, for the second time, but no further chord
    // is sent.
    EXPECT_EQ(hides, 2);
    EXPECT_EQ(platform.sentKeys.size(), 1);
}

TEST_F(HotkeyActionsTest, PromoteGivesFeedbackByTheSettings)
{
    // toastShown is the answer the fake platform gives when asked for the toast; sounds, toasts
    // and notices are what must come out.
    struct Case {
        const char* name;
        bool haveItem, sound, animation, toastShown;
        int sounds, toasts;
        QStringList notices;
    };
    // In "toastRefused" the toast is asked for once and refused, so a plain notice takes its
    // place. In "noAnimation" it is not asked for at all, and then no notice stands in for it. In
    // "noItem" every setting is on, yet nothing happens because there was nothing to promote.
    const QList<Case> cases = {
        {"noItem", false, true, true, true, 0, 0, {}},
        {"soundAndToast", true, true, true, true, 1, 1, {}},
        {"toastRefused", true, false, true, false, 0, 1, {"Promoted to Vault / Vemba saved it to your Vault."}},
        {"noAnimation", true, false, false, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        // The fakes are shared by all cases, so their counts start from zero each time.
        platform.soundsPlayed = 0;
        platform.gemToastsShown = 0;
        service.posted.clear();
        desk.items = c.haveItem ? QList<Vemba>{textItem("a", "x")} : QList<Vemba>{};
        desk.preferences.promotionSound = c.sound;
        desk.preferences.vaultAnimation = c.animation;
        platform.gemToastAnswer = c.toastShown;
        actions.promoteLast();
        EXPECT_EQ(platform.soundsPlayed, c.sounds) << c.name;
        EXPECT_EQ(platform.gemToastsShown, c.toasts) << c.name;
        EXPECT_EQ(posted(), c.notices) << c.name;
    }
}

// The five quick-paste chords share one row, so nine bindings give five rows.
TEST_F(HotkeyActionsTest, HotkeyHelpNamesEveryBinding)
{
    const QList<HotkeyHelpRow> rows = hotkeyHelpRows(desk.preferences);
    EXPECT_EQ(rows, QList<HotkeyHelpRow>({
                        {"Ctrl + Shift + Q", "open your history"},
                        {"Ctrl + Shift + Space", "open the mini picker"},
                        {"Ctrl + Shift + E", "save & annotate the selection"},
                        {"Ctrl + Shift + W", "promote the last capture"},
                        {"Ctrl + Shift + 1 … 5", "paste your 5 most-recent items by position"},
                    }));
}

TEST_F(HotkeyActionsTest, HotkeyHelpTellsWhichHotkeysCouldNotRegister)
{
    hotkeys.refused = {0x70014, 0x70020}; // Q (history) and the third quick-paste digit
    actions.initHotkeys();
    EXPECT_EQ(actions.failedHotkeys(), QSet<QString>({QStringLiteral("history"), QStringLiteral("quickPaste3")}));
    const QString taken = QStringLiteral(". This shortcut could not register. Another app may already use it; pick a "
                                         "different one in Settings > General.");
    // One refused digit is enough to mark the shared quick-paste row, although the other four
    // digits work.
    EXPECT_EQ(hotkeyHelpRows(desk.preferences, actions.failedHotkeys()),
              QList<HotkeyHelpRow>({
                  {"Ctrl + Shift + Q", "open your history" + taken},
                  {"Ctrl + Shift + Space", "open the mini picker"},
                  {"Ctrl + Shift + E", "save & annotate the selection"},
                  {"Ctrl + Shift + W", "promote the last capture"},
                  {"Ctrl + Shift + 1 … 5", "paste your 5 most-recent items by position" + taken},
              }));
}

// --- save and annotate ---

TEST_F(HotkeyActionsTest, AnnotateCopiesTheSelectionAndOpensTheEditor)
{
    platform.frontmost = AppIdentity{QStringLiteral("firefox"), QStringLiteral("firefox")};
    // This text is there before the press and must not be mistaken for the selection.
    platform.setClipboardText(QStringLiteral("old clipboard"));
    actions.saveAndAnnotate();
    EXPECT_EQ(platform.sentKeys, QStringList({"copyChordSafe"}));
    // The app copies its selection a moment later.
    scheduler.singleShot(60, [this] { platform.setClipboardText(QStringLiteral("the selection")); });
    // The selection lands at 60 ms and is noticed at 80, not at 79. The image test below sees its
    // change at 40, which fits a look at the clipboard every 40 ms.
    scheduler.advance(79);
    EXPECT_TRUE(actions.annotating());
    scheduler.advance(1);
    EXPECT_FALSE(actions.annotating());
    ASSERT_EQ(desk.annotateCalls.size(), 1);
    EXPECT_EQ(desk.annotateCalls.first().text, QStringLiteral("the selection"));
    EXPECT_EQ(desk.annotateCalls.first().sourceApp, QStringLiteral("firefox"));
    // The missing image is passed as no value, not as an empty one.
    EXPECT_EQ(desk.annotateCalls.first().image, std::nullopt);
    EXPECT_EQ(editorOpened, QStringList({"annotated"}));
}

TEST_F(HotkeyActionsTest, AnnotateFallsBackToTheEarlierTextAfterSixHundredMilliseconds)
{
    platform.setClipboardText(QStringLiteral("copied before"));
    actions.saveAndAnnotate();
    actions.saveAndAnnotate(); // a second press while waiting is dropped
    EXPECT_EQ(platform.sentKeys.size(), 1);
    // The wait ends at 600 ms exactly. As nothing new has arrived by then, the text from before
    // the press is saved.
    scheduler.advance(599);
    EXPECT_TRUE(actions.annotating());
    scheduler.advance(1);
    EXPECT_FALSE(actions.annotating());
    ASSERT_EQ(desk.annotateCalls.size(), 1);
    EXPECT_EQ(desk.annotateCalls.first().text, QStringLiteral("copied before"));
}

TEST_F(HotkeyActionsTest, AnnotateSendsNoCopyChordWhereItWouldDoHarm)
{
    struct Case {
        const char* name;
        std::optional<AppIdentity> front;
        bool visible, trusted;
    };
    // A terminal in front, the app's own window showing, or no input injection: each alone rules
    // out the chord.
    const QList<Case> cases = {
        {"terminal", AppIdentity{QStringLiteral("Gnome-terminal"), QStringLiteral("gnome-terminal-server")}, false,
         true},
        {"windowUp", std::nullopt, true, true},
        {"noInput", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        platform.sentKeys.clear();
        desk.annotateCalls.clear();
        platform.frontmost = c.front;
        windowVisible = c.visible;
        platform.trusted = c.trusted;
        platform.setClipboardText(QStringLiteral("on the clipboard"));
        actions.saveAndAnnotate();
        EXPECT_TRUE(platform.sentKeys.isEmpty()) << c.name;
        // The scheduler is not advanced here: without a chord there is nothing to wait for, so the
        // clipboard is taken at once.
        ASSERT_EQ(desk.annotateCalls.size(), 1) << c.name;
        EXPECT_EQ(desk.annotateCalls.first().text, QStringLiteral("on the clipboard")) << c.name;
    }
}

TEST_F(HotkeyActionsTest, AnnotatePrefersAnImageOverText)
{
    actions.saveAndAnnotate();
    platform.setClipboardData(QStringLiteral("image/png"), "PNG");
    // Written into the map directly, so that text and image lie on the clipboard together.
    platform.clipboard[QStringLiteral("text/plain")] = "caption";
    scheduler.advance(40);
    ASSERT_EQ(desk.annotateCalls.size(), 1);
    EXPECT_EQ(desk.annotateCalls.first().image, QByteArray("PNG"));
    // The caption is left out of the call altogether, so the desk never has to choose between the
    // two.
    EXPECT_EQ(desk.annotateCalls.first().text, std::nullopt);
}

TEST_F(HotkeyActionsTest, AnnotateRefusalsEndInANotice)
{
    windowVisible = true; // no chord, no waiting
    actions.saveAndAnnotate();
    // Text of nothing but spaces counts as empty, like the clipboard without any text before it.
    platform.setClipboardText(QStringLiteral("   "));
    actions.saveAndAnnotate();
    platform.setClipboardText(QStringLiteral("text"));
    desk.annotateFails = true;
    actions.saveAndAnnotate();
    EXPECT_EQ(posted(), QStringList({"Nothing to save / Select or copy something first.",
                                     "Nothing to save / Select or copy something first.",
                                     "Nothing to save / That item couldn’t be captured."}));
    EXPECT_TRUE(editorOpened.isEmpty());
    // The two empty attempts stop before the desk is asked; only the third reaches it and is
    // refused there.
    EXPECT_EQ(desk.annotateCalls.size(), 1);
}

// The item is stored as usual, but the editor stays closed while setup is open. The title follows
// the desk's answer: promoted items are in the Vault, others in the history.
TEST_F(HotkeyActionsTest, AnnotateDuringSetupOnlyTellsWhereTheItemWent)
{
    windowVisible = true;
    setupOpen = true;
    platform.setClipboardText(QStringLiteral("text"));
    actions.saveAndAnnotate();
    desk.annotatePromotes = false;
    actions.saveAndAnnotate();
    EXPECT_EQ(posted(), QStringList({"Saved to Vault / Finish setup, then add details from the popup.",
                                     "Saved to history / Finish setup, then add details from the popup."}));
    EXPECT_TRUE(editorOpened.isEmpty());
}

} // namespace

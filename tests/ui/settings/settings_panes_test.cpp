// The General, Capture and Search & AI panes on the desk controller over a temporary
// store: what each row shows for the stored values, and what a tap stores.
#include "settings_fixture.h"

#include "await_task.h"
#include "ui/settings/logic/settings_format.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/capture_pane.h"
#include "ui/settings/general_pane.h"
#include "ui/settings/search_ai_pane.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rows.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/text_block.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

namespace {

// Drives the panes through the widgets a user would touch, then compares three things: the
// control, the settings in memory and the settings file. The lookups search the current pane
// afresh at each call and pass over discarded widgets, so after a change that rebuilds the rows a
// test has to look a control up again instead of keeping its pointer.
class SettingsPanesTest : public SettingsFixture {
  protected:
    // Opens the window at each call, so a loop may call it again after an earlier pass closed the
    // window. The pane returned belongs to the view and is gone once the view is reset.
    SettingsPane& show(SettingsSection section)
    {
        open(false);
        view->chooseSection(section);
        QApplication::processEvents();
        return *view->currentPane();
    }
    // The label has to match in full, case included. Null means that the pane has no such live
    // row, and some tests check for just that.
    ToggleRow* toggleNamed(const QString& label) const
    {
        // The row builders' classes have no meta-object of their own: cast by type.
        for (QWidget* w : view->currentPane()->findChildren<QWidget*>())
            if (auto* row = dynamic_cast<ToggleRow*>(w); row && row->label() == label && !discarded(row))
                return row;
        return nullptr;
    }
    // Finds by the whole object name first and by type second, so a widget of the right name but
    // another class is skipped. With QWidget as W the first live widget of that name is taken.
    // Null means there is none.
    template <typename W> W* inPane(const QString& name) const
    {
        for (QWidget* w : view->currentPane()->findChildren<QWidget*>(name))
            if (auto* typed = dynamic_cast<W*>(w); typed && !discarded(w))
                return typed;
        return nullptr;
    }
    QWidget* hotkeyRow(const QString& name) const { return inPane<QWidget>(QStringLiteral("hotkey:") + name); }
    // The text line a hotkey row shows at the moment: the plain line if it is visible, else the
    // danger line, else an empty string. The name has to belong to a row that exists, as the row
    // is used without a check.
    QString rowLine(const QString& name) const
    {
        // Visibility is asked relative to the row, so a row that is scrolled out of sight still
        // gives its text.
        QWidget* row = hotkeyRow(name);
        if (auto* t = dynamic_cast<TextBlock*>(row->findChild<QWidget*>(QStringLiteral("line")));
            t && t->isVisibleTo(row))
            return t->text();
        if (auto* t = dynamic_cast<MarkedLine*>(row->findChild<QWidget*>(QStringLiteral("dangerLine")));
            t && t->isVisibleTo(row))
            return t->text();
        return {};
    }
    // The keys of a row's chord as its chips show them, joined with " + ".
    static QString chipsOf(QWidget* row)
    {
        QStringList keys;
        QWidget* chips = row->findChild<QWidget*>(QStringLiteral("chips"));
        if (!chips || !chips->isVisibleTo(row))
            return {};
        // The row builders' classes have no meta-object of their own: cast by type.
        for (QWidget* w : chips->findChildren<QWidget*>())
            if (auto* key = dynamic_cast<LineText*>(w); key && !discarded(key))
                keys << key->text();
        // The separator is the one HotkeyBinding::display() puts between keys, so the result can
        // be compared with a stored chord directly.
        return keys.join(QStringLiteral(" + "));
    }
    // The field stays a child of its row when it is not recording. Tests therefore check its
    // visibility, not whether it exists, to tell if recording is on.
    QWidget* recordField(const QString& name) const
    {
        return hotkeyRow(name)->findChild<QWidget*>(QStringLiteral("recordField"));
    }
    // Reads the settings file afresh, as the next start does.
    DeskPreferences restarted() const { return DeskPreferences::readFile(dir.filePath(QStringLiteral("prefs.json"))); }
};

} // namespace

// Takes each switch through one flip and checks that memory, file and control agree on the new
// value.
TEST_F(SettingsPanesTest, GeneralTogglesShowAndStoreTheirSettings)
{
    show(SettingsSection::general);
    // Pairs the label on screen with the field it should change, so a switch wired to the wrong
    // setting fails under its own label.
    const struct {
        const char* label;
        bool (*read)(const DeskPreferences&);
    } rows[] = {
        {"Launch Vemba at login", [](const DeskPreferences& p) { return p.launchAtLogin; }},
        {"Show icon in the tray", [](const DeskPreferences& p) { return p.showTray; }},
        {"Paste directly on select", [](const DeskPreferences& p) { return p.pasteOnSelect; }},
        {"Show vault animation", [](const DeskPreferences& p) { return p.vaultAnimation; }},
        {"Play sound on promotion", [](const DeskPreferences& p) { return p.promotionSound; }},
        {"Multi-select to combine", [](const DeskPreferences& p) { return p.multiCombine; }},
        {"Clip reminders", [](const DeskPreferences& p) { return p.reminders; }},
        {"Open history at the cursor", [](const DeskPreferences& p) { return p.pasteAtCaret; }},
    };
    for (const auto& r : rows) {
        ToggleRow* row = toggleNamed(QString::fromUtf8(r.label));
        ASSERT_NE(row, nullptr) << r.label;
        // The expected value is the opposite of the one stored at the start, so the table does not
        // depend on which settings are on by default.
        const bool before = r.read(repo->prefs());
        EXPECT_EQ(row->value(), before) << r.label;
        click(row->toggle());
        // Runs the work that is due now without moving time on, so the results are read after it.
        scheduler.advance(0);
        EXPECT_EQ(r.read(repo->prefs()), !before) << r.label;
        EXPECT_EQ(r.read(restarted()), !before) << r.label;
        EXPECT_EQ(row->value(), !before) << r.label << ": the switch follows the stored value";
    }
}

// The entry is on at the start, so the refusal is met while turning it off: the click asks for
// false, the platform declines, and both setting and switch end at true again.
TEST_F(SettingsPanesTest, ARefusedLoginItemFlipsTheSwitchBack)
{
    platform.loginItemSetSucceeds = false;
    show(SettingsSection::general);
    ToggleRow* row = toggleNamed(QStringLiteral("Launch Vemba at login"));
    ASSERT_TRUE(row->value());
    click(row->toggle());
    scheduler.advance(0);
    EXPECT_TRUE(repo->prefs().launchAtLogin);
    EXPECT_TRUE(row->value());
}

// Segments are addressed by index: 2 of the appearance control stores light, and 0 of the popup
// size control stores mini.
TEST_F(SettingsPanesTest, AppearanceAndPopupSizeSegmentsStoreTheirValues)
{
    show(SettingsSection::general);
    auto* appearance = inPane<SettingsSegmented>(QStringLiteral("appearance"));
    auto* size = inPane<SettingsSegmented>(QStringLiteral("popupSize"));
    // Both start on a segment other than the one clicked below, so the checks at the end cannot
    // pass without a change.
    EXPECT_EQ(appearance->selected(), 0);
    EXPECT_EQ(size->selected(), 1);
    // One widget holds all the segments, so the click has to be aimed at the middle of the wanted
    // segment's rectangle.
    click(appearance, appearance->segmentRect(2).center());
    click(size, size->segmentRect(0).center());
    EXPECT_EQ(repo->prefs().appearance, Appearance::light);
    EXPECT_EQ(restarted().popupSize, PopupSize::mini);
    EXPECT_EQ(appearance->selected(), 2);
    EXPECT_EQ(size->selected(), 0);
}

TEST_F(SettingsPanesTest, RecordingAChordStoresItAndRegistersTheHotkeysAgain)
{
    show(SettingsSection::general);
    EXPECT_EQ(rowLine(QStringLiteral("history")), QStringLiteral("Global hotkey to summon the full popup."));
    // Pressing Change starts recording, and that takes the hotkeys off once; they have to come
    // back when recording ends.
    click(hotkeyRow(QStringLiteral("history"))->findChild<QWidget*>(QStringLiteral("change")));
    EXPECT_EQ(hotkeys.unregisterCalls, 1);
    QWidget* field = recordField(QStringLiteral("history"));
    ASSERT_TRUE(field->isVisibleTo(view.get()));

    // A letter alone asks for a modifier and goes on recording.
    QTest::keyClick(field, Qt::Key_H);
    // The hint takes the place of the row's usual description. The next chord goes to the same
    // field without another press of Change, which works because recording has not ended.
    EXPECT_EQ(rowLine(QStringLiteral("history")), ShortcutRecorder::modifierHint());
    QTest::keyClick(field, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(repo->prefs().historyHotkey.display(), QStringLiteral("Ctrl + Alt + H"));
    EXPECT_EQ(restarted().historyHotkey.display(), QStringLiteral("Ctrl + Alt + H"));
    // At least one notice is asked for, not an exact number, as this test is about the stored
    // chord. The exact count is checked where recording is left without a new chord.
    EXPECT_GE(hotkeysChanged, 1);
    EXPECT_FALSE(field->isVisibleTo(view.get()));
}

// However recording ends, exactly one change notice has to follow and the old chord has to stay.
// Without the notice the global hotkeys would remain off after the user gave up recording.
TEST_F(SettingsPanesTest, EveryWayOutOfRecordingGivesTheHotkeysBack)
{
    // Some ways act on the field and others on the whole view, so each is a function that receives
    // the field and may ignore it.
    const struct {
        const char* name;
        std::function<void(QWidget* field)> leave;
    } ways[] = {
        {"Escape", [](QWidget* field) { QTest::keyClick(field, Qt::Key_Escape); }},
        {"a click on the field", [](QWidget* field) { click(field); }},
        {"leaving the pane", [this](QWidget*) { view->chooseSection(SettingsSection::capture); }},
        {"closing the window", [this](QWidget*) { view.reset(); }},
        {"losing the focus", [](QWidget* field) { field->clearFocus(); }},
    };
    // The window is opened anew for each way, since an earlier one may have moved to another pane
    // or destroyed the view.
    for (const auto& way : ways) {
        show(SettingsSection::general);
        const HotkeyBinding before = repo->prefs().miniHotkey;
        click(hotkeyRow(QStringLiteral("mini"))->findChild<QWidget*>(QStringLiteral("change")));
        QWidget* field = recordField(QStringLiteral("mini"));
        // Gives the field the focus explicitly, so that clearing the focus has something to take
        // away.
        field->setFocus();
        // Counted after recording has begun, so the difference covers the way out alone. A way
        // that ends recording and also takes the focus from the field must still add one notice,
        // not two.
        const int changedBefore = hotkeysChanged;
        way.leave(field);
        QApplication::processEvents();
        EXPECT_EQ(hotkeysChanged, changedBefore + 1) << way.name;
        EXPECT_EQ(repo->prefs().miniHotkey, before) << way.name;
    }
}

// Records twice on the same row, first abandoned and then completed, to show that an abandoned
// recording leaves nothing behind that spoils the next one.
TEST_F(SettingsPanesTest, AClickOnTheRecordingFieldShowsTheRowAgainAndChangeTakesTheNextChord)
{
    show(SettingsSection::general);
    // QApplication::focusWidget() gives a widget only while a window of the application is active,
    // and the second half of the test relies on it.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // Row, button and field are looked up once and used through both recordings, so the row has to
    // be updated in place and not rebuilt.
    QWidget* row = hotkeyRow(QStringLiteral("history"));
    QWidget* change = row->findChild<QWidget*>(QStringLiteral("change"));
    QWidget* field = recordField(QStringLiteral("history"));
    const QString chipsBefore = chipsOf(row);
    // Makes sure the chips match the stored chord before anything is clicked; otherwise the
    // comparison after the abandoned recording would prove little.
    ASSERT_EQ(chipsBefore, repo->prefs().historyHotkey.display());

    click(change);
    ASSERT_TRUE(field->isVisibleTo(view.get()));
    const int changedBefore = hotkeysChanged;
    // A click on the amber field ends recording: the row shows the chord's keys and
    // "Change" again, and the hotkeys are back.
    click(field);
    EXPECT_FALSE(field->isVisibleTo(view.get()));
    EXPECT_TRUE(change->isVisibleTo(view.get()));
    EXPECT_EQ(chipsOf(row), chipsBefore);
    EXPECT_EQ(hotkeysChanged, changedBefore + 1);
    // The cast holds because General is the section shown. The recorder's own state is checked as
    // well as the hidden field, since a hidden field could still be recording.
    EXPECT_FALSE(static_cast<GeneralPane*>(view->currentPane())->recorder().recording());

    // "Change" again, and the chord typed next is the one stored and shown.
    click(change);
    ASSERT_TRUE(field->isVisibleTo(view.get()));
    // Change has to hand the focus to the field by itself. The chord is then sent to whatever
    // holds the focus, as real typing would be.
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_EQ(restarted().historyHotkey.display(), QStringLiteral("Ctrl + Alt + K"));
    EXPECT_FALSE(field->isVisibleTo(view.get()));
    EXPECT_EQ(chipsOf(row), QStringLiteral("Ctrl + Alt + K"));
}

// When recording ends the field is hidden, and Qt would move the focus on to some other widget.
// The row has to put it back on its own Change button, so that a keyboard user keeps their place.
TEST_F(SettingsPanesTest, TheKeyboardStaysOnTheRowThatRecorded)
{
    // Each way out of recording that the keyboard takes; the row's own "Change" holds it after.
    const struct {
        const char* name;
        // The order matters: the chord is recorded first and Escape comes second, which lets the
        // last check show that Escape left the recorded chord alone.
        QKeyCombination chord;
    } ways[] = {
        {"a recorded chord", Qt::ControlModifier | Qt::AltModifier | Qt::Key_K},
        {"Escape", QKeyCombination(Qt::Key_Escape)},
    };
    show(SettingsSection::general);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    for (const auto& way : ways) {
        // Looked up again in each pass, so the check does not depend on the row surviving the pass
        // before.
        QWidget* change = hotkeyRow(QStringLiteral("capture"))->findChild<QWidget*>(QStringLiteral("change"));
        click(change);
        QWidget* field = recordField(QStringLiteral("capture"));
        ASSERT_EQ(QApplication::focusWidget(), field) << way.name;
        QTest::keyClick(field, way.chord.key(), way.chord.keyboardModifiers());
        QApplication::processEvents();
        ASSERT_FALSE(field->isVisibleTo(view.get())) << way.name;
        EXPECT_EQ(QApplication::focusWidget(), change) << way.name;
    }
    // Still the chord of the first pass; the Escape of the second has not cleared or replaced it.
    EXPECT_EQ(repo->prefs().captureHotkey.display(), QStringLiteral("Ctrl + Alt + K"));
}

// Two kinds of conflict on one row: a chord the system refuses to register, and a chord that
// another row of this pane already uses. Both keep the default promote chord.
TEST_F(SettingsPanesTest, ATakenChordIsReportedOnItsRowAndThePreviousOneStays)
{
    show(SettingsSection::general);
    // Another program holds Ctrl+Alt+J.
    hotkeys.refused << 0x7000D;
    click(hotkeyRow(QStringLiteral("promote"))->findChild<QWidget*>(QStringLiteral("change")));
    QWidget* field = recordField(QStringLiteral("promote"));
    QTest::keyClick(field, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    // The refused chord is not stored, and the field goes on taking keys, so the second attempt
    // below needs no new press of Change.
    EXPECT_EQ(repo->prefs().promoteHotkey, DeskPreferences::defaultPromoteHotkey());
    EXPECT_TRUE(rowLine(QStringLiteral("promote")).contains(QStringLiteral("could not register")));
    // The chord of the history row.
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(repo->prefs().promoteHotkey, DeskPreferences::defaultPromoteHotkey());
    // The message names the action that holds the chord, which a refusal by the system cannot
    // tell. It also replaces the message of the first attempt.
    EXPECT_EQ(rowLine(QStringLiteral("promote")),
              QStringLiteral("Ctrl + Shift + Q is already the open history shortcut. Pick a different one."));
}

// Registration can fail without anyone recording, so the failed names are set on the repository
// directly and the open pane has to follow.
TEST_F(SettingsPanesTest, AFailedRegistrationMarksItsRow)
{
    show(SettingsSection::general);
    repo->setFailedHotkeys({QStringLiteral("quickPaste2")});
    QApplication::processEvents();
    // rowLine looks at the plain line first, so this also fails if the warning appears while the
    // usual description is still showing.
    EXPECT_EQ(rowLine(QStringLiteral("quickPaste2")),
              QStringLiteral("This shortcut could not register. Another app may already use it; pick a different one."));
    // The neighbouring row keeps its description: the failure is marked by row name and not for
    // the quick paste rows as a group.
    EXPECT_EQ(rowLine(QStringLiteral("quickPaste1")),
              QStringLiteral("Paste the newest item from any device into the app you're in."));
}

TEST_F(SettingsPanesTest, AccessibilityStatusFollowsTheAnswerAndRecheck)
{
    // Set before the pane opens, because the pane shows the platform's first answer from the
    // start.
    platform.trusted = false;
    show(SettingsSection::general);
    auto* status = inPane<LineText>(QStringLiteral("accessibilityStatus"));
    EXPECT_EQ(status->text(), QStringLiteral("Not available"));
    platform.trusted = true;
    click(inPane<QWidget>(QStringLiteral("recheck")));
    // The new answer is read after the pending work has run, not straight after the click. The
    // status label is the same widget throughout; its text changes in place.
    settle();
    EXPECT_EQ(status->text(), QStringLiteral("Allowed"));
}

// Image capture starts on and the vault switch starts off, so the two clicks cover both
// directions.
TEST_F(SettingsPanesTest, CaptureTogglesAndTheSizeSlider)
{
    show(SettingsSection::capture);
    ToggleRow* images = toggleNamed(QStringLiteral("Capture images"));
    click(images->toggle());
    EXPECT_FALSE(restarted().captureImagesEnabled);
    ToggleRow* vault = toggleNamed(QStringLiteral("Save everything to Vault"));
    click(vault->toggle());
    EXPECT_TRUE(repo->prefs().autoVault);

    auto* slider = inPane<SizeSlider>(QStringLiteral("maxSize"));
    auto* value = inPane<LineText>(QStringLiteral("maxSizeValue"));
    EXPECT_EQ(value->text(), QStringLiteral("100 MB"));
    // A press at x = 0 is the far left of the slider. It has to give 1 MB, the lowest limit, and
    // not zero.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, 9));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, 9));
    QApplication::processEvents();
    // File, label and slider are checked separately, as each could lag behind the others.
    EXPECT_EQ(restarted().maxItemMb, 1);
    EXPECT_EQ(value->text(), QStringLiteral("1 MB"));
    EXPECT_EQ(slider->mb(), 1);
}

TEST_F(SettingsPanesTest, TheSizeValueStandsAtTheRightOfItsBox)
{
    show(SettingsSection::capture);
    auto* value = inPane<LineText>(QStringLiteral("maxSizeValue"));
    auto* box = inPane<QWidget>(QStringLiteral("maxSizeBox"));
    ASSERT_NE(value, nullptr);
    ASSERT_NE(box, nullptr);
    // One, two and three digits, so the text grows while the box around it must not.
    for (int mb : {1, 42, 100}) {
        repo->setMaxItemMb(mb);
        QApplication::processEvents();
        ASSERT_EQ(value->text(), QString::number(mb) + QStringLiteral(" MB"));
        EXPECT_EQ(box->width(), 56) << mb;
        // QRect::right() is x + width - 1, so in a box 56 wide the last column is 55 and the text
        // has to end there.
        EXPECT_EQ(value->geometry().right(), box->width() - 1) << mb << " MB ends at the box's right edge";
        EXPECT_GE(value->width(), value->sizeHint().width()) << mb << " MB is shown whole";
        // The widest text, "100 MB", may fill the box, so free room on the left is asked of the
        // shorter ones alone.
        if (mb < 100) {
            EXPECT_GT(value->x(), 0) << mb << " MB leaves the free room on its left";
        }
    }
}

// A refresh replaces the list of running apps while the user may be reading further down. If the
// pane became shorter in the meantime, the scroll bar would clamp its value and the view would
// jump.
TEST_F(SettingsPanesTest, TheRunningAppsRefreshKeepsThePaneWhereItWasScrolled)
{
    // Twelve apps make the open picker long enough for the pane to need scrolling. The padded
    // numbers, app00 to app11, keep the keys distinct and of equal length.
    for (int i = 0; i < 12; ++i)
        platform.running << AppIdentity{QStringLiteral("app%1").arg(i, 2, 10, QLatin1Char('0')),
                                        QStringLiteral("App %1").arg(i)};
    auto& pane = static_cast<CapturePane&>(show(SettingsSection::capture));
    click(inPane<QWidget>(QStringLiteral("addApp")));
    settle();
    settle();
    // The window may hold several scroll areas; the one wanted is visible and has the pane inside
    // it.
    QScrollBar* bar = nullptr;
    for (QScrollArea* s : view->findChildren<QScrollArea*>())
        if (s->isVisibleTo(view.get()) && s->isAncestorOf(&pane))
            bar = s->verticalScrollBar();
    ASSERT_NE(bar, nullptr);
    // The scroll range is known only after layout, which takes an unknown number of event loop
    // turns. The wait ends as soon as there is a range, or after ten seconds, and the assertion
    // below then reports it.
    for (QDeadlineTimer deadline(10'000); bar->maximum() == 0 && !deadline.hasExpired();)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GT(bar->maximum(), 0) << "the pane is taller than the window";
    // The very bottom is the most sensitive place: any loss of height lowers the maximum and drags
    // the value with it.
    bar->setValue(bar->maximum());
    const int at = bar->value();

    click(inPane<QWidget>(QStringLiteral("refresh")));
    // Shows that the refresh is really under way, so an unchanged scroll position is not just the
    // result of a click that did nothing.
    ASSERT_TRUE(pane.picker().loading());
    settle();
    ASSERT_FALSE(pane.picker().loading());
    // The rows are laid out again on the next turns.
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    EXPECT_EQ(bar->value(), at);
}

// Follows one app from the picker to the blocklist and out again, checking the stored list and the
// widgets at each step.
TEST_F(SettingsPanesTest, BlocklistPickerAddsAndChipsRemove)
{
    platform.running = {{QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC")},
                        {QStringLiteral("xterm"), QStringLiteral("XTerm")}};
    auto& pane = static_cast<CapturePane&>(show(SettingsSection::capture));
    click(inPane<QWidget>(QStringLiteral("addApp")));
    EXPECT_TRUE(pane.picker().loading());
    settle();
    ASSERT_FALSE(pane.picker().loading());
    // The candidates are asked for with the current blocklist, and the test uses the keys they
    // carry instead of assuming the picker's order or spelling.
    const QList<RunningApp> offered = pane.picker().candidates(repo->prefs().captureBlocklist);
    ASSERT_EQ(offered.size(), 2);
    click(inPane<QWidget>(QStringLiteral("candidate:") + offered.at(1).key));
    EXPECT_EQ(restarted().captureBlocklist, QStringList{offered.at(1).key});
    // The picker stays open and the app has left it.
    EXPECT_TRUE(pane.picker().open());
    // Candidate and chip are told apart by the prefix of their names, so the same key has to
    // vanish under "candidate:" and appear under "blocked:".
    EXPECT_EQ(inPane<QWidget>(QStringLiteral("candidate:") + offered.at(1).key), nullptr);
    ASSERT_NE(inPane<QWidget>(QStringLiteral("blocked:") + offered.at(1).key), nullptr);

    // The chip is looked up first and its remove button inside it, since that button's name is not
    // tied to an app.
    click(inPane<QWidget>(QStringLiteral("blocked:") + offered.at(1).key)->findChild<QWidget*>("remove"));
    EXPECT_TRUE(repo->prefs().captureBlocklist.isEmpty());
    click(inPane<QWidget>(QStringLiteral("done")));
    EXPECT_FALSE(pane.picker().open());
    // Closing the picker brings back the button that opened it.
    EXPECT_NE(inPane<QWidget>(QStringLiteral("addApp")), nullptr);
}

// Without an engine the analysis switch is inert, yet the options under it remain usable, so that
// they can be set up beforehand.
TEST_F(SettingsPanesTest, SearchAiWithoutAnEngine)
{
    show(SettingsSection::searchAi);
    EXPECT_EQ(inPane<LineText>(QStringLiteral("analysisStatus"))->text(), QStringLiteral("Engine not found. Bundle mull"));
    EXPECT_EQ(inPane<QWidget>(QStringLiteral("modelsRow")), nullptr);
    // The switch does not react; the options follow the stored value.
    click(inPane<QWidget>(QStringLiteral("analysisSwitch")));
    // The stored value was true and stays so after the click, which is why the option rows below
    // are still shown.
    EXPECT_TRUE(repo->prefs().mlEnrich);
    EXPECT_NE(toggleNamed(QStringLiteral("Image text (OCR)")), nullptr);
    // This row depends on "Describe items": it is missing while that is off and appears once it is
    // turned on.
    EXPECT_EQ(toggleNamed(QStringLiteral("Describe history too")), nullptr);
    click(toggleNamed(QStringLiteral("Describe items"))->toggle());
    EXPECT_TRUE(repo->prefs().richCaptions);
    ASSERT_NE(toggleNamed(QStringLiteral("Describe history too")), nullptr);

    auto* speed = inPane<SettingsSegmented>(QStringLiteral("analysisSpeed"));
    click(speed, speed->segmentRect(2).center());
    EXPECT_EQ(restarted().analysisSpeed, AnalysisSpeed::full);

    // Changed through the repository because the switch does not react here. The option rows have
    // to follow the stored value whoever changed it.
    repo->setMlEnrich(false);
    QApplication::processEvents();
    EXPECT_EQ(toggleNamed(QStringLiteral("Image text (OCR)")), nullptr);
}

// Checks that a second tap while "Cleared" is showing does not prolong it, and that the link
// disappears along with personalized ranking.
TEST_F(SettingsPanesTest, ClearLearnedRankingShowsClearedForTwoSeconds)
{
    auto& pane = static_cast<SearchAiPane&>(show(SettingsSection::searchAi));
    auto* link = inPane<LineText>(QStringLiteral("clearRanking"));
    EXPECT_EQ(link->text(), QStringLiteral("Clear learned ranking"));
    click(link);
    // The link is looked up by name again, so the check holds whether its text was changed in
    // place or the row was built anew.
    EXPECT_EQ(inPane<LineText>(QStringLiteral("clearRanking"))->text(), QStringLiteral("Cleared"));
    // The taps fall at 0 and 1000 ms and the display is checked at 2000 ms. Had the second tap
    // restarted the two seconds, "Cleared" would still be showing then and until 3000 ms.
    scheduler.advance(1000);
    click(inPane<LineText>(QStringLiteral("clearRanking")));
    scheduler.advance(1000);
    // The first tap's timer ends the display at its own time.
    EXPECT_FALSE(pane.rankingCleared());
    EXPECT_EQ(inPane<LineText>(QStringLiteral("clearRanking"))->text(), QStringLiteral("Clear learned ranking"));

    // Personal ranking off: the clear row goes and the ranking row is the last.
    click(toggleNamed(QStringLiteral("Personalized ranking"))->toggle());
    EXPECT_EQ(inPane<LineText>(QStringLiteral("clearRanking")), nullptr);
}

// Reaches one control of each kind by Tab alone and works it with its keys, reading the result
// mostly from the file. The steps build on one another: the section opened first is the one whose
// switch, slider and button follow.
TEST_F(SettingsPanesTest, EveryPaneCanBeWorkedFromTheKeyboard)
{
    open(false);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // The window opening gives the keyboard to its first control without showing it there.
    for (Hoverable* h : view->findChildren<Hoverable*>())
        EXPECT_FALSE(h->hovered()) << h->objectName().toStdString() << " looks hovered on opening";
    // Tab walks the keyboard on; the widget it reaches must be the one asked for.
    const auto tabTo = [&](QWidget* target) {
        // Stops at the target or after 60 presses, so a control that Tab cannot reach fails the
        // test instead of hanging it. A null target takes no steps at all.
        for (int i = 0; target && QApplication::focusWidget() != target && i < 60; ++i) {
            QWidget* at = QApplication::focusWidget();
            // Before anything holds the focus the key goes to the view itself, which starts the
            // walk.
            QTest::keyClick(at ? at : view.get(), Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    };

    // The section list: Enter opens a section.
    auto* capture = view->findChild<Hoverable*>(QStringLiteral("section:Capture"));
    ASSERT_TRUE(tabTo(capture)) << "the section entries take the keyboard";
    // The hover look doubles as the mark of the keyboard's place. It was off on opening and has to
    // be on once Tab has led here.
    EXPECT_TRUE(capture->hovered()) << "the entry holding the keyboard is shown as such";
    QTest::keyClick(capture, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(view->section(), SettingsSection::capture);

    // A switch: Space flips the setting, and the change is in the file the next start reads.
    SettingsToggle* images = toggleNamed(QStringLiteral("Capture images"))->toggle();
    ASSERT_TRUE(tabTo(images)) << "the pane's switches take the keyboard";
    QTest::keyClick(images, Qt::Key_Space);
    EXPECT_FALSE(restarted().captureImagesEnabled);

    // The size slider: the arrows step by one, Page Up and Down by ten, Home and End to the ends.
    auto* slider = inPane<SizeSlider>(QStringLiteral("maxSize"));
    ASSERT_TRUE(tabTo(slider));
    // Traced from the starting 100: Left gives 99, Page Down 89, Right 90 and Home 1, where
    // another Left stays at 1. Page Up adds ten to make 11, End gives 100, and Up stays there. The
    // two repeated values show that the ends hold.
    const QList<QPair<Qt::Key, int>> steps = {
        {Qt::Key_Left, 99}, {Qt::Key_PageDown, 89}, {Qt::Key_Right, 90}, {Qt::Key_Home, 1},
        {Qt::Key_Left, 1},  {Qt::Key_PageUp, 11},   {Qt::Key_End, 100},  {Qt::Key_Up, 100}};
    for (const auto& [key, mb] : steps) {
        QTest::keyClick(slider, key);
        EXPECT_EQ(restarted().maxItemMb, mb) << "after key " << key;
    }

    // A button: Enter presses it.
    ASSERT_TRUE(tabTo(inPane<QWidget>(QStringLiteral("addApp"))));
    // Qt::Key_Enter is the key on the number pad, while the section entry above was opened with
    // Qt::Key_Return, so both are covered.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_TRUE(static_cast<CapturePane*>(view->currentPane())->picker().open());

    // A segmented control: the arrows choose the segment beside the chosen one.
    view->chooseSection(SettingsSection::general);
    QApplication::processEvents();
    // Picked by one of its labels, since the pane has more than one segmented control.
    SettingsSegmented* size = nullptr;
    for (auto* seg : view->currentPane()->findChildren<SettingsSegmented*>())
        if (seg->labels().contains(QStringLiteral("Mini")) && !discarded(seg))
            size = seg;
    ASSERT_NE(size, nullptr);
    ASSERT_TRUE(tabTo(size)) << "the segmented controls take the keyboard";
    QTest::keyClick(size, Qt::Key_Right);
    EXPECT_EQ(restarted().popupSize, PopupSize::standard);
    // Standard is the last segment, so a further Right has to leave it chosen and not wrap round
    // to the first.
    QTest::keyClick(size, Qt::Key_Right);
    EXPECT_EQ(restarted().popupSize, PopupSize::standard);
    // Two Lefts end on mini, the first segment. The file is read after the second, not between
    // them.
    QTest::keyClick(size, Qt::Key_Left);
    QTest::keyClick(size, Qt::Key_Left);
    EXPECT_EQ(restarted().popupSize, PopupSize::mini);
}

// Space on this switch destroys the very widget that has the focus, so the pane has to give the
// keyboard to its successor.
TEST_F(SettingsPanesTest, TheKeyboardStaysInAPaneWhoseRowsChange)
{
    show(SettingsSection::searchAi);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // Turning personal ranking off takes away the row under it: the pane is built anew.
    SettingsToggle* ranking = toggleNamed(QStringLiteral("Personalized ranking"))->toggle();
    // Given as a Tab focus, so the switch is in the state it would have if the user had walked to
    // it.
    ranking->setFocus(Qt::TabFocusReason);
    QTest::keyClick(ranking, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_FALSE(repo->prefs().personalRank);
    // From here on the old switch pointer must not be used; the focus widget and a fresh lookup by
    // label take its place.
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(view->currentPane()->isAncestorOf(now)) << "the keyboard is still in the pane";
    EXPECT_EQ(now, toggleNamed(QStringLiteral("Personalized ranking"))->toggle());
    // Pressing Space again shows that the new switch really works, and does not merely hold the
    // focus.
    QTest::keyClick(now, Qt::Key_Space);
    EXPECT_TRUE(restarted().personalRank);
}

// The counterpart of the keyboard test: when a click opens a page and the focus moves without the
// user's doing, no control may look hovered.
TEST_F(SettingsPanesTest, APageOpenedWithTheMouseShowsNoKeyboardPlace)
{
    open(false);
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    click(view->findChild<QWidget*>(QStringLiteral("section:About")));
    // Found by its text among the labels of the About pane, and clicked there like any other link.
    LineText* licences = nullptr;
    for (LineText* t : view->currentPane()->findChildren<LineText*>())
        if (t->text() == QStringLiteral("Open-source licenses"))
            licences = t;
    ASSERT_NE(licences, nullptr);
    // The page covers the window's controls; the keyboard moves on to the page by itself.
    click(licences);
    // The licences page is added on top of the window's own page, which makes two.
    ASSERT_EQ(view->pageCount(), 2);
    // Hidden controls are left out, as their look cannot be seen while the page covers them.
    for (Hoverable* h : view->findChildren<Hoverable*>())
        if (h->isVisible())
            EXPECT_FALSE(h->hovered()) << h->objectName().toStdString() << " looks hovered after a click";
}

namespace {

// The Search & AI pane over the real engine, whose models folder is a temporary one.
class ModelsRowTest : public SettingsPanesTest {
  protected:
    // The order is fixed: the environment is set first, so that the engine's process inherits the
    // temporary home, then the models are installed, and the base set-up runs last, when engine
    // and models are both there to be found.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("VEMBA_MULL_PATH", QByteArray(MULL_ENGINE));
        qputenv("VEMBA_MULL_HOME", QFile::encodeName(home.path()));
        // The engine puts its models in place as it does the first time smart tags run.
        QProcess install;
        // Runs the engine once on its own and waits up to two minutes. A non-zero exit stops the
        // set-up with the engine's error text.
        install.start(QStringLiteral(MULL_ENGINE), {QStringLiteral("models"), QStringLiteral("download")});
        ASSERT_TRUE(install.waitForFinished(120'000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        // A file of the user's own among the models. It must not count towards the size shown, and
        // it has to survive the removal. Opening it needs the models folder, which the engine's
        // run has created.
        QFile rules(models() + QStringLiteral("/user-rules.json"));
        ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
        rules.write("{\"rules\":[]}");
        rules.close();
        SettingsPanesTest::SetUp();
        repo->setMlEnrich(false);
    }
    void TearDown() override
    {
        // The window and its controller go first, while the engine's paths still apply. The
        // variables are then cleared because they belong to the whole process, and a later test
        // that expects no engine would otherwise find this one.
        SettingsPanesTest::TearDown();
        qunsetenv("VEMBA_MULL_PATH");
        qunsetenv("VEMBA_MULL_HOME");
    }
    QString models() const { return home.path() + QStringLiteral("/models"); }
    // Every text the row shows.
    QStringList rowTexts() const
    {
        // An absent row gives an empty list, which the caller has to rule out before drawing
        // conclusions from the texts.
        QStringList texts;
        QWidget* row = inPane<QWidget>(QStringLiteral("modelsRow"));
        if (!row)
            return texts;
        for (QWidget* w : row->findChildren<QWidget*>()) {
            if (auto* line = dynamic_cast<LineText*>(w))
                texts << line->text();
            else if (auto* block = dynamic_cast<TextBlock*>(w))
                texts << block->text();
        }
        return texts;
    }
    // Runs the event loop (the engine answers from its own process) and what is due now.
    bool until(const std::function<bool()>& done)
    {
        // Two clocks are involved: the engine's process runs in real time, while the pane's timers
        // follow the test scheduler. Waiting moves the first and leaves the second where it is.
        return waitFor(
            [&] {
                // Advancing by zero runs what is due without bringing later timers closer, so a
                // long wait cannot make the freed line expire early.
                scheduler.advance(0);
                return done();
            },
            60'000);
    }

    // Deleted with its contents when the fixture is destroyed, which is after TearDown.
    QTemporaryDir home;
};

} // namespace

TEST_F(ModelsRowTest, TheRowSaysWhatItHoldsAndRemoveFreesAllOfIt)
{
    // Measured on disk before anything is removed, since both the size shown and the freed message
    // are compared with it later.
    const qint64 modelBytes = QFileInfo(models() + QStringLiteral("/words.mwv")).size();
    ASSERT_GT(modelBytes, 0);
    show(SettingsSection::searchAi);
    // The row and its size arrive with the engine's answer, so the label may be missing at first
    // and the condition has to allow for null.
    ASSERT_TRUE(until([&] {
        auto* size = inPane<LineText>(QStringLiteral("modelsSize"));
        return size && size->text() == fmtBytes(modelBytes);
    })) << "the size is the models', not the user's rule files beside them";
    // Nothing is downloaded in this build: the row says what it holds and where it comes from.
    const QStringList texts = rowTexts();
    // Without this, the loop below would pass over an empty list and prove nothing.
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral("download"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(texts.join(' ').contains(QStringLiteral("copied from the app's own files")));

    auto* remove = inPane<GhostButton>(QStringLiteral("removeModels"));
    ASSERT_NE(remove, nullptr);
    // The click would have no effect on a disabled button, and the wait after it would then run to
    // its limit, so this is checked first.
    ASSERT_TRUE(remove->isActionable());
    click(remove);
    // The engine's servers get their moment to let go of the files.
    scheduler.advance(300);
    // The removal is done by the engine's process, so its end is seen from the message. The amount
    // has to equal the size shown before, which again leaves out the user's file.
    ASSERT_TRUE(until([&] {
        auto* freed = inPane<LineText>(QStringLiteral("freed"));
        return freed && freed->text() == freedMessage(modelBytes);
    }));
    // The files themselves are checked, not just the message: the model is gone and the user's
    // rules remain.
    EXPECT_FALSE(QFile::exists(models() + QStringLiteral("/words.mwv")));
    EXPECT_TRUE(QFile::exists(models() + QStringLiteral("/user-rules.json")));
    // What is left is nothing to remove: the row says so and offers no second removal.
    EXPECT_EQ(inPane<LineText>(QStringLiteral("modelsSize"))->text(), fmtBytes(0));
    // Looked up again after the removal, as the row may have been rebuilt and the earlier pointer
    // may no longer be the live button.
    EXPECT_FALSE(inPane<GhostButton>(QStringLiteral("removeModels"))->isActionable());
    // Once the freed line has had its time, the empty row goes.
    scheduler.advance(4'000);
    QApplication::processEvents();
    // Waits for the row to be absent from the pane, which inPane reports as null, instead of
    // checking once, since the pane may need further turns to rebuild.
    EXPECT_TRUE(until([&] { return inPane<QWidget>(QStringLiteral("modelsRow")) == nullptr; }));
}

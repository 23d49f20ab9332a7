/*
 * Exercises the shortcut rows, the segmented choices and the shortcut recorder on plain data, with
 * no window and no real hotkey registration. The recorder tests go through a harness whose hooks
 * write to a log, so the order in which the app's hotkeys are released, stored and taken back can
 * be compared as a list. A recording begins with start() and then gets each key with the rows as
 * they stand: a good chord or Escape ends it, a refused chord leaves it running with an error on
 * its row.
 */
#include "ui/settings/logic/general_model.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::settings;

namespace {

// USB HID usages: the keyboard page 0x07 in the upper 16 bits, the key in the lower ones. Letters
// run on from A at 0x04, so H, seven further, is 0x0B and Q, sixteen further, is 0x14.
constexpr qint64 kA = 0x70004;
constexpr qint64 kH = 0x7000B;
constexpr qint64 kQ = 0x70014;

// The held list carries the modifiers as HID usages; an empty one means the key was pressed alone.
KeyDown press(qint64 usage, const QString& label, QList<qint64> held)
{
    return {usage, label, std::move(held)};
}

// The recorder with hooks that write down what happens to the app's hotkeys.
struct RecorderHarness {
    QStringList log;
    // Chords whose main key is listed here are refused by the third hook, which stands in for
    // another program holding them. The modifiers play no part in the match.
    QList<qint64> refusedUsages;
    DeskPreferences prefs;
    // The hooks are given by position: release all hotkeys, take them back, try a chord, store a
    // chord. They capture this, so the harness must not be copied or moved once built.
    ShortcutRecorder recorder{{
        [this] { log << "unregisterAll"; },
        [this] { log << "registerAgain"; },
        [this](const HotkeyBinding& b) -> std::optional<QString> {
            // An answer means refusal and nullopt means the chord is free. The recorder shows its
            // own sentence on the row, not this text.
            if (refusedUsages.contains(b.usage))
                return QStringLiteral("taken");
            return std::nullopt;
        },
        [this](HotkeySlot slot, const HotkeyBinding& b) {
            log << QStringLiteral("store %1 %2").arg(int(slot)).arg(b.display());
            // Only the history slot is written back; a chord stored for another slot would show in
            // the log but leave prefs, and so rows(), unchanged.
            if (slot == HotkeySlot::history)
                prefs.historyHotkey = b;
            // Storing already brings the hotkeys back, so the recorder must not call its own
            // register hook after a successful store: that would log the entry twice.
            log << "registerAgain"; // the setter's hotkeys-changed road
        },
    }};
    QList<HotkeyRowInfo> rows() const { return hotkeyRows(prefs, {}); }
    ShortcutRecorder::KeyOutcome key(const KeyDown& k, bool escape = false, bool repeat = false)
    {
        // The rows are rebuilt from prefs for every key, so the check for a chord used by another
        // row sees the current bindings.
        return recorder.onKey(k, escape, repeat, rows());
    }
};

} // namespace

TEST(GeneralRows, NineShortcutRowsWithTheirSubtitlesAndFailureMarks)
{
    DeskPreferences prefs;
    // Failures come in by name, and each is matched to its row's failureName.
    const QList<HotkeyRowInfo> rows = hotkeyRows(prefs, {QStringLiteral("mini"), QStringLiteral("quickPaste3")});
    ASSERT_EQ(rows.size(), 9);
    EXPECT_EQ(rows.at(0).label, QStringLiteral("Open history shortcut"));
    EXPECT_EQ(rows.at(0).binding.display(), QStringLiteral("Ctrl + Shift + Q"));
    EXPECT_EQ(rows.at(4).label, QStringLiteral("Quick-paste #1 shortcut"));
    EXPECT_EQ(rows.at(4).sub, QStringLiteral("Paste the newest item from any device into the app you're in."));
    EXPECT_EQ(rows.at(5).sub, QStringLiteral("Paste the #2 most-recent item from any device."));
    EXPECT_EQ(rows.at(8).binding.display(), QStringLiteral("Ctrl + Shift + 5"));
    QStringList failed;
    for (const HotkeyRowInfo& r : rows)
        if (r.failed)
            failed << r.failureName;
    // The names come out in row order, with no mark on the rows that were not named.
    EXPECT_EQ(failed, (QStringList{"mini", "quickPaste3"}));
}

TEST(GeneralRows, TheRowLineShowsTheRecorderErrorThenTheFailureThenTheSubtitle)
{
    HotkeyRowInfo row{HotkeySlot::history, "Open history shortcut", "Global hotkey to summon the full popup.",
                      "history", {}, false};
    EXPECT_EQ(hotkeyRowLine(row, std::nullopt).text, row.sub);
    EXPECT_FALSE(hotkeyRowLine(row, std::nullopt).danger);
    row.failed = true;
    EXPECT_EQ(hotkeyRowLine(row, std::nullopt).text,
              QStringLiteral("This shortcut could not register. Another app may already use it; pick a different one."));
    EXPECT_TRUE(hotkeyRowLine(row, std::nullopt).danger);
    // The row is still marked as failed here, so this shows that the recorder's message wins over
    // the failure text.
    EXPECT_EQ(hotkeyRowLine(row, QStringLiteral("hint")).text, QStringLiteral("hint"));
}

TEST(GeneralRows, SegmentsOfStoredValuesAndTheirFallbacks)
{
    EXPECT_EQ(appearanceSegment(Appearance::light), 2);
    // 9 is no member of the enum, as a damaged or newer stored value might be; the control must
    // still select a segment.
    EXPECT_EQ(appearanceSegment(Appearance(9)), 0) << "System";
    EXPECT_EQ(popupSizeSegment(PopupSize::standard), 2);
    EXPECT_EQ(popupSizeSegment(PopupSize(9)), 1) << "Small";
    EXPECT_EQ(popupSizeLabels(), (QStringList{"Mini", "Small", "Standard"}));
}

TEST(GeneralRows, AccessibilityStatusForEachAnswer)
{
    // nullopt means that the answer has not come yet, which must not read as a refusal.
    EXPECT_EQ(accessibilityStatus(std::nullopt).text, QStringLiteral("Checking…"));
    EXPECT_EQ(accessibilityStatus(true).tone, StatusTone::accent);
    EXPECT_EQ(accessibilityStatus(false).tone, StatusTone::warning);
}

TEST(ShortcutRecorder, AValidChordIsStoredAndTheHotkeysComeBack)
{
    RecorderHarness h;
    h.recorder.start(HotkeySlot::history);
    EXPECT_EQ(h.log, (QStringList{"unregisterAll"}));
    EXPECT_TRUE(h.recorder.isRecording(HotkeySlot::history));
    // A modifier alone does nothing visible.
    EXPECT_EQ(h.key(press(hid::leftControl, "", {hid::leftControl})), ShortcutRecorder::KeyOutcome::handled);
    EXPECT_TRUE(h.recorder.isRecording(HotkeySlot::history));
    h.key(press(kH, "H", {hid::leftControl, hid::leftAlt}));
    EXPECT_FALSE(h.recorder.recording());
    // Exactly one registerAgain, and after the store, so the hotkeys return with the new chord in
    // place.
    EXPECT_EQ(h.log, (QStringList{"unregisterAll", "store 0 Ctrl + Alt + H", "registerAgain"}));
}

TEST(ShortcutRecorder, EscapeCancelsAndRegistersTheOldHotkeysAgain)
{
    RecorderHarness h;
    h.recorder.start(HotkeySlot::mini);
    // The recorder is told of Escape by the flag, here passed as true beside the key.
    h.key(press(0x70029, "Escape", {}), true);
    EXPECT_FALSE(h.recorder.recording());
    EXPECT_EQ(h.log, (QStringList{"unregisterAll", "registerAgain"}));
    // A second way out (the field losing the focus afterwards) does nothing more.
    h.recorder.cancel();
    // A repeated registration would make the log three entries long.
    EXPECT_EQ(h.log.size(), 2);
}

TEST(ShortcutRecorder, AChordWithoutAModifierIsRefusedAndRecordingGoesOn)
{
    RecorderHarness h;
    h.recorder.start(HotkeySlot::history);
    h.key(press(kA, "A", {}));
    EXPECT_TRUE(h.recorder.isRecording(HotkeySlot::history));
    EXPECT_EQ(h.recorder.errorOf(HotkeySlot::history), ShortcutRecorder::modifierHint());
    // Shift+A is a chord.
    h.key(press(kA, "A", {hid::leftShift}));
    EXPECT_EQ(h.prefs.historyHotkey.display(), QStringLiteral("Shift + A"));
    // The hint stays under the row until the next Change.
    EXPECT_EQ(h.recorder.errorOf(HotkeySlot::history), ShortcutRecorder::modifierHint());
    h.recorder.start(HotkeySlot::history);
    EXPECT_FALSE(h.recorder.errorOf(HotkeySlot::history).has_value());
}

TEST(ShortcutRecorder, KeyRepeatsAndKeysOutsideRecordingAreIgnored)
{
    RecorderHarness h;
    EXPECT_EQ(h.key(press(kH, "H", {hid::leftControl})), ShortcutRecorder::KeyOutcome::ignored);
    h.recorder.start(HotkeySlot::history);
    // Ctrl + H would be a valid chord, so only the repeat flag keeps it from being stored.
    EXPECT_EQ(h.key(press(kH, "H", {hid::leftControl}), false, true), ShortcutRecorder::KeyOutcome::ignored);
    EXPECT_TRUE(h.recorder.isRecording(HotkeySlot::history));
}

TEST(ShortcutRecorder, TakenChordsAreRefusedOnTheirRowAndThePreviousBindingStays)
{
    const struct {
        const char* name;
        // The first chord is refused because the rows already hold it, the second only when the
        // hook tries it, which is why just that case fills refusedUsages.
        KeyDown chord;
        bool refusedByServer;
        const char* error;
    } cases[] = {
        // The mini picker's chord.
        {"another row", press(0x7002C, "Space", {hid::leftControl, hid::leftShift}), false,
         "Ctrl + Shift + SPACE is already the mini picker shortcut. Pick a different one."},
        // Another program holds it.
        {"the X server", press(kQ, "Q", {hid::leftControl, hid::leftAlt}), true,
         "Ctrl + Alt + Q could not register: another app may already use it. Pick a different one."},
    };
    for (const auto& c : cases) {
        RecorderHarness h;
        if (c.refusedByServer)
            h.refusedUsages << c.chord.usage;
        // Copied before recording starts, to prove that a refused chord never reaches the store
        // hook.
        const HotkeyBinding before = h.prefs.historyHotkey;
        h.recorder.start(HotkeySlot::history);
        h.key(c.chord);
        EXPECT_EQ(h.prefs.historyHotkey, before) << c.name;
        EXPECT_EQ(h.recorder.errorOf(HotkeySlot::history), QString::fromUtf8(c.error)) << c.name;
        EXPECT_TRUE(h.recorder.isRecording(HotkeySlot::history)) << c.name;
        // Escape still gives the hotkeys back.
        h.key(press(0x70029, "Escape", {}), true);
        EXPECT_EQ(h.log.last(), QStringLiteral("registerAgain")) << c.name;
    }
}

TEST(ShortcutRecorder, ChangingAnotherRowMovesTheRecording)
{
    RecorderHarness h;
    h.recorder.start(HotkeySlot::history);
    // Starting on a second row needs no cancel() first; one recording runs at a time.
    h.recorder.start(HotkeySlot::promote);
    EXPECT_TRUE(h.recorder.isRecording(HotkeySlot::promote));
    EXPECT_FALSE(h.recorder.isRecording(HotkeySlot::history));
}

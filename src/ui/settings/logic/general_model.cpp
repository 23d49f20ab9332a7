/*
 * Builds the shortcut rows, maps stored appearance and popup size values to segments, and runs the
 * recording of a new chord. hotkeyRows() joins the stored bindings with the names that failed to
 * register, and hotkeyRowLine() picks the one line to show under a row. A recording goes from
 * start() through onKey() calls until a chord passes the modifier, duplicate and probe checks, or
 * until it is cancelled. A refused chord leaves the recording running, so another can be pressed
 * at once.
 */
#include "ui/settings/logic/general_model.h"

#include "ui/settings/logic/control_math.h"

namespace vemba::settings {

namespace {

QString slotName(int n)
{
    // For n = 2 this gives "quickPaste2", which must match the name used in the set of failed
    // registrations.
    return QStringLiteral("quickPaste") + QString::number(n);
}

} // namespace

QList<HotkeyRowInfo> hotkeyRows(const DeskPreferences& prefs, const QSet<QString>& failedNames)
{
    QList<HotkeyRowInfo> rows{
        {HotkeySlot::history, QStringLiteral("Open history shortcut"),
         QStringLiteral("Global hotkey to summon the full popup."), QStringLiteral("history"), prefs.historyHotkey},
        {HotkeySlot::mini, QStringLiteral("Mini picker shortcut"),
         QStringLiteral("Summon the compact, cursor-anchored picker."), QStringLiteral("mini"), prefs.miniHotkey},
        {HotkeySlot::capture, QStringLiteral("Save & annotate shortcut"),
         QStringLiteral("Capture the selection or clipboard to your Vault and label it."), QStringLiteral("capture"),
         prefs.captureHotkey},
        {HotkeySlot::promote, QStringLiteral("Promote-last shortcut"),
         QStringLiteral("Keep the most recent capture in place."), QStringLiteral("promote"), prefs.promoteHotkey},
    };
    for (int n = 1; n <= int(prefs.quickPasteHotkeys.size()); ++n) {
        const QString sub =
            n == 1 ? QStringLiteral("Paste the newest item from any device into the app you're in.")
                   : QStringLiteral("Paste the #") + QString::number(n) + QStringLiteral(" most-recent item from any device.");
        // The slot is computed from the number, so n = 3 gives quick1 + 2 = quick3. This needs the
        // quick slots to stay consecutive in the enum and the list to hold at most five bindings.
        rows << HotkeyRowInfo{HotkeySlot(int(HotkeySlot::quick1) + n - 1),
                              QStringLiteral("Quick-paste #") + QString::number(n) + QStringLiteral(" shortcut"), sub,
                              slotName(n), prefs.quickPasteHotkeys.at(n - 1)};
    }
    for (HotkeyRowInfo& row : rows)
        row.failed = failedNames.contains(row.failureName);
    return rows;
}

HotkeyRowLine hotkeyRowLine(const HotkeyRowInfo& row, const std::optional<QString>& recordError)
{
    if (recordError)
        return {*recordError, true};
    if (row.failed)
        return {QStringLiteral("This shortcut could not register. Another app may already use it; pick a different one."),
                true};
    return {row.sub, false};
}

const QList<Appearance>& appearanceValues()
{
    // appearanceLabels() lists its texts in this same order; a change to one without the other
    // would put a wrong label on a segment.
    static const QList<Appearance> values{Appearance::system, Appearance::dark, Appearance::light};
    return values;
}

QStringList appearanceLabels()
{
    return {QStringLiteral("System"), QStringLiteral("Dark"), QStringLiteral("Light")};
}

int appearanceSegment(Appearance value)
{
    return segmentIndex(appearanceValues(), value, 0);
}

const QList<PopupSize>& popupSizeValues()
{
    static const QList<PopupSize> values{PopupSize::mini, PopupSize::small, PopupSize::standard};
    return values;
}

QStringList popupSizeLabels()
{
    QStringList labels;
    for (PopupSize size : popupSizeValues())
        labels << popupSizeLabel(size);
    return labels;
}

int popupSizeSegment(PopupSize value)
{
    // The fallback 1 is the index of small, so it depends on the order in popupSizeValues().
    return segmentIndex(popupSizeValues(), value, 1);
}

AccessibilityStatus accessibilityStatus(std::optional<bool> available)
{
    if (!available)
        return {QStringLiteral("Checking…"), StatusTone::muted};
    if (*available)
        return {QStringLiteral("Allowed"), StatusTone::accent};
    return {QStringLiteral("Not available"), StatusTone::warning};
}

std::optional<QString> ShortcutRecorder::errorOf(HotkeySlot slot) const
{
    const auto it = m_errors.constFind(int(slot));
    if (it == m_errors.constEnd())
        return std::nullopt;
    return *it;
}

QString ShortcutRecorder::modifierHint()
{
    return QStringLiteral("Use at least one modifier (Ctrl / Alt / Shift / Super).");
}

void ShortcutRecorder::start(HotkeySlot slot)
{
    if (m_hooks.unregisterAll)
        m_hooks.unregisterAll();
    m_recording = slot;
    // Only this row's old error goes; the errors of other rows stay until their own start().
    m_errors.remove(int(slot));
}

ShortcutRecorder::KeyOutcome ShortcutRecorder::onKey(const KeyDown& press, bool escape, bool autoRepeat,
                                                     const QList<HotkeyRowInfo>& rows)
{
    if (!m_recording || autoRepeat)
        return KeyOutcome::ignored;
    if (escape) {
        cancel();
        return KeyOutcome::handled;
    }
    const std::optional<HotkeyBinding> binding = HotkeyBinding::fromEvent(press);
    // A press that yields no binding is still consumed, and recording goes on without an error.
    if (!binding)
        return KeyOutcome::handled;
    const HotkeySlot slot = *m_recording;
    if (!binding->ctrl && !binding->shift && !binding->alt && !binding->win) {
        m_errors.insert(int(slot), modifierHint());
        return KeyOutcome::handled;
    }
    // The app's own hotkeys are unregistered now, so the probe further down could not notice a
    // clash with another row; it has to be found by comparing bindings. The recorded row itself is
    // skipped, so pressing its present chord again is no duplicate.
    for (const HotkeyRowInfo& row : rows) {
        if (row.slot != slot && row.binding.sameChordAs(*binding)) {
            m_errors.insert(int(slot), binding->display() + QStringLiteral(" is already the ") + row.label.toLower() +
                                           QStringLiteral(". Pick a different one."));
            return KeyOutcome::handled;
        }
    }
    if (m_hooks.probe) {
        // Only the presence of a reason counts; the row shows its own wording instead of the
        // returned text.
        if (const std::optional<QString> refused = m_hooks.probe(*binding)) {
            m_errors.insert(int(slot), binding->display() +
                                           QStringLiteral(" could not register: another app may already use it. Pick a "
                                                          "different one."));
            return KeyOutcome::handled;
        }
    }
    // Recording ends before the chord is stored, so a cancel() that arrives during the store call
    // finds nothing to do and does not register the hotkeys a second time.
    m_recording.reset();
    // The store hook brings the hotkeys back itself; without one, finish() must do it or they
    // would stay unregistered.
    if (m_hooks.store)
        m_hooks.store(slot, *binding);
    else
        finish();
    return KeyOutcome::handled;
}

void ShortcutRecorder::cancel()
{
    if (!m_recording)
        return;
    m_recording.reset();
    finish();
}

void ShortcutRecorder::finish()
{
    if (m_hooks.registerAgain)
        m_hooks.registerAgain();
}

} // namespace vemba::settings

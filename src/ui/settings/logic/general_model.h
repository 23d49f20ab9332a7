#pragma once

#include "desk/preferences.h"
#include "platform/hotkey_binding.h"
#include "theme/appearance.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace vemba::settings {

// The nine global shortcuts, in the order of their rows.
enum class HotkeySlot { history, mini, capture, promote, quick1, quick2, quick3, quick4, quick5 };

// One shortcut row: what it reads, what it shows, and the name under which the shell
// reports a failed registration.
struct HotkeyRowInfo {
    HotkeySlot slot;
    QString label;
    QString sub;
    QString failureName;
    HotkeyBinding binding;
    bool failed = false;
};
// The nine rows for the stored bindings and the names that failed to register.
QList<HotkeyRowInfo> hotkeyRows(const DeskPreferences& prefs, const QSet<QString>& failedNames);

// The line under a shortcut row: the recorder's error, else the failure line, else the
// subtitle; `danger` for the first two.
struct HotkeyRowLine {
    QString text;
    bool danger = false;
};
HotkeyRowLine hotkeyRowLine(const HotkeyRowInfo& row, const std::optional<QString>& recordError);

// The segments of the appearance and popup size rows, and which one a stored value
// selects (System, resp. Small, when it is none of them).
const QList<Appearance>& appearanceValues();
QStringList appearanceLabels();
int appearanceSegment(Appearance value);
const QList<PopupSize>& popupSizeValues();
QStringList popupSizeLabels();
int popupSizeSegment(PopupSize value);

// The status of the synthetic-input row for the last answer (absent: not asked yet).
enum class StatusTone { muted, accent, warning };
struct AccessibilityStatus {
    QString text;
    StatusTone tone;
};
AccessibilityStatus accessibilityStatus(std::optional<bool> available);

// Records a new chord for one shortcut row at a time. While it records, the app's
// global hotkeys are all unregistered, so that pressing a chord already in use reaches
// the recorder; every way out of recording (a stored chord, Escape, a click on the
// field, the field losing the focus, leaving the pane, closing the window) registers
// them again. A chord that another row already uses, or that the X server will not
// let the app grab, is refused on its row and the previous binding stays.
class ShortcutRecorder {
  public:
    struct Hooks {
        // Drops every global hotkey of the app.
        std::function<void()> unregisterAll;
        // Registers the stored hotkeys again (the shell's hotkeys-changed road).
        std::function<void()> registerAgain;
        // Whether the chord can be grabbed now: nothing when it can, else the reason.
        // Runs while no hotkey of the app is registered.
        std::function<std::optional<QString>(const HotkeyBinding&)> probe;
        // Stores the chord; the setter registers the hotkeys again.
        std::function<void(HotkeySlot, const HotkeyBinding&)> store;
    };
    enum class KeyOutcome { ignored, handled };

    explicit ShortcutRecorder(Hooks hooks) : m_hooks(std::move(hooks)) {}

    std::optional<HotkeySlot> recording() const { return m_recording; }
    bool isRecording(HotkeySlot slot) const { return m_recording == slot; }
    // The hint under a row; it stays after recording ends until the next start.
    std::optional<QString> errorOf(HotkeySlot slot) const;

    // "Change": unregisters every hotkey and records for the row.
    void start(HotkeySlot slot);
    // One key-down while recording. `rows` are the rows as shown now (for chords used
    // by another row). Repeats, releases and keys outside recording are ignored.
    KeyOutcome onKey(const KeyDown& press, bool escape, bool autoRepeat, const QList<HotkeyRowInfo>& rows);
    // Ends recording without a new chord and registers the hotkeys again; nothing when
    // not recording.
    void cancel();

    static QString modifierHint();

  private:
    void finish();

    Hooks m_hooks;
    std::optional<HotkeySlot> m_recording;
    QHash<int, QString> m_errors;
};

} // namespace vemba::settings

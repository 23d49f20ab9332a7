#pragma once

#include "core/scheduler.h"
#include "platform/global_hotkey_service.h"
#include "platform/platform_bridge.h"
#include "shell/shell_desk.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace vemba {

class ShellNotices;

// One row of the popup's hotkey help: the keys and what they do.
struct HotkeyHelpRow {
    QString keys;
    QString description;
    bool operator==(const HotkeyHelpRow&) const = default;
};
QList<HotkeyHelpRow> hotkeyHelpRows(const DeskPreferences& prefs);

// What the global hotkeys do, and the end of the popup's paste: registering the
// hotkeys, quick paste, promote, save-and-annotate and paste-on-select.
class HotkeyActions {
  public:
    static constexpr int kCopyPolls = 15;
    static constexpr qint64 kCopyPollMs = 40;
    static constexpr qint64 kPasteDelayMs = 120;

    struct Hooks {
        std::function<void(Summon)> toggle;
        std::function<bool()> windowVisible;
        // Hides the window (the popup's pick).
        std::function<void()> hide;
        // The first-run setup or the recovery kit page is open: no editor may open.
        std::function<bool()> setupOpen;
        // Leaves settings, hands the item to the popup's editor and brings up the window.
        std::function<void(const AnnotateCapture&)> openEditor;
    };

    HotkeyActions(PlatformBridge& platform, GlobalHotkeyService& hotkeys, ShellDesk& desk, ShellNotices& notices,
                  Scheduler& scheduler, Hooks hooks);
    ~HotkeyActions();

    // Unregisters everything, then registers every binding afresh; the names of
    // those that failed go to the controller.
    void initHotkeys();

    void quickPaste(int n);
    void promoteLast();
    void saveAndAnnotate();
    // The popup put the picked item on the clipboard.
    void pasteOnSelect();
    // Whether keystrokes can be sent; the first refusal of a run is told once.
    bool canSynthesizePaste();

    bool pasting() const { return m_pasting; }
    bool annotating() const { return m_annotating; }

    // "history", "mini", "capture", "promote", "quickPaste1" to "quickPaste5".
    static QString quickPasteName(int position) { return QStringLiteral("quickPaste%1").arg(position); }

  private:
    struct ClipboardContent {
        std::optional<QByteArray> image;
        std::optional<QString> text;
    };
    void pasteVemba(const std::optional<Vemba>& item, int n);
    void waitForCopy(qint64 sequence, int pollsLeft, std::optional<QString> tag, std::optional<QString> before);
    void finishAnnotate(qint64 sequence, const std::optional<QString>& tag, const std::optional<QString>& before);
    ClipboardContent readClipboardContent();
    void cancelTimers();

    PlatformBridge& m_platform;
    GlobalHotkeyService& m_hotkeys;
    ShellDesk& m_desk;
    ShellNotices& m_notices;
    Scheduler& m_scheduler;
    Hooks m_hooks;

    bool m_pasting = false;
    bool m_annotating = false;
    bool m_inputNoticeShown = false;
    std::optional<Scheduler::TimerId> m_copyPoll;
    std::optional<Scheduler::TimerId> m_pasteDelay;
};

} // namespace vemba

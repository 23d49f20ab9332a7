#pragma once

#include "core/scheduler.h"
#include "platform/global_hotkey_service.h"
#include "platform/platform_bridge.h"
#include "shell/shell_desk.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vemba {

class ShellNotices;

// One row of the popup's hotkey help: the keys and what they do.
struct HotkeyHelpRow {
    QString keys;
    QString description;
    bool operator==(const HotkeyHelpRow&) const = default;
};
// A hotkey named in `failed` (by its registration name) is told as not working, with
// where to change it.
QList<HotkeyHelpRow> hotkeyHelpRows(const DeskPreferences& prefs, const QSet<QString>& failed = {});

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

    // The names of the hotkeys the last registration could not take.
    const QSet<QString>& failedHotkeys() const { return m_failed; }

    bool pasting() const { return m_pasting; }
    bool annotating() const { return m_annotating; }

    // "history", "mini", "capture", "promote", "quickPaste1" to "quickPaste5".
    static QString quickPasteName(int position) { return QStringLiteral("quickPaste%1").arg(position); }

  private:
    struct Selection {
        std::optional<QByteArray> image;
        std::optional<QString> text;
    };
    // One save-and-annotate run: the clipboard is read through the platform's bounded
    // read, which answers later, so what the run has learnt travels with it.
    struct AnnotateRun {
        std::optional<QString> tag;
        qint64 sequence = 0;
        bool beforeRead = false;
        std::optional<QString> before;
        // What waits for the text from before the copy.
        std::function<void()> afterBefore;
    };
    void pasteVemba(const std::optional<Vemba>& item, int n);
    void readForSave(std::function<void(const ClipboardContent&)> done);
    void waitForCopy(const std::shared_ptr<AnnotateRun>& run, int pollsLeft);
    void readCopied(const std::shared_ptr<AnnotateRun>& run);
    void finishAnnotate(const AnnotateRun& run, Selection content);
    static Selection selectionOf(const ClipboardContent& content);
    void cancelTimers();

    PlatformBridge& m_platform;
    GlobalHotkeyService& m_hotkeys;
    ShellDesk& m_desk;
    ShellNotices& m_notices;
    Scheduler& m_scheduler;
    Hooks m_hooks;

    QSet<QString> m_failed;
    bool m_pasting = false;
    bool m_annotating = false;
    bool m_inputNoticeShown = false;
    std::optional<Scheduler::TimerId> m_copyPoll;
    std::optional<Scheduler::TimerId> m_pasteDelay;
    // Answers that come after this object is gone are dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vemba

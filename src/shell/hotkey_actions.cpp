/*
 * Registers the global hotkeys and carries out what they ask for. Pasting puts an item on the
 * clipboard first and then sends the keystroke, if keystrokes can be sent. Save-and-annotate is a
 * chain of callbacks: it reads the old clipboard, sends a copy chord, polls until the clipboard's
 * sequence number moves, reads again and hands the result to the desk and the editor. One shared
 * run object carries the state along that chain. Two flags keep a paste or an annotate run from
 * starting inside another, and pending timers and late reads are dropped when the object is
 * destroyed.
 */
#include "shell/hotkey_actions.h"

#include "platform/foreground_app.h"
#include "shell/clipboard_kinds.h"
#include "shell/shell_notices.h"

#include <QDebug>
#include <exception>

namespace vemba {

namespace {

// Clears a single-flight flag on every way out, thrown errors included.
class FlagGuard {
  public:
    // Sets the flag without testing it, so callers that must not overlap check it first;
    // finishAnnotate finds it already set.
    explicit FlagGuard(bool& flag) : m_flag(&flag) { flag = true; }
    ~FlagGuard()
    {
        if (m_flag)
            *m_flag = false;
    }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;
    // The run goes on in a later callback, which takes over the flag.
    void handOver() { m_flag = nullptr; }

  private:
    bool* m_flag;
};

} // namespace

QList<HotkeyHelpRow> hotkeyHelpRows(const DeskPreferences& prefs, const QSet<QString>& failed)
{
    const auto& quick = prefs.quickPasteHotkeys;
    bool quickFailed = false;
    // All the quick-paste keys share one help row, so a single failure marks that row. Positions
    // start at 1 to match the registered names: a failed "quickPaste3" is found at n = 3.
    for (int n = 1; n <= int(quick.size()); ++n)
        quickFailed = quickFailed || failed.contains(HotkeyActions::quickPasteName(n));
    auto row = [](const QString& keys, const QString& does, bool taken) {
        return HotkeyHelpRow{keys, taken ? does + QStringLiteral(". This shortcut") + ShellNotices::couldNotRegister()
                                         : does};
    };
    return {
        row(prefs.historyHotkey.display(), QStringLiteral("open your history"),
            failed.contains(QStringLiteral("history"))),
        row(prefs.miniHotkey.display(), QStringLiteral("open the mini picker"),
            failed.contains(QStringLiteral("mini"))),
        row(prefs.captureHotkey.display(), QStringLiteral("save & annotate the selection"),
            failed.contains(QStringLiteral("capture"))),
        row(prefs.promoteHotkey.display(), QStringLiteral("promote the last capture"),
            failed.contains(QStringLiteral("promote"))),
        row(quick.front().display() + QStringLiteral(" … ") + quick.back().label,
            QStringLiteral("paste your 5 most-recent items by position"), quickFailed),
    };
}

HotkeyActions::HotkeyActions(PlatformBridge& platform, GlobalHotkeyService& hotkeys, ShellDesk& desk,
                             ShellNotices& notices, Scheduler& scheduler, Hooks hooks)
    : m_platform(platform), m_hotkeys(hotkeys), m_desk(desk), m_notices(notices), m_scheduler(scheduler),
      m_hooks(std::move(hooks))
{
}

HotkeyActions::~HotkeyActions()
{
    // The timer callbacks use this object directly, so none may fire after it is gone. Pending
    // clipboard reads cannot be cancelled here and are stopped by m_alive instead.
    cancelTimers();
}

void HotkeyActions::cancelTimers()
{
    for (auto* timer : {&m_copyPoll, &m_pasteDelay}) {
        if (*timer)
            m_scheduler.cancel(**timer);
        timer->reset();
    }
}

void HotkeyActions::initHotkeys()
{
    // Bindings that did not change are registered again below, so the old registrations have to be
    // released first.
    m_hotkeys.unregisterAll();
    QSet<QString> failed;
    const DeskPreferences& prefs = m_desk.prefs();
    auto add = [&](const QString& name, const HotkeyBinding& binding, std::function<void()> handler) {
        QString error;
        if (m_hotkeys.registerHotKey(binding.toHotKey(), std::move(handler), &error))
            return;
        // A failure is noted and the remaining bindings are still tried, so one taken shortcut
        // does not cost the others.
        failed.insert(name);
        qWarning().noquote() << QStringLiteral("hotkey register failed for ") + binding.display() +
                                    QStringLiteral(": ") + error;
    };
    add(QStringLiteral("history"), prefs.historyHotkey, [this] { m_hooks.toggle(Summon::historyHotkey); });
    add(QStringLiteral("mini"), prefs.miniHotkey, [this] { m_hooks.toggle(Summon::miniHotkey); });
    add(QStringLiteral("capture"), prefs.captureHotkey, [this] { saveAndAnnotate(); });
    add(QStringLiteral("promote"), prefs.promoteHotkey, [this] { promoteLast(); });
    for (int i = 0; i < int(prefs.quickPasteHotkeys.size()); ++i)
        add(quickPasteName(i + 1), prefs.quickPasteHotkeys[size_t(i)], [this, n = i + 1] { quickPaste(n); });
    m_failed = failed;
    m_desk.setFailedHotkeys(failed);
}

bool HotkeyActions::canSynthesizePaste()
{
    if (m_platform.inputInjectionAvailable(false))
        return true;
    if (!m_inputNoticeShown) {
        // Nothing here sets this back, so later refusals by the same object are silent.
        m_inputNoticeShown = true;
        m_notices.pasteNeedsInput();
    }
    return false;
}

void HotkeyActions::quickPaste(int n)
{
    if (m_pasting)
        return;
    pasteVemba(m_desk.nthMostRecent(n), n);
}

void HotkeyActions::pasteVemba(const std::optional<Vemba>& item, int n)
{
    if (m_pasting)
        return;
    FlagGuard guard(m_pasting);
    // There is no item at this position: the notice names it and the clipboard stays as it was.
    if (!item) {
        m_notices.nothingToPaste(n);
        return;
    }
    try {
        // The clipboard must hold the item before the chord makes the app in front read it. When
        // keystrokes cannot be sent, the item is still there for the user to paste by hand.
        m_desk.putOnClipboard(*item);
        if (canSynthesizePaste())
            m_platform.sendPasteChordSafe();
    }
    catch (const std::exception&) {
        m_notices.couldNotPaste();
    }
}

void HotkeyActions::promoteLast()
{
    if (!m_desk.promoteLast())
        return;
    const DeskPreferences& prefs = m_desk.prefs();
    if (prefs.promotionSound)
        m_platform.playPromotionSound();
    // The native toast is tried only when the animation is on, and the app's own notice steps in
    // when that call returns false.
    if (prefs.vaultAnimation && !m_platform.showNativeGemToast())
        m_notices.promoted();
}

void HotkeyActions::pasteOnSelect()
{
    if (m_hooks.hide)
        m_hooks.hide();
    if (!m_desk.prefs().pasteOnSelect)
        return;
    // A second pick within the 120 ms replaces the waiting paste, so the two picks send one
    // keystroke.
    if (m_pasteDelay)
        m_scheduler.cancel(*m_pasteDelay);
    // The app that was in front needs a moment to take the focus back.
    m_pasteDelay = m_scheduler.singleShot(kPasteDelayMs, [this] {
        // The timer has fired, so its id is forgotten before a later pick or the destructor could
        // try to cancel it.
        m_pasteDelay.reset();
        if (canSynthesizePaste())
            m_platform.sendPaste();
    });
}

void HotkeyActions::saveAndAnnotate()
{
    if (m_annotating)
        return;
    FlagGuard guard(m_annotating);
    auto run = std::make_shared<AnnotateRun>();
    run->tag = foregroundAppTag(m_platform);
    // The number before the copy. waitForCopy and readCopied compare against it to tell whether
    // anything new reached the clipboard.
    run->sequence = m_platform.clipboardSequence();
    // The text from before the copy is the fallback when the copy brings nothing. The read
    // is asked for now, before the chord changes the clipboard, and answers in its turn
    // before the read of the copy.
    readForSave([run](const ClipboardContent& content) {
        // Set before the waiting step runs. If the second read has not finished yet, readCopied
        // sees this flag later and goes on at once.
        run->beforeRead = true;
        run->before = content.text;
        // The stored step holds the run, and the run holds the step. Taking it out of the run
        // breaks that circle, so both are freed afterwards.
        if (run->afterBefore)
            std::exchange(run->afterBefore, nullptr)();
    });
    const bool visible = m_hooks.windowVisible && m_hooks.windowVisible();
    // From here finishAnnotate clears the flag. Otherwise it would drop when this method returns,
    // and a second run could start while the first is still polling.
    guard.handOver();
    // A terminal reads Ctrl+C as an interrupt, so its selection is never copied for it.
    if (!visible && run->tag != QStringLiteral("terminal") && m_platform.inputInjectionAvailable(false)) {
        m_platform.sendCopyChordSafe();
        waitForCopy(run, kCopyPolls);
        return;
    }
    readCopied(run);
}

void HotkeyActions::readForSave(std::function<void(const ClipboardContent&)> done)
{
    const std::weak_ptr<int> alive = m_alive;
    // Turns the limit from megabytes into bytes: 10 gives 10,485,760. The widening comes before
    // the multiplication because 2048 would already give 2,147,483,648, one more than a 32-bit int
    // holds.
    m_platform.readClipboardForSave(qint64(m_desk.prefs().maxItemMb) * 1'048'576,
                                    [alive, done = std::move(done)](const ClipboardContent& content) {
                                        if (!alive.expired())
                                            done(content);
                                    });
}

void HotkeyActions::waitForCopy(const std::shared_ptr<AnnotateRun>& run, int pollsLeft)
{
    // The first check is immediate, then up to 15 more follow 40 ms apart, about 600 ms in all.
    // Running out of polls also leads to readCopied, which finds the number unchanged and falls
    // back to the earlier text.
    if (pollsLeft == 0 || m_platform.clipboardSequence() != run->sequence) {
        readCopied(run);
        return;
    }
    m_copyPoll = m_scheduler.singleShot(kCopyPollMs, [this, run, pollsLeft] {
        m_copyPoll.reset();
        waitForCopy(run, pollsLeft - 1);
    });
}

void HotkeyActions::readCopied(const std::shared_ptr<AnnotateRun>& run)
{
    // Joins the two reads: the run finishes only when the text from before is known as well,
    // whichever answer comes last.
    auto finish = [this, run](Selection content) {
        auto last = [this, run, content = std::move(content)] { finishAnnotate(*run, content); };
        if (run->beforeRead)
            last();
        else
            run->afterBefore = std::move(last);
    };
    // Nothing was copied: only the text from before counts.
    if (m_platform.clipboardSequence() == run->sequence)
        return finish({});
    readForSave([finish](const ClipboardContent& content) { finish(selectionOf(content)); });
}

void HotkeyActions::finishAnnotate(const AnnotateRun& run, Selection content)
{
    // Takes over the flag that saveAndAnnotate set.
    FlagGuard guard(m_annotating);
    if (!content.image && isBlank(content.text))
        content.text = run.before;
    if (!content.image && isBlank(content.text)) {
        m_notices.nothingSelected();
        return;
    }
    if (content.image)
        content.text.reset();
    const std::optional<AnnotateCapture> result = m_desk.captureForAnnotate(content.image, run.tag, content.text);
    if (!result) {
        m_notices.notCaptured();
        return;
    }
    // The item is already stored at this point; an open setup page only keeps the editor from
    // appearing.
    if (m_hooks.setupOpen && m_hooks.setupOpen()) {
        m_notices.savedDuringSetup(result->promoted);
        return;
    }
    if (m_hooks.openEditor)
        m_hooks.openEditor(*result);
}

// The order decides when the clipboard offers several forms. Text "abc" together with
// otherImageAsPng is saved as text, while a non-empty picture wins over the same text. Blank text
// is returned as it is, and finishAnnotate then tries the text from before.
HotkeyActions::Selection HotkeyActions::selectionOf(const ClipboardContent& content)
{
    // Copied files are saved as their paths, one a line.
    if (!content.filePaths.isEmpty())
        return {std::nullopt, content.filePaths.join(QLatin1Char('\n'))};
    if (content.picture && !content.picture->isEmpty())
        return {*content.picture, std::nullopt};
    if (!isBlank(content.text))
        return {std::nullopt, content.text};
    if (content.otherImageAsPng)
        return {*content.otherImageAsPng, std::nullopt};
    return {std::nullopt, content.text};
}

} // namespace vemba

/*
 * Words the shell's desktop notices and hands them to the notification service through notify().
 * Most methods only pick a text, but tooLarge() also remembers when it last posted, and
 * remindersDue() chooses between single notices and one summary. Click callbacks come from the
 * caller and may run long after the posting method has returned.
 */
#include "shell/shell_notices.h"

#include "core/uuid.h"
#include "ui/popup/logic/key_names.h"

namespace vemba {

void ShellNotices::notify(const QString& title, const QString& body, std::function<void()> onClick)
{
    m_service.post({uuidV4(), title, body, std::move(onClick)});
}

void ShellNotices::stillRunning(const HotkeyBinding& historyHotkey, bool registered)
{
    const QString where = QStringLiteral("It lives in your system tray. ");
    notify(QStringLiteral("Vemba is still running"),
           registered
               ? where + QStringLiteral("Press ") + historyHotkey.display() + QStringLiteral(" to open it anytime.")
               : where + QStringLiteral("The Open history shortcut") + couldNotRegister());
}

QString ShellNotices::couldNotRegister()
{
    return QStringLiteral(" could not register. Another app may already use it; pick a different one in Settings > "
                          "General.");
}

void ShellNotices::pasteNeedsInput()
{
    notify(localKeys(u"Copied — press \u2318V to paste"),
           QStringLiteral("Vemba needs the X server's XTest extension to paste for you. It is not available on this "
                          "display."));
}

void ShellNotices::nothingToPaste(int n)
{
    // A missing first item means there are no items at all, hence its own wording; n = 3 gives
    // "There's no item #3 yet."
    notify(QStringLiteral("Nothing to paste"),
           n == 1 ? QStringLiteral("No items in Vemba yet.") : QStringLiteral("There's no item #%1 yet.").arg(n));
}

void ShellNotices::couldNotPaste()
{
    notify(QStringLiteral("Could not paste"), QStringLiteral("That item couldn't be loaded yet."));
}

void ShellNotices::promoted()
{
    notify(QStringLiteral("Promoted to Vault"), QStringLiteral("Vemba saved it to your Vault."));
}

void ShellNotices::nothingSelected()
{
    notify(QStringLiteral("Nothing to save"), QStringLiteral("Select or copy something first."));
}

void ShellNotices::notCaptured()
{
    notify(QStringLiteral("Nothing to save"), QStringLiteral("That item couldn’t be captured."));
}

void ShellNotices::savedDuringSetup(bool vaulted)
{
    notify(vaulted ? QStringLiteral("Saved to Vault") : QStringLiteral("Saved to history"),
           QStringLiteral("Finish setup, then add details from the popup."));
}

bool ShellNotices::tooLarge(int limitMb)
{
    const qint64 now = m_clock.nowMs();
    // Only a posted notice moves the stored time, so refused calls don't push the next notice
    // further away. After a post at 0 ms, a call at 3,599,999 is dropped and one at 3,600,000
    // posts; the very first call finds no stored time and posts at once.
    if (m_lastTooLargeAtMs && now - *m_lastTooLargeAtMs < kTooLargeEveryMs)
        return false;
    m_lastTooLargeAtMs = now;
    notify(QStringLiteral("Too large to capture"),
           QStringLiteral("The limit is %1 MB. You can raise it in Settings.").arg(limitMb));
    return true;
}

void ShellNotices::captureFailed(const QString& error)
{
    // The error has to be a complete sentence, since the fixed text follows it after just a space.
    notify(QStringLiteral("Vemba couldn’t save a copy"),
           error + QStringLiteral(" Vemba keeps running and saves your next copies once the database takes them "
                                  "again."));
}

void ShellNotices::storeDamaged(const QString& message)
{
    notify(QStringLiteral("Vemba stopped saving copies"), message);
}

QString ShellNotices::itemLabel(const Vemba& item)
{
    if (!item.isSecret())
        return item.displayTitle();
    // A title made only of blanks counts as none, so the notice then says "Secret".
    const QString title = item.title.value_or(QString()).trimmed();
    return title.isEmpty() ? QStringLiteral("Secret") : title;
}

void ShellNotices::remindersDue(const QList<Reminder>& due, const ItemLookup& lookup,
                                const std::function<void(const Vemba&)>& openItem,
                                const std::function<void()>& openWindow)
{
    if (due.isEmpty())
        return;
    // Three due reminders are looked up one by one; four post "You have 4 reminders due." without
    // a lookup, so that number includes reminders whose item is gone.
    if (due.size() > kSingleReminderNotices) {
        notify(QStringLiteral("Vemba reminders"), QStringLiteral("You have %1 reminders due.").arg(due.size()),
               openWindow);
        return;
    }
    for (const Reminder& reminder : due) {
        const std::optional<Vemba> item = lookup(reminder.vembaUid);
        if (!item)
            continue;
        const QString note = reminder.note.value_or(QString()).trimmed();
        // The click handler holds its own copies of openItem and the item, because the references
        // may be gone when the click comes.
        notify(note.isEmpty() ? QStringLiteral("Reminder") : note, itemLabel(*item),
               [openItem, item = *item] { openItem(item); });
    }
}

} // namespace vemba

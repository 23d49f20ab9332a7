// Reminders and their periodic sweep.
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

#include <QScopeGuard>

namespace vemba {

void LocalDeskRepo::setReminders(bool on)
{
    const bool kept = keepSetting([on](DeskPreferences& p) { p.reminders = on; });
    notify();
    if (!kept)
        return;
    if (on) {
        startReminderSweep();
    }
    else if (m_reminderTimer) {
        m_scheduler.cancel(*m_reminderTimer);
        m_reminderTimer.reset();
    }
}

bool LocalDeskRepo::reminderSweepRunning() const
{
    return m_reminderTimer && m_scheduler.isActive(*m_reminderTimer);
}

std::optional<qint64> LocalDeskRepo::addReminder(const QString& uid, qint64 at)
{
    if (!m_db)
        return std::nullopt;
    return m_db->addReminder(uid, at);
}

QList<Reminder> LocalDeskRepo::remindersFor(const QString& uid) const
{
    return m_db ? m_db->remindersFor(uid) : QList<Reminder>();
}

void LocalDeskRepo::clearReminder(qint64 id)
{
    writeSoonOrLater([id](VembaDb& db) { db.clearReminder(id); });
}

void LocalDeskRepo::startReminderSweep()
{
    if (m_reminderTimer)
        m_scheduler.cancel(*m_reminderTimer);
    m_reminderTimer = m_scheduler.repeating(reminderSweepMs, [this] { sweepReminders(); });
    sweepReminders();
}

void LocalDeskRepo::sweepReminders()
{
    // Without the shell's callback nothing is marked, so due reminders wait for it.
    if (!m_prefs.reminders || !m_db || !onRemindersDue || m_markingReminders)
        return;
    const QList<Reminder> due = m_db->dueReminders(expiryNowMs());
    if (due.isEmpty())
        return;
    // Marked before delivery: a reminder is delivered once. While another process holds
    // the write lock, the worker marks them and they are delivered after.
    m_markingReminders = true;
    auto unmark = qScopeGuard([this] { m_markingReminders = false; });
    writeSoonOrLater(
        [due](VembaDb& db) {
            db.batch([&] {
                for (const Reminder& r : due)
                    db.markReminderFired(r.id);
            });
        },
        [this, due] {
            m_markingReminders = false;
            if (onRemindersDue)
                onRemindersDue(due);
        },
        false,
        [this](const QString& error) {
            m_markingReminders = false;
            qWarning("Due reminders could not be marked: %s", qUtf8Printable(error));
        });
    // A write that failed here has raised; one made or handed on keeps the mark until done.
    unmark.dismiss();
}

} // namespace vemba

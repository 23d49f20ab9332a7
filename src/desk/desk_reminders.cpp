// Reminders and their periodic sweep.
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

namespace vemba {

void LocalDeskRepo::setReminders(bool on)
{
    m_prefs.reminders = on;
    savePrefs();
    notify();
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
    if (m_db)
        m_db->clearReminder(id);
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
    if (!m_prefs.reminders || !m_db || !onRemindersDue)
        return;
    const QList<Reminder> due = m_db->dueReminders(nowMs());
    if (due.isEmpty())
        return;
    // Marked before delivery: a reminder is delivered once.
    for (const Reminder& r : due)
        m_db->markReminderFired(r.id);
    onRemindersDue(due);
}

} // namespace vemba

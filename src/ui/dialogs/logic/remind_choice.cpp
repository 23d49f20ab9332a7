/*
 * Turns a date, a 24-hour hour and a five-minute step into an instant in one time zone, and words
 * that instant for display. The constructor seeds the three parts from the clock, the steppers and
 * setters change one part each, and resolved() joins them on demand. Callers pass the current time
 * in, so nothing here reads a clock.
 */
#include "ui/dialogs/logic/remind_choice.h"

namespace vemba {

RemindChoice::RemindChoice(qint64 nowMs, QTimeZone zone) : m_zone(std::move(zone))
{
    QDateTime t = QDateTime::fromMSecsSinceEpoch(nowMs, m_zone).addSecs(3600);
    // Rounds up in integer steps: minute 31 gives 35/5 = 7, so 35, while minute 56 gives 12 and
    // rolls into the next hour, possibly the next day.
    const int k = (t.time().minute() + 4) / 5;
    if (k < 12) {
        m_minute = 5 * k;
    }
    else {
        t = t.addSecs(3600);
        m_minute = 0;
    }
    m_day = t.date();
    m_hour24 = t.time().hour();
}

void RemindChoice::hourUp()
{
    // Wraps 12 to 1 within the same half of the day, so 11 PM steps to 12 PM and the date stays.
    setHour12(hour12() % 12 + 1);
}

void RemindChoice::hourDown()
{
    setHour12(hour12() == 1 ? 12 : hour12() - 1);
}

QDateTime RemindChoice::resolved() const
{
    return QDateTime(m_day, QTime(m_hour24, m_minute), m_zone);
}

QString RemindChoice::status(qint64 nowMs) const
{
    return isFuture(nowMs) ? formatRemindAt(resolvedMs(), nowMs, m_zone) : QStringLiteral("Pick a future time");
}

QDate RemindChoice::firstDay(qint64 nowMs) const
{
    return QDateTime::fromMSecsSinceEpoch(nowMs, m_zone).date();
}

QDate RemindChoice::lastDay(qint64 nowMs) const
{
    // 31,536,000 is 365 times 86,400 seconds, counted from local midnight.
    return QDateTime(firstDay(nowMs), QTime(0, 0), m_zone).addSecs(31'536'000).date();
}

QString formatRemindAt(qint64 atMs, qint64 nowMs, const QTimeZone& zone)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs, zone);
    const int h = at.time().hour();
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    const QString clock = QStringLiteral("%1:%2 %3")
                              .arg(h12)
                              .arg(at.time().minute(), 2, 10, QLatin1Char('0'))
                              .arg(h >= 12 ? QStringLiteral("PM") : QStringLiteral("AM"));
    // Counts calendar dates, not 24-hour spans: from 11:59 PM, a time two minutes later is already
    // "Tomorrow". Past dates give a negative count and take the month form.
    const qint64 d = QDateTime::fromMSecsSinceEpoch(nowMs, zone).date().daysTo(at.date());
    if (d == 0)
        return QStringLiteral("Today ") + clock;
    if (d == 1)
        return QStringLiteral("Tomorrow ") + clock;
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1 %2, %3")
        .arg(QLatin1String(months[at.date().month() - 1]))
        .arg(at.date().day())
        .arg(clock);
}

} // namespace vemba

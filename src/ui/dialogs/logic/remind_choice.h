#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace vemba {

// The reminder dialog's choice of a local date, hour and five-minute step, without
// pixels. Times are epoch milliseconds.
class RemindChoice {
  public:
    // The first choice: an hour from now, rounded up to the next five minutes.
    RemindChoice(qint64 nowMs, QTimeZone zone);

    QDate day() const { return m_day; }
    int hour24() const { return m_hour24; }
    int minute() const { return m_minute; }
    int hour12() const { return m_hour24 % 12 == 0 ? 12 : m_hour24 % 12; }
    bool isPm() const { return m_hour24 >= 12; }

    void hourUp();
    void hourDown();
    void minuteUp() { m_minute = (m_minute + 5) % 60; }
    void minuteDown() { m_minute = (m_minute + 55) % 60; }
    void setPm(bool pm) { m_hour24 = m_hour24 % 12 + (pm ? 12 : 0); }
    void setDay(QDate day) { m_day = day; }

    QDateTime resolved() const;
    qint64 resolvedMs() const { return resolved().toMSecsSinceEpoch(); }
    bool isFuture(qint64 nowMs) const { return resolvedMs() > nowMs; }
    // The footer's status line.
    QString status(qint64 nowMs) const;

    // The calendar's range: today to 365 days ahead.
    QDate firstDay(qint64 nowMs) const;
    QDate lastDay(qint64 nowMs) const;

  private:
    void setHour12(int value) { m_hour24 = value % 12 + (isPm() ? 12 : 0); }

    QTimeZone m_zone;
    QDate m_day;
    int m_hour24 = 0;
    int m_minute = 0;
};

// "Today 3:05 PM", "Tomorrow 12:00 AM", "Mar 5, 9:30 AM".
QString formatRemindAt(qint64 atMs, qint64 nowMs, const QTimeZone& zone);

} // namespace vemba

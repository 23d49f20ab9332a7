#pragma once

#include "core/clock.h"

#include <QString>
#include <atomic>

namespace vemba {

// Local date and time in ISO-8601 extended form with milliseconds and no zone,
// for example "2024-03-01T09:05:07.042".
QString isoLocalTime(qint64 epochMs);

// "[time] [tag] message\n".
QString formatLogEntry(const QString& time, const QString& tag, const QString& message);
// "[time] [context] error\n" (the context part only when not empty), the stack
// trace without trailing white space on its own line(s), then an empty line.
QString formatCrashEntry(const QString& time, const QString& error, const QString& stack, const QString& context = {});

// The app's single log file "vemba.log" in one logs folder: one-line entries,
// dropped when they repeat the last message within 300 s, and crash entries.
// Writing never fails outward: entries that cannot be written are lost.
class AppLog {
  public:
    AppLog(QString logsDir, const Clock& clock);

    const QString& logsDir() const { return m_dir; }
    // Entries are timed on `clock` from now on (the one given at construction again when
    // null): the app times them as it stamps its data, so the two read alike.
    void useClock(const Clock* clock) { m_timeClock.store(clock); }
    QString logFile() const;

    void appendCrash(const QString& error, const QString& stack, const QString& context = {});
    void appendSyncLog(const QString& message, const QString& tag = QStringLiteral("sync"));

    // At start: a log of 1 MiB or more becomes "vemba.1.log", older numbered logs
    // move up by one and the third is the last kept. The first error ends it.
    static void rotate(const QString& logsDir);

  private:
    void append(const QString& entry);
    qint64 nowMs() const;

    QString m_dir;
    const Clock& m_clock;
    std::atomic<const Clock*> m_timeClock{nullptr};
    QString m_lastMessage;
    bool m_hasLast = false;
    qint64 m_lastAtMs = 0;
};

// The process-wide log under the data folder, on the system clock until told otherwise.
AppLog& processLog();

// Rotates the log and records crashes: uncaught exceptions and Qt's fatal messages
// are appended as crash entries before the previous handler runs. Once per process.
void initCrashLogging();

inline void appendCrash(const QString& error, const QString& stack, const QString& context = {})
{
    processLog().appendCrash(error, stack, context);
}
inline void appendSyncLog(const QString& message, const QString& tag = QStringLiteral("sync"))
{
    processLog().appendSyncLog(message, tag);
}

// The current call stack, one frame per line.
QString currentStackTrace();

} // namespace vemba

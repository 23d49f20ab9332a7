#pragma once

#include "core/clock.h"

#include <QList>
#include <QString>
#include <optional>

namespace vemba {

// One start-up timing mark: milliseconds since the trace began.
struct BootMark {
    qint64 elapsedMs = 0;
    QString label;
};

// Start-up timing marks, kept in memory for the life of the process. Nothing reads
// them in normal running; they are there for a debugger, and with VEMBA_BOOT_TRACE
// set in the environment the process's marks are written to stderr as they come.
class BootTrace {
  public:
    explicit BootTrace(const Clock& clock, bool echo = false) : m_clock(clock), m_echo(echo) {}

    // Starts the watch and records the first mark; later calls do nothing.
    void start(const QString& label = QStringLiteral("begin"));
    // Records a mark while the watch runs; nothing before start().
    void record(const QString& label = {});
    const QList<BootMark>& marks() const { return m_marks; }
    bool running() const { return m_startMs.has_value(); }

    // The process-wide trace on the system clock.
    static BootTrace& process();
    static void begin() { process().start(); }
    static void mark(const QString& label = {}) { process().record(label); }

  private:
    const Clock& m_clock;
    bool m_echo;
    std::optional<qint64> m_startMs;
    QList<BootMark> m_marks;
};

} // namespace vemba

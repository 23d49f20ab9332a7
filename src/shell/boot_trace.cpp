#include "shell/boot_trace.h"

namespace vemba {

void BootTrace::start(const QString& label)
{
    if (m_startMs)
        return;
    m_startMs = m_clock.nowMs();
    record(label);
}

void BootTrace::record(const QString& label)
{
    if (!m_startMs)
        return;
    m_marks.append({m_clock.nowMs() - *m_startMs, label});
}

BootTrace& BootTrace::process()
{
    static BootTrace trace(SystemClock::instance());
    return trace;
}

} // namespace vemba

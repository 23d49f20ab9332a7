#include "shell/boot_trace.h"

#include <cstdio>
#include <cstdlib>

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
    if (!m_echo)
        return;
    // The first mark says when the watch began, so that a caller outside can add the
    // time before main().
    if (m_marks.size() == 1)
        std::fprintf(stderr, "vemba boot: began at %lld ms since the epoch\n", static_cast<long long>(*m_startMs));
    std::fprintf(stderr, "vemba boot: %lld ms %s\n", static_cast<long long>(m_marks.last().elapsedMs),
                 qPrintable(label));
}

BootTrace& BootTrace::process()
{
    static BootTrace trace(SystemClock::instance(), std::getenv("VEMBA_BOOT_TRACE") != nullptr);
    return trace;
}

} // namespace vemba

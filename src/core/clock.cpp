/*
 * Reads the system's wall clock, and works out when this boot began from that clock and the time
 * since the boot.
 */
#include "core/clock.h"

#include <QDateTime>
#include <time.h>

namespace vemba {

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

std::optional<qint64> SystemClock::bootedAtMs() const
{
    timespec real{};
    timespec boot{};
    if (clock_gettime(CLOCK_REALTIME, &real) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    const auto ms = [](const timespec& t) { return qint64(t.tv_sec) * 1000 + qint64(t.tv_nsec) / 1'000'000; };
    // A wall clock of 900,000 ms, 400,000 ms after the boot, gives 500,000.
    return ms(real) - ms(boot);
}

SystemClock& SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

} // namespace vemba

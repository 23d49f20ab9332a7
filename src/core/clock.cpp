#include "core/clock.h"

#include <QDateTime>

namespace vemba {

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

SystemClock& SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

} // namespace vemba

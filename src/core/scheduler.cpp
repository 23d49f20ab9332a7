/*
 * Runs callbacks after a delay or at an interval, on Qt timers or on a clock moved by hand. Both
 * kinds keep live timers in a map under ids that count up from 1, and being in the map is what
 * makes a timer active. A single shot leaves the map before its callback runs, so the callback
 * sees its own id as inactive.
 */
#include "core/scheduler.h"

#include <QTimer>
#include <limits>

namespace vemba {

struct QtScheduler::Impl {
    std::map<TimerId, QTimer*> timers;
    TimerId next = 1;
};

QtScheduler::QtScheduler() : d(std::make_unique<Impl>()) {}

QtScheduler::~QtScheduler()
{
    // The timers have no parent and their lambdas capture this, so they must go with the
    // scheduler.
    for (auto& [id, t] : d->timers)
        delete t;
}

Scheduler::TimerId QtScheduler::start(qint64 ms, bool repeat, std::function<void()> fn)
{
    const TimerId id = d->next++;
    auto* timer = new QTimer;
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::CoarseTimer);
    // QTimer takes an int: negative delays become 0, and those over 2147483647 ms are cut to that.
    timer->setInterval(int(std::min<qint64>(std::max<qint64>(ms, 0), std::numeric_limits<int>::max())));
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeat, fn = std::move(fn)] {
        if (!repeat) {
            auto it = d->timers.find(id);
            if (it != d->timers.end()) {
                // Deferred because this timer is still emitting and its connection owns the
                // running lambda, fn included.
                it->second->deleteLater();
                d->timers.erase(it);
            }
        }
        fn();
    });
    d->timers[id] = timer;
    timer->start();
    return id;
}

Scheduler::TimerId QtScheduler::singleShot(qint64 delayMs, std::function<void()> fn)
{
    return start(delayMs, false, std::move(fn));
}

Scheduler::TimerId QtScheduler::repeating(qint64 intervalMs, std::function<void()> fn)
{
    return start(intervalMs, true, std::move(fn));
}

void QtScheduler::cancel(TimerId id)
{
    auto it = d->timers.find(id);
    if (it == d->timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    d->timers.erase(it);
}

bool QtScheduler::isActive(TimerId id) const { return d->timers.count(id) > 0; }

Scheduler::TimerId ManualScheduler::singleShot(qint64 delayMs, std::function<void()> fn)
{
    const TimerId id = m_next++;
    m_timers[id] = Timer{m_clock.nowMs() + std::max<qint64>(delayMs, 0), 0, std::move(fn)};
    return id;
}

Scheduler::TimerId ManualScheduler::repeating(qint64 intervalMs, std::function<void()> fn)
{
    const TimerId id = m_next++;
    // At least 1, since 0 marks a single shot in advance().
    const qint64 interval = std::max<qint64>(intervalMs, 1);
    m_timers[id] = Timer{m_clock.nowMs() + interval, interval, std::move(fn)};
    return id;
}

void ManualScheduler::cancel(TimerId id) { m_timers.erase(id); }

bool ManualScheduler::isActive(TimerId id) const { return m_timers.count(id) > 0; }

void ManualScheduler::advance(qint64 ms)
{
    const qint64 target = m_clock.nowMs() + std::max<qint64>(ms, 0);
    for (;;) {
        // Earliest due timer; ties go to the one scheduled first.
        auto best = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.dueMs <= target && (best == m_timers.end() || it->second.dueMs < best->second.dueMs))
                best = it;
        if (best == m_timers.end())
            break;
        const TimerId id = best->first;
        m_clock.setMs(std::max(m_clock.nowMs(), best->second.dueMs));
        // A copy, because the entry is erased below for a single shot, and fn may cancel its own
        // timer.
        std::function<void()> fn = best->second.fn;
        if (best->second.intervalMs > 0)
            best->second.dueMs += best->second.intervalMs;
        else
            m_timers.erase(best);
        fn();
        (void)id;
    }
    m_clock.setMs(target);
}

} // namespace vemba

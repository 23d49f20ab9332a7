#pragma once

#include "core/clock.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>

namespace vemba {

// Timers behind an interface: the app uses Qt timers, tests advance virtual time.
// Callbacks always run on the thread that owns the scheduler (the UI thread).
class Scheduler {
public:
    using TimerId = quint64;
    virtual ~Scheduler() = default;
    // Runs fn once after delayMs. Returns an id for cancel().
    virtual TimerId singleShot(qint64 delayMs, std::function<void()> fn) = 0;
    // Runs fn every intervalMs, the first time after intervalMs.
    virtual TimerId repeating(qint64 intervalMs, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;
    virtual bool isActive(TimerId id) const = 0;
};

class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    TimerId singleShot(qint64 delayMs, std::function<void()> fn) override;
    TimerId repeating(qint64 intervalMs, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

private:
    TimerId start(qint64 ms, bool repeat, std::function<void()> fn);
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Virtual time: advance() fires every timer that falls due, in due order, and moves
// the ManualClock with it so code that reads the clock sees the same time.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : m_clock(clock) {}
    TimerId singleShot(qint64 delayMs, std::function<void()> fn) override;
    TimerId repeating(qint64 intervalMs, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

    void advance(qint64 ms);
    int pendingCount() const { return int(m_timers.size()); }

private:
    struct Timer {
        qint64 dueMs;
        qint64 intervalMs; // 0 = single shot
        std::function<void()> fn;
    };
    ManualClock& m_clock;
    std::map<TimerId, Timer> m_timers;
    TimerId m_next = 1;
};

} // namespace vemba

#pragma once

#include "core/scheduler.h"

#include <functional>
#include <optional>

namespace vemba {

// The two time limits of one transfer, on the caller's timers: the whole of it, and the
// wait for its next sign of life. A server that sends a byte now and then keeps the wait
// from ever running out, so only the overall limit ends such a transfer. Each limit runs
// its callback at most once; both are cancelled when this ends.
class TransferDeadline {
  public:
    explicit TransferDeadline(Scheduler& scheduler) : m_scheduler(scheduler) {}
    ~TransferDeadline() { cancel(); }
    TransferDeadline(const TransferDeadline&) = delete;
    TransferDeadline& operator=(const TransferDeadline&) = delete;

    // The whole transfer: `expired` runs `ms` from now; no limit for 0.
    void limitTotal(qint64 ms, std::function<void()> expired) { arm(m_total, ms, std::move(expired)); }
    // The next sign of life: each call starts the wait afresh; no limit for 0.
    void limitWait(qint64 ms, std::function<void()> expired) { arm(m_wait, ms, std::move(expired)); }
    void cancel()
    {
        for (std::optional<Scheduler::TimerId>* timer : {&m_total, &m_wait}) {
            if (*timer)
                m_scheduler.cancel(**timer);
            timer->reset();
        }
    }

  private:
    void arm(std::optional<Scheduler::TimerId>& timer, qint64 ms, std::function<void()> expired)
    {
        if (timer)
            m_scheduler.cancel(*timer);
        timer.reset();
        if (ms <= 0)
            return;
        timer = m_scheduler.singleShot(ms, [&timer, expired = std::move(expired)] {
            timer.reset();
            expired();
        });
    }

    Scheduler& m_scheduler;
    std::optional<Scheduler::TimerId> m_total;
    std::optional<Scheduler::TimerId> m_wait;
};

} // namespace vemba

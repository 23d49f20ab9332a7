#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace vemba::testing {

// Runs the event loop until the condition holds: the engine is a real child process,
// so its answers take real (short) time. Time-outs stay on virtual time.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20'000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// The answer of an asynchronous call, once it came.
template <class T> struct Answer {
    std::optional<T> value;
    bool came = false;
    std::function<void(T)> sink()
    {
        return [this](T v) {
            value = std::move(v);
            came = true;
        };
    }
    bool wait(int timeoutMs = 20'000)
    {
        return waitUntil([this] { return came; }, timeoutMs);
    }
};

} // namespace vemba::testing

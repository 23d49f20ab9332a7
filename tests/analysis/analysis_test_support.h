#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cmath>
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

// Vectors as the controller holds them in memory: rounded to 8 bits per component.
inline bool sameVectors(const QList<QList<float>>& held, const QList<QList<float>>& expected)
{
    if (held.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (held[i].size() != expected[i].size())
            return false;
        for (qsizetype k = 0; k < held[i].size(); ++k)
            if (std::abs(held[i][k] - expected[i][k]) > 0.01f)
                return false;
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

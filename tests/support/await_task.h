#pragma once

#include "core/error.h"
#include "sync/await_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba::testing {

// The same waiting as the synchronous members of the repositories use.
using ::vemba::awaitTask;

// The task's failure text, or nothing when it succeeded.
template <typename T> std::optional<QString> failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
        return std::nullopt;
    }
    catch (const VembaError& e) {
        return e.message();
    }
}

// Runs the event loop until `done` or `limitMs` of real time pass: for answers that come
// from another process or thread.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 10'000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace vemba::testing

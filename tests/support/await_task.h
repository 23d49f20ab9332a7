#pragma once

#include "core/error.h"
#include "sync/await_task.h"

#include <QString>
#include <exception>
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

} // namespace vemba::testing

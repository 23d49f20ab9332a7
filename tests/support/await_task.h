#pragma once

#include "core/error.h"

#include <QString>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba::testing {

namespace detail {
template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error)
{
    try {
        value = co_await std::move(task);
    }
    catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    }
    catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs the task to its end in a local event loop and answers its value or throws its
// failure here (QCoro's own waitFor never returns when the task throws).
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), value, error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
inline void awaitTask(QCoro::Task<> task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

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

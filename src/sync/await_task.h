#pragma once

#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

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
// failure here (QCoro's own waitFor never returns when the task throws). For callers
// whose contract is synchronous.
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

} // namespace vemba

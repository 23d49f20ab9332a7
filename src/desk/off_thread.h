#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <type_traits>

namespace vemba {

// What work run off the UI thread gave: its result or its failure, which take() throws
// again on the thread that awaited it.
template <typename T> struct OffThread {
    std::shared_ptr<T> value;
    std::exception_ptr error;

    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

// Runs `work` on a thread of Qt's pool; a coroutine awaits the future while its event
// loop goes on. For pure work on copies (a passphrase's key derivation, opening a file):
// `work` must not touch the caller's objects, which may be gone by the time it ends, so
// the caller checks that its owner still lives after the await. Kept apart from the
// awaiting coroutine: a lambda with captures inside a co_await expression is not safe
// with the compilers in use.
template <typename Work> QFuture<OffThread<std::invoke_result_t<Work>>> offUiThread(Work work)
{
    using Result = std::invoke_result_t<Work>;
    return QtConcurrent::run([work = std::move(work)]() mutable {
        OffThread<Result> outcome;
        try {
            outcome.value = std::make_shared<Result>(work());
        }
        catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

} // namespace vemba

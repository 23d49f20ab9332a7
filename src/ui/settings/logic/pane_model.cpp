/*
 * Yields to the event loop through a zero-length timer and turns exceptions into text to show.
 */
#include "ui/settings/logic/pane_model.h"

#include "core/error.h"

#include <chrono>
#include <qcoro/qcorotimer.h>

namespace vemba::settings {

QCoro::Task<> paintTurn()
{
    QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
}

QString failureText(const std::exception& e)
{
    // The text of other exception types is read as UTF-8.
    if (const auto* typed = dynamic_cast<const VembaError*>(&e))
        return typed->message();
    return QString::fromUtf8(e.what());
}

} // namespace vemba::settings

#include "ui/settings/logic/pane_model.h"

#include "core/error.h"

#include <chrono>
#include <qcoro/qcorotimer.h>

namespace vemba::settings {

QCoro::Task<> paintTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QString failureText(const std::exception& e)
{
    if (const auto* typed = dynamic_cast<const VembaError*>(&e))
        return typed->message();
    return QString::fromUtf8(e.what());
}

} // namespace vemba::settings

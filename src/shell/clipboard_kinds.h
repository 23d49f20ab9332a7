/*
 * Declares the blank-text test by which save-and-annotate chooses its content.
 */
#pragma once

#include "platform/platform_bridge.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

bool isBlank(const std::optional<QString>& text);

} // namespace vemba

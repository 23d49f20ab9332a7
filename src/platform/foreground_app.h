#pragma once

#include "platform/platform_bridge.h"

#include <QString>
#include <optional>

namespace vemba {

// The identifier this app reports for itself (its window class, lower-cased).
inline constexpr char kOwnAppId[] = "vemba";

// The short lower-case key of an application, from its stable identifier (on Linux
// the WM_CLASS class, on macOS the bundle identifier) and its name. Known
// identifiers map to fixed keys ("chrome", "terminal", ...); others are made from
// the name. Nothing for this app itself.
std::optional<QString> appKey(const QString& appId, const QString& name);

// The key of the application in front; nothing when the host names none or it is
// this app.
std::optional<QString> foregroundAppKey(PlatformBridge& platform);

// The source tag (2 to 24 characters of a-z, 0-9, "+", "." and "-") that captures
// carry for an application key; nothing for no key and for system components.
std::optional<QString> foregroundAppTagFrom(const std::optional<QString>& key);

std::optional<QString> foregroundAppTag(PlatformBridge& platform);

// Keys that never become a source tag and are never offered for the blocklist.
bool isIgnoredAppKey(const QString& key);

} // namespace vemba

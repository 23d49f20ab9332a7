#pragma once

#include "platform/platform_bridge.h"

#include <QList>
#include <QString>

namespace vemba {

// One entry of the capture-blocklist picker.
struct RunningApp {
    QString key;
    QString title; // the display name, or the key when the name is empty
    bool operator==(const RunningApp&) const = default;
};

// The running applications by key: system components and this app left out, one
// entry per key (the first one reported wins), sorted by key.
QList<RunningApp> runningApps(PlatformBridge& platform);

} // namespace vemba

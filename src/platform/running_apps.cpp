/*
 * Turns the host's application list into picker entries, dropping those without an identifier or a
 * usable key.
 */
#include "platform/running_apps.h"

#include "platform/foreground_app.h"

#include <QSet>
#include <algorithm>

namespace vemba {

QList<RunningApp> runningApps(PlatformBridge& platform)
{
    QList<RunningApp> out;
    QSet<QString> seen;
    for (const AppIdentity& app : platform.runningApps()) {
        if (app.bundleId.isEmpty())
            continue;
        const auto key = appKey(app.bundleId, app.name);
        if (!key || isIgnoredAppKey(*key) || seen.contains(*key))
            continue;
        seen.insert(*key);
        out.append({*key, app.name.isEmpty() ? *key : app.name});
    }
    // Keys are unique by now, so the order of entries does not depend on the order the host
    // reports.
    std::sort(out.begin(), out.end(), [](const RunningApp& a, const RunningApp& b) { return a.key < b.key; });
    return out;
}

} // namespace vemba

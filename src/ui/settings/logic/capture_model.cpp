/*
 * Holds the logic behind the capture settings: the blocklist becomes sorted chips, and a picker
 * replaces its list of running apps with each read and filters it against the blocklist only when
 * asked.
 */
#include "ui/settings/logic/capture_model.h"

#include <algorithm>

namespace vemba::settings {

QString maxSizeText(int mb)
{
    return QString::number(mb) + QStringLiteral(" MB");
}

QStringList blockedChips(const QStringList& blocklist)
{
    QStringList sorted = blocklist;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

bool BlockPicker::startLoading()
{
    // A second read cannot start until loaded() has cleared the flag.
    if (m_loading)
        return false;
    m_open = true;
    m_loading = true;
    return true;
}

void BlockPicker::loaded(QList<RunningApp> apps)
{
    m_apps = std::move(apps);
    m_loading = false;
}

QList<RunningApp> BlockPicker::candidates(const QStringList& blocklist) const
{
    QList<RunningApp> out;
    for (const RunningApp& app : m_apps)
        if (!blocklist.contains(app.key))
            out << app;
    return out;
}

} // namespace vemba::settings

// The settings and lookups the desktop shell reads and writes on the controller.
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

namespace vemba {

void LocalDeskRepo::markTrayHintShown()
{
    m_prefs.trayHintShown = true;
    savePrefs();
}

void LocalDeskRepo::setFailedHotkeys(const QSet<QString>& names)
{
    if (names == m_failedHotkeys)
        return;
    m_failedHotkeys = names;
    notify();
}

bool LocalDeskRepo::isEmpty() const
{
    return !m_db || m_db->isEmpty();
}

std::optional<Vemba> LocalDeskRepo::getByUid(const QString& uid) const
{
    return m_db ? m_db->getByUid(uid) : std::nullopt;
}

} // namespace vemba

// The sync server's time across runs: the offset measured against the server is kept
// beside the connection, so a device that starts without reaching the server at once
// still stamps its copies and edits on the server's time. It goes with the connection:
// disconnecting drops it, and another server starts afresh.
#include "desk/desk_sync.h"
#include "desk/local_desk_repo.h"
#include "desk/sync_config.h"

namespace vemba {

void DeskSync::resumeServerClock()
{
    m_serverClock.keepIn(m_desk.p(QStringLiteral("server_clock.json")));
    const std::optional<SyncConfig> config = SyncConfig::read(m_desk.p(QStringLiteral("config.json")));
    if (config && !config->url.isEmpty())
        m_serverClock.resumeFor(ServerClock::originOf(QUrl(config->url)));
}

void DeskSync::bindServerClock(const QString& base)
{
    if (m_serverClock.server() != ServerClock::originOf(QUrl(base)))
        m_serverClock.forget();
}

} // namespace vemba

#include "shell/sync_start.h"

#include "desk/local_desk_repo.h"
#include "platform/crash_log.h"
#include "sync/sync_log.h"

namespace vemba {

void resumeSync(LocalDeskRepo& desk)
{
    setSyncLogSink([](const QString& message, const QString& tag) { appendSyncLog(message, tag); });
    desk.syncPart().tryAutoConnect();
}

} // namespace vemba

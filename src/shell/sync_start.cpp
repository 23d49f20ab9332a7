#include "shell/sync_start.h"

#include "desk/local_desk_repo.h"
#include "platform/crash_log.h"
#include "sync/sync_log.h"

#include <QTimer>

namespace vemba {

void resumeSync(LocalDeskRepo& desk)
{
    setSyncLogSink([](const QString& message, const QString& tag) { appendSyncLog(message, tag); });
    // The resume asks the keyring, which may keep it waiting (an unlock no one answers):
    // it starts once the event loop runs, so capture, the window and a quit are up first.
    QTimer::singleShot(0, &desk, [&desk] { desk.syncPart().tryAutoConnect(); });
}

} // namespace vemba

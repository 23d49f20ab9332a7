/*
 * Keeps the log sink in a function-local static, so it is constructed on first use.
 */
#include "sync/sync_log.h"

namespace vemba {

namespace {
SyncLogSink& sink()
{
    static SyncLogSink s;
    return s;
}
} // namespace

void setSyncLogSink(SyncLogSink s)
{
    sink() = std::move(s);
}

void syncLog(const QString& message, const QString& tag)
{
    if (sink())
        sink()(message, tag);
}

} // namespace vemba

#pragma once

#include <QString>
#include <functional>

namespace vemba {

// Where the sync library writes its log lines (statuses and paths only: never a header,
// a token, a key or a body with secrets). The app points it at its log file; until then
// lines go nowhere.
using SyncLogSink = std::function<void(const QString& message, const QString& tag)>;
void setSyncLogSink(SyncLogSink sink);
void syncLog(const QString& message, const QString& tag = QStringLiteral("sync"));

} // namespace vemba

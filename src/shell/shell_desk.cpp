/*
 * Default account operations for a desk without sync: each fails with the same VembaError, whose
 * text the caller can show.
 */
#include "shell/shell_desk.h"

#include "core/error.h"

namespace vemba {

namespace {
const QString kNoSync = QStringLiteral("Sync is not available here.");
}

QCoro::Task<> ShellDesk::connectSession(SupabaseSession, QString, bool)
{
    throw VembaError(kNoSync);
    // Never reached, but it makes the function a coroutine, so the error is held in the task and
    // rethrown on co_await, not at the call.
    co_return;
}

QCoro::Task<> ShellDesk::connectSessionWithKit(SupabaseSession, QString, QString)
{
    throw VembaError(kNoSync);
    co_return;
}

QCoro::Task<> ShellDesk::connectSessionWithMk(SupabaseSession, QByteArray)
{
    throw VembaError(kNoSync);
    co_return;
}

QCoro::Task<> ShellDesk::connectSessionKeepingVault(SupabaseSession)
{
    throw VembaError(kNoSync);
    co_return;
}

QCoro::Task<> ShellDesk::resendSignupConfirmation(QString)
{
    throw VembaError(kNoSync);
    co_return;
}

QCoro::Task<> ShellDesk::registerThisDevice(QString)
{
    throw VembaError(kNoSync);
    co_return;
}

} // namespace vemba

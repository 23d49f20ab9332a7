/*
 * Passes the account pane's reads and operations on to the desk repository and its sync part,
 * converting a time or moving arguments on the way. The state handled here is the table of change
 * listeners. listen adds a connection under a new id, unlisten takes it out, and the destructor
 * cuts those that are left.
 */
#include "ui/account/desk_account.h"

namespace vemba {

DeskAccountAdapter::~DeskAccountAdapter()
{
    // Sender and context of these connections are both m_repo, so the end of the adapter alone
    // would not break them and the listeners would go on being called.
    for (const QMetaObject::Connection& connection : std::as_const(m_listeners))
        QObject::disconnect(connection);
}

std::optional<qint64> DeskAccountAdapter::lastSyncedAt() const
{
    const auto at = m_repo.lastSyncedAt();
    if (!at)
        return std::nullopt;
    return at->toSecsSinceEpoch();
}

qint64 DeskAccountAdapter::nowSecs() const
{
    return m_repo.syncPart().serverClock().nowSecs();
}

std::optional<QString> DeskAccountAdapter::deviceId()
{
    // The id has to be ensured before it is read.
    m_repo.syncPart().ensureDeviceId();
    return m_repo.syncPart().deviceId();
}

// The controller's coroutines take their arguments by value; these forward them as they are.
QCoro::Task<> DeskAccountAdapter::connectSelfHost(QString serverUrl, QString passphrase,
                                                  std::optional<QString> enrollmentSecret)
{
    return m_repo.syncPart().connectSelfHost(std::move(serverUrl), std::move(passphrase), std::move(enrollmentSecret));
}

QCoro::Task<> DeskAccountAdapter::changePassphrase(QString newPassphrase)
{
    return m_repo.syncPart().changePassphrase(std::move(newPassphrase));
}

QCoro::Task<> DeskAccountAdapter::changeEmail(QString newEmail)
{
    return m_repo.syncPart().changeEmail(std::move(newEmail));
}

QCoro::Task<> DeskAccountAdapter::checkPassphrase(QString passphrase)
{
    return m_repo.syncPart().checkPassphrase(std::move(passphrase));
}

int DeskAccountAdapter::listen(std::function<void()> listener)
{
    m_listeners.insert(++m_lastListener, QObject::connect(&m_repo, &LocalDeskRepo::changed, &m_repo,
                                                          [listener = std::move(listener)] { listener(); }));
    return m_lastListener;
}

void DeskAccountAdapter::unlisten(int id)
{
    // For an unknown id take gives a default connection, and disconnecting that does nothing.
    QObject::disconnect(m_listeners.take(id));
}

} // namespace vemba

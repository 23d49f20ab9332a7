// Share links of the desk controller: the item's payload from this device's store and
// blob folder, sent through the sync connection's frame.

#include "desk/desk_sync.h"

#include "desk/local_desk_repo.h"
#include "sync/share_link.h"

namespace vemba {

bool DeskSync::canShare() const
{
    // An account whose access could not be renewed yet, because the service was out of
    // reach, is still signed in: a link is tried, and the failure to reach the service is
    // what the user is told, not to sign in.
    const bool renewing = m_accountSession && m_refreshToken && !m_refreshToken->isEmpty();
    return m_serverBase.has_value() && (m_accessToken.has_value() || renewing);
}

QCoro::Task<ShareLink> DeskSync::createShare(Vemba item, bool oneTime, std::chrono::seconds ttl)
{
    if (!canShare())
        throw ShareException(QString::fromUtf8(shareText::kSignIn));
    const std::weak_ptr<int> alive = m_alive;
    std::optional<QByteArray> blob;
    if (item.kind != Kind::string) {
        // A blob that is not on this device yet is fetched first; the share waits for it.
        auto fetch = fetchBlob(item);
        co_await std::move(fetch);
        if (alive.expired())
            throw ShareException(QString::fromUtf8(shareText::kSignIn));
        blob = blobBytes(item);
    }
    Json payload = sharePayload(item, blob);
    // Without an access token the renewal is tried now, whatever its backoff says: the
    // user is waiting for this link.
    auto refresh = haveSession() ? maybeRefresh() : refreshAccess();
    co_await std::move(refresh);
    if (alive.expired() || !canShare())
        throw ShareException(QString::fromUtf8(shareText::kSignIn));
    if (!haveSession())
        throw VembaError(QStringLiteral("The account service could not be reached to renew the sign-in."));
    SyncFrame frame{trimBase(*m_serverBase), *m_accessToken, m_deviceId, m_desk.appVersion()};
    auto request = requestShareLink(network(), std::move(frame), std::move(payload), oneTime, ttl);
    co_return co_await std::move(request);
}

} // namespace vemba

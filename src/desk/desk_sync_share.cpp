// Share links of the desk controller: the item's payload from this device's store and
// blob folder, sent through the sync connection's frame.

#include "desk/desk_sync.h"

#include "desk/local_desk_repo.h"
#include "sync/share_link.h"

namespace vemba {

bool DeskSync::canShare() const
{
    return m_serverBase.has_value() && m_accessToken.has_value();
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
    auto refresh = maybeRefresh();
    co_await std::move(refresh);
    if (alive.expired() || !canShare())
        throw ShareException(QString::fromUtf8(shareText::kSignIn));
    SyncFrame frame{trimBase(*m_serverBase), *m_accessToken, m_deviceId, m_desk.appVersion()};
    auto request = requestShareLink(network(), std::move(frame), std::move(payload), oneTime, ttl);
    co_return co_await std::move(request);
}

} // namespace vemba

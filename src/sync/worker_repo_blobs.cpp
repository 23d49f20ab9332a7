// The server-backed repository's blob cache folder, blob downloads and uploads, and
// share links.
#include "core/write_whole.h"
#include "model/bundle.h"
#include "sync/await_task.h"
#include "sync/blob_transfer.h"
#include "sync/share_link.h"
#include "sync/sync_log.h"
#include "sync/worker_repo.h"
#include "vault/vemba_crypto.h"

#include <QDir>
#include <QFile>

namespace vemba {

QString WorkerRepo::ensureBlobDir()
{
    if (m_blobDir)
        return *m_blobDir;
    const QString dir = supportDir() + QStringLiteral("/vemba_blobs");
    if (!QDir().mkpath(dir))
        throw VembaError(QStringLiteral("Could not create the blob folder ") + dir);
    m_blobDir = dir;
    return dir;
}

// Keys and ids come from the server or the cache file: only a plain name may become a
// file name, so no key can reach outside the folder.
std::optional<QString> WorkerRepo::blobFile(const QString& blobKey) const
{
    if (!m_blobDir || !isWireBlobKey(blobKey))
        return std::nullopt;
    return *m_blobDir + QLatin1Char('/') + blobKey;
}

std::optional<QString> WorkerRepo::attFile(const QString& blobKey, const QString& id) const
{
    if (!m_blobDir || !isWireBlobKey(blobKey) || !isWireItemUid(id))
        return std::nullopt;
    return *m_blobDir + QStringLiteral("/att_") + blobKey + QLatin1Char('_') + id;
}

void WorkerRepo::unpackBundle(const Vemba& item)
{
    if (!item.blobKey || item.attachments.isEmpty())
        return;
    const auto path = blobFile(*item.blobKey);
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bundle = file.readAll();
    file.close();
    for (const Attachment& a : item.attachments) {
        const auto target = attFile(*item.blobKey, a.id);
        if (!target || QFile::exists(*target))
            continue;
        if (const auto bytes = sliceAttachment(bundle, item.attachments, a.id))
            saveWhole(*target, bytes->toByteArray());
    }
}

QCoro::Task<bool> WorkerRepo::ensureBlobAsync(Vemba item)
{
    if (!item.blobKey || !m_masterKey || !isWireBlobKey(*item.blobKey))
        co_return false;
    const QString key = *item.blobKey;
    try {
        ensureBlobDir();
    }
    catch (const std::exception&) {
        co_return false;
    }
    const QString path = *blobFile(key);
    if (QFile::exists(path)) {
        unpackBundle(item);
        co_return true;
    }
    if (m_downloadingBlobKeys.contains(key))
        co_return false;
    m_downloadingBlobKeys.insert(key);
    const std::weak_ptr<int> alive = m_alive;
    const QUrl address = url(QStringLiteral("/blob/") + pathSegment(key));
    auto download = downloadBlobTo(m_nam, address, headers(), *m_masterKey, key, path);
    const bool landed = co_await std::move(download);
    if (alive.expired())
        co_return false;
    m_downloadingBlobKeys.remove(key);
    if (!landed)
        co_return false;
    unpackBundle(item);
    co_return true;
}

QCoro::Task<std::optional<QByteArray>> WorkerRepo::blobBytesAsync(Vemba item)
{
    if (!item.blobKey)
        co_return std::nullopt;
    const std::weak_ptr<int> alive = m_alive;
    const bool present = co_await ensureBlobAsync(item);
    if (alive.expired() || !present)
        co_return std::nullopt;
    const auto path = blobFile(*item.blobKey);
    QFile file(path.value_or(QString()));
    if (!path || !file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return file.readAll();
}

bool WorkerRepo::ensureBlob(const Vemba& item)
{
    return awaitTask(ensureBlobAsync(item));
}

std::optional<QByteArray> WorkerRepo::blobBytes(const Vemba& item)
{
    return awaitTask(blobBytesAsync(item));
}

std::optional<QByteArray> WorkerRepo::snapshotBlob(const Vemba& item)
{
    if (!item.blobKey)
        return std::nullopt;
    const auto path = blobFile(*item.blobKey);
    QFile file(path.value_or(QString()));
    if (!path || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> WorkerRepo::localImagePath(const Vemba& item)
{
    return item.kind == Kind::photo ? cachedBlobPath(item) : std::nullopt;
}

std::optional<QString> WorkerRepo::cachedBlobPath(const Vemba& item) const
{
    if (!item.blobKey)
        return std::nullopt;
    const auto path = blobFile(*item.blobKey);
    return path && QFile::exists(*path) ? path : std::nullopt;
}

std::optional<QString> WorkerRepo::attachmentPath(const Vemba& item, const QString& id) const
{
    if (!item.blobKey)
        return std::nullopt;
    const auto path = attFile(*item.blobKey, id);
    return path && QFile::exists(*path) ? path : std::nullopt;
}

QCoro::Task<> WorkerRepo::uploadBlob(QString blobKey, QByteArray bytes)
{
    const QByteArray sealed = VembaCrypto::sealBlob(*m_masterKey, blobKey, bytes);
    BlobUpload upload;
    upload.blobKey = blobKey;
    upload.urlFor = [base = m_baseUrl](const QString& path, const QUrlQuery& query) {
        return joinUrl(base, path, query);
    };
    upload.headers = headers();
    co_await uploadBlobWire(m_nam, std::move(upload), sealed);
}

QCoro::Task<> WorkerRepo::storeAndUpload(Vemba item, QByteArray bytes)
{
    const std::weak_ptr<int> alive = m_alive;
    const QString key = *item.blobKey;
    try {
        ensureBlobDir();
        const auto path = blobFile(key);
        if (!path || !saveWhole(*path, bytes))
            throw VembaError(QStringLiteral("blob not written"));
        unpackBundle(item);
        co_await uploadBlob(key, bytes);
    }
    catch (const BlobRejected&) {
        // Refused for good: queuing it again would only be refused again.
    }
    catch (const std::exception& e) {
        if (alive.expired())
            co_return;
        syncLog(QStringLiteral("worker blob upload queued: ") + QString::fromUtf8(e.what()));
        queueBlob(key);
    }
}

QCoro::Task<ShareLink> WorkerRepo::createShare(Vemba item, bool oneTime, std::chrono::seconds ttl)
{
    if (!canShare())
        throw ShareException(QString::fromUtf8(shareText::kSignIn));
    const std::weak_ptr<int> alive = m_alive;
    std::optional<QByteArray> blob;
    if (item.kind != Kind::string) {
        blob = co_await blobBytesAsync(item);
        if (alive.expired())
            throw VembaError(QStringLiteral("The repository was closed."));
    }
    const Json payload = sharePayload(item, blob);
    // Only the bearer token: this repository sends no device id or app version.
    const SyncFrame frame{m_baseUrl, m_token, std::nullopt, std::nullopt};
    co_return co_await requestShareLink(m_nam, frame, payload, oneTime, ttl);
}

} // namespace vemba

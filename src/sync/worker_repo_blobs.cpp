// The server-backed repository's blob cache folder, blob downloads and uploads, and
// share links.
#include "model/bundle.h"
#include "sync/await_task.h"
#include "sync/sync_log.h"
#include "sync/worker_repo.h"
#include "vault/share_crypto.h"
#include "vault/vemba_crypto.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtMath>
#include <sodium.h>

namespace vemba {

namespace {

// The time limit of a transfer: 10 s up to 256 KiB, then a second more per started
// 100 KiB, at most ten minutes.
int timeoutMsForBytes(qint64 n)
{
    if (n <= 262'144)
        return 10'000;
    const qint64 secs = std::min<qint64>(600, 10 + (n + 102'399) / 102'400);
    return int(secs * 1000);
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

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
    if (!m_blobDir || !isSafeId(blobKey))
        return std::nullopt;
    return *m_blobDir + QLatin1Char('/') + blobKey;
}

std::optional<QString> WorkerRepo::attFile(const QString& blobKey, const QString& id) const
{
    if (!m_blobDir || !isSafeId(blobKey) || !isSafeId(id))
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
            writeWhole(*target, bytes->toByteArray());
    }
}

QCoro::Task<bool> WorkerRepo::ensureBlobAsync(Vemba item)
{
    if (!item.blobKey || !m_masterKey || !isSafeId(*item.blobKey))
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
    const QByteArray method("GET");
    const QUrl address = url(QStringLiteral("/blob/") + key);
    const HttpHeaders hdrs = headers();
    const QByteArray none;
    const HttpAnswer answer = co_await sendRequest(m_nam, method, address, hdrs, none, 600'000);
    if (alive.expired())
        co_return false;
    m_downloadingBlobKeys.remove(key);
    if (answer.status != 200)
        co_return false;
    const std::optional<QByteArray> plain = VembaCrypto::openBlob(*m_masterKey, key, answer.body);
    if (!plain || !writeWhole(path, *plain))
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
    const std::weak_ptr<int> alive = m_alive;
    const QByteArray sealed = VembaCrypto::sealBlob(*m_masterKey, blobKey, bytes);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), blobKey);
    const QUrl address = url(QStringLiteral("/blob"), query);
    const QByteArray method("POST");
    const HttpHeaders hdrs = headers();
    const HttpAnswer answer =
        co_await sendRequest(m_nam, method, address, hdrs, sealed, timeoutMsForBytes(sealed.size()));
    if (alive.expired())
        co_return;
    if (!answer.answered())
        throw VembaError(answer.transportError);
    if (isBlobRefusal(answer.status))
        throw BlobRefused(answer.status);
    if (answer.status != 200)
        throw VembaError(QStringLiteral("blob upload failed (") + QString::number(answer.status) + QLatin1Char(')'));
}

QCoro::Task<> WorkerRepo::storeAndUpload(Vemba item, QByteArray bytes)
{
    const std::weak_ptr<int> alive = m_alive;
    const QString key = *item.blobKey;
    try {
        ensureBlobDir();
        const auto path = blobFile(key);
        if (!path || !writeWhole(*path, bytes))
            throw VembaError(QStringLiteral("blob not written"));
        unpackBundle(item);
        co_await uploadBlob(key, bytes);
    }
    catch (const BlobRefused&) {
        // Refused for good: queuing it again would only be refused again.
    }
    catch (const std::exception& e) {
        if (alive.expired())
            co_return;
        syncLog(QStringLiteral("worker blob upload queued: ") + QString::fromUtf8(e.what()));
        queueBlob(key);
    }
}

QCoro::Task<ShareLink> WorkerRepo::createShareAsync(Vemba item, bool oneTime, std::chrono::seconds ttl)
{
    if (!canShare())
        throw ShareException(QStringLiteral("Sign in to create share links."));
    const std::weak_ptr<int> alive = m_alive;
    Json payload = Json::object();
    payload["v"] = 1;
    if (item.kind == Kind::string) {
        if (!item.content || item.content->isEmpty())
            throw ShareException(QStringLiteral("Nothing to share in this item."));
        payload["kind"] = "text";
        payload["text"] = item.content->toStdString();
    }
    else {
        const std::optional<QByteArray> bytes = co_await blobBytesAsync(item);
        if (alive.expired())
            throw VembaError(QStringLiteral("The repository was closed."));
        if (!bytes)
            throw ShareException(QStringLiteral("This item's content isn't available on this device yet."));
        payload["kind"] = item.kind == Kind::photo ? "image" : "file";
        if (item.mime)
            payload["mime"] = item.mime->toStdString();
        if (item.filename)
            payload["name"] = item.filename->toStdString();
        payload["data"] = bytes->toBase64().toStdString();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        QByteArray raw(16, Qt::Uninitialized);
        randombytes_buf(raw.data(), size_t(raw.size()));
        const QString id = ShareCrypto::b64url(raw);
        const ShareCrypto::Sealed sealed = ShareCrypto::seal(id, payload);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("id"), id);
        query.addQueryItem(QStringLiteral("ttl"), QString::number(ttl.count()));
        if (oneTime)
            query.addQueryItem(QStringLiteral("views"), QStringLiteral("1"));
        const QUrl address = url(QStringLiteral("/share"), query);
        const QByteArray method("POST");
        const HttpHeaders hdrs = headers();
        const HttpAnswer answer =
            co_await sendRequest(m_nam, method, address, hdrs, sealed.wire, timeoutMsForBytes(sealed.wire.size()));
        if (alive.expired())
            throw VembaError(QStringLiteral("The repository was closed."));
        if (!answer.answered())
            throw VembaError(answer.transportError);
        switch (answer.status) {
        case 200: {
            const std::optional<Json> body = answer.jsonObject();
            const auto link = body ? jsonString(*body, "url") : std::nullopt;
            const auto expires = body ? jsonInt(*body, "expires_at") : std::nullopt;
            if (!link || !expires)
                throw ShareException(QStringLiteral("Couldn't create the link. Check your connection and try again."));
            co_return ShareLink{*link + QLatin1Char('#') + sealed.keyFragment, *expires, oneTime};
        }
        case 401:
            throw ShareException(QStringLiteral("Sign-in expired. Reconnect sync and try again."));
        case 409:
            continue;
        case 429:
            throw ShareException(QStringLiteral("Slow down a little. Try again in a minute."));
        default:
            throw ShareException(QStringLiteral("Couldn't create the link. Check your connection and try again."));
        }
    }
    throw ShareException(QStringLiteral("Couldn't create the link. Try again."));
}

ShareLink WorkerRepo::createShare(const Vemba& item, bool oneTime, std::chrono::seconds ttl)
{
    return awaitTask(createShareAsync(item, oneTime, ttl));
}

} // namespace vemba

// Blobs on demand: a screen that needs a blob this device does not have starts its
// download and hears of it through the next change notice; photos are fetched ahead
// after each pull. Upload progress for the popup is kept here too.
#include "desk/blob_folder.h"
#include "desk/desk_sync.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"
#include "sync/await_task.h"
#include "sync/blob_transfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

namespace vemba {

namespace {

constexpr int kPrefetchBatch = 8;
constexpr int kPrefetchInFlight = 4;
constexpr int kRedownloadBatch = 10'000;
constexpr qint64 kProgressNoticeMs = 100;

} // namespace

std::optional<QString> DeskSync::blobFileOf(const Vemba& item) const
{
    return m_desk.m_blobs.pathIfExists(item.blobKey);
}

TotalLimit DeskSync::transferLimit(qint64 bytes) const
{
    return TotalLimit{m_transferTimeLimitMs > 0 ? m_transferTimeLimitMs : transferTimeLimitMs(bytes),
                      &m_desk.m_scheduler};
}

bool DeskSync::ensureBlob(const Vemba& item)
{
    if (!item.blobKey)
        return false;
    if (blobFileOf(item))
        return true;
    if (!m_masterKey || !m_serverBase || m_downloading.contains(*item.blobKey))
        return false; // a download that runs already tells the screen with its notice
    // The callers' contract is synchronous: the download is awaited in a local event loop.
    return awaitTask(fetchBlob(item));
}

bool DeskSync::startBlobFetch(const Vemba& item)
{
    if (!item.blobKey)
        return false;
    if (blobFileOf(item))
        return true;
    if (!blobFetchDue(*item.blobKey))
        return false; // the download failed a moment ago: the analysis asks again later
    // The caller hears of the bytes through the download's change notice.
    fetchBlob(item);
    return false;
}

bool DeskSync::awaitBlob(const Vemba& item)
{
    if (!item.blobKey)
        return false;
    // A download already on its way (the photo prefetch) is waited for too, within the time
    // a request may take.
    QElapsedTimer waited;
    waited.start();
    const std::weak_ptr<int> alive = m_alive;
    while (m_downloading.contains(*item.blobKey) && waited.elapsed() < m_requestTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (alive.expired())
            return false;
    }
    return ensureBlob(item);
}

std::optional<QByteArray> DeskSync::blobBytes(const Vemba& item)
{
    if (!ensureBlob(item))
        return std::nullopt;
    const auto path = blobFileOf(item);
    if (!path)
        return std::nullopt;
    return blob_folder::readFile(*path);
}

QCoro::Task<bool> DeskSync::fetchBlob(Vemba item)
{
    if (!item.blobKey)
        co_return false;
    if (blobFileOf(item))
        co_return true;
    const QString key = *item.blobKey;
    if (!m_masterKey || !m_serverBase || !BlobFiles::isSafeKey(key) || m_downloading.contains(key))
        co_return false;
    const std::weak_ptr<int> alive = m_alive;
    m_downloading.insert(key);
    const SyncFrame f = frame();
    const QUrl url = f.url(QStringLiteral("/blob/") + pathSegment(key));
    const HttpHeaders headers = f.headers();
    const QByteArray mk = *m_masterKey;
    // The item may have been deleted (a tombstone, the user) while the bytes were on the way:
    // the file then never takes its name.
    auto stillWanted = [this, alive, key] { return !alive.expired() && m_desk.m_db && m_desk.m_db->blobKeyInUse(key); };
    int status = 0;
    auto download = downloadBlobTo(network(), url, headers, mk, key, m_desk.m_blobs.filePath(key), stillWanted,
                                   transferLimit(kMaxSealedBlobBytes), &status); // size known only from its answer
    const bool landed = co_await std::move(download);
    if (alive.expired())
        co_return false;
    m_downloading.remove(key);
    // The server holds no such file: no device gave it to it, or gave it back after a loss.
    if (status == 404)
        m_blobsGone.insert(key);
    else
        m_blobsGone.remove(key);
    noteBlobFetchEnd(key, landed);
    if (!landed)
        co_return false;
    m_desk.m_db->markBlobLocal(item.uid);
    blob_folder::unpackBundle(m_desk.m_blobs, item);
    m_desk.notify();
    co_return true;
}

void DeskSync::prefetchPhotos()
{
    if (!m_desk.m_db || !m_masterKey)
        return;
    for (const BlobRow& row : m_desk.m_db->photosMissingBlob(kPrefetchBatch)) {
        if (m_downloading.size() >= kPrefetchInFlight)
            return;
        if (m_desk.m_blobs.pathIfExists(row.blobKey)) {
            m_desk.m_db->markBlobLocal(row.uid);
            continue;
        }
        if (!row.blobKey || m_downloading.contains(*row.blobKey) || !blobFetchDue(*row.blobKey))
            continue;
        if (const std::optional<Vemba> item = m_desk.m_db->getByUid(row.uid))
            fetchBlob(*item);
    }
}

QCoro::Task<int> DeskSync::redownloadBlobs()
{
    if (!m_desk.m_db || !m_masterKey || !m_serverBase)
        co_return 0;
    const std::weak_ptr<int> alive = m_alive;
    int fetched = 0;
    const QList<BlobRow> rows = m_desk.m_db->photosMissingBlob(kRedownloadBatch);
    for (const BlobRow& row : rows) {
        if (!stillOn(alive))
            break;
        const std::optional<Vemba> item = m_desk.m_db->getByUid(row.uid);
        if (!item)
            continue;
        auto fetch = fetchBlob(*item);
        const bool ok = co_await std::move(fetch);
        fetched += ok ? 1 : 0;
    }
    co_return fetched;
}

qint64 DeskSync::clearLocalBlobCache()
{
    if (!m_desk.m_db || !m_masterKey || !m_serverBase)
        return 0;
    qint64 freed = 0;
    for (const BlobRow& row : m_desk.m_db->allWithBlob()) {
        // Only blobs the server confirmed holding: never the only copy.
        if (!row.blobKey || !m_uploadedBlobKeys.contains(*row.blobKey))
            continue;
        const auto path = m_desk.m_blobs.pathIfExists(row.blobKey);
        if (!path)
            continue;
        const qint64 size = QFileInfo(*path).size();
        if (!QFile::remove(*path))
            continue;
        m_desk.m_db->markBlobMissing(row.uid);
        freed += size;
    }
    m_desk.refreshWindow();
    m_desk.notify();
    prefetchPhotos();
    return freed;
}

void DeskSync::setUploadProgress(const QString& uid, std::optional<double> fraction)
{
    if (!fraction) {
        if (m_uploadProgress.remove(uid) > 0)
            m_desk.notify();
        return;
    }
    m_uploadProgress.insert(uid, *fraction);
    const qint64 now = m_desk.nowMs();
    if (now - m_lastProgressNoticeMs >= kProgressNoticeMs) {
        m_lastProgressNoticeMs = now;
        m_desk.notify();
    }
}

} // namespace vemba

// Plain export folders ("vault.json" and a "blobs" folder) and their import, and the
// one import road that the sealed-backup restore shares: an entry already in the
// store is skipped, a malformed one counts as failed, the rest goes in with its blob.
#include "core/error.h"
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk/capture_rules.h"
#include "desk/export_format.h"
#include "desk/item_json.h"
#include "desk/local_desk_repo.h"
#include "platform/bounded_read.h"
#include "store/vemba_db.h"
#include "sync/blob_transfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace vemba {

namespace {

constexpr int kProgressEvery = 25;
// Far above any export of a real history, far below what would exhaust memory.
constexpr qint64 kMaxVaultJsonBytes = qint64(2) << 30;
constexpr qint64 kBacklogAfterImportMs = 2'000;

[[noreturn]] void exportError(const char* text)
{
    throw VembaError(QString::fromUtf8(text));
}

} // namespace

void LocalDeskRepo::yieldToEventLoop()
{
    // Long file work keeps the window painting; user input waits, so nothing can start
    // a second run meanwhile.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool LocalDeskRepo::readEntry(const Json& entry, const BlobFetch& fetchBlob, ImportCounts& counts,
                              const QSet<QString>& unwritten, const QSet<QString>& placing, BlobbedItem& read,
                              std::optional<QByteArray>& blob)
{
    try {
        if (!entry.is_object())
            throw VembaError(QStringLiteral("entry is not an object"));
        const Vemba item = itemFromJson(entry);
        // The uid goes into the sync server's request paths: only the shape this system
        // writes may enter the store.
        if (!isWireItemUid(item.uid))
            throw VembaError(QStringLiteral("malformed uid"));
        if (item.content && qint64(item.content->size()) * 3 > maxItemBytes() &&
            utf8Length(*item.content) > maxItemBytes())
            throw VembaError(QStringLiteral("content over the item size limit"));
        if (unwritten.contains(item.uid) || m_db->hasItem(item.uid)) {
            ++counts.skipped;
            return false;
        }
        // Keys and ids name files; only the UUID v4 shape this system writes may.
        if (item.blobKey && !BlobFiles::isSafeKey(*item.blobKey))
            throw VembaError(QStringLiteral("unsafe blob key"));
        for (const Attachment& a : item.attachments)
            if (!isUuidV4(a.id))
                throw VembaError(QStringLiteral("unsafe attachment id"));
        bool haveBlob = false;
        if (item.blobKey) {
            if (placing.contains(*item.blobKey) || m_blobs.pathIfExists(item.blobKey)) {
                haveBlob = true;
            }
            else if (std::optional<QByteArray> bytes = fetchBlob(*item.blobKey)) {
                if (bytes->size() > maxItemBytes())
                    throw VembaError(QStringLiteral("file over the item size limit"));
                blob = std::move(bytes);
                haveBlob = true;
            }
        }
        read = BlobbedItem{item, haveBlob};
        return true;
    }
    catch (const std::exception&) {
        ++counts.failed;
        return false;
    }
}

void LocalDeskRepo::entryWritten(const BlobbedItem& written, ImportCounts& counts)
{
    try {
        if (written.haveBlob)
            blob_folder::unpackBundle(m_blobs, written.item);
        ++counts.imported;
    }
    catch (const std::exception&) {
        ++counts.failed;
    }
}

void LocalDeskRepo::importEntry(const Json& entry, const BlobFetch& fetchBlob, ImportCounts& counts)
{
    BlobbedItem read;
    std::optional<QByteArray> blob;
    if (!readEntry(entry, fetchBlob, counts, {}, {}, read, blob))
        return;
    if (blob) {
        if (!blob_folder::writeBlob(m_blobs, *read.item.blobKey, *blob)) {
            ++counts.failed;
            return;
        }
        ++counts.blobs;
    }
    // Only an item row the store refuses fails alone; any other failure of the store is
    // the import's (see importEntries).
    if (!m_db->upsertMany({read}, syncEnabled()).isEmpty()) {
        ++counts.failed;
        return;
    }
    entryWritten(read, counts);
}

namespace {

constexpr int kBlobWriters = 4;
// Blob bytes handed to the writers and not yet known written; bounds memory when the
// files are large.
constexpr qint64 kBlobBytesInFlight = qint64(64) << 20;

// A batch's blob files go to disk on a few threads of their own while the entries after
// them are read: each file is synced on its own, and those syncs wait for the disk, not
// for the processor. The rows that name them are written once every file is in place.
class BlobWrites {
  public:
    BlobWrites() { m_pool.setMaxThreadCount(kBlobWriters); }
    ~BlobWrites() { m_pool.waitForDone(); }
    BlobWrites(const BlobWrites&) = delete;
    BlobWrites& operator=(const BlobWrites&) = delete;

    void start(const QString& key, const QString& path, QByteArray bytes)
    {
        const qint64 size = bytes.size();
        while (!m_writes.empty() && m_inFlight + size > kBlobBytesInFlight)
            settleOldest();
        m_inFlight += size;
        m_placing.insert(key);
        m_writes.push_back({key, size, QtConcurrent::run(&m_pool, [path, bytes = std::move(bytes)] {
                                return blob_folder::writeFile(path, bytes);
                            })});
    }
    // The keys whose files are being written.
    const QSet<QString>& placing() const { return m_placing; }
    // Waits for every file; `written` and `failed` get their keys.
    void finish(QSet<QString>& written, QSet<QString>& failed)
    {
        while (!m_writes.empty())
            settleOldest();
        written = std::exchange(m_written, {});
        failed = std::exchange(m_failed, {});
        m_placing.clear();
    }

  private:
    struct Write {
        QString key;
        qint64 size = 0;
        QFuture<bool> done;
    };

    void settleOldest()
    {
        Write w = std::move(m_writes.front());
        m_writes.pop_front();
        (w.done.result() ? m_written : m_failed).insert(w.key);
        m_inFlight -= w.size;
    }

    QThreadPool m_pool;
    std::deque<Write> m_writes;
    qint64 m_inFlight = 0;
    QSet<QString> m_placing;
    QSet<QString> m_written;
    QSet<QString> m_failed;
};

} // namespace

void LocalDeskRepo::importBatch(const Json& items, const QSet<int>& skip, int from, int to, const BlobFetch& fetchBlob,
                                const Progress& progress, ImportCounts& counts, QSet<QString>& placed)
{
    const int n = int(items.size());
    QList<BlobbedItem> batch;
    QSet<QString> unwritten; // uids read in this batch: a repeat is skipped, as it would be once written
    BlobWrites blobWrites;
    m_db->reading([&] {
        for (int at = from; at < to; ++at) {
            const int i = n - 1 - at;
            BlobbedItem read;
            std::optional<QByteArray> blob;
            if (skip.contains(i)) {
                ++counts.skipped;
            }
            else if (readEntry(items[size_t(i)], fetchBlob, counts, unwritten, blobWrites.placing(), read, blob)) {
                if (blob)
                    blobWrites.start(*read.item.blobKey, m_blobs.filePath(*read.item.blobKey), std::move(*blob));
                unwritten.insert(read.item.uid);
                batch << std::move(read);
            }
            if (progress && at % kProgressEvery == kProgressEvery - 1)
                progress(at + 1, n);
        }
    });
    QSet<QString> blobsWritten;
    QSet<QString> blobsFailed;
    blobWrites.finish(blobsWritten, blobsFailed);
    counts.blobs += int(blobsWritten.size());
    placed += blobsWritten;
    // An entry whose file could not be placed fails, as it would on its own.
    batch.removeIf([&](const BlobbedItem& b) {
        const bool lost = b.item.blobKey && blobsFailed.contains(*b.item.blobKey);
        counts.failed += lost ? 1 : 0;
        return lost;
    });
    // An item the store refuses fails alone, as it would on its own (its file, placed
    // already, stays as it would then); any other failure of the store ends the import.
    const QSet<QString> refused = m_db->upsertMany(batch, syncEnabled());
    for (const BlobbedItem& written : std::as_const(batch)) {
        if (refused.contains(written.item.uid))
            ++counts.failed;
        else
            entryWritten(written, counts);
    }
}

LocalDeskRepo::ImportCounts LocalDeskRepo::importEntries(const Json& items, const BlobFetch& fetchBlob,
                                                         const Progress& progress)
{
    ImportCounts counts;
    const int n = int(items.size());
    // Exports and backups list the newest first, and the store takes the later stored of
    // two items of one second for the newer: written from the last entry back, such
    // items keep their order. Of a uid given twice the first entry is still the one
    // taken; the later one counts as skipped, as it would once the first was written.
    QSet<int> laterRepeats;
    std::unordered_map<std::string, QList<int>> repeatsOf; // uid -> its later entries, in order
    {
        std::unordered_set<std::string> seen;
        for (int i = 0; i < n; ++i) {
            const Json& entry = items[size_t(i)];
            const auto uid = entry.is_object() ? entry.find("uid") : entry.end();
            if (uid != entry.end() && uid->is_string() && !seen.insert(uid->get<std::string>()).second) {
                laterRepeats.insert(i);
                repeatsOf[uid->get<std::string>()] << i;
            }
        }
    }
    // The whole import is one transaction (VembaDb::BulkWrites): cut off anywhere, the
    // store is as it was; once committed, every item is there with its search rows. The
    // event loop runs between batches, so the window paints the progress meanwhile.
    const int batchSize = std::max(1, m_importBatch);
    QSet<QString> placed; // blob files this import put in place
    try {
        VembaDb::BulkWrites bulk(*m_db, true);
        const auto stillOpen = [&] {
            if (!bulk.open())
                throw StoreError(QStringLiteral("The database gave up the import (the disk may be full)."), 0);
        };
        for (int from = 0; from < n; from += batchSize) {
            importBatch(items, laterRepeats, from, std::min(n, from + batchSize), fetchBlob, progress, counts, placed);
            stillOpen();
            yieldToEventLoop();
        }
        // A first entry that could not be taken leaves its uid to the next entry that can,
        // as reading the list in order would: a damaged copy must not hide a sound one.
        for (const auto& [uid, later] : repeatsOf) {
            const QString id = QString::fromStdString(uid);
            for (const int i : later) {
                if (m_db->hasItem(id))
                    break;
                --counts.skipped;
                importEntry(items[size_t(i)], fetchBlob, counts);
                stillOpen();
            }
        }
        if (progress)
            progress(n, n);
        bulk.commit();
    }
    catch (...) {
        // Nothing of the import was kept: neither are the files it placed.
        for (const QString& key : std::as_const(placed))
            QFile::remove(m_blobs.filePath(key));
        throw;
    }
    refreshWindow();
    notify();
    m_sync.kickSync();
    later(kBacklogAfterImportMs, [this] { backlogExtractPass(); });
    return counts;
}

LocalDeskRepo::ExportWritten LocalDeskRepo::exportVault(const QString& folder, bool includeSecrets,
                                                        const Progress& progress)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(nowMs());
    ExportWritten out;
    out.path = folder + QStringLiteral("/vemba-export-") + export_format::stamp(at.toLocalTime());
    const QString blobsDir = out.path + QStringLiteral("/blobs");
    export_format::makeOwnerOnlyDir(out.path);
    export_format::makeOwnerOnlyDir(blobsDir);

    QList<Vemba> items = all();
    const int n = int(items.size());
    export_format::ItemsDocument doc(export_format::utcText(at), deviceLabel(m_prefs.deviceName));
    QSet<QString> copied;
    for (int i = 0; i < n; ++i) {
        const Vemba& item = items[i];
        Json json = item.toJson();
        const bool redacted = item.isSecret() && !includeSecrets;
        if (redacted) {
            json.erase("content");
            json.erase("preview");
            json["redacted"] = true;
        }
        doc.add(json);
        if (!redacted && item.blobKey && !copied.contains(*item.blobKey)) {
            if (const std::optional<QString> path = m_blobs.pathIfExists(item.blobKey)) {
                export_format::copyOwnerOnlyFile(*path, blobsDir + QLatin1Char('/') + *item.blobKey);
                copied.insert(*item.blobKey);
            }
        }
        if (i % kProgressEvery == kProgressEvery - 1) {
            if (progress)
                progress(i + 1, n);
            yieldToEventLoop();
        }
    }
    items.clear();
    out.items = doc.count();
    export_format::writeOwnerOnlyFile(out.path + QStringLiteral("/vault.json"), doc.take());
    // An export of the same minute goes into the same folder: the blob files of the
    // earlier one that this one does not list go, so a folder written without secrets
    // never keeps an earlier run's copies of them.
    for (const QFileInfo& file : QDir(blobsDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (BlobFiles::isSafeKey(file.fileName()) && !copied.contains(file.fileName()))
            QFile::remove(file.filePath());
    out.blobs = int(copied.size());
    if (progress)
        progress(n, n);
    return out;
}

LocalDeskRepo::ImportCounts LocalDeskRepo::importVault(const QString& folder, const Progress& progress)
{
    if (!m_db)
        exportError("Vault not loaded yet.");
    const QString folderPath = QFileInfo(folder).canonicalFilePath();
    const QString vaultPath = folder + QStringLiteral("/vault.json");
    if (!QFileInfo(vaultPath).isSymLink() && !QFileInfo::exists(vaultPath))
        exportError("No vault.json in that folder. Pick a Vemba export.");
    // Only a regular file inside the folder is read, and never more than any export can
    // hold: a pipe would hang the import, a link could bring in any file of the user's.
    std::optional<Json> doc;
    if (export_format::insideFolder(folderPath, vaultPath)) {
        BoundedRead read = readFileBounded(vaultPath, kMaxVaultJsonBytes);
        if (read.result == BoundedRead::Result::ok)
            doc = parseJson(read.bytes);
    }
    if (!doc || !doc->is_object())
        exportError("Couldn't read vault.json. The export looks damaged.");
    const qint64 version = jsonInt(*doc, "version").value_or(0);
    if (version > 1)
        exportError("This export came from a newer version of Vemba.");
    const auto items = doc->find("items");
    if (version != 1 || items == doc->end() || !items->is_array())
        exportError("vault.json doesn't look like a Vemba export.");

    const QString blobsDir = folder + QStringLiteral("/blobs/");
    const qint64 cap = maxItemBytes();
    auto fetch = [&blobsDir, &folderPath, cap](const QString& key) -> std::optional<QByteArray> {
        const QString path = blobsDir + key;
        if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
            return std::nullopt;
        if (!export_format::insideFolder(folderPath, path))
            throw VembaError(QStringLiteral("blob outside the export folder"));
        BoundedRead read = readFileBounded(path, cap);
        if (read.result == BoundedRead::Result::tooLarge)
            throw VembaError(QStringLiteral("file over the item size limit"));
        if (read.result != BoundedRead::Result::ok)
            throw VembaError(QStringLiteral("unreadable blob"));
        return std::move(read.bytes);
    };
    return importEntries(*items, fetch, progress);
}

} // namespace vemba

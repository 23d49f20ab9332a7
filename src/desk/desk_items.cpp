// Item edits and the blob folder: promote, delete and undo, metadata and text edits,
// attachment edits, composed notes, and the paths of blobs and attachment copies.
#include "analysis/analysis_jobs.h"
#include "core/json.h"
#include "core/uuid.h"
#include "core/write_whole.h"
#include "desk/blob_folder.h"
#include "desk/capture_rules.h"
#include "desk/local_desk_repo.h"
#include "model/bundle.h"
#include "model/file_types.h"
#include "platform/bounded_read.h"
#include "search/heuristic_tags.h"
#include "store/vemba_db.h"

namespace vemba {

namespace {

const QString kSecret = QStringLiteral("secret");
// This device's own state: the last stamp it gave on the server's time. It is never
// synced, so no other device (whatever its name) holds this one's stamps.
const QString kOwnStampFile = QStringLiteral("own_stamp.json");
constexpr qint64 kMaxOwnStampFileBytes = 256;
const QString kJwt = QStringLiteral("jwt");

QStringList lowerCased(const QStringList& tags)
{
    QStringList out;
    out.reserve(tags.size());
    for (const QString& t : tags)
        out << t.toLower();
    return out;
}

// The merge of the editor's machine tags with the stored ones: what the analysis or
// sync added while the editor was open survives, and "secret" cannot be removed.
QStringList mergeMachineTags(const QStringList& edited, const QStringList& started, const QStringList& stored)
{
    QStringList merged = edited;
    if (stored.contains(kSecret) && !merged.contains(kSecret))
        merged << kSecret;
    for (const QString& t : stored)
        if (!started.contains(t) && !merged.contains(t))
            merged << t;
    return merged;
}

} // namespace

void LocalDeskRepo::itemsChanged()
{
    refreshWindow();
    notify();
    m_sync.kickSync();
}

void LocalDeskRepo::deleteBlobFilesIfUnused(VembaDb& db, const BlobFiles& blobs, const std::optional<QString>& key)
{
    // Another row may share the file (a copy made on this device): it stays then.
    if (key && !db.blobKeyInUse(*key))
        blob_folder::deleteFiles(blobs, key);
}

void LocalDeskRepo::removeRowsAndFiles(VembaDb& db, const BlobFiles& blobs, const QStringList& uids, qint64 at)
{
    blob_folder::deleteFilesBulk(blobs, db.deleteManyAndQueue(uids, at, false));
}

void LocalDeskRepo::removeItems(const QStringList& uids)
{
    removeRowsAndFiles(*m_db, m_blobs, uids, now());
    for (const QString& uid : uids)
        m_vectors.remove(uid);
}

qint64 LocalDeskRepo::ownStamp() const
{
    // When the stamps' clock goes back (the server's correction ended, or went with a
    // Disconnect), a copy stamped on it would list below the ones made minutes before: the
    // newest copy is the first row whatever the clock did. Only a stamp given on the
    // server's time holds the later ones, and only within the day the server's time may
    // move the stamps. One given on this device's own clock does not: when the clock goes
    // back, it was that clock that ran ahead (a device offline with a fast clock), and held
    // to it, the copies would carry its wrong time to the other devices. Items of other
    // devices move nothing here, whatever name they carry.
    constexpr qint64 kHoldSecs = ServerClock::kTrustedMs / 1000;
    const qint64 t = now();
    if (!m_serverStampRead) {
        m_serverStampRead = true;
        m_lastServerStamp = keptServerStamp();
    }
    const bool held = m_lastServerStamp && *m_lastServerStamp > t && *m_lastServerStamp - t <= kHoldSecs;
    const qint64 stamp = held ? *m_lastServerStamp : t;
    if (m_sync.serverClock().followsServer() && stamp != m_lastServerStamp) {
        m_lastServerStamp = stamp;
        keepServerStamp(stamp);
    }
    return stamp;
}

std::optional<qint64> LocalDeskRepo::keptServerStamp() const
{
    if (m_dataDir.isEmpty())
        return std::nullopt;
    const std::optional<Json> kept = readJsonObjectBounded(p(kOwnStampFile), kMaxOwnStampFileBytes);
    return kept ? jsonInt(*kept, "server_stamp") : std::nullopt;
}

void LocalDeskRepo::keepServerStamp(qint64 stamp) const
{
    // A failed write loses only the hold of the next run; the next stamp tries again.
    if (!m_dataDir.isEmpty())
        saveWhole(p(kOwnStampFile), dumpJsonBytes(Json{{"server_stamp", stamp}}));
}

qint64 LocalDeskRepo::editStamp(const QString& uid) const
{
    // Just after the item's current stamp at least: a clock behind another device's (whose
    // stamp the row may carry) must not make this later edit lose to the earlier one.
    const qint64 t = ownStamp();
    const std::optional<qint64> current = m_db ? m_db->updatedAtOf(uid) : std::nullopt;
    return current && *current >= t ? *current + 1 : t;
}

std::optional<Vemba> LocalDeskRepo::storedItem(const QString& uid) const
{
    return m_db ? m_db->getByUid(uid) : std::nullopt;
}

void LocalDeskRepo::promote(const Vemba& item, bool promoted)
{
    const Vemba copy = whole(item).copyWith({.promoted = promoted, .updatedAt = editStamp(item.uid)});
    // The caption is queued with the write itself: an answer from the worker that the
    // app quits before taking would otherwise leave the item without it for good.
    const bool describe = m_analysis && AnalysisJobs::shouldRequeueForLabel(copy, false, m_prefs.richCaptions);
    writeSoonOrLater(
        [copy, describe, sync = syncEnabled()](VembaDb& db) {
            db.upsert(copy, false, sync);
            if (describe)
                db.setEnrichLevel(copy.uid, 0);
        },
        [this] { itemsChanged(); });
}

void LocalDeskRepo::deleteItem(const Vemba& item)
{
    // The row goes first, so the blob files are judged against what remains. Both happen
    // in the one write: when the worker makes it, its answer may never be taken (the app
    // quits first), and a file left then would stay in the data folder for ever.
    writeSoonOrLater(
        [uid = item.uid, key = item.blobKey, blobs = m_blobs, at = now(), sync = syncEnabled()](VembaDb& db) {
            db.deleteAndQueue(uid, at, sync);
            deleteBlobFilesIfUnused(db, blobs, key);
        },
        [this, uid = item.uid] {
            m_vectors.remove(uid);
            itemsChanged();
        });
}

std::optional<QByteArray> LocalDeskRepo::snapshotBlob(const Vemba& item)
{
    const std::optional<QString> path = m_blobs.pathIfExists(item.blobKey);
    return path ? blob_folder::readFile(*path) : std::nullopt;
}

void LocalDeskRepo::restore(const Vemba& item, const std::optional<QByteArray>& blob)
{
    if (!m_db)
        return;
    const bool haveBlob = item.blobKey && blob;
    // Sync uploads it again, whether or not the write works.
    if (haveBlob)
        m_sync.forgetUploadedBlob(*item.blobKey);
    const Vemba back = item.copyWith({.updatedAt = editStamp(item.uid)});
    // The file is written with the row, after the deletion's own write has removed the
    // old one: written sooner, a deletion still waiting on the worker would remove it.
    writeSoonOrLater(
        [back, haveBlob, blob, blobs = m_blobs, sync = syncEnabled()](VembaDb& db) {
            if (haveBlob)
                blob_folder::writeBlob(blobs, *back.blobKey, *blob);
            db.clearOpsForUid(back.uid);
            db.upsert(back, haveBlob, sync);
        },
        [this, uid = item.uid] {
            // The deletion dropped the item from a re-ranked list; its undo puts it back in
            // its place, or the list would go on without it until the search is typed again.
            if (m_pinned && !m_pinned->contains(uid) && m_rankedOrder.contains(uid)) {
                const QSet<QString> kept(m_pinned->begin(), m_pinned->end());
                QStringList order;
                for (const QString& u : m_rankedOrder)
                    if (u == uid || kept.contains(u))
                        order << u;
                m_pinned = order;
            }
            itemsChanged();
        });
}

void LocalDeskRepo::updateMeta(const Vemba& item, const QStringList& userTags, const std::optional<QString>& title,
                               const std::optional<QString>& note, const std::optional<QStringList>& tags,
                               const std::optional<QString>& content)
{
    const std::optional<Vemba> stored = m_db ? m_db->getByUid(item.uid) : std::nullopt;
    const Vemba current = stored.value_or(item);

    // A secret item's text is never edited.
    std::optional<QString> newText;
    if (current.kind == Kind::string && !current.tags.contains(kSecret) && content && !content->trimmed().isEmpty() &&
        content != current.content)
        newText = content;

    std::optional<QStringList> edited;
    if (tags)
        edited = mergeMachineTags(*tags, item.tags, current.tags);

    std::optional<QStringList> machine = edited;
    if (newText) {
        // The tagger's own tags follow the new text; every other machine tag (app,
        // source, file type, analysis) stays, and so do "secret" and "jwt".
        const QStringList base = edited.value_or(current.tags);
        const QStringList detected = detectTags(*newText);
        const QStringList suppressed = m_db ? m_db->suppressedTags(current.uid) : QStringList();
        QStringList result;
        for (const QString& t : base)
            if (!heuristicTags().contains(t) || detected.contains(t) || t == kSecret || t == kJwt)
                result << t;
        for (const QString& t : detected)
            if (!base.contains(t) && !suppressed.contains(t.toLower()) && !(t == kSecret && !m_prefs.maskSecrets))
                result << t;
        machine = result;
    }

    Vemba updated = current;
    if (title)
        updated.title = title;
    if (note)
        updated.note = note;
    updated.userTags = userTags;
    if (machine)
        updated.tags = *machine;
    if (newText) {
        updated.content = newText;
        updated.preview = capturePreview(*newText);
        if (!current.blobKey)
            updated.byteSize = newText->toUtf8().size();
    }
    updated.updatedAt = editStamp(updated.uid);

    // A machine tag the user removed is never detected into the item again; one the
    // user adds back is no longer held off.
    std::optional<QStringList> suppress;
    if (edited && m_db) {
        const QStringList given = lowerCased(*edited);
        const QStringList storedSuppressed = m_db->suppressedTags(current.uid);
        QStringList next;
        for (const QString& t : storedSuppressed)
            if (!given.contains(t) && !next.contains(t))
                next << t;
        for (const QString& t : lowerCased(current.tags))
            if (!given.contains(t) && !next.contains(t))
                next << t;
        const QSet<QString> before(storedSuppressed.begin(), storedSuppressed.end());
        if (QSet<QString>(next.begin(), next.end()) != before)
            suppress = next;
    }
    const bool analyseAgain = current.kind == Kind::string &&
                              (newText || (title && title != current.title) || (note && note != current.note));
    writeSoonOrLater(
        [updated, suppress, analyseAgain, sync = syncEnabled()](VembaDb& db) {
            db.upsert(updated, false, sync);
            if (suppress)
                db.setSuppressedTags(updated.uid, *suppress);
            if (analyseAgain)
                db.setEnrichLevel(updated.uid, 0);
        },
        [this, analyseAgain] {
            if (analyseAgain && m_prefs.mlEnrich && m_engineFound)
                startEnrichWorker();
            itemsChanged();
        });
}

AttachmentEditResult LocalDeskRepo::updateAttachments(const Vemba& item, const QList<FileToAttach>& added,
                                                      const QSet<QString>& removedIds)
{
    if (!m_db)
        return AttachmentEditResult::unsupported;
    if (added.isEmpty() && removedIds.isEmpty())
        return AttachmentEditResult::ok;
    const Vemba current = m_db->getByUid(item.uid).value_or(item);
    if (current.kind != Kind::string)
        return AttachmentEditResult::unsupported;

    QList<Attachment> list;
    for (const Attachment& a : current.attachments)
        if (!removedIds.contains(a.id))
            list << a;

    // The kept parts are views into the old bundle, which stays in memory until packed.
    QByteArray oldBundle;
    QList<QByteArrayView> parts;
    if (!list.isEmpty()) {
        const std::optional<QString> path = ensureBlob(current) ? m_blobs.pathIfExists(current.blobKey) : std::nullopt;
        std::optional<QByteArray> read = path ? blob_folder::readFile(*path) : std::nullopt;
        if (!read)
            return AttachmentEditResult::bundleUnavailable;
        oldBundle = std::move(*read);
        for (const Attachment& a : list) {
            const std::optional<QByteArrayView> part = sliceAttachment(oldBundle, current.attachments, a.id);
            if (!part)
                return AttachmentEditResult::bundleUnavailable;
            parts << *part;
        }
    }
    for (const FileToAttach& f : added) {
        list << Attachment{uuidV4(), f.name, f.mime, f.bytes.size()};
        parts << QByteArrayView(f.bytes);
    }

    std::optional<QString> newKey;
    qint64 byteSize = 0;
    if (!list.isEmpty()) {
        const QByteArray bundle = packBundle(parts);
        if (bundle.size() > maxItemBytes())
            return AttachmentEditResult::tooLarge;
        newKey = writeNewBlob(bundle);
        if (!newKey)
            return AttachmentEditResult::bundleUnavailable;
        byteSize = bundle.size();
    }
    else {
        byteSize = current.content.value_or(QString()).toUtf8().size();
    }

    Vemba updated = current;
    updated.attachments = list;
    updated.blobKey = newKey;
    updated.byteSize = byteSize;
    if (current.content.value_or(QString()).trimmed().isEmpty() && !list.isEmpty())
        updated.preview = list.first().name;
    updated.updatedAt = editStamp(updated.uid);
    m_db->upsert(updated, false, syncEnabled());
    if (newKey)
        m_db->markBlobLocal(updated.uid);
    else
        m_db->markBlobMissing(updated.uid);

    // The old bundle goes only after the row points at the new one.
    if (current.blobKey && current.blobKey != newKey) {
        deleteBlobFilesIfUnused(*m_db, m_blobs, current.blobKey);
        if (m_sync.forgetUploadedBlob(*current.blobKey))
            m_sync.saveUploaded();
    }
    m_db->clearAttachmentText(updated.uid);
    if (newKey) {
        blob_folder::unpackBundle(m_blobs, updated);
        extractAttachmentText(updated);
    }
    itemsChanged();
    return AttachmentEditResult::ok;
}

bool LocalDeskRepo::createNote(const QString& content, const QList<FileToAttach>& files, bool toVault,
                               const std::optional<QString>& title, const QStringList& userTags)
{
    if (!m_db)
        return false;
    const QString text = trimmedEnd(content);
    const bool hasText = !text.trimmed().isEmpty();
    if (!hasText && files.isEmpty())
        return false;

    Vemba item;
    if (!files.isEmpty()) {
        QList<QByteArrayView> parts;
        for (const FileToAttach& f : files) {
            parts << QByteArrayView(f.bytes);
            item.attachments << Attachment{uuidV4(), f.name, f.mime, f.bytes.size()};
        }
        const QByteArray bundle = packBundle(parts);
        if (bundle.size() > maxItemBytes())
            return false;
        item.blobKey = writeNewBlob(bundle);
        if (!item.blobKey)
            return false;
        item.byteSize = bundle.size();
    }
    else {
        // A note without files is accepted whatever the length of its text.
        item.byteSize = text.toUtf8().size();
    }
    item.uid = uuidV4();
    item.createdAt = item.updatedAt = ownStamp();
    item.kind = Kind::string;
    item.source = Source::upload;
    item.promoted = toVault || m_prefs.autoVault;
    item.device = deviceLabel(m_prefs.deviceName);
    if (hasText)
        item.tags = tagsFor(text);
    item.userTags = userTags;
    if (const QString t = title.value_or(QString()).trimmed(); !t.isEmpty())
        item.title = t;
    if (hasText) {
        item.content = text;
        item.preview = capturePreview(text);
    }
    else if (!item.attachments.isEmpty()) {
        item.preview = item.attachments.first().name;
    }
    m_db->upsert(item, item.blobKey.has_value(), syncEnabled());
    if (item.blobKey) {
        blob_folder::unpackBundle(m_blobs, item);
        extractAttachmentText(item);
    }
    enforceRetention();
    itemsChanged();
    return true;
}

std::optional<QString> LocalDeskRepo::extractedTextOf(const Vemba& item) const
{
    if (!m_db)
        return std::nullopt;
    const std::optional<AiRecord> record = m_db->aiRecord(item.uid);
    return record ? record->text : std::nullopt;
}

std::optional<QString> LocalDeskRepo::cachedBlobPath(const Vemba& item) const
{
    return m_blobs.pathIfExists(item.blobKey);
}

std::optional<QString> LocalDeskRepo::attachmentPath(const Vemba& item, const QString& id) const
{
    if (const auto path = blob_folder::attachmentCachePath(m_blobs, item.blobKey, id))
        return path;
    // Never fetches: a bundle that is not on this device leaves the copy missing.
    blob_folder::unpackBundle(m_blobs, item);
    return blob_folder::attachmentCachePath(m_blobs, item.blobKey, id);
}

std::optional<QString> LocalDeskRepo::localImagePath(const Vemba& item)
{
    if (item.kind == Kind::photo || (item.kind == Kind::file && isDisplayableImageFile(item.filename, item.mime)))
        return m_blobs.pathIfExists(item.blobKey);
    if (item.attachments.size() == 1 &&
        isDisplayableImageFile(item.attachments.first().name, item.attachments.first().mime))
        return attachmentPath(item, item.attachments.first().id);
    return std::nullopt;
}

} // namespace vemba

#include "store/vemba_db.h"

#include "core/json.h"
#include "store/content_hash.h"

#include <sqlite3.h>

// Writing, reading and removing items. Reads that select items by a condition skip
// held rows (held_by set); reads and writes addressed by uid see them.

namespace vemba {

namespace {

// The twenty values that upsert and bulkLoad write, in this order.
const QString kItemColumns = QStringLiteral("uid, created_at, updated_at, kind, source, promoted, byte_size, device, "
                                            "mime, filename, blob_key, content_hash, have_blob, tags, user_tags, "
                                            "title, note, content, preview, attachments");
const QString kItemValues = QStringLiteral("?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?");

void bindItem(sql::Statement& st, const Vemba& item, bool haveBlob)
{
    st.bind(1, item.uid)
        .bind(2, item.createdAt)
        .bind(3, item.updatedAt)
        .bind(4, kindName(item.kind))
        .bind(5, sourceName(item.source))
        .bind(6, qint64(item.promoted ? 1 : 0))
        .bind(7, item.byteSize)
        .bind(8, item.device)
        .bind(9, item.mime)
        .bind(10, item.filename)
        .bind(11, item.blobKey)
        .bind(12, item.content ? std::optional<qint64>(contentHash(*item.content)) : std::nullopt)
        .bind(13, qint64(haveBlob ? 1 : 0))
        .bind(14, stringListToJsonText(item.tags))
        .bind(15, stringListToJsonText(item.userTags))
        .bind(16, item.title)
        .bind(17, item.note)
        .bind(18, item.content)
        .bind(19, item.preview)
        .bind(20, item.attachments.isEmpty() ? std::nullopt : OptString(Attachment::listToText(item.attachments)));
}

} // namespace

// ---- Reading rows ----

VembaDb::ItemColumns::ItemColumns(const sql::Statement& st)
    : uid(st.columnIndex("uid")), createdAt(st.columnIndex("created_at")), updatedAt(st.columnIndex("updated_at")),
      kind(st.columnIndex("kind")), source(st.columnIndex("source")), promoted(st.columnIndex("promoted")),
      byteSize(st.columnIndex("byte_size")), device(st.columnIndex("device")), mime(st.columnIndex("mime")),
      filename(st.columnIndex("filename")), blobKey(st.columnIndex("blob_key")), tags(st.columnIndex("tags")),
      userTags(st.columnIndex("user_tags")), title(st.columnIndex("title")), note(st.columnIndex("note")),
      content(st.columnIndex("content")), preview(st.columnIndex("preview")),
      attachments(st.columnIndex("attachments")), textRowid(st.columnIndex("text_rowid")),
      textType(st.columnIndex("text_type"))
{
}

QString VembaDb::cutColumnsOf(const QString& table, bool afterText)
{
    static const char* const before[] = {"uid",      "created_at", "updated_at", "kind",  "source",
                                         "promoted", "byte_size",  "device",     "mime",  "filename",
                                         "blob_key", "tags",       "user_tags",  "title", "note"};
    const QString prefix = table.isEmpty() ? QString() : table + u'.';
    QStringList columns;
    for (const char* name : before)
        columns << prefix + QLatin1String(name);
    columns << prefix + QStringLiteral("rowid AS text_rowid")
            << QStringLiteral("typeof(%1content) AS text_type").arg(prefix);
    if (afterText)
        columns << prefix + QStringLiteral("preview") << prefix + QStringLiteral("attachments");
    return columns.join(QStringLiteral(", "));
}

const QString& VembaDb::textStartColumns()
{
    static const QString columns = cutColumnsOf(QString(), false);
    return columns;
}

const QString& VembaDb::cutItemColumns()
{
    static const QString columns = cutColumnsOf(QString(), true);
    return columns;
}

Vemba VembaDb::toVemba(const sql::Statement& st, const ItemColumns& c, qsizetype textBytes)
{
    Vemba v;
    v.uid = st.text(c.uid);
    v.createdAt = st.int64(c.createdAt);
    v.updatedAt = st.int64(c.updatedAt);
    v.kind = kindFromName(st.optText(c.kind));
    v.source = sourceFromName(st.optText(c.source));
    v.promoted = st.int64(c.promoted) != 0;
    v.byteSize = st.int64(c.byteSize);
    v.device = st.optText(c.device);
    v.mime = st.optText(c.mime);
    v.filename = st.optText(c.filename);
    v.blobKey = st.optText(c.blobKey);
    v.tags = stringListFromJsonText(st.text(c.tags));
    v.userTags = stringListFromJsonText(st.text(c.userTags));
    v.title = st.optText(c.title);
    v.note = st.optText(c.note);
    v.content = textBytes > 0 ? st.optTextStart(c.content, textBytes, v.contentCut) : st.optText(c.content);
    v.preview = st.optText(c.preview);
    v.attachments = Attachment::listFromText(st.optText(c.attachments));
    return v;
}

QList<BlobRow> VembaDb::readBlobRows(sql::Statement& st)
{
    QList<BlobRow> rows;
    while (next(st))
        rows << BlobRow{st.optText(0), st.text(1)};
    return rows;
}

Vemba VembaDb::readItem(const sql::Statement& st, const ItemColumns& columns, qsizetype textBytes)
{
    Vemba v = toVemba(st, columns, textBytes);
    if (columns.content >= 0 || columns.textRowid < 0)
        return v;
    const qint64 rowid = st.int64(columns.textRowid);
    if (st.text(columns.textType) != QLatin1String("null")) {
        sql::ValueReader text(m_db, "vembas", "content", rowid);
        const qint64 size = text.size();
        v.contentCut = textBytes > 0 && size > textBytes;
        // The byte after the cut tells whether it would split a character.
        const QByteArray start = text.read(0, v.contentCut ? textBytes + 1 : size);
        // A text read as missing would be written back as none.
        check(text.status());
        v.content = v.contentCut
                        ? QString::fromUtf8(start.constData(), sql::utf8CutSize(start.constData(), size, textBytes))
                        : QString::fromUtf8(start);
    }
    if (columns.preview < 0 && !v.contentCut) {
        sql::Statement after = select(QStringLiteral("SELECT preview, attachments FROM vembas WHERE rowid = ?"), rowid);
        if (next(after)) {
            v.preview = after.optText(0);
            v.attachments = Attachment::listFromText(after.optText(1));
        }
    }
    return v;
}

QList<Vemba> VembaDb::readItems(sql::Statement& st, qsizetype textBytes)
{
    const ItemColumns columns(st);
    QList<Vemba> items;
    while (next(st))
        items << readItem(st, columns, textBytes);
    return items;
}

// ---- Writes ----

void VembaDb::upsert(const Vemba& item, bool haveBlob, bool queuePush)
{
    inTransaction([&] { upsertInTxn(item, haveBlob, queuePush); });
}

namespace {

// Enough for the index pages one batch of a restore touches; given back at the end.
constexpr qint64 kBulkCacheKib = 32 * 1024;
// The log may grow to about this many pages before a fold: a fold writes every page
// it holds once, however often batches rewrote it.
constexpr qint64 kBulkCheckpointPages = 16'384;
// PRAGMA temp_store's number for memory.
constexpr qint64 kTempStoreMemory = 2;

qint64 pragmaValue(sql::Connection& db, const QString& name)
{
    sql::Statement st = db.prepare(QStringLiteral("PRAGMA ") + name);
    return st.step() == sql::Statement::Step::row ? st.int64(0) : 0;
}

} // namespace

VembaDb::BulkWrites::BulkWrites(VembaDb& db, bool savepointsInMemory) : m_db(db)
{
    m_cacheSize = pragmaValue(db.m_db, QStringLiteral("cache_size"));
    m_autoCheckpoint = pragmaValue(db.m_db, QStringLiteral("wal_autocheckpoint"));
    // PRAGMA values cannot be bound; these are this file's own numbers.
    db.m_db.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kBulkCacheKib));
    db.m_db.exec(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(kBulkCheckpointPages));
    // Inside a caller's transaction the writes are that transaction's already.
    if (!db.m_db.inTransaction()) {
        // The item rows' statement savepoints keep the pages each write changes in a
        // journal of their own. SQLite moves that journal to a temporary file once one
        // write's pages pass 64 KiB, and it stays a file to the end of the transaction: a
        // restore of 100,000 items wrote its items' pages there again, about a gigabyte.
        // Each savepoint's journal goes once its write is done; in memory it holds the
        // pages of one write. The setting is taken as the transaction begins, and may be
        // changed only outside one; it drops the connection's temporary tables, all of
        // which are made again where they are used.
        if (savepointsInMemory) {
            const qint64 tempStore = pragmaValue(db.m_db, QStringLiteral("temp_store"));
            if (tempStore != kTempStoreMemory &&
                db.m_db.exec(QStringLiteral("PRAGMA temp_store = %1").arg(kTempStoreMemory)).ok())
                m_tempStore = tempStore;
        }
        db.checkPagesBeforeWriting();
        check(db.m_db.exec(QStringLiteral("BEGIN IMMEDIATE")));
        m_begun = true;
    }
    if (!db.m_bulk)
        db.m_bulk = this;
}

VembaDb::BulkWrites::~BulkWrites()
{
    // Never throws: a setting that does not come back costs speed or memory, not data.
    if (m_db.m_bulk == this)
        m_db.m_bulk = nullptr;
    try {
        if (m_begun && m_db.m_db.inTransaction())
            m_db.m_db.exec(QStringLiteral("ROLLBACK"));
        m_db.m_db.exec(QStringLiteral("PRAGMA cache_size = %1").arg(m_cacheSize));
        m_db.m_db.exec(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(m_autoCheckpoint));
        if (m_tempStore && !m_db.m_db.inTransaction())
            m_db.m_db.exec(QStringLiteral("PRAGMA temp_store = %1").arg(*m_tempStore));
        m_db.m_db.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        sqlite3_db_release_memory(m_db.m_db.handle());
    }
    catch (const std::exception&) {
    }
}

bool VembaDb::BulkWrites::open() const
{
    return !m_broken && (!m_begun || m_db.m_db.inTransaction());
}

void VembaDb::BulkWrites::commit()
{
    if (!m_begun)
        return;
    if (!open()) {
        if (m_db.m_db.inTransaction())
            m_db.m_db.exec(QStringLiteral("ROLLBACK"));
        m_begun = false;
        throw StoreError(QStringLiteral("The database gave up the writes (the disk may be full); nothing was kept."),
                         SQLITE_ABORT);
    }
    try {
        m_db.writeHeldBackIndexRows(*this);
    }
    catch (...) {
        if (m_db.m_db.inTransaction())
            m_db.m_db.exec(QStringLiteral("ROLLBACK"));
        m_begun = false;
        throw;
    }
    const sql::Status status = m_db.m_db.exec(QStringLiteral("COMMIT"));
    if (!status.ok() && m_db.m_db.inTransaction())
        m_db.m_db.exec(QStringLiteral("ROLLBACK"));
    m_begun = false;
    check(status);
}

QSet<QString> VembaDb::upsertMany(const QList<BlobbedItem>& items, bool queuePush)
{
    QSet<QString> refused;
    inItemBatch(items.size(), [&] {
        for (const BlobbedItem& b : items) {
            if (!upsertInTxn(b.item, b.haveBlob, queuePush, true))
                refused.insert(b.item.uid);
        }
    });
    return refused;
}

bool VembaDb::upsertInTxn(const Vemba& item, bool haveBlob, bool queuePush, bool mayRefuse)
{
    // A list row holds only the start of its text: written back, it would cut the item.
    if (item.contentCut)
        throw StoreError(QStringLiteral("Item %1 was read for a list, not whole; it is not written.").arg(item.uid), 0);
    const bool existed = rowidOf(item.uid).has_value();
    // The update triggers must see the row as it was.
    if (existed)
        releaseTagRows();
    // An update names its columns: everything upsert does not own (enrich level,
    // attachment text, held_by, ...) and have_blob keep their stored values.
    // Made once: a restore writes a hundred thousand items through it.
    static const QString upsertSql =
        QStringLiteral("INSERT INTO vembas (%1) VALUES (%2) ON CONFLICT(uid) DO UPDATE SET "
                       "created_at = excluded.created_at, "
                       "updated_at = excluded.updated_at, "
                       "kind = excluded.kind, "
                       "source = excluded.source, "
                       "promoted = excluded.promoted, "
                       "byte_size = excluded.byte_size, "
                       "device = excluded.device, "
                       "mime = excluded.mime, "
                       "filename = excluded.filename, "
                       "blob_key = excluded.blob_key, "
                       "content_hash = excluded.content_hash, "
                       "tags = excluded.tags, "
                       "user_tags = excluded.user_tags, "
                       "title = excluded.title, "
                       "note = excluded.note, "
                       "content = excluded.content, "
                       "preview = excluded.preview, "
                       "attachments = excluded.attachments")
            .arg(kItemColumns, kItemValues);
    sql::Statement write = stmt(upsertSql);
    bindItem(write, item, haveBlob);
    try {
        run(write);
    }
    catch (const StoreError&) {
        // SQLite took back this statement alone (a constraint, a trigger's refusal): the
        // item has written nothing yet, so it can be left out while the rest go on. A
        // failure that ended the transaction is the caller's to handle.
        if (!mayRefuse || !m_db.inTransaction())
            throw;
        return false;
    }
    write = sql::Statement();

    if (!existed) {
        // A new row: its rowid is the one just given, and it holds no attachment text.
        const qint64 rowid = m_db.lastInsertRowid();
        if (m_heldTagRows)
            m_heldTagRows->push_back(rowid);
        if (m_bulk && m_bulk->m_begun) {
            m_bulk->m_unindexed.push_back(rowid);
            m_bulk->m_due.insert(rowid);
        }
        else {
            writeIndexRows(item, QString(), rowid, false);
        }
    }
    else {
        sql::Statement read = stmt(QStringLiteral("SELECT rowid, attachment_text FROM vembas WHERE uid = ?"));
        read.bind(1, item.uid);
        if (!next(read))
            throw StoreError(QStringLiteral("The database lost item %1 while writing it.").arg(item.uid), 0);
        const qint64 rowid = read.int64(0);
        const QString attachmentText = read.text(1);
        read = sql::Statement();
        writeIndexRows(item, attachmentText, rowid, true);
    }
    if (queuePush)
        queueOpInTxn(item.uid, QString::fromLatin1(kOpPush), item.updatedAt);
    return true;
}

void VembaDb::touch(const QString& uid, qint64 time, bool queuePush)
{
    inTransaction([&] {
        // Among items of one second the later stored counts as the newer: an item copied
        // again within the second of a later stored one takes the next rowid, and its
        // index rows move with it. Otherwise its rowid stays, as do its index rows.
        if (const std::optional<qint64> rowid = rowidOf(uid)) {
            const bool laterInSecond =
                scalar(select(QStringLiteral("SELECT EXISTS (SELECT 1 FROM vembas WHERE created_at = ? AND rowid > ?)"),
                              time, *rowid));
            if (laterInSecond)
                moveToNextRowidInTxn(uid, *rowid);
        }
        // The new stamp is at least just after the old one, whatever this clock says.
        sql::Statement st =
            stmt(QStringLiteral("UPDATE vembas SET created_at = ?, updated_at = MAX(?, updated_at + 1) WHERE uid = ?"));
        st.bind(1, time).bind(2, time).bind(3, uid);
        run(st);
        st = sql::Statement();
        if (queuePush)
            queueOpInTxn(uid, QString::fromLatin1(kOpPush), time);
    });
}

void VembaDb::moveToNextRowidInTxn(const QString& uid, qint64 rowid)
{
    const qint64 last = scalar(stmt(QStringLiteral("SELECT max(rowid) FROM vembas")));
    deleteIndexRows(uid, rowid);
    write(QStringLiteral("UPDATE vembas SET rowid = ? WHERE rowid = ?"), last + 1, rowid);
    reindexFts(uid, /*mayHaveRows=*/false);
}

void VembaDb::keepCopyOrder(const QStringList& uids)
{
    inTransaction([&] {
        QList<std::pair<QString, qint64>> rows;
        for (const QString& uid : uids)
            if (const std::optional<qint64> rowid = rowidOf(uid))
                rows.append({uid, *rowid});
        // The longest start already in stored order stays where it is (moving a row
        // indexes its text again, seconds for a very large one); the rest follow it.
        qsizetype kept = 1;
        while (kept < rows.size() && rows[kept].second > rows[kept - 1].second)
            ++kept;
        for (qsizetype i = kept; i < rows.size(); ++i)
            moveToNextRowidInTxn(rows[i].first, rows[i].second);
    });
}

void VembaDb::deletePersonalRowsInTxn(const QString& uid)
{
    sql::Statement queries = stmt(QStringLiteral("DELETE FROM query_memory WHERE uid = ?"));
    queries.bind(1, uid);
    run(queries);
    sql::Statement contexts = stmt(QStringLiteral("DELETE FROM context_memory WHERE kind = 'uid' AND key = ?"));
    contexts.bind(1, uid);
    run(contexts);
}

void VembaDb::deleteItemRowsInTxn(const QString& uid, bool indexRows)
{
    const std::optional<qint64> rowid = rowidOf(uid);
    sql::Statement item = stmt(QStringLiteral("DELETE FROM vembas WHERE uid = ?"));
    item.bind(1, uid);
    run(item);
    item = sql::Statement();
    if (indexRows)
        deleteIndexRows(uid, rowid);
    for (const char* sqlText : {"DELETE FROM vectors WHERE uid = ?", "DELETE FROM ai_records WHERE uid = ?"}) {
        sql::Statement st = stmt(QString::fromLatin1(sqlText));
        st.bind(1, uid);
        run(st);
    }
    deletePersonalRowsInTxn(uid);
}

void VembaDb::deleteItem(const QString& uid)
{
    inTransaction([&] { deleteItemRowsInTxn(uid); });
}

ClearedHistory VembaDb::clearUnpromoted(qint64 time, bool queueDeletes)
{
    ClearedHistory cleared;
    inTransaction([&] {
        const QString clearedUids = QStringLiteral("SELECT uid FROM vembas WHERE promoted = 0 AND held_by IS NULL");
        sql::Statement uids = stmt(clearedUids);
        while (next(uids))
            cleared.uids << uids.text(0);
        uids = sql::Statement();
        if (cleared.uids.isEmpty())
            return;

        // A blob file stays while a Vault item or a held item still refers to it.
        QSet<QString> kept;
        sql::Statement keptKeys = stmt(QStringLiteral("SELECT DISTINCT blob_key FROM vembas WHERE blob_key IS NOT NULL "
                                                      "AND (promoted = 1 OR held_by IS NOT NULL)"));
        while (next(keptKeys))
            kept.insert(keptKeys.text(0));
        keptKeys = sql::Statement();
        sql::Statement keys = stmt(QStringLiteral(
            "SELECT DISTINCT blob_key FROM vembas WHERE promoted = 0 AND held_by IS NULL AND blob_key IS NOT NULL"));
        while (next(keys))
            if (!kept.contains(keys.text(0)))
                cleared.blobKeys.insert(keys.text(0));
        keys = sql::Statement();

        // The cleared set is fixed until its vembas rows go, which happens last.
        auto forCleared = [&](const QString& sqlText) {
            exec(QString(sqlText).replace(QStringLiteral("{cleared}"), clearedUids));
        };
        forCleared(QStringLiteral("DELETE FROM pending_ops WHERE op = 'push' AND uid IN ({cleared})"));
        forCleared(QStringLiteral("DELETE FROM sync_rejections WHERE uid IN ({cleared})"));
        if (queueDeletes) {
            sql::Statement queue =
                stmt(QStringLiteral("INSERT INTO pending_ops (uid, op, queued_at) SELECT uid, 'delete', ? FROM vembas "
                                    "WHERE promoted = 0 AND held_by IS NULL ON CONFLICT(uid, op) DO UPDATE SET "
                                    "queued_at = excluded.queued_at"));
            queue.bind(1, time);
            run(queue);
        }
        forCleared(QStringLiteral("DELETE FROM vembas_fts WHERE uid IN ({cleared})"));
        forCleared(QStringLiteral("DELETE FROM vembas_tri WHERE uid IN ({cleared})"));
        forCleared(QStringLiteral("DELETE FROM vectors WHERE uid IN ({cleared})"));
        forCleared(QStringLiteral("DELETE FROM ai_records WHERE uid IN ({cleared})"));
        forCleared(QStringLiteral("DELETE FROM query_memory WHERE uid IN ({cleared})"));
        forCleared(QStringLiteral("DELETE FROM context_memory WHERE kind = 'uid' AND key IN ({cleared})"));
        exec(QStringLiteral("DELETE FROM vembas WHERE promoted = 0 AND held_by IS NULL"));
    });
    return cleared;
}

void VembaDb::bulkLoad(const QList<Vemba>& items, const std::function<bool(const Vemba&)>& haveBlob,
                       const QHash<QString, IndexText>& derived)
{
    // Prepared once for the whole batch; the statements the index writes use are kept
    // prepared by the connection as well.
    sql::Statement write =
        stmt(QStringLiteral("INSERT OR REPLACE INTO vembas (%1) VALUES (%2)").arg(kItemColumns, kItemValues));
    inTransaction([&] {
        for (const Vemba& item : items) {
            // Replacing a row gives it a new rowid; its old index rows would otherwise stay
            // behind and show the item twice in every search.
            const std::optional<qint64> previous = rowidOf(item.uid);
            if (previous)
                deleteIndexRows(item.uid, previous);
            bindItem(write, item, haveBlob && haveBlob(item));
            run(write);
            write.reset();
            const qint64 rowid = m_db.lastInsertRowid();
            const auto found = derived.constFind(item.uid);
            IndexText text = found != derived.constEnd() ? *found : indextext::deriveOne(item);
            text.uid = item.uid;
            writeIndexRows(text, rowid, false);
        }
    });
}

// ---- Reads ----

std::optional<Vemba> VembaDb::getByUid(const QString& uid)
{
    sql::Statement st = stmt(QStringLiteral("SELECT * FROM vembas WHERE uid = ?"));
    st.bind(1, uid);
    const QList<Vemba> items = readItems(st);
    if (items.isEmpty())
        return std::nullopt;
    return items.first();
}

QList<Vemba> VembaDb::byUids(const QStringList& uids, bool listRows)
{
    if (uids.isEmpty())
        return {};
    const QString columns = listRows ? cutItemColumns() : QStringLiteral("*");
    sql::Statement st = prepareIn(QStringLiteral("SELECT ") + columns +
                                      QStringLiteral(" FROM vembas WHERE uid IN (%1) AND held_by IS NULL"),
                                  {}, {uids});
    QHash<QString, Vemba> byUid;
    for (Vemba& v : readItems(st, listRows ? listTextBytes : 0))
        byUid.insert(v.uid, std::move(v));
    QList<Vemba> out;
    out.reserve(uids.size());
    for (const QString& uid : uids) {
        const auto it = byUid.constFind(uid);
        if (it != byUid.constEnd())
            out << *it;
    }
    return out;
}

std::optional<QString> VembaDb::uidByContent(const QString& text)
{
    // Only a text item is the twin of a copied text: a file or a picture whose read-out
    // words happen to be the same stays a thing of its own.
    const qint64 hash = contentHash(text);
    // A huge text is encoded for the comparison only when an item shares its hash: mostly
    // none does, and the encoding would take a moment and memory three times its size.
    if (text.size() >= sql::Statement::kOwnedTextUnits &&
        !scalar(select(QStringLiteral("SELECT EXISTS (SELECT 1 FROM vembas WHERE content_hash = ? "
                                      "AND kind = 'string' AND held_by IS NULL)"),
                       hash)))
        return std::nullopt;
    sql::Statement st = stmt(QStringLiteral("SELECT uid FROM vembas WHERE content_hash = ? AND content = ? "
                                            "AND kind = 'string' AND held_by IS NULL LIMIT 1"));
    st.bind(1, hash).bind(2, text);
    if (!next(st))
        return std::nullopt;
    return st.text(0);
}

QList<Vemba> VembaDb::allRows()
{
    sql::Statement st =
        stmt(QStringLiteral("SELECT * FROM vembas WHERE held_by IS NULL ORDER BY created_at DESC, rowid DESC"));
    return readItems(st);
}

std::optional<QString> VembaDb::mostRecentUid()
{
    return nthMostRecentUid(1);
}

std::optional<QString> VembaDb::nthMostRecentUid(int n)
{
    if (n < 1)
        return std::nullopt;
    sql::Statement st =
        stmt(QStringLiteral("SELECT uid FROM vembas WHERE held_by IS NULL ORDER BY created_at DESC, rowid DESC "
                            "LIMIT 1 OFFSET ?"));
    st.bind(1, qint64(n) - 1);
    if (!next(st))
        return std::nullopt;
    return st.text(0);
}

int VembaDb::countUnpromoted()
{
    return int(scalar(stmt(QStringLiteral("SELECT count(*) FROM vembas WHERE promoted = 0 AND held_by IS NULL"))));
}

QList<BlobRow> VembaDb::unpromotedOlderThan(qint64 time)
{
    sql::Statement st = stmt(
        QStringLiteral("SELECT blob_key, uid FROM vembas WHERE promoted = 0 AND held_by IS NULL AND created_at < ?"));
    st.bind(1, time);
    return readBlobRows(st);
}

QList<BlobRow> VembaDb::unpromotedBeyond(int n)
{
    sql::Statement st = stmt(QStringLiteral("SELECT blob_key, uid FROM vembas WHERE promoted = 0 AND held_by IS NULL "
                                            "ORDER BY created_at DESC, rowid DESC LIMIT -1 OFFSET ?"));
    st.bind(1, qint64(qMax(0, n)));
    return readBlobRows(st);
}

bool VembaDb::isEmpty()
{
    return scalar(stmt(QStringLiteral("SELECT EXISTS (SELECT 1 FROM vembas WHERE held_by IS NULL)"))) == 0;
}

} // namespace vemba

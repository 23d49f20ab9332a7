#include "store/vemba_db.h"

#include "store/schema_sql.h"

#include <QtDebug>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <system_error>
#include <thread>

// The store's side of the search index: writing each item's rows in vembas_fts and
// vembas_tri. What text goes into them is the index-text derivation's business.
//
// Rows are found by their uid value. FTS5 cannot look an UNINDEXED column up, so a plain
// "WHERE uid = ?" reads the whole table; to keep item writes cheap on a large store,
// each item's rows are given the rowid of its vembas row and looked up by rowid and uid
// together first. Only when that finds nothing (rows written by an older version, or
// rowids moved by a VACUUM) does the full lookup by uid run.
//
// When every item's row stands on the item's own rowid and any other row on a rowid of
// no item, a search can join the full-text rows to their items by rowid instead of by
// uid, which is several times cheaper and pairs the same rows. Opening the store checks
// that this holds and, where it does not (a file from elsewhere, moved rowids), moves
// each row to its item's rowid, text unchanged; a write that meets a row out of place
// turns the shortcuts off until the next open. vembas_fts made before its prefix index
// is rebuilt the same way, rows and text unchanged.
//
// Filters take their candidates from these tables too, where every item has its row:
// tag filters from the tags column of vembas_fts, substrings from vembas_tri. Each
// candidate is still tested as the filter states it, so a candidate list that holds
// every item the filter would keep gives the same answer.

namespace vemba {

namespace {

const QString kFts = QStringLiteral("vembas_fts");
const QString kTri = QStringLiteral("vembas_tri");
// The record of a check that passed, in a table made when the first record is written.
const QString kChecksTable = QStringLiteral("store_checks");
const QString kIndexRowsCheck = QStringLiteral("index_rows");

} // namespace

std::optional<qint64> VembaDb::rowidOf(const QString& uid)
{
    sql::Statement st = stmt(QStringLiteral("SELECT rowid FROM vembas WHERE uid = ?"));
    st.bind(1, uid);
    if (!next(st))
        return std::nullopt;
    return st.int64(0);
}

bool VembaDb::takeHeldBack(std::optional<qint64> rowid)
{
    return rowid && m_bulk && m_bulk->m_due.erase(*rowid) > 0;
}

void VembaDb::deleteIndexRows(const QString& uid, std::optional<qint64> rowid)
{
    // Rows held back for the commit were never written.
    if (takeHeldBack(rowid))
        return;
    for (const QString& table : {kFts, kTri}) {
        if (rowid) {
            sql::Statement st = stmt(QStringLiteral("DELETE FROM %1 WHERE rowid = ? AND uid = ?").arg(table));
            st.bind(1, *rowid).bind(2, uid);
            run(st);
            if (m_db.changes() > 0)
                continue;
            // An item without its row on its rowid: the rows are not where the join looks.
            rowsOutOfPlace(table);
        }
        sql::Statement st = stmt(QStringLiteral("DELETE FROM %1 WHERE uid = ?").arg(table));
        st.bind(1, uid);
        run(st);
        if (m_db.changes() > 0)
            rowsOutOfPlace(table);
    }
}

void VembaDb::writeIndexRows(const IndexText& text, std::optional<qint64> rowid, bool mayHaveRows)
{
    writeIndexRows(
        text.uid,
        [&](sql::Statement& st, int parameter, IndexColumn column) {
            switch (column) {
            case IndexColumn::named:
                st.bind(parameter, text.named);
                return;
            case IndexColumn::body:
                st.bind(parameter, text.body);
                return;
            case IndexColumn::aux:
                st.bind(parameter, text.aux);
                return;
            case IndexColumn::tags:
                st.bind(parameter, text.tags);
                return;
            case IndexColumn::tri:
                break;
            }
            st.bind(parameter, text.tri);
        },
        rowid, mayHaveRows);
}

void VembaDb::writeIndexRows(const Vemba& item, const QString& attachmentText, std::optional<qint64> rowid,
                             bool mayHaveRows)
{
    writeIndexRows(
        item.uid,
        [&](sql::Statement& st, int parameter, IndexColumn column) {
            switch (column) {
            case IndexColumn::named:
                st.bind(parameter, indextext::namedText(item));
                return;
            case IndexColumn::body: {
                // Encoded from the content itself: the joined text would be another
                // copy of a huge content.
                QStringList held;
                st.bindJoined(parameter, indextext::indexedBodyPieces(item, attachmentText, held));
                return;
            }
            case IndexColumn::aux:
                st.bind(parameter, indextext::auxText(item));
                return;
            case IndexColumn::tags:
                st.bind(parameter, indextext::tagText(item));
                return;
            case IndexColumn::tri:
                break;
            }
            st.bind(parameter, indextext::triText(item, attachmentText));
        },
        rowid, mayHaveRows);
}

void VembaDb::writeIndexRows(const QString& uid,
                             const std::function<void(sql::Statement&, int parameter, IndexColumn)>& bindColumn,
                             std::optional<qint64> rowid, bool mayHaveRows)
{
    if (takeHeldBack(rowid))
        mayHaveRows = false;
    if (mayHaveRows)
        deleteIndexRows(uid, rowid);
    // Another item's rows can sit on that rowid only in a database whose rowids moved;
    // those rows then keep it and these get a fresh one.
    auto freeRowid = [&](const QString& table) -> std::optional<qint64> {
        if (!rowid)
            return std::nullopt;
        sql::Statement st = select(QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ?").arg(table), *rowid);
        if (!next(st))
            return rowid;
        rowsOutOfPlace(table);
        return std::nullopt;
    };
    sql::Statement fts =
        stmt(QStringLiteral("INSERT INTO vembas_fts (rowid, uid, named, body, aux, tags) VALUES (?,?,?,?,?,?)"));
    fts.bind(1, freeRowid(kFts)).bind(2, uid);
    bindColumn(fts, 3, IndexColumn::named);
    bindColumn(fts, 4, IndexColumn::body);
    bindColumn(fts, 5, IndexColumn::aux);
    bindColumn(fts, 6, IndexColumn::tags);
    run(fts);
    // What SQLite was given for this row goes before the next row is made.
    fts = sql::Statement();
    sql::Statement tri = stmt(QStringLiteral("INSERT INTO vembas_tri (rowid, uid, body) VALUES (?,?,?)"));
    tri.bind(1, freeRowid(kTri)).bind(2, uid);
    bindColumn(tri, 3, IndexColumn::tri);
    run(tri);
}

void VembaDb::rowsOutOfPlace(const QString& table)
{
    if (table != kFts) {
        m_tri = IndexRows{};
        return;
    }
    m_fts = IndexRows{};
    m_indexRowsChecked = false;
    // The next opening checks the rows in full again.
    try {
        sql::Statement exists =
            select(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?"), kChecksTable);
        const bool haveTable = next(exists);
        exists = sql::Statement();
        if (haveTable)
            write(QStringLiteral("DELETE FROM %1 WHERE name = ?").arg(kChecksTable), kIndexRowsCheck);
    }
    catch (const StoreError& e) {
        qWarning("The record of the search index check could not be removed: %s", qUtf8Printable(e.message()));
    }
}

VembaDb::Record VembaDb::indexRowsRecord()
{
    sql::Statement exists =
        select(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?"), kChecksTable);
    if (!next(exists))
        return Record::absent;
    exists = sql::Statement();
    sql::Statement record =
        select(QStringLiteral("SELECT 1 FROM %1 WHERE name = ?").arg(kChecksTable), kIndexRowsCheck);
    if (!next(record))
        return Record::absent;
    record = sql::Statement();
    // Rowids moved behind the app's back (a VACUUM may renumber items) show at the ends:
    // the first and the last item must still find their own rows. Rows written or
    // removed behind its back show in the counts, which read the whole of two indexes
    // and are compared after start-up (indexRowCountsAgree).
    sql::Statement probe = stmt(QStringLiteral(
        "SELECT count(*) FROM vembas r LEFT JOIN vembas_fts_content f ON f.id = r.rowid WHERE r.rowid IN "
        "((SELECT min(rowid) FROM vembas), (SELECT max(rowid) FROM vembas)) AND f.c0 IS NOT r.uid"));
    return scalar(std::move(probe), 1) == 0 ? Record::confirmed : Record::contradicted;
}

bool VembaDb::indexRowCountsAgree()
{
    // vembas_fts_docsize holds one small row per full-text row.
    sql::Statement counts =
        stmt(QStringLiteral("SELECT (SELECT count(*) FROM vembas) = (SELECT count(*) FROM vembas_fts_docsize)"));
    return scalar(std::move(counts), 0) == 1;
}

void VembaDb::distrustIndexRows()
{
    rowsOutOfPlace(kFts);
}

void VembaDb::recordIndexRowsChecked()
{
    if (!m_indexRowsChecked || !m_fts.aligned || !m_fts.complete || !m_fts.exact)
        return;
    inTransaction([&] {
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (name TEXT PRIMARY KEY, passed_at INTEGER NOT NULL)")
                 .arg(kChecksTable));
        write(QStringLiteral("INSERT OR REPLACE INTO %1 (name, passed_at) VALUES (?, CAST(strftime('%s', 'now') AS "
                             "INTEGER))")
                  .arg(kChecksTable),
              kIndexRowsCheck);
    });
    m_indexRowsChecked = false;
}

void VembaDb::writeIndexRows(const Vemba& item, const QString& attachmentText)
{
    writeIndexRows(item, attachmentText, rowidOf(item.uid), true);
}

void VembaDb::reindexFts(const QString& uid, bool mayHaveRows)
{
    sql::Statement st = stmt(QStringLiteral("SELECT rowid AS item_rowid, * FROM vembas WHERE uid = ?"));
    st.bind(1, uid);
    if (!next(st))
        return;
    const ItemColumns columns(st);
    const Vemba item = toVemba(st, columns);
    const qint64 rowid = st.int64(st.columnIndex("item_rowid"));
    const QString attachmentText = st.text(st.columnIndex("attachment_text"));
    st = sql::Statement();
    writeIndexRows(item, attachmentText, rowid, mayHaveRows);
}

namespace {

struct HeldBackRow {
    qint64 rowid;
    Vemba item;
    QString attachmentText;
    QString uid;
    // The index texts in the order of VembaDb::IndexColumn, already in SQLite's encoding:
    // encoding them took the writing thread about a twentieth of its time in a restore.
    std::array<QByteArray, 5> utf8;
};

// Makes the full-text texts of rows on helper threads while the caller goes on; the
// caller joins in at finish(). Each text is a function of its row alone (patterns over
// the prose, digit runs, tag synonyms). The helpers are joined before it goes, however
// the caller leaves.
class TextMaking {
  public:
    TextMaking(std::vector<HeldBackRow>& rows, size_t helpers) : m_rows(rows)
    {
        try {
            for (size_t t = 0; t < helpers; ++t)
                m_threads.emplace_back([this] { work(); });
        }
        catch (const std::system_error&) {
            // Fewer helpers: the caller makes the rest.
        }
    }
    ~TextMaking()
    {
        m_next = m_rows.size();
        join();
    }
    TextMaking(const TextMaking&) = delete;
    TextMaking& operator=(const TextMaking&) = delete;

    // Makes what is left, waits for the helpers and throws what any of them failed with.
    void finish()
    {
        work();
        join();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

  private:
    void work()
    {
        try {
            for (size_t i; (i = m_next++) < m_rows.size();) {
                HeldBackRow& row = m_rows[i];
                const IndexText text = indextext::derive(row.item, row.attachmentText);
                row.uid = text.uid;
                row.utf8 = {text.named.toUtf8(), text.body.toUtf8(), text.aux.toUtf8(), text.tags.toUtf8(),
                            text.tri.toUtf8()};
            }
        }
        catch (...) {
            const std::lock_guard lock(m_failureLock);
            m_failure = std::current_exception();
            m_next = m_rows.size();
        }
    }
    void join()
    {
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
    }

    std::vector<HeldBackRow>& m_rows;
    std::atomic<size_t> m_next{0};
    std::mutex m_failureLock;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

} // namespace

void VembaDb::writeHeldBackIndexRows(BulkWrites& bulk)
{
    std::vector<qint64> rows;
    rows.reserve(bulk.m_due.size());
    for (const qint64 rowid : bulk.m_unindexed)
        if (bulk.m_due.contains(rowid))
            rows.push_back(rowid);
    bulk.m_unindexed.clear();
    bulk.m_due.clear();
    if (rows.empty())
        return;
    // A piece at a time: the texts of a whole restore held at once would take hundreds of MB.
    constexpr size_t kPiece = 2000;
    auto readPiece = [&](size_t from) {
        std::vector<HeldBackRow> piece;
        const size_t to = std::min(rows.size(), from + kPiece);
        if (from >= to)
            return piece;
        piece.reserve(to - from);
        // One statement's columns stand for every row it reads: looked up by name for each
        // row, they took about half a second of a restore of 100,000 items.
        std::optional<ItemColumns> columns;
        int attachmentTextColumn = -1;
        for (size_t i = from; i < to; ++i) {
            sql::Statement st = select(QStringLiteral("SELECT rowid AS item_rowid, * FROM vembas WHERE rowid = ?"), rows[i]);
            if (!columns) {
                columns.emplace(st);
                attachmentTextColumn = st.columnIndex("attachment_text");
            }
            if (!next(st))
                continue; // removed again before the commit
            piece.push_back({rows[i], toVemba(st, *columns), st.text(attachmentTextColumn), {}, {}});
        }
        return piece;
    };
    // With FTS5's own settings each table wrote its pending terms out as a segment at every
    // MB and merged each four segments of a level as they came: over a restore the same
    // terms were written and merged again and again, about a fifth of the rows' time. For
    // these rows the pending terms may grow to 16 MiB and the merges are left to later
    // writes. The settings are put back as they were before the commit; should the write
    // fail, the rollback takes them back too (FTS5 reloads them as its cookie moves back).
    // A write of one piece or less (every pull that brings a few items) gains little from
    // them, and is spared the setting writes and the readers' reload of them.
    struct Setting {
        QString table;
        QString key;
        qint64 bulk;
        qint64 normal; // FTS5's own, when the table names none
        std::optional<qint64> kept = {};
    };
    std::vector<Setting> settings;
    if (rows.size() > kPiece)
        for (const QString& table : {kFts, kTri}) {
            settings.push_back({table, QStringLiteral("hashsize"), 16 << 20, 1 << 20});
            settings.push_back({table, QStringLiteral("automerge"), 0, 4});
        }
    auto put = [&](const Setting& s, qint64 value) {
        write(QStringLiteral("INSERT INTO %1 (%1, rank) VALUES (?, ?)").arg(s.table), s.key, value);
    };
    for (Setting& s : settings) {
        sql::Statement st = select(QStringLiteral("SELECT v FROM %1_config WHERE k = ?").arg(s.table), s.key);
        if (next(st))
            s.kept = st.int64(0);
        st = sql::Statement();
        put(s, s.bulk);
    }
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    auto helpersFor = [&](const std::vector<HeldBackRow>& piece) { return std::min(piece.size() / 64, cores - 1); };
    std::vector<HeldBackRow> current = readPiece(0);
    {
        TextMaking making(current, helpersFor(current));
        making.finish();
    }
    for (size_t from = 0; from < rows.size(); from += kPiece) {
        // The next piece's texts are made while this one's rows are written, in rowid order.
        // Two helpers keep ahead of the writing (a piece's texts take them a third of the
        // time its rows take); every core slowed the writing itself, as much as it saved.
        std::vector<HeldBackRow> upcoming = readPiece(from + kPiece);
        {
            TextMaking making(upcoming, std::min<size_t>(helpersFor(upcoming), 2));
            static_assert(size_t(IndexColumn::tri) + 1 == std::tuple_size_v<decltype(HeldBackRow::utf8)>);
            for (const HeldBackRow& row : current)
                writeIndexRows(
                    row.uid,
                    [&row](sql::Statement& st, int parameter, IndexColumn column) {
                        st.bindUtf8(parameter, row.utf8[size_t(column)]);
                    },
                    row.rowid, false);
            making.finish();
        }
        current = std::move(upcoming);
    }
    for (const Setting& s : settings) {
        put(s, s.kept.value_or(s.normal));
        if (!s.kept)
            write(QStringLiteral("DELETE FROM %1_config WHERE k = ?").arg(s.table), s.key);
    }
}

void VembaDb::reindexAll()
{
    // Every item's rows are written here, those held back by a BulkWrites too.
    if (m_bulk)
        m_bulk->m_due.clear();
    exec(QStringLiteral("DROP TABLE IF EXISTS vembas_fts"));
    exec(QString::fromLatin1(schema::kCreateFts));
    exec(QStringLiteral("DROP TABLE IF EXISTS vembas_tri"));
    exec(QString::fromLatin1(schema::kCreateTri));
    // Held rows too: they keep their index rows while they are held.
    sql::Statement st = m_db.prepare(QStringLiteral("SELECT rowid AS item_rowid, * FROM vembas"));
    check(st.status());
    const ItemColumns columns(st);
    const int rowidColumn = st.columnIndex("item_rowid");
    const int attachmentTextColumn = st.columnIndex("attachment_text");
    while (next(st))
        writeIndexRows(toVemba(st, columns), st.text(attachmentTextColumn), st.int64(rowidColumn), false);
}

VembaDb::ItemKeys VembaDb::itemKeys()
{
    // Read through the uid index, which holds both and is a fraction of the table's
    // size, then put in rowid order.
    sql::Statement st = m_db.prepare(QStringLiteral("SELECT rowid, uid FROM vembas ORDER BY uid"));
    check(st.status());
    ItemKeys keys;
    while (next(st)) {
        const std::optional<QByteArrayView> uid = st.utf8(1);
        keys.keys.push_back({st.int64(0), uid ? qsizetype(keys.uids.size()) : -1, uid ? uid->size() : 0});
        if (uid)
            keys.uids.append(*uid);
    }
    std::sort(keys.keys.begin(), keys.keys.end(),
              [](const ItemKeys::Key& a, const ItemKeys::Key& b) { return a.rowid < b.rowid; });
    return keys;
}

VembaDb::IndexRows VembaDb::indexRowsOf(const QString& table, const ItemKeys& items)
{
    // FTS5 keeps the uid column in the table's own "_content" table; reading it there is
    // several times cheaper than a scan of the full-text table, which is the fallback
    // should that layout ever differ.
    sql::Statement rows = m_db.prepare(QStringLiteral("SELECT id, c0 FROM %1_content ORDER BY id").arg(table));
    if (!rows.status().ok())
        rows = m_db.prepare(QStringLiteral("SELECT rowid, uid FROM %1 ORDER BY rowid").arg(table));
    check(rows.status());
    // Both in rowid order. A row on an item's rowid must carry that item's uid; a row on
    // a rowid of no item is a stray, harmless while its uid is no item's either.
    IndexRows out{.aligned = false, .complete = true, .exact = true};
    QStringList strayUids;
    auto item = items.keys.cbegin();
    const auto end = items.keys.cend();
    bool haveRow = next(rows);
    while (item != end || haveRow) {
        const qint64 rowid = haveRow ? rows.int64(0) : 0;
        if (item != end && (!haveRow || item->rowid < rowid)) {
            out.complete = false;
            ++item;
            continue;
        }
        const std::optional<QByteArrayView> uid = rows.utf8(1);
        if (item != end && item->rowid == rowid) {
            if (!uid || item->uidAt < 0 || *uid != QByteArrayView(items.uids).sliced(item->uidAt, item->uidSize))
                return {};
            ++item;
        }
        else {
            out.exact = false;
            if (uid)
                strayUids << QString::fromUtf8(*uid);
        }
        haveRow = next(rows);
    }
    for (const QString& uid : strayUids) {
        if (rowidOf(uid))
            return {}; // an item's row away from its rowid
    }
    out.aligned = true;
    return out;
}

void VembaDb::rebuildIndexTables(bool fts, bool tri)
{
    inTransaction([&] {
        struct Table {
            QString name;
            const char* create;
            QString columns;
        };
        QList<Table> tables;
        if (fts)
            tables << Table{kFts, schema::kCreateFts, QStringLiteral("uid, named, body, aux, tags")};
        if (tri)
            tables << Table{kTri, schema::kCreateTri, QStringLiteral("uid, body")};
        for (const Table& t : tables) {
            QString fromRows = QStringLiteral("f.") + t.columns;
            fromRows.replace(QStringLiteral(", "), QStringLiteral(", f."));
            // An item's rows go to its rowid; of two rows of one item (which a join by uid
            // answered twice) the first stays. Strays keep their text on negative rowids,
            // which no item ever gets: their own where it is one, else new ones below.
            exec(QStringLiteral("CREATE TEMP TABLE vemba_item_rows (item_rowid INTEGER PRIMARY KEY, %1)")
                     .arg(t.columns));
            exec(QStringLiteral("INSERT OR IGNORE INTO temp.vemba_item_rows SELECT r.rowid, %1 FROM %2 f "
                                "JOIN vembas r ON r.uid = f.uid ORDER BY f.rowid")
                     .arg(fromRows, t.name));
            exec(QStringLiteral("CREATE TEMP TABLE vemba_stray_rows (n INTEGER PRIMARY KEY, old, %1)").arg(t.columns));
            exec(QStringLiteral("INSERT INTO temp.vemba_stray_rows (old, %1) SELECT f.rowid, %2 FROM %3 f "
                                "WHERE NOT EXISTS (SELECT 1 FROM vembas r WHERE r.uid = f.uid) ORDER BY f.rowid")
                     .arg(t.columns, fromRows, t.name));
            exec(QStringLiteral("DROP TABLE %1").arg(t.name));
            exec(QString::fromLatin1(t.create));
            exec(QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT item_rowid, %2 FROM temp.vemba_item_rows "
                                "ORDER BY item_rowid")
                     .arg(t.name, t.columns));
            exec(QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT CASE WHEN old < 0 THEN old ELSE "
                                "(SELECT min(0, min(old)) FROM temp.vemba_stray_rows) - n END, %2 "
                                "FROM temp.vemba_stray_rows ORDER BY n")
                     .arg(t.name, t.columns));
            exec(QStringLiteral("DROP TABLE temp.vemba_item_rows"));
            exec(QStringLiteral("DROP TABLE temp.vemba_stray_rows"));
        }
    });
}

void VembaDb::checkIndexRows()
{
    m_fts = IndexRows{};
    m_tri.reset();
    m_indexRowsChecked = false;
    ItemKeys items;
    bool rebuild = false;
    try {
        sql::Statement definition = select(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = ?"), kFts);
        const bool withoutPrefixIndex =
            next(definition) && definition.text(0) == QLatin1String(schema::kFtsWithoutPrefixIndex);
        definition = sql::Statement();
        const Record record = withoutPrefixIndex ? Record::absent : indexRowsRecord();
        if (record == Record::confirmed) {
            m_fts = IndexRows{.aligned = true, .complete = true, .exact = true};
            return;
        }
        if (record == Record::contradicted) {
            // The file changed behind the app's back: it is read whole before the record
            // that no longer holds goes.
            checkPagesBeforeWriting();
            write(QStringLiteral("DELETE FROM %1 WHERE name = ?").arg(kChecksTable), kIndexRowsCheck);
        }
        items = itemKeys();
        m_fts = indexRowsOf(kFts, items);
        m_indexRowsChecked = true;
        // Rows out of place in one table are out of place in the other as well, as a
        // rule: both are rebuilt then. The trigram table is checked only when a search
        // first wants it, so opening reads one table.
        rebuild = !m_fts.aligned || withoutPrefixIndex;
    }
    catch (const StoreError& e) {
        // A damaged file is refused. Otherwise searches still answer through the join by
        // uid, and the next start tries again.
        m_fts = IndexRows{};
        m_indexRowsChecked = false;
        const int primary = e.code() & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            throw;
        qWarning("The search index could not be checked: %s", qUtf8Printable(e.message()));
        return;
    }
    if (!rebuild)
        return;
    // A damaged file is refused before the rebuild writes to it.
    checkPagesBeforeWriting();
    try {
        // Items whose rowids moved have the tag index's rows on their old rowids as well.
        const bool moved = !m_fts.aligned;
        rebuildIndexTables(true, moved);
        if (moved)
            inTransaction([&] { buildTagRows(); });
        m_fts = indexRowsOf(kFts, items);
    }
    catch (const StoreError& e) {
        m_fts = IndexRows{};
        m_indexRowsChecked = false;
        qWarning("The search index could not be moved to its items' rowids: %s", qUtf8Printable(e.message()));
    }
}

bool VembaDb::trigramRowsUsable()
{
    if (!m_tri) {
        try {
            m_tri = indexRowsOf(kTri, itemKeys());
        }
        catch (const StoreError& e) {
            // A check stopped part-way (a newer query superseded the search) says nothing
            // of the rows: the next search checks again. Taken as a failure, it left the
            // connection on the join by uid, several times slower, for as long as it ran.
            if (e.interrupted())
                throw;
            m_tri = IndexRows{};
        }
    }
    return m_tri->aligned && m_tri->complete;
}

} // namespace vemba

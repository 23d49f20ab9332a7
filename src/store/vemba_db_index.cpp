#include "store/vemba_db.h"

#include "store/schema_sql.h"

// The store's side of the search index: writing each item's rows in vembas_fts and
// vembas_tri. What text goes into them is the index-text derivation's business.
//
// Rows are found by their uid value. FTS5 cannot look an UNINDEXED column up, so a plain
// "WHERE uid = ?" reads the whole table; to keep item writes cheap on a large store,
// each item's rows are given the rowid of its vembas row and looked up by rowid and uid
// together first. Only when that finds nothing (rows written by an older version, or
// rowids moved by a VACUUM) does the full lookup by uid run.

namespace vemba {

namespace {

const QString kFts = QStringLiteral("vembas_fts");
const QString kTri = QStringLiteral("vembas_tri");

} // namespace

std::optional<qint64> VembaDb::rowidOf(const QString& uid)
{
    sql::Statement st = stmt(QStringLiteral("SELECT rowid FROM vembas WHERE uid = ?"));
    st.bind(1, uid);
    if (!next(st))
        return std::nullopt;
    return st.int64(0);
}

void VembaDb::deleteIndexRows(const QString& uid, std::optional<qint64> rowid)
{
    for (const QString& table : {kFts, kTri}) {
        if (rowid) {
            sql::Statement st = stmt(QStringLiteral("DELETE FROM %1 WHERE rowid = ? AND uid = ?").arg(table));
            st.bind(1, *rowid).bind(2, uid);
            run(st);
            if (m_db.changes() > 0)
                continue;
        }
        sql::Statement st = stmt(QStringLiteral("DELETE FROM %1 WHERE uid = ?").arg(table));
        st.bind(1, uid);
        run(st);
    }
}

void VembaDb::writeIndexRows(const IndexText& text, std::optional<qint64> rowid, bool mayHaveRows)
{
    if (mayHaveRows)
        deleteIndexRows(text.uid, rowid);
    // Another item's rows can sit on that rowid only in a database whose rowids moved;
    // those rows then keep it and these get a fresh one.
    auto freeRowid = [&](const QString& table) -> std::optional<qint64> {
        if (!rowid)
            return std::nullopt;
        sql::Statement st = select(QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ?").arg(table), *rowid);
        return next(st) ? std::nullopt : rowid;
    };
    sql::Statement fts =
        stmt(QStringLiteral("INSERT INTO vembas_fts (rowid, uid, named, body, aux, tags) VALUES (?,?,?,?,?,?)"));
    fts.bind(1, freeRowid(kFts)).bind(2, text.uid).bind(3, text.named).bind(4, text.body).bind(5, text.aux);
    fts.bind(6, text.tags);
    run(fts);
    sql::Statement tri = stmt(QStringLiteral("INSERT INTO vembas_tri (rowid, uid, body) VALUES (?,?,?)"));
    tri.bind(1, freeRowid(kTri)).bind(2, text.uid).bind(3, text.tri);
    run(tri);
}

void VembaDb::writeIndexRows(const Vemba& item, const QString& attachmentText)
{
    writeIndexRows(indextext::derive(item, attachmentText), rowidOf(item.uid), true);
}

void VembaDb::reindexFts(const QString& uid)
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
    writeIndexRows(indextext::derive(item, attachmentText), rowid, true);
}

void VembaDb::reindexAll()
{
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
        writeIndexRows(indextext::derive(toVemba(st, columns), st.text(attachmentTextColumn)), st.int64(rowidColumn),
                       false);
}

} // namespace vemba

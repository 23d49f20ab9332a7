/*
 * Stores embedding vectors as blobs of little-endian 32-bit floats and keeps the tag vocabulary
 * beside them. needingVectors picks items that have no vector rows yet; upsertVectors gives them
 * some, which takes them off that list, and eachVector streams the stored rows back. On the
 * vocabulary side, recordTagEmissions counts tags and binds new ones to a canonical tag, the
 * readers return single rows or whole groups, and applyTagReconcile rebinds tags and rewrites the
 * items' tag lists to match. Both tables share the same byte conversion, and a blob too short for
 * its recorded dimension raises StoreError on reading.
 */
#include "store/vemba_db.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

// Embedding vectors per item chunk, and the vocabulary of machine tags the analysis
// engine has emitted with the canonical tag each is bound to.

namespace vemba {

// Each double is narrowed to a float and takes 4 bytes, so 3 values give 12 bytes. The buffer
// starts uninitialized, which holds only because the loop fills all of it. The fixed byte order
// keeps the blobs readable on a machine of either endianness.
QByteArray floatBytes(const QList<double>& vector)
{
    QByteArray out(vector.size() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < vector.size(); ++i) {
        const float f = float(vector[i]);
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        qToLittleEndian(bits, out.data() + i * 4);
    }
    return out;
}

// Fails on a negative dim or too few bytes: dim 3 needs 12, so 11 give nullopt, while 16 give the
// first three floats and the rest is ignored. A dim of 0 gives an empty list, not a failure.
std::optional<QList<float>> floatsFromBytes(const QByteArray& bytes, qint64 dim)
{
    if (dim < 0 || bytes.size() < dim * 4)
        return std::nullopt;
    QList<float> out;
    out.reserve(dim);
    for (qint64 i = 0; i < dim; ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(bytes.constData() + i * 4);
        float f;
        std::memcpy(&f, &bits, 4);
        out << f;
    }
    return out;
}

Json TagVocabRow::toJson() const
{
    Json vector = Json::array();
    for (double d : vec)
        vector.push_back(d);
    return Json{{"tag", toStd(tag)}, {"count", count}, {"vec", vector}};
}

namespace {

// Widening is exact but does not bring back what floatBytes rounded off: a stored 0.1 returns as
// about 0.1000000015.
QList<double> widened(const QList<float>& floats)
{
    return QList<double>(floats.begin(), floats.end());
}

} // namespace

// An empty list leaves the stored vectors as they are; it does not clear them.
void VembaDb::upsertVectors(const QString& uid, const QList<QList<double>>& vectors)
{
    if (vectors.isEmpty())
        return;
    inTransaction([&] {
        // The old rows go first because the new set may be shorter: going from 5 chunks to 3 would
        // otherwise leave chunks 3 and 4 of the old text behind.
        write(QStringLiteral("DELETE FROM vectors WHERE uid = ?"), uid);
        for (qsizetype i = 0; i < vectors.size(); ++i) {
            sql::Statement st = stmt(QStringLiteral("INSERT INTO vectors (uid, chunk, dim, vec) VALUES (?,?,?,?)"));
            st.bind(1, uid).bind(2, qint64(i)).bind(3, qint64(vectors[i].size()));
            st.bindBlob(4, floatBytes(vectors[i]));
            run(st);
        }
    });
}

namespace {

bool notJustSpaces(QByteArrayView text)
{
    // Only the space character counts as blank, so a tab or newline makes a text worth embedding.
    // Testing bytes is sound even where a piece splits a character, as no byte of a multi-byte
    // UTF-8 character equals a space.
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' '; });
}

} // namespace

QList<Vemba> VembaDb::needingVectors(qsizetype textChars)
{
    // A text of spaces only has nothing to embed. That is judged here on the text's start
    // (and on the rest only when the start is all spaces), not by TRIM in the query, which
    // loads every text whole.
    sql::Statement st = select(QStringLiteral("SELECT %1 FROM vembas v WHERE v.held_by IS NULL AND v.enrich_level >= 3 "
                                              "AND v.content IS NOT NULL "
                                              "AND NOT EXISTS (SELECT 1 FROM vectors x WHERE x.uid = v.uid) "
                                              "ORDER BY v.created_at DESC, v.rowid DESC")
                                   .arg(textStartColumns()));
    const ItemColumns columns(st);
    // Read in pieces: a huge text of spaces is never held whole.
    auto restNotJustSpaces = [this](qint64 rowid) {
        constexpr qsizetype kPiece = 256 * 1024;
        sql::ValueReader text(m_db, "vembas", "content", rowid);
        for (qint64 at = 0; at < text.size(); at += kPiece)
            if (notJustSpaces(text.read(at, kPiece)))
                return true;
        // Reached when no piece showed anything but spaces; the reader's status is checked before
        // that is taken as the answer.
        check(text.status());
        return false;
    };
    QList<Vemba> out;
    // The limit of 8 counts accepted items, so texts of spaces are passed over without using up a
    // place. Testing the size first avoids stepping to a row that would be dropped.
    while (out.size() < 8 && next(st)) {
        Vemba v = readItem(st, columns, textBytesFor(textChars));
        if (notJustSpaces(v.content->toUtf8()) || (v.contentCut && restNotJustSpaces(st.int64(columns.textRowid))))
            out << std::move(v);
    }
    return out;
}

QList<VectorRow> VembaDb::allVectors()
{
    QList<VectorRow> out;
    eachVector([&out](const VectorRow& row) { out << row; });
    return out;
}

// Rows arrive one at a time, an item's chunks together and in order. A damaged row throws midway,
// after the callback has already been given the rows before it.
void VembaDb::eachVector(const std::function<void(const VectorRow&)>& row)
{
    sql::Statement st = select(QStringLiteral("SELECT uid, chunk, dim, vec FROM vectors ORDER BY uid, chunk"));
    while (next(st)) {
        const auto floats = floatsFromBytes(st.blob(3), st.int64(2));
        if (!floats)
            throw StoreError(QStringLiteral("A stored vector of %1 is shorter than its dimension.").arg(st.text(0)), 0);
        row(VectorRow{int(st.int64(1)), st.text(0), *floats});
    }
}

namespace {

// The vector of a tag_vocab row: dim floats when vec is a BLOB and dim is not 0.
QList<double> vocabVector(const sql::Statement& st, int dimColumn, int vecColumn)
{
    const qint64 dim = st.isNull(dimColumn) ? 0 : st.int64(dimColumn);
    if (dim == 0 || st.isNull(vecColumn))
        return {};
    const auto floats = floatsFromBytes(st.blob(vecColumn), dim);
    if (!floats)
        throw StoreError(QStringLiteral("A stored tag vector is shorter than its dimension."), 0);
    return widened(*floats);
}

} // namespace

QList<TagVocabRow> VembaDb::tagVocabAll()
{
    sql::Statement st = select(QStringLiteral("SELECT tag, count, dim, vec FROM tag_vocab ORDER BY rowid"));
    QList<TagVocabRow> out;
    while (next(st))
        out << TagVocabRow{st.text(0), st.isNull(1) ? 0 : st.int64(1), vocabVector(st, 2, 3)};
    return out;
}

// One row per tag that is its own canonical, with its own vector but the count of its whole group:
// "cat" seen 3 times and "cats", bound to it, seen twice give "cat" with 5.
QList<TagVocabRow> VembaDb::tagVocabReps()
{
    sql::Statement st = select(
        QStringLiteral("SELECT t.tag, (SELECT SUM(g.count) FROM tag_vocab g WHERE g.canonical = t.tag), t.dim, t.vec "
                       "FROM tag_vocab t WHERE t.tag = t.canonical ORDER BY t.rowid"));
    QList<TagVocabRow> out;
    while (next(st))
        out << TagVocabRow{st.text(0), st.isNull(1) ? 0 : st.int64(1), vocabVector(st, 2, 3)};
    return out;
}

// Canonical tags whose group adds up to fewer than 2 emissions; two variants seen once each
// already lift their shared canonical out of this set.
QSet<QString> VembaDb::provisionalTags()
{
    sql::Statement st =
        select(QStringLiteral("SELECT canonical FROM tag_vocab GROUP BY canonical HAVING COALESCE(SUM(count), 0) < 2"));
    QSet<QString> out;
    while (next(st))
        out.insert(st.text(0));
    return out;
}

// A tag's first emission fixes its canonical (itself when none is given) and its vector; later
// ones only raise the count, whatever the maps then say. A tag listed twice in one call counts
// twice.
void VembaDb::recordTagEmissions(const QStringList& tags, const QHash<QString, QString>& canonicalOf,
                                 const QHash<QString, QList<double>>& vectorOf)
{
    if (tags.isEmpty())
        return;
    inTransaction([&] {
        for (const QString& tag : tags) {
            const QString canonical = canonicalOf.value(tag, tag);
            const auto vector = vectorOf.constFind(tag);
            sql::Statement st =
                stmt(QStringLiteral("INSERT INTO tag_vocab (tag, canonical, count, dim, vec) "
                                    "VALUES (?,?,1,?,?) ON CONFLICT(tag) DO UPDATE SET count = count + 1"));
            st.bind(1, tag).bind(2, canonical);
            if (vector != vectorOf.constEnd()) {
                st.bind(3, qint64(vector->size()));
                st.bindBlob(4, floatBytes(*vector));
            }
            else {
                // A dim of 0 with a NULL blob is what vocabVector reads back as an empty vector.
                st.bind(3, qint64(0));
                st.bindNull(4);
            }
            run(st);
        }
    });
}

int VembaDb::applyTagReconcile(const QHash<QString, QString>& mapping)
{
    QHash<QString, QString> changed;
    for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it)
        if (it.key() != it.value())
            changed.insert(it.key(), it.value());
    if (changed.isEmpty())
        return 0;

    int rewritten = 0;
    inTransaction([&] {
        // Runs over the whole mapping, not just the changed entries: a tag now mapped to itself
        // may still be bound to another one from before.
        for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it)
            write(QStringLiteral("UPDATE tag_vocab SET canonical = ? WHERE tag = ?"), it.value(), it.key());

        // Held rows too: their tags must match the vocabulary when they are released.
        struct Row {
            QString uid;
            QString tags;
        };
        // Collected before any update, so the query is not stepping through the table while its
        // rows are being rewritten.
        QList<Row> rows;
        {
            sql::Statement st = select(QStringLiteral("SELECT uid, tags FROM vembas WHERE tags IS NOT NULL"));
            while (next(st))
                rows << Row{st.text(0), st.text(1)};
        }
        for (const Row& row : rows) {
            QStringList rebuilt;
            bool replaced = false;
            for (const QString& tag : stringListFromJsonText(row.tags)) {
                QString t = tag;
                if (const auto c = changed.constFind(tag); c != changed.constEnd()) {
                    t = *c;
                    replaced = true;
                }
                // Merging can make two entries equal: with "cats" mapped to "cat", ["cats","cat"]
                // becomes ["cat"], the first position being kept. Each tag is looked up once, so
                // chains are not followed: with a to b and b to c, a becomes b.
                if (!rebuilt.contains(t))
                    rebuilt << t;
            }
            if (!replaced)
                continue;
            write(QStringLiteral("UPDATE vembas SET tags = ? WHERE uid = ?"), stringListToJsonText(rebuilt), row.uid);
            ++rewritten;
        }
    });
    // The items' tags are part of the full-text index, which is rebuilt once here instead of row
    // by row as rewriteTagLists does.
    if (rewritten > 0)
        reindexAll();
    return rewritten;
}

} // namespace vemba

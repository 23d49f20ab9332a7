#pragma once

#include "search/query_text.h"
#include "store/sqlite.h"
#include "store/vemba_db.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages for Qt strings and lists (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "[\"" << list.join(QStringLiteral("\", \"")).toStdString() << "\"]";
}

namespace vemba::testing {

// A reader as the app's background reader runs it: split over `helperCount` more
// readers, and, when `writer` is given, taking the writer's view of the index.
inline std::unique_ptr<VembaDb> splitReader(const QString& path, int helperCount, const VembaDb* writer = nullptr)
{
    auto reader = VembaDb::openReader(path);
    if (writer)
        reader->useIndexState(writer->indexState());
    std::vector<std::unique_ptr<VembaDb>> helpers;
    for (int i = 0; i < helperCount; ++i)
        helpers.push_back(VembaDb::openReader(path));
    reader->setHelpers(std::move(helpers));
    return reader;
}

inline Vemba textItem(const QString& uid, qint64 createdAt, const QString& content)
{
    Vemba v;
    v.uid = uid;
    v.createdAt = createdAt;
    v.updatedAt = createdAt;
    v.content = content;
    v.preview = content.left(40);
    v.byteSize = content.toUtf8().size();
    return v;
}

inline Vemba blobItem(const QString& uid, qint64 createdAt, Kind kind, const QString& blobKey)
{
    Vemba v;
    v.uid = uid;
    v.createdAt = createdAt;
    v.updatedAt = createdAt;
    v.kind = kind;
    v.blobKey = blobKey;
    v.filename = uid + QStringLiteral(".bin");
    return v;
}

inline QStringList uidsOf(const QList<Vemba>& items)
{
    QStringList out;
    for (const Vemba& v : items)
        out << v.uid;
    return out;
}

// The rows the tag index should hold ("tag|rowid", sorted), worked out from every item's
// tag columns: the tags of both, lower-cased in ASCII as SQLite's lower(), once each; or,
// where a column is not NULL and not a compact JSON list of strings without a backslash,
// the one row of the key '"'.
inline QStringList expectedTagRows(sql::Connection& db)
{
    auto listed = [](const sql::Statement& st, int column) -> std::optional<QStringList> {
        if (st.isNull(column))
            return QStringList{};
        if (st.text(column + 2) != u"text")
            return std::nullopt;
        const QString text = st.text(column);
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isArray() || text.contains(u'\\') || QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) != text)
            return std::nullopt;
        QStringList tags;
        for (const QJsonValue& v : doc.array()) {
            if (!v.isString())
                return std::nullopt;
            QString tag = v.toString();
            for (QChar& c : tag)
                if (c >= u'A' && c <= u'Z')
                    c = QChar(c.unicode() + 32);
            tags << tag;
        }
        return tags;
    };
    sql::Statement st =
        db.prepare(QStringLiteral("SELECT rowid, tags, user_tags, typeof(tags), typeof(user_tags) FROM vembas"));
    QStringList out;
    while (st.step() == sql::Statement::Step::row) {
        const QString row = QString::number(st.int64(0));
        const std::optional<QStringList> tags = listed(st, 1);
        const std::optional<QStringList> userTags = listed(st, 2);
        if (!tags || !userTags) {
            out << QStringLiteral("\"|") + row;
            continue;
        }
        for (const QString& tag :
             QSet<QString>(tags->begin(), tags->end()) + QSet<QString>(userTags->begin(), userTags->end()))
            out << tag + u'|' + row;
    }
    out.sort();
    return out;
}

// The rows the tag index holds, as expectedTagRows writes them.
inline QStringList storedTagRows(sql::Connection& db)
{
    sql::Statement st = db.prepare(QStringLiteral("SELECT tag || '|' || row FROM tag_rows"));
    QStringList out;
    while (st.step() == sql::Statement::Step::row)
        out << st.text(0);
    out.sort();
    return out;
}

// How a query is asked for: scope, page size, order and dates.
struct QueryForm {
    Scope scope;
    int limit;
    bool byRelevance;
    bool oldestFirst;
    std::optional<qint64> from;
    std::optional<qint64> to;
};

// A query and its form as a failure names them.
inline std::string describe(const QString& query, const QueryForm& f)
{
    return QStringLiteral("query \"%1\", limit %2, relevance %3, oldest %4, vault %5, dated %6")
        .arg(query)
        .arg(f.limit)
        .arg(f.byRelevance)
        .arg(f.oldestFirst)
        .arg(f.scope == Scope::vault)
        .arg(f.from.has_value())
        .toStdString();
}

// A query's page (uids) and count.
struct QueryAnswer {
    QStringList uids;
    qint64 count = 0;
};

// What a filter or substring query stands for, written out as one plain statement:
// the items' rows tested one by one (each tag by its LIKE pattern), the newest first.
struct Literal {
    QString query;
    QStringList tags;
    QStringList words;
    QStringList negated;
    QueryForm form;
    // Further conditions on the item's row, as SQL.
    QStringList conditions = {};
};

inline QueryAnswer literalStatement(sql::Connection& db, const Literal& l)
{
    QStringList conditions = l.conditions;
    conditions << QStringLiteral("held_by IS NULL");
    QList<QString> values;
    for (const QString& tag : l.tags) {
        values << querytext::tagLike(tag);
        conditions
            << QStringLiteral("(tags LIKE ?%1 ESCAPE '\\' OR user_tags LIKE ?%1 ESCAPE '\\')").arg(values.size());
    }
    auto anyColumn = [&](const QString& word) {
        values << u'%' + word + u'%';
        QStringList columns;
        for (const char* c : {"content", "title", "preview", "filename", "note"})
            columns << QStringLiteral("lower(coalesce(%1,'')) LIKE ?%2").arg(QString::fromLatin1(c)).arg(values.size());
        return u'(' + columns.join(QStringLiteral(" OR ")) + u')';
    };
    for (const QString& w : l.words)
        conditions << anyColumn(w);
    for (const QString& w : l.negated)
        conditions << QStringLiteral("NOT ") + anyColumn(w);
    if (l.form.scope == Scope::vault)
        conditions << QStringLiteral("promoted = 1");
    if (l.form.from)
        conditions << QStringLiteral("created_at >= %1").arg(*l.form.from);
    if (l.form.to)
        conditions << QStringLiteral("created_at < %1").arg(*l.form.to);
    const QString where = QStringLiteral("FROM vembas WHERE ") + conditions.join(QStringLiteral(" AND "));
    auto bound = [&](const QString& sqlText) {
        sql::Statement st = db.prepare(sqlText);
        for (int i = 0; i < values.size(); ++i)
            st.bind(i + 1, values[i]);
        return st;
    };
    QueryAnswer a;
    sql::Statement page = bound(QStringLiteral("SELECT uid %1 ORDER BY created_at %2, rowid %2 LIMIT %3")
                                    .arg(where, l.form.oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC"))
                                    .arg(l.form.limit));
    while (page.step() == sql::Statement::Step::row)
        a.uids << page.text(0);
    EXPECT_TRUE(page.status().ok()) << page.status().message.toStdString();
    sql::Statement count = bound(QStringLiteral("SELECT COUNT(*) ") + where);
    if (count.step() == sql::Statement::Step::row)
        a.count = count.int64(0);
    return a;
}

// A database file in a fresh temporary folder, with a second plain connection for
// looking at (and tampering with) what the store wrote.
class StoreFileTest : public ::testing::Test {
  protected:
    QString path() const { return m_dir.filePath(QStringLiteral("vembas.db")); }

    std::unique_ptr<VembaDb> openStore() { return VembaDb::open(path()); }

    sql::Connection& raw()
    {
        if (!m_raw.isOpen()) {
            sql::Status status;
            m_raw = sql::Connection::open(path(), &status);
            EXPECT_TRUE(status.ok()) << status.message.toStdString();
        }
        return m_raw;
    }
    void closeRaw() { m_raw.close(); }

    void rawExec(const QString& sqlText)
    {
        const sql::Status s = raw().exec(sqlText);
        ASSERT_TRUE(s.ok()) << s.message.toStdString() << " in " << sqlText.toStdString();
    }

    // The first column of every row.
    QStringList rawColumn(const QString& sqlText, const QString& param = QString())
    {
        sql::Statement st = raw().prepare(sqlText);
        if (!param.isNull())
            st.bind(1, param);
        QStringList out;
        while (st.step() == sql::Statement::Step::row)
            out << (st.isNull(0) ? QStringLiteral("<null>") : st.text(0));
        EXPECT_TRUE(st.status().ok()) << st.status().message.toStdString() << " in " << sqlText.toStdString();
        return out;
    }

    qint64 rawInt(const QString& sqlText, const QString& param = QString())
    {
        const QStringList values = rawColumn(sqlText, param);
        return values.isEmpty() ? -1 : values.first().toLongLong();
    }

    QByteArray fileBytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    sql::Connection m_raw;
};

} // namespace vemba::testing

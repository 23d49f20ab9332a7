#include "store/vemba_db.h"

#include <variant>

// A plain stand-in for the query language, so the result window has pages to show
// until the real language replaces this file: held rows skipped, scope and date range
// honoured, newest or oldest first (relevance is not ranked here and falls back to
// newest first), and a case-insensitive substring match of the whole trimmed text on
// content, title, preview or file name. The text is only ever a bound LIKE pattern with
// its wildcards escaped.

namespace vemba {

namespace {

struct StandInQuery {
    QString where;
    QList<std::variant<QString, qint64>> values;
};

StandInQuery standInWhere(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to)
{
    StandInQuery q;
    QStringList conditions = {QStringLiteral("r.held_by IS NULL")};
    if (scope == Scope::vault)
        conditions << QStringLiteral("r.promoted = 1");
    if (from) {
        conditions << QStringLiteral("r.created_at >= ?");
        q.values << *from;
    }
    if (to) {
        conditions << QStringLiteral("r.created_at < ?");
        q.values << *to;
    }
    const QString text = query.trimmed();
    if (!text.isEmpty()) {
        QString escaped = text;
        escaped.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u'%', QStringLiteral("\\%"))
            .replace(u'_', QStringLiteral("\\_"));
        const QString pattern = u'%' + escaped + u'%';
        QStringList any;
        for (const char* column : {"content", "title", "preview", "filename"}) {
            any << QStringLiteral("r.%1 LIKE ? ESCAPE '\\'").arg(QString::fromLatin1(column));
            q.values << pattern;
        }
        conditions << u'(' + any.join(QStringLiteral(" OR ")) + u')';
    }
    q.where = conditions.join(QStringLiteral(" AND "));
    return q;
}

void bindAll(sql::Statement& st, const QList<std::variant<QString, qint64>>& values)
{
    int index = 0;
    for (const auto& v : values)
        std::visit([&](const auto& value) { st.bind(++index, value); }, v);
}

} // namespace

QList<Vemba> VembaDb::queryPage(const QString& query, Scope scope, int limit, bool byRelevance,
                                std::optional<qint64> from, std::optional<qint64> to, bool oldestFirst)
{
    Q_UNUSED(byRelevance);
    const StandInQuery q = standInWhere(query, scope, from, to);
    sql::Statement st = stmt(QStringLiteral("SELECT r.* FROM vembas r WHERE %1 ORDER BY r.created_at %2 LIMIT ?")
                                 .arg(q.where, oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    bindAll(st, q.values);
    st.bind(int(q.values.size()) + 1, qint64(limit));
    return readItems(st);
}

int VembaDb::countMatching(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to)
{
    const StandInQuery q = standInWhere(query, scope, from, to);
    sql::Statement st = stmt(QStringLiteral("SELECT COUNT(*) AS n FROM vembas r WHERE %1").arg(q.where));
    bindAll(st, q.values);
    return int(scalar(std::move(st)));
}

} // namespace vemba

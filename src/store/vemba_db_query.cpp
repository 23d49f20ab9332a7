#include "store/vemba_db.h"

#include "core/ecma_regex.h"
#include "search/query_text.h"

// The search language over the store: tag, kind, is and has operators, quoted phrases,
// negated words, stop words and prefix matching with synonym expansion, ranked by the
// full-text index, with three fallbacks when nothing matched and a substring search
// when SQLite rejects an expression. User text only ever reaches SQLite as bound values;
// the SQL text is assembled from fixed pieces.

namespace vemba {

using querytext::SqlValue;

namespace {

// The full-text columns in order uid, named, body, aux, tags; lower is better.
const QString kRelevance = QStringLiteral("bm25(vembas_fts, 0.0, 14.0, 10.0, 3.0, 5.0)");

const QStringList kSubstringColumns = {
    QStringLiteral("lower(coalesce(r.content,''))"), QStringLiteral("lower(coalesce(r.title,''))"),
    QStringLiteral("lower(coalesce(r.preview,''))"), QStringLiteral("lower(coalesce(r.filename,''))"),
    QStringLiteral("lower(coalesce(r.note,''))"),
};

// The held rows' rowids come from their own partial index; every statement leaves them out.
const QString kNotHeld = QStringLiteral("r.rowid NOT IN (SELECT rowid FROM vembas WHERE held_by IS NOT NULL)");

// Past this many distinct words the substring search ignores the rest: SQLite allows
// 32,766 parameters in one statement.
constexpr int kMaxSubstringWords = 30000;

// "(a AND b) AND (c AND d)": the depth of the tree grows with the logarithm of the
// number of conditions, not with the number.
QString balancedAnd(const QStringList& conditions)
{
    if (conditions.size() == 1)
        return conditions.front();
    const qsizetype half = conditions.size() / 2;
    return u'(' + balancedAnd(conditions.mid(0, half)) + QStringLiteral(") AND (") + balancedAnd(conditions.mid(half)) +
           u')';
}

QString clause(const QStringList& conditions)
{
    return conditions.isEmpty() ? QString() : QStringLiteral("AND ") + conditions.join(QStringLiteral(" AND "));
}

// The filters a query states with operators, and the text left for matching.
struct Operators {
    QStringList tagConditions;
    QList<SqlValue> tagValues;
    QStringList conditions;
    QList<SqlValue> values;
    QString remaining;
};

Operators parseOperators(const QString& text)
{
    static const EcmaRegex tagOp(QStringLiteral("tag:(\\S+)"), "i");
    static const EcmaRegex fieldOp(QStringLiteral("(^|\\s)(kind|is|has):(\\S+)"), "i");
    Operators ops;
    QString rest = tagOp.replaceAll(querytext::trimmed(text), [&](const QRegularExpressionMatch& m) {
        const QString pattern = querytext::tagLike(m.captured(1).toLower());
        ops.tagConditions << QStringLiteral(
            "(lower(r.tags) LIKE ? ESCAPE '\\' OR lower(r.user_tags) LIKE ? ESCAPE '\\')");
        ops.tagValues << pattern << pattern;
        return QStringLiteral(" ");
    });
    rest = fieldOp.replaceAll(rest, [&](const QRegularExpressionMatch& m) {
        const QString op = m.captured(2).toLower();
        const QString value = m.captured(3).toLower();
        if (op == u"kind") {
            ops.conditions << QStringLiteral("r.kind = ?");
            ops.values << querytext::kindName(value).value_or(value);
        }
        else if (op == u"is" && (value == u"kept" || value == u"vault")) {
            ops.conditions << QStringLiteral("r.promoted = 1");
        }
        else if (op == u"has" && (value == u"file" || value == u"image" || value == u"blob")) {
            ops.conditions << QStringLiteral("r.blob_key IS NOT NULL");
        }
        else {
            return m.captured(0);
        }
        return m.captured(1) + u' ';
    });
    ops.remaining = querytext::trimmed(rest);
    return ops;
}

} // namespace

// What one statement of a query answered: the items of a page, or the count.
struct VembaDb::QueryRun {
    bool counting = false;
    QList<Vemba> items;
    std::optional<qint64> n;

    bool hasHits() const { return counting ? (n && *n != 0) : !items.isEmpty(); }
};

VembaDb::QueryRun VembaDb::runQuery(const QString& text, Scope scope, const QString& selectList,
                                    std::optional<int> limit, std::optional<int> offset, std::optional<qint64> from,
                                    std::optional<qint64> to, bool byRelevance, bool oldestFirst)
{
    const bool counting = selectList.startsWith(QStringLiteral("COUNT("));
    // Held rows are few and indexed: excluding their rowids spares reading every row to
    // its last column, and lets a count run on an index.
    const QString scopeClause =
        QStringLiteral("AND ") + kNotHeld + (scope == Scope::vault ? QStringLiteral(" AND r.promoted = 1") : QString());
    const QString direction = oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC");
    QString limitClause;
    QList<SqlValue> limitValues;
    if (limit) {
        limitClause = QStringLiteral("LIMIT ? OFFSET ?");
        limitValues << qint64(*limit) << qint64(offset.value_or(0));
    }
    const querytext::DateConditions dates = querytext::dateConds(from, to, QStringLiteral("r.created_at"));
    const QString dateClause = clause(dates.conditions);
    const Operators ops = parseOperators(text);
    const QString tagClause = clause(ops.tagConditions);
    const QString operatorClause = clause(ops.conditions);

    auto execute = [&](const QString& sqlText, const QList<SqlValue>& values) {
        sql::Statement st = stmt(sqlText);
        int index = 0;
        for (const SqlValue& v : values)
            std::visit([&](const auto& value) { st.bind(++index, value); }, v);
        QueryRun run;
        run.counting = counting;
        if (counting) {
            if (next(st)) {
                const int column = st.columnIndex("n");
                if (column >= 0 && !st.isNull(column))
                    run.n = st.int64(column);
            }
        }
        else {
            run.items = readItems(st);
        }
        return run;
    };
    auto filterValues = [&](QList<SqlValue> head) {
        head << ops.tagValues << ops.values << dates.values << limitValues;
        return head;
    };

    // The conditions on the item row besides not being held, in the order of their values.
    QStringList rowConditions;
    if (scope == Scope::vault)
        rowConditions << QStringLiteral("r.promoted = 1");
    rowConditions << ops.tagConditions << ops.conditions << dates.conditions;

    if (ops.remaining.isEmpty()) {
        if (counting) {
            // All rows that qualify less the held ones among them: a bare count reads only
            // the page counts of a b-tree, a scope or date range one index, and the held
            // rows come through their own small index.
            QList<SqlValue> values = filterValues({});
            values << filterValues({});
            const QStringList held = rowConditions + QStringList{QStringLiteral("r.held_by IS NOT NULL")};
            return execute(QStringLiteral("SELECT (SELECT COUNT(*) FROM vembas r%1) - "
                                          "(SELECT COUNT(*) FROM vembas r WHERE %2) AS n")
                               .arg(rowConditions.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" WHERE ") + rowConditions.join(QStringLiteral(" AND ")),
                                    held.join(QStringLiteral(" AND "))),
                           values);
        }
        const QStringList conditions = QStringList{kNotHeld} + rowConditions;
        return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE %2 ORDER BY r.created_at %3 %4")
                           .arg(selectList, conditions.join(QStringLiteral(" AND ")), direction, limitClause),
                       filterValues({}));
    }

    const QStringList terms = querytext::queryTerms(ops.remaining);
    const std::optional<QString> expression = querytext::ftsExpr(ops.remaining);
    if (!expression) {
        // Nothing to match (only negated words or punctuation): the operators alone
        // decide, and without any the query finds nothing.
        if (ops.tagConditions.isEmpty() && ops.conditions.isEmpty())
            return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE 0").arg(selectList), {});
        return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE %2 %3 %4 ORDER BY r.created_at %5 %6")
                           .arg(selectList, (ops.tagConditions + ops.conditions).join(QStringLiteral(" AND ")),
                                scopeClause, dateClause, direction, limitClause),
                       filterValues({}));
    }

    const QString order =
        byRelevance ? kRelevance + QStringLiteral(", r.created_at DESC") : QStringLiteral("r.created_at ") + direction;
    QString matchSql;
    if (!m_indexAligned) {
        matchSql = QStringLiteral("SELECT %1 FROM vembas_fts JOIN vembas r ON r.uid = vembas_fts.uid "
                                  "WHERE vembas_fts MATCH ? %2 %3 %4 %5 ORDER BY %6 %7")
                       .arg(selectList, scopeClause, tagClause, operatorClause, dateClause, order, limitClause);
    }
    else if (counting && m_indexExact && rowConditions.isEmpty()) {
        // Every full-text row is an item's: counting the matches needs no item row.
        matchSql = QStringLiteral("SELECT COUNT(*) AS n FROM vembas_fts WHERE vembas_fts MATCH ? AND rowid NOT IN "
                                  "(SELECT rowid FROM vembas WHERE held_by IS NOT NULL)");
    }
    else {
        // Each item's row sits on its rowid: joined by rowid, the same pairs as by uid.
        // A page first orders only rowids and sort keys, then reads its own rows whole.
        const QString matches = QStringLiteral("FROM vembas_fts JOIN vembas r ON r.rowid = vembas_fts.rowid "
                                               "WHERE vembas_fts MATCH ? %1 %2 %3 %4")
                                    .arg(scopeClause, tagClause, operatorClause, dateClause);
        if (counting) {
            matchSql = QStringLiteral("SELECT COUNT(*) AS n ") + matches;
        }
        else {
            const QString keys =
                byRelevance ? QStringLiteral("score, created DESC") : QStringLiteral("created ") + direction;
            matchSql = QStringLiteral("SELECT r.* FROM (SELECT vembas_fts.rowid AS id, %1 AS score, r.created_at AS "
                                      "created %2 ORDER BY %3 %4) AS t JOIN vembas r ON r.rowid = t.id ORDER BY %5")
                           .arg(byRelevance ? kRelevance : QStringLiteral("0"), matches, keys, limitClause,
                                QString(keys)
                                    .replace(QStringLiteral("score"), QStringLiteral("t.score"))
                                    .replace(QStringLiteral("created"), QStringLiteral("t.created")));
        }
    }
    auto matchRun = [&](const QString& expr) { return execute(matchSql, filterValues({expr})); };

    try {
        QueryRun first = matchRun(*expression);
        const bool onlyStopWords = std::all_of(terms.begin(), terms.end(),
                                               [](const QString& t) { return querytext::stopWords().contains(t); });
        if (first.hasHits() || onlyStopWords || (offset && *offset != 0))
            return first;
        // Nothing matched: the words as one (split by mistake), then with synonyms,
        // then any of them.
        const QStringList negated = querytext::negTerms(ops.remaining);
        if (terms.size() >= 2 && terms.size() <= 4) {
            QueryRun joined =
                matchRun(querytext::applyNeg(querytext::quotedToken(terms.join(QString())) + u'*', negated));
            if (joined.hasHits())
                return joined;
        }
        const std::optional<QString> expanded = querytext::ftsExpr(ops.remaining, /*expand=*/true);
        if (expanded && *expanded != *expression) {
            QueryRun widened = matchRun(*expanded);
            if (widened.hasHits())
                return widened;
        }
        if (terms.size() >= 2)
            return matchRun(*querytext::ftsExpr(ops.remaining, /*expand=*/false, /*useOr=*/true));
        return first;
    }
    catch (const StoreError&) {
        // SQLite rejected the expression: search the text as plain substrings instead.
    }

    // Each distinct word is bound once, as a numbered parameter that its five column
    // tests share, and the tests are nested as a balanced tree: a query of thousands of
    // words stays within SQLite's limits on parameters and on expression depth.
    const QStringList words = terms.isEmpty() ? QStringList{ops.remaining.toLower()} : terms;
    const QStringList negated = querytext::negTerms(ops.remaining);
    QStringList conditions;
    QList<SqlValue> values;
    QHash<QString, int> parameterOf;
    auto wordCondition = [&](const QString& w) {
        auto it = parameterOf.constFind(w);
        if (it == parameterOf.constEnd()) {
            values << u'%' + w + u'%';
            it = parameterOf.insert(w, int(values.size()));
        }
        QStringList anyColumn;
        for (const QString& column : kSubstringColumns)
            anyColumn << column + QStringLiteral(" LIKE ?") + QString::number(*it);
        return u'(' + anyColumn.join(QStringLiteral(" OR ")) + u')';
    };
    for (const QString& w : words) {
        if (parameterOf.size() < kMaxSubstringWords)
            conditions << wordCondition(w);
    }
    for (const QString& w : negated) {
        if (parameterOf.size() < kMaxSubstringWords)
            conditions << QStringLiteral("NOT ") + wordCondition(w);
    }
    conditions.removeDuplicates();
    // A plain "?" after "?NNN" takes the next number after the largest so far, so the
    // filters' parameters follow the words' ones, bound in that order.
    return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE %2 %3 %4 %5 %6 ORDER BY r.created_at %7 %8")
                       .arg(selectList, balancedAnd(conditions), scopeClause, tagClause, operatorClause, dateClause,
                            direction, limitClause),
                   filterValues(values));
}

QList<Vemba> VembaDb::queryPage(const QString& query, Scope scope, int limit, bool byRelevance,
                                std::optional<qint64> from, std::optional<qint64> to, bool oldestFirst)
{
    return runQuery(query, scope, QStringLiteral("r.*"), limit, 0, from, to, byRelevance, oldestFirst).items;
}

int VembaDb::countMatching(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to)
{
    return int(
        runQuery(query, scope, QStringLiteral("COUNT(*) AS n"), std::nullopt, std::nullopt, from, to).n.value_or(0));
}

} // namespace vemba

#include "store/vemba_db.h"

#include "store/fts_rank.h"
#include "store/schema_sql.h"

#include "core/ecma_regex.h"
#include "search/index_text.h"
#include "search/query_text.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <numeric>
#include <sqlite3.h>

// The search language over the store: tag, kind, is and has operators, quoted phrases,
// negated words, stop words and prefix matching with synonym expansion, ranked by the
// full-text index, with three fallbacks when nothing matched and a substring search
// when SQLite rejects an expression. User text only ever reaches SQLite as bound values;
// the SQL text is assembled from fixed pieces.

namespace vemba {

using querytext::SqlValue;

namespace {

// The weights of the full-text columns in order uid, named, body, aux, tags; a lower
// score is better.
const QString kWeights = QStringLiteral("(vembas_fts, 0.0, 14.0, 10.0, 3.0, 5.0)");

// The rows of one range that hold a phrase.
const QString kPhraseRowsSql =
    QStringLiteral("SELECT count(*) FROM vembas_fts WHERE rowid BETWEEN ? AND ? AND vembas_fts MATCH ?");

// LIKE compares ASCII letters without case and every other character exactly, as
// lower() changes only ASCII letters: lower(x) LIKE p and x LIKE p keep the same rows,
// and the second copies nothing.
const QStringList kSubstringColumns = {
    QStringLiteral("coalesce(r.content,'')"), QStringLiteral("coalesce(r.title,'')"),
    QStringLiteral("coalesce(r.preview,'')"), QStringLiteral("coalesce(r.filename,'')"),
    QStringLiteral("coalesce(r.note,'')"),
};

// The held rows' rowids come from their own partial index; every statement leaves them out.
const QString kNotHeld = QStringLiteral("r.rowid NOT IN (SELECT rowid FROM vembas WHERE held_by IS NOT NULL)");

// How a count split over the helpers writes the bounds of its rowid range: named
// parameters that stand first in the statement, so that they are numbered 1 and 2 and
// the text, the same for every range, keeps its statement prepared.
const QString kLowRowid = QStringLiteral(":low");
const QString kHighRowid = QStringLiteral(":high");

// SQLite counts characters in code points, a text's index copies are cut in UTF-16 units:
// a content whose copy was cut has more than half as many code points.
static_assert(schema::kLongContentChars == indextext::kIndexedCopyUnits / 2);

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
    QStringList tags; // lower-case, in order of appearance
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
        ops.tags << m.captured(1).toLower();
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

// A match as a page orders it.
struct MatchKey {
    qint64 rowid;
    double score;
    qint64 created;
};

// The order of the single statement: score, then newest first; or by date alone. Among
// items of one second the later stored (higher rowid) counts as the newer.
auto keyOrder(bool byRelevance, bool oldestFirst)
{
    return [byRelevance, oldestFirst](const MatchKey& a, const MatchKey& b) {
        if (byRelevance && a.score != b.score)
            return a.score < b.score;
        const bool newestFirst = byRelevance || !oldestFirst;
        if (a.created != b.created)
            return newestFirst ? a.created > b.created : a.created < b.created;
        return newestFirst ? a.rowid > b.rowid : a.rowid < b.rowid;
    };
}

// Tells whether rowids are in a sorted list. Full-text matches come in ascending rowid
// order: each test walks on from where the last one stopped rather than searching the
// whole list again, and only a rowid lower than the last one searches afresh.
class SortedRowids {
  public:
    explicit SortedRowids(const std::vector<qint64>& sorted) : m_sorted(sorted), m_at(sorted.begin()) {}

    bool contains(qint64 rowid)
    {
        if (rowid < m_last)
            m_at = std::lower_bound(m_sorted.begin(), m_sorted.end(), rowid);
        else
            while (m_at != m_sorted.end() && *m_at < rowid)
                ++m_at;
        m_last = rowid;
        return m_at != m_sorted.end() && *m_at == rowid;
    }

  private:
    const std::vector<qint64>& m_sorted;
    std::vector<qint64>::const_iterator m_at;
    qint64 m_last = std::numeric_limits<qint64>::min();
};

} // namespace

// What one statement of a query answered: the items of a page, the count, or both.
struct VembaDb::QueryRun {
    bool counting = false;
    QList<Vemba> items;
    std::optional<qint64> n;

    bool hasHits() const { return counting ? (n && *n != 0) : !items.isEmpty(); }
};

struct VembaDb::SplitAnswer {
    std::optional<qint64> n;
    QList<Vemba> items;
};

void VembaDb::tagCondition(const QString& tag, const QString& alias, Candidates use, TagConditions& out, bool inRange)
{
    const QString pattern = querytext::tagLike(tag);
    // As lower(tags) LIKE the pattern (see kSubstringColumns), without the copies.
    const QString like = QStringLiteral("(%1tags LIKE ? ESCAPE '\\' OR %1user_tags LIKE ? ESCAPE '\\')").arg(alias);
    const std::optional<QString> key = querytext::tagIndexKey(tag);
    if (use != Candidates::none && key && tagRowsUsable()) {
        // The index's rows of the tag, and those of the items it does not list whose
        // columns the pattern finds. A range comes first: its bounds are numbered 1 and 2.
        auto unlisted = [](const QString& select, const QString& where) {
            return QStringLiteral("%1 FROM tag_rows o JOIN vembas v ON v.rowid = o.row WHERE %2o.tag = %3 AND "
                                  "(v.tags LIKE ? ESCAPE '\\' OR v.user_tags LIKE ? ESCAPE '\\')")
                .arg(select, where, QLatin1String(schema::kUnlistedTagsKey));
        };
        const QString rowid = alias + QStringLiteral("rowid");
        const QList<SqlValue> values = {*key, pattern, pattern};
        if (use == Candidates::test || (use == Candidates::join && (out.joined || !out.from.isEmpty()))) {
            out.values << values;
            // A test of each row the statement reaches otherwise: a lookup or two in the index.
            out.conditions << QStringLiteral("(EXISTS (SELECT 1 FROM tag_rows WHERE tag = ? AND row = %1) OR "
                                             "EXISTS (%2))")
                                  .arg(rowid, unlisted(QStringLiteral("SELECT 1"),
                                                       QStringLiteral("o.row = %1 AND ").arg(rowid)));
            return;
        }
        const QString range = inRange ? QStringLiteral("BETWEEN %1 AND %2 AND ").arg(kLowRowid, kHighRowid) : QString();
        const QString rows =
            QStringLiteral("SELECT row AS rowid FROM tag_rows WHERE %1tag = ? UNION ALL %2")
                .arg(inRange ? QStringLiteral("row ") + range : QString(),
                     unlisted(QStringLiteral("SELECT o.row"), inRange ? QStringLiteral("o.row ") + range : QString()));
        if (use == Candidates::join) {
            // The statement names these rows before any condition.
            out.from = QStringLiteral("(%1) AS t").arg(rows);
            out.values = values + out.values;
        }
        else {
            out.conditions << QStringLiteral("%1 IN (%2)").arg(rowid, rows);
            out.values << values;
        }
        return;
    }
    const std::optional<QString> candidates = querytext::tagCandidatesExpr(tag);
    if (use == Candidates::none || !candidates || !m_fts.aligned || !m_fts.complete) {
        out.conditions << like;
        out.values << pattern << pattern;
        return;
    }
    const QString range =
        inRange ? QStringLiteral(" AND rowid BETWEEN %1 AND %2").arg(kLowRowid, kHighRowid) : QString();
    if (use == Candidates::join && !out.joined && out.from.isEmpty()) {
        out.conditions << QStringLiteral("(vembas_fts MATCH ?%1 AND %2)")
                              .arg(QString(range).replace(QStringLiteral("rowid"), QStringLiteral("vembas_fts.rowid")),
                                   like);
        out.values << *candidates << pattern << pattern;
        out.joined = true;
        return;
    }
    if (use == Candidates::join)
        use = Candidates::test;
    // Only the items whose tags column holds the tag's words can match; "+" keeps the
    // list a test where the statement walks an index of its own.
    out.conditions << QStringLiteral("(%1%2rowid IN (SELECT rowid FROM vembas_fts WHERE vembas_fts MATCH ?%3) AND %4)")
                          .arg(use == Candidates::drive ? QString() : QStringLiteral("+"), alias, range, like);
    out.values << *candidates << pattern << pattern;
}

VembaDb::QueryRun VembaDb::runQuery(const QString& text, Scope scope, Want want, std::optional<int> limit,
                                    std::optional<qint64> from, std::optional<qint64> to, bool byRelevance,
                                    bool oldestFirst)
{
    // Outside a transaction of the caller's, every write so far has been committed.
    const bool settled = !m_db.inTransaction();
    const sql::ReadSnapshot snapshot(m_db);
    const QString direction = oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC");
    // The history's order: by date, and among items of one second by the order they were
    // stored in. The date index walked either way gives it without a sort.
    const QString byDate = QStringLiteral("r.created_at %1, r.rowid %1").arg(direction);
    // Only pages have a limit, also where one call answers a count as well.
    auto limitClause = [&](bool counting) {
        return limit && !counting ? QStringLiteral("LIMIT ? OFFSET ?") : QString();
    };
    auto limitValues = [&](bool counting) {
        return limit && !counting ? QList<SqlValue>{qint64(*limit), qint64(0)} : QList<SqlValue>{};
    };
    const querytext::DateConditions dates = querytext::dateConds(from, to, QStringLiteral("r.created_at"));
    const Operators ops = parseOperators(text);
    const QString scopeClause =
        QStringLiteral("AND ") + kNotHeld + (scope == Scope::vault ? QStringLiteral(" AND r.promoted = 1") : QString());
    const QString operatorClause = clause(ops.conditions);
    const QString dateClause = clause(dates.conditions);

    // The conditions on the item row besides not being held, and their values in order.
    struct Filters {
        QStringList conditions;
        QList<SqlValue> values;
        bool joined = false;
        QString from;
    };
    // A count over many item rows is split over the helpers by rowid range, where there
    // are any: each part narrows the rows, and the lists of candidates, to its range.
    const bool splitCounts = !m_helpers.empty();
    const QString candidateRange = QStringLiteral(" AND rowid BETWEEN %1 AND %2").arg(kLowRowid, kHighRowid);
    const QString rowRange = QStringLiteral("r.rowid BETWEEN %1 AND %2").arg(kLowRowid, kHighRowid);
    // The items of a count joined to the full-text table whose rows name its candidates.
    auto joinedTo = [](const QString& table) {
        return QStringLiteral("%1 CROSS JOIN vembas r ON r.rowid = %1.rowid").arg(table);
    };
    // `alias` names the rows the conditions test: "r." the items, "t." the rows of the
    // tag index that a count of tags alone reads.
    auto filters = [&](Candidates use, bool inRange = false, const QString& alias = QStringLiteral("r.")) {
        TagConditions tags;
        for (const QString& tag : ops.tags)
            tagCondition(tag, alias, use, tags, inRange);
        Filters f;
        f.joined = tags.joined;
        f.from = tags.from;
        // The index's rows come narrowed to the range.
        if (inRange && f.from.isEmpty())
            f.conditions << rowRange;
        if (scope == Scope::vault)
            f.conditions << QStringLiteral("r.promoted = 1");
        f.conditions << tags.conditions << ops.conditions << dates.conditions;
        f.values << tags.values << ops.values << dates.values;
        return f;
    };
    const Filters plain = filters(Candidates::none);
    TagConditions plainTags;
    for (const QString& tag : ops.tags)
        tagCondition(tag, QStringLiteral("r."), Candidates::none, plainTags);
    const QString tagClause = clause(plainTags.conditions);

    auto execute = [&](const QString& sqlText, const QList<SqlValue>& values, bool counting) {
        if (counting && sqlText.contains(kLowRowid)) {
            QueryRun run;
            run.counting = true;
            run.n = splitCount(sqlText, values);
            return run;
        }
        sql::Statement st = stmt(sqlText);
        st.bindEach(0, values);
        QueryRun run;
        run.counting = counting;
        if (counting) {
            if (next(st) && !st.isNull(0))
                run.n = st.int64(0);
        }
        else {
            run.items = readItems(st, m_pageTextBytes);
        }
        return run;
    };

    // What the statements search: the filters alone (no text, or text that leaves no
    // word to match), nothing at all, a match expression, or the words as substrings.
    struct Choice {
        enum Kind { filtersOnly, nothing, match, substrings } kind;
        QString expression;
    };
    const QStringList terms = querytext::queryTerms(ops.remaining);
    const QStringList words = terms.isEmpty() ? QStringList{ops.remaining.toLower()} : terms;
    const QStringList negated = querytext::negTerms(ops.remaining);

    auto filtersOnly = [&](bool counting, Candidates use) {
        if (counting && settled && m_fts.aligned && m_fts.complete && m_fts.exact && scope != Scope::vault &&
            ops.tags.isEmpty() && ops.conditions.isEmpty() && dates.conditions.isEmpty()) {
            // With one full-text row for each item and no other, the index's own count
            // of its rows is the items': one record, where counting the items reads
            // every leaf of an index (40-60 ms at a million, for each list shown). Read
            // outside a write of this connection only: FTS5 may keep the record's new
            // number in memory until the write ends.
            if (const std::optional<qint64> rows = fts::indexedRows(m_db.handle())) {
                QueryRun run;
                run.counting = true;
                run.n = *rows - countHeld();
                return run;
            }
        }
        if (counting) {
            // All rows that qualify less the held ones among them: a bare count reads only
            // the page counts of a b-tree, a scope or date range one index, and the held
            // rows come through their own small index (tag candidates only tested there).
            // Filters alone count cheaply from indexes; tags and kinds test every row.
            const bool inRange = splitCounts && (!ops.tags.isEmpty() || !ops.conditions.isEmpty());
            // Tags alone, each one the index holds, are counted from its rows: no item row
            // is read but the held ones'.
            const bool rowless = use != Candidates::none && !ops.tags.isEmpty() && scope != Scope::vault &&
                                 ops.conditions.isEmpty() && dates.conditions.isEmpty() && tagRowsUsable() &&
                                 std::all_of(ops.tags.begin(), ops.tags.end(), [](const QString& tag) {
                                     return querytext::tagIndexKey(tag).has_value();
                                 });
            const Filters all = filters(use == Candidates::none ? use : Candidates::join, inRange,
                                        rowless ? QStringLiteral("t.") : QStringLiteral("r."));
            const QString source =
                !all.from.isEmpty()
                    ? all.from + (rowless ? QString() : QStringLiteral(" CROSS JOIN vembas r ON r.rowid = t.rowid"))
                : all.joined ? joinedTo(QStringLiteral("vembas_fts"))
                             : QStringLiteral("vembas r");
            Filters held = filters(use == Candidates::none ? use : Candidates::test, inRange);
            // The held rows are few and come through their own index, not the range.
            if (inRange)
                held.conditions.replaceInStrings(rowRange, u'+' + rowRange);
            return execute(QStringLiteral("SELECT (SELECT COUNT(*) FROM %1%2) - "
                                          "(SELECT COUNT(*) FROM vembas r WHERE %3) AS n")
                               .arg(source,
                                    all.conditions.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" WHERE ") + all.conditions.join(QStringLiteral(" AND ")),
                                    (held.conditions + QStringList{QStringLiteral("r.held_by IS NOT NULL")})
                                        .join(QStringLiteral(" AND "))),
                           all.values + held.values, true);
        }
        const Filters f = filters(use);
        return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE %2 ORDER BY %3 %4")
                           .arg(pageColumns(), (QStringList{kNotHeld} + f.conditions).join(QStringLiteral(" AND ")),
                                byDate, limitClause(false)),
                       f.values + limitValues(false), false);
    };

    // Where helpers are set, a page of matches is split over them, together with the
    // count of the same expression when the count comes first: the page is kept for the
    // case that the count decides for it.
    const bool splitting = !m_helpers.empty() && limit.has_value() && m_fts.aligned;
    struct Prefetched {
        QString expression;
        QList<Vemba> items;
    };
    std::optional<Prefetched> prefetched;
    // Only the first expression's count goes with its page: the fallbacks run when it
    // found nothing, and their counts are mostly small.
    bool countWithPage = true;
    std::optional<std::vector<qint64>> tagged;

    auto matchRun = [&](const QString& expression, bool counting) {
        const QString order = byRelevance ? relevance() + QStringLiteral(", r.created_at DESC, r.rowid DESC") : byDate;
        const QList<SqlValue> values = QList<SqlValue>{expression} + plain.values + limitValues(counting);
        if (!m_fts.aligned) {
            return execute(QStringLiteral("SELECT %1 FROM vembas_fts JOIN vembas r ON r.uid = vembas_fts.uid "
                                          "WHERE vembas_fts MATCH ? %2 %3 %4 %5 ORDER BY %6 %7")
                               .arg(counting ? QStringLiteral("COUNT(*) AS n") : pageColumns(), scopeClause, tagClause,
                                    operatorClause, dateClause, order, limitClause(counting)),
                           values, counting);
        }
        // Each item's row sits on its rowid: joined by rowid, the same pairs as by uid.
        // A page first orders only rowids and sort keys, then reads its own rows whole.
        const QString matches = QStringLiteral("FROM vembas_fts JOIN vembas r ON r.rowid = vembas_fts.rowid "
                                               "WHERE vembas_fts MATCH ? %1 %2 %3 %4")
                                    .arg(scopeClause, tagClause, operatorClause, dateClause);
        // Every full-text row is an item's: counting the matches needs no item row.
        const QString countSql =
            m_fts.exact && plain.conditions.isEmpty()
                ? QStringLiteral("SELECT COUNT(*) AS n FROM vembas_fts WHERE vembas_fts MATCH ? AND "
                                 "rowid NOT IN (SELECT rowid FROM vembas WHERE held_by IS NOT NULL)")
                : QStringLiteral("SELECT COUNT(*) AS n ") + matches;
        const QString keysSql = QStringLiteral("SELECT vembas_fts.rowid, %1, r.created_at %2")
                                    .arg(byRelevance ? relevance() : QStringLiteral("0"), matches);
        const QList<SqlValue> matchValues = QList<SqlValue>{expression} + plain.values;
        // Tag filters alone on a store in memory test a set of rowids kept across its
        // writes, rather than each match's row. On a file, building the set would read
        // every item's row where the match may touch only a few.
        const bool tagsAlone = m_inMemory && m_fts.exact && m_helpers.empty() && !ops.tags.isEmpty() &&
                               scope != Scope::vault && ops.conditions.isEmpty() && dates.conditions.isEmpty();
        if (tagsAlone && limit && !tagged)
            tagged = rowsWithTags(ops.tags, settled);
        const std::vector<qint64>* only = tagged ? &*tagged : nullptr;
        // Ranked with no other condition: the item rows wait for the page.
        const bool rankedAlone =
            m_fts.exact && (plain.conditions.isEmpty() || tagsAlone) && byRelevance && limit.has_value();
        // Alone on its connection, a count and its page come from one reading of the
        // matches' keys rather than one for each.
        const bool keyed = !splitting && !rankedAlone && limit.has_value();
        if ((splitting || rankedAlone || keyed) && counting && want == Want::both &&
            std::exchange(countWithPage, false)) {
            SplitAnswer both = rankedAlone ? rankedMatch(expression, *limit, only)
                               : keyed && !byRelevance && m_fts.exact && (plain.conditions.isEmpty() || tagsAlone)
                                   ? datedMatch(expression, keysSql, matchValues, *limit, oldestFirst, only)
                               : keyed ? keyedMatch(keysSql, matchValues, *limit, byRelevance, oldestFirst)
                                       : splitMatch(countSql, keysSql, matchValues, *limit, byRelevance, oldestFirst);
            prefetched = Prefetched{expression, std::move(both.items)};
            QueryRun run;
            run.counting = true;
            run.n = both.n;
            return run;
        }
        if (counting)
            return execute(countSql, values, true);
        if (prefetched && prefetched->expression == expression) {
            QueryRun run;
            run.items = std::move(prefetched->items);
            prefetched.reset();
            return run;
        }
        if (splitting || rankedAlone) {
            QueryRun run;
            if (rankedAlone)
                run.items = rankedMatch(expression, *limit, only).items;
            else
                run.items = splitMatch(QString(), keysSql, matchValues, *limit, byRelevance, oldestFirst).items;
            prefetched.reset();
            return run;
        }
        auto keys = [&](const QString& in) {
            const QString dated =
                QStringLiteral("%1created %2, %1id %2").arg(in, byRelevance ? QStringLiteral("DESC") : direction);
            return byRelevance ? in + QStringLiteral("score, ") + dated : dated;
        };
        return execute(QStringLiteral("SELECT %1 FROM (SELECT vembas_fts.rowid AS id, %2 AS score, r.created_at AS "
                                      "created %3 ORDER BY %4 %5) AS t JOIN vembas r ON r.rowid = t.id ORDER BY %6")
                           .arg(pageColumns(), byRelevance ? relevance() : QStringLiteral("0"), matches,
                                keys(QString()), limitClause(false), keys(QStringLiteral("t."))),
                       values, false);
    };

    auto substringRun = [&](bool counting, Candidates use) {
        // Each distinct word is bound once, as a numbered parameter that its five column
        // tests share, and the tests are nested as a balanced tree: a query of thousands
        // of words stays within SQLite's limits on parameters and on expression depth.
        QStringList conditions;
        QList<SqlValue> values;
        QHash<QString, int> parameterOf;
        // A range's bounds come first (see kLowRowid), the words after them.
        const bool inRange = counting && splitCounts;
        const int firstParameter = inRange ? 2 : 0;
        auto wordCondition = [&](const QString& w) {
            auto it = parameterOf.constFind(w);
            if (it == parameterOf.constEnd()) {
                values << u'%' + w + u'%';
                it = parameterOf.insert(w, firstParameter + int(values.size()));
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
        QString where = balancedAnd(conditions);
        // The trigram table names the items that can hold every word, with the items
        // whose content it holds only the start of; each is still tested.
        const std::optional<QString> candidates =
            use == Candidates::none ? std::nullopt : querytext::substringCandidatesExpr(words);
        const QString longContent = QString::fromLatin1(schema::kLongContent);
        const bool anyLong =
            candidates &&
            scalar(stmt(QStringLiteral("SELECT EXISTS (SELECT 1 FROM vembas WHERE %1)").arg(longContent)));
        // A count joins the candidates' table instead.
        const bool joined = candidates && trigramRowsUsable() && counting && use == Candidates::drive && !anyLong;
        if (joined) {
            values << *candidates;
            where +=
                QStringLiteral(" AND vembas_tri MATCH ?%1%2")
                    .arg(firstParameter + values.size())
                    .arg(inRange ? QStringLiteral(" AND vembas_tri.rowid BETWEEN %1 AND %2").arg(kLowRowid, kHighRowid)
                                 : QString());
        }
        else if (candidates && trigramRowsUsable()) {
            values << *candidates;
            where += QStringLiteral(" AND %1r.rowid IN (SELECT rowid FROM vembas_tri WHERE vembas_tri MATCH ?%2%3%4)")
                         .arg(use == Candidates::drive ? QString() : QStringLiteral("+"))
                         .arg(firstParameter + values.size())
                         .arg(inRange ? candidateRange : QString())
                         .arg(anyLong ? QStringLiteral(" UNION SELECT rowid FROM vembas WHERE %1%2")
                                            .arg(longContent, inRange ? candidateRange : QString())
                                      : QString());
        }
        if (inRange)
            where = rowRange + QStringLiteral(" AND ") + where;
        // A plain "?" after "?NNN" takes the next number after the largest so far, so the
        // filters' parameters follow the words' ones, bound in that order.
        return execute(QStringLiteral("SELECT %1 FROM %2 WHERE %3 %4 %5 %6 %7 ORDER BY %8 %9")
                           .arg(counting ? QStringLiteral("COUNT(*) AS n") : pageColumns(),
                                joined ? joinedTo(QStringLiteral("vembas_tri")) : QStringLiteral("vembas r"), where,
                                scopeClause, tagClause, operatorClause, dateClause, byDate, limitClause(counting)),
                       values + plain.values + limitValues(counting), counting);
    };

    // One statement of a choice. Candidate lists only narrow what the filters test: if
    // one fails where the plain statement would not, the plain statement answers.
    auto run = [&](const Choice& c, bool counting, Candidates use) {
        auto once = [&](Candidates u) {
            switch (c.kind) {
            case Choice::filtersOnly:
                return filtersOnly(counting, u);
            case Choice::nothing:
                return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE 0")
                                   .arg(counting ? QStringLiteral("COUNT(*) AS n") : pageColumns()),
                               {}, counting);
            case Choice::match:
                return matchRun(c.expression, counting);
            case Choice::substrings:
                break;
            }
            return substringRun(counting, u);
        };
        if (use == Candidates::none || c.kind == Choice::match || c.kind == Choice::nothing)
            return once(use);
        try {
            return once(use);
        }
        catch (const StoreError& e) {
            if (e.interrupted())
                throw;
            return once(Candidates::none);
        }
    };

    // The choice, and what deciding it answered: by counts when a count is wanted (a
    // count has hits exactly when a page of at least one item has), else by pages.
    const bool decideByCount = want != Want::page;
    const Candidates deciding = decideByCount ? Candidates::drive : Candidates::test;
    auto decide = [&]() -> std::pair<Choice, QueryRun> {
        const std::optional<QString> expression =
            ops.remaining.isEmpty() ? std::nullopt : querytext::ftsExpr(ops.remaining);
        if (!expression) {
            // No words to match: the operators alone decide (the statement of an empty
            // text, whose conditions and values are the same), and without any the query
            // finds nothing.
            const Choice c{ops.remaining.isEmpty() || !plainTags.conditions.isEmpty() || !ops.conditions.isEmpty()
                               ? Choice::filtersOnly
                               : Choice::nothing,
                           {}};
            return {c, run(c, decideByCount, deciding)};
        }
        try {
            auto attempt = [&](const QString& e) {
                return std::pair<Choice, QueryRun>{Choice{Choice::match, e}, matchRun(e, decideByCount)};
            };
            auto first = attempt(*expression);
            const bool onlyStopWords = std::all_of(terms.begin(), terms.end(),
                                                   [](const QString& t) { return querytext::stopWords().contains(t); });
            if (first.second.hasHits() || onlyStopWords)
                return first;
            // Nothing matched: the words as one (split by mistake), then with synonyms,
            // then any of them.
            if (terms.size() >= 2 && terms.size() <= 4) {
                auto joined =
                    attempt(querytext::applyNeg(querytext::quotedToken(terms.join(QString())) + u'*', negated));
                if (joined.second.hasHits())
                    return joined;
            }
            const std::optional<QString> expanded = querytext::ftsExpr(ops.remaining, /*expand=*/true);
            if (expanded && *expanded != *expression) {
                auto widened = attempt(*expanded);
                if (widened.second.hasHits())
                    return widened;
            }
            if (terms.size() >= 2)
                return attempt(*querytext::ftsExpr(ops.remaining, /*expand=*/false, /*useOr=*/true));
            return first;
        }
        catch (const StoreError& e) {
            // SQLite rejected the expression: search the text as plain substrings instead.
            // A stopped query is not answered at all.
            if (e.interrupted())
                throw;
        }
        const Choice c{Choice::substrings, {}};
        return {c, run(c, decideByCount, deciding)};
    };

    auto [choice, decided] = decide();
    if (want != Want::both)
        return decided;
    // The page of the chosen statement. A walk of the date index finds a page of many
    // matches early; few matches are found sooner from the candidates, sorted by date.
    // Either way gives the same page, so the span of rowids stands in for the number of
    // items: counting them would read every leaf of the table.
    Candidates pageUse = Candidates::none;
    if (choice.kind == Choice::filtersOnly || choice.kind == Choice::substrings) {
        const qint64 n = decided.n.value_or(0);
        const qint64 items = scalar(
            stmt(QStringLiteral("SELECT (SELECT max(rowid) FROM vembas) - (SELECT min(rowid) FROM vembas) + 1")));
        if (n * n < qint64(limit.value_or(1)) * items)
            pageUse = Candidates::drive;
    }
    QueryRun both = run(choice, false, pageUse);
    both.n = decided.n;
    return both;
}

void VembaDb::setUpReading()
{
    // SQLite looks at a bound LIKE pattern for a range of an index to walk, and for that
    // prepares the statement again each time the pattern is bound: every time a filter
    // or substring statement runs. Our patterns start with a wildcard, which gives no
    // range, so the plan never depends on them.
    sqlite3_db_config(m_db.handle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    // A query's counts visit tens of thousands of rows scattered over the file, too many
    // for the page cache to keep; through a memory map each costs no system call or
    // copy. The mapped pages are the system's file cache: shared, and dropped under
    // memory pressure; yet they count in the process's resident size, so the map covers
    // the first 256 MiB only (a store of about 100,000 items), the rest is read page by
    // page.
    if (!m_db.exec(QStringLiteral("PRAGMA mmap_size = 268435456")).ok())
        qWarning("The store's file could not be mapped for reading; it is read page by page.");
}

const QString& VembaDb::pageColumns() const
{
    static const QString whole = QStringLiteral("r.*");
    static const QString cut = cutColumnsOf(QStringLiteral("r"), true);
    return m_pageTextBytes > 0 ? cut : whole;
}

QList<Vemba> VembaDb::pageRow(qint64 rowid)
{
    static const QString whole = QStringLiteral("SELECT * FROM vembas WHERE rowid = ?");
    static const QString cut = QStringLiteral("SELECT %1 FROM vembas WHERE rowid = ?").arg(cutItemColumns());
    sql::Statement row = select(m_pageTextBytes > 0 ? cut : whole, rowid);
    return readItems(row, m_pageTextBytes);
}

QString VembaDb::relevance() const
{
    return (m_fastRank ? QString::fromLatin1(fts::kRankFunction) : QStringLiteral("bm25")) + kWeights;
}

void VembaDb::setHelpers(std::vector<std::unique_ptr<VembaDb>> helpers)
{
    m_helpers = std::move(helpers);
    for (auto& helper : m_helpers)
        helper->setStopCheck([this] { return m_stop && m_stop(); });
}

void VembaDb::forEachRange(const std::function<void(size_t part, VembaDb& helper, qint64 from, qint64 to)>& work)
{
    // Every full-text row stands on its item's rowid; the full-text table itself would
    // read every row for its bounds.
    sql::Statement bounds =
        stmt(QStringLiteral("SELECT (SELECT min(rowid) FROM vembas), (SELECT max(rowid) FROM vembas)"));
    if (!next(bounds) || bounds.isNull(0))
        return;
    const qint64 low = bounds.int64(0);
    const qint64 high = bounds.int64(1);
    bounds = sql::Statement();
    // The calling connection takes the last part itself rather than wait idle.
    const qint64 parts = qint64(m_helpers.size()) + 1;
    const qint64 span = (high - low) / parts + 1;
    auto rangeOf = [&](qint64 i) {
        const qint64 from = low + i * span;
        return std::pair{from, i + 1 == parts ? high : from + span - 1};
    };
    // Each part reads in a transaction of its own and notes the full-text index's
    // structure record there, which every write to it changes.
    std::vector<QByteArray> marks(static_cast<size_t>(parts));
    auto runPart = [&](size_t i, VembaDb& db) {
        const sql::ReadSnapshot snapshot(db.m_db);
        marks[i] = db.indexMark();
        const auto [from, to] = rangeOf(qint64(i));
        work(i, db, from, to);
    };
    std::vector<std::future<void>> running;
    for (qint64 i = 0; i + 1 < parts; ++i)
        running.push_back(std::async(
            std::launch::async, [&runPart, helper = m_helpers[size_t(i)].get(), i] { runPart(size_t(i), *helper); }));
    std::exception_ptr failure;
    try {
        runPart(size_t(parts - 1), *this);
    }
    catch (...) {
        failure = std::current_exception();
    }
    for (auto& part : running) {
        try {
            part.get();
        }
        catch (...) {
            failure = failure ? failure : std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    // A write that landed while the parts began leaves them on different snapshots,
    // where bm25's table-wide statistics (and so the scores and their order) differ
    // from range to range: every range is read again here, from this one snapshot.
    if (std::any_of(marks.begin(), marks.end(), [&](const QByteArray& m) { return m != marks.back(); }))
        for (qint64 i = 0; i < parts; ++i) {
            const auto [from, to] = rangeOf(i);
            work(size_t(i), *this, from, to);
        }
}

QByteArray VembaDb::indexMark()
{
    // An item's words are written to both full-text tables in one transaction, so the
    // first table's record moves with every change of either.
    sql::Statement st = stmt(QStringLiteral("SELECT block FROM vembas_fts_data WHERE id = 10"));
    return next(st) ? st.blob(0) : QByteArray();
}

qint64 VembaDb::splitCount(const QString& sqlText, const QList<querytext::SqlValue>& values)
{
    std::vector<qint64> counts(m_helpers.size() + 1, 0);
    forEachRange([&](size_t part, VembaDb& helper, qint64 from, qint64 to) {
        Q_ASSERT(!sqlText.contains(u'?') || sqlText.indexOf(kLowRowid) < sqlText.indexOf(u'?'));
        sql::Statement st = helper.stmt(sqlText);
        st.bind(1, from).bind(2, to);
        st.bindEach(2, values);
        if (next(st) && !st.isNull(0))
            counts[part] = st.int64(0);
    });
    return std::accumulate(counts.begin(), counts.end(), qint64(0));
}

qint64 VembaDb::matchCountOverRanges(const char* table, const QString& match)
{
    return splitCount(QStringLiteral("SELECT count(*) FROM %1 WHERE rowid BETWEEN %2 AND %3 AND %1 MATCH ?")
                          .arg(QLatin1String(table), kLowRowid, kHighRowid),
                      {match});
}

VembaDb::SplitAnswer VembaDb::splitMatch(const QString& countSql, const QString& keysSql,
                                         const QList<querytext::SqlValue>& values, int limit, bool byRelevance,
                                         bool oldestFirst)
{
    using Key = MatchKey;
    struct Part {
        qint64 n = 0;
        std::vector<Key> keys;
    };
    const auto before = keyOrder(byRelevance, oldestFirst);
    // Each range's page in the order of the merge below, ties among one second's items
    // included: a range that cut them by another rule could leave out one the page needs.
    const QString order =
        byRelevance ? QStringLiteral("2, 3 DESC, 1 DESC")
                    : QStringLiteral("3 %1, 1 %1").arg(oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    const QString inRange = QStringLiteral(" AND vembas_fts.rowid BETWEEN ? AND ?");
    const QString countText = countSql.isEmpty() ? QString() : countSql + inRange;
    const QString keysText = keysSql + inRange + QStringLiteral(" ORDER BY %1 LIMIT ?").arg(order);
    SplitAnswer answer;
    // Each helper takes one rowid range: bm25 scores a row with the statistics of the
    // whole table, so a row scores in its range exactly as in one statement over all of
    // them; the best of all are among the ranges' bests, and the counts add up.
    std::vector<Part> parts(m_helpers.size() + 1);
    forEachRange([&](size_t i, VembaDb& helper, qint64 from, qint64 to) {
        auto prepared = [&](const QString& text) {
            sql::Statement st = helper.stmt(text);
            const int index = st.bindEach(0, values);
            st.bind(index + 1, from).bind(index + 2, to);
            return std::pair{std::move(st), index + 3};
        };
        Part& part = parts[i];
        part = Part(); // a range read again starts afresh
        if (!countText.isEmpty()) {
            auto [count, unused] = prepared(countText);
            part.n = next(count) ? count.int64(0) : 0;
        }
        auto [st, limitAt] = prepared(keysText);
        st.bind(limitAt, qint64(limit));
        while (next(st))
            part.keys.push_back({st.int64(0), st.real(1), st.int64(2)});
    });
    if (!countSql.isEmpty())
        answer.n = 0;
    std::vector<Key> all;
    for (const Part& part : parts) {
        if (answer.n)
            *answer.n += part.n;
        all.insert(all.end(), part.keys.begin(), part.keys.end());
    }
    const size_t kept = std::min(all.size(), size_t(limit));
    std::partial_sort(all.begin(), all.begin() + qsizetype(kept), all.end(), before);
    answer.items.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i) {
        answer.items << pageRow(all[i].rowid);
    }
    return answer;
}

VembaDb::SplitAnswer VembaDb::keyedMatch(const QString& keysSql, const QList<querytext::SqlValue>& values, int limit,
                                         bool byRelevance, bool oldestFirst)
{
    const auto before = keyOrder(byRelevance, oldestFirst);
    sql::Statement st = stmt(keysSql);
    st.bindEach(0, values);
    SplitAnswer answer;
    qint64 n = 0;
    // Only the best keys so far are kept: the list is cut back to the page whenever it
    // holds twice as many.
    const size_t kept = size_t(std::max(limit, 0));
    std::vector<MatchKey> best;
    best.reserve(2 * kept + 1);
    auto cut = [&] {
        if (best.size() <= kept)
            return;
        std::nth_element(best.begin(), best.begin() + qsizetype(kept), best.end(), before);
        best.resize(kept);
    };
    while (next(st)) {
        ++n;
        best.push_back({st.int64(0), st.real(1), st.int64(2)});
        if (best.size() > 2 * kept)
            cut();
    }
    st = sql::Statement();
    cut();
    std::sort(best.begin(), best.end(), before);
    answer.n = n;
    answer.items.reserve(qsizetype(best.size()));
    for (const MatchKey& key : best) {
        answer.items << pageRow(key.rowid);
    }
    return answer;
}

VembaDb::SplitAnswer VembaDb::datedMatch(const QString& expression, const QString& keysSql,
                                         const QList<querytext::SqlValue>& values, int limit, bool oldestFirst,
                                         const std::vector<qint64>* only)
{
    std::vector<qint64> matches;
    sql::Statement st = stmt(QStringLiteral("SELECT rowid FROM vembas_fts WHERE vembas_fts MATCH ? AND rowid NOT IN "
                                            "(SELECT rowid FROM vembas WHERE held_by IS NOT NULL)"));
    st.bind(1, expression);
    std::optional<SortedRowids> kept;
    if (only)
        kept.emplace(*only);
    while (next(st)) {
        const qint64 rowid = st.int64(0);
        if (!kept || kept->contains(rowid))
            matches.push_back(rowid);
    }
    st = sql::Statement();
    const qint64 items =
        scalar(stmt(QStringLiteral("SELECT (SELECT max(rowid) FROM vembas) - (SELECT min(rowid) FROM vembas) + 1")));
    // Few matches are read by rowid and sorted; among many, the walk down the dates meets
    // a page of them soon.
    if (limit <= 0 || qint64(matches.size()) * 8 < items)
        return keyedMatch(keysSql, values, limit, false, oldestFirst);
    std::sort(matches.begin(), matches.end());
    const auto before = keyOrder(false, oldestFirst);
    std::vector<MatchKey> page;
    // The walk goes on past the page's last date, and the sort puts the page in the
    // statement's order.
    sql::Statement walk = stmt(QStringLiteral("SELECT rowid, created_at FROM vembas ORDER BY created_at %1, rowid %1")
                                   .arg(oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    while (next(walk)) {
        const qint64 created = walk.int64(1);
        if (page.size() >= size_t(limit) && created != page.back().created)
            break;
        const qint64 rowid = walk.int64(0);
        if (std::binary_search(matches.begin(), matches.end(), rowid))
            page.push_back({rowid, 0.0, created});
    }
    walk = sql::Statement();
    std::sort(page.begin(), page.end(), before);
    if (page.size() > size_t(limit))
        page.resize(size_t(limit));
    SplitAnswer answer;
    answer.n = qint64(matches.size());
    answer.items.reserve(qsizetype(page.size()));
    for (const MatchKey& key : page) {
        answer.items << pageRow(key.rowid);
    }
    return answer;
}

bool VembaDb::wordInstancesReady()
{
    if (!m_fastRank)
        return false;
    if (!m_vocabulary) {
        sql::Statement schema = stmt(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = 'vembas_fts'"));
        const QString created = next(schema) ? schema.text(0) : QString();
        schema = sql::Statement();
        m_vocabulary = created.contains(QLatin1String("tokenize='porter unicode61'"));
    }
    // Made again should a rollback have taken it away. One instance of a word tells that it
    // is there: a row of the word list would first count every item holding it (38 ms for
    // a common word over a million items).
    return *m_vocabulary && m_db.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.vembas_fts_instances "
                                                     "USING fts5vocab(main, vembas_fts, instance)"))
                                .ok();
}

void VembaDb::prepareForSearch()
{
    wordInstancesReady();
    // A word hardly anyone writes (and few rows to count where someone did): each
    // connection reads the index's structure and looks the word up in every segment, as
    // a search's count of its words does. The empty phrase would read nothing at all.
    forEachRange([](size_t, VembaDb& db, qint64 from, qint64 to) {
        sql::Statement st = db.select(kPhraseRowsSql, from, to, QStringLiteral("\"zqxjvkw\""));
        next(st);
    });
}

QString VembaDb::withWordsForLonePrefixes(const QString& expression)
{
    const std::optional<querytext::MatchPhrases> phrases = querytext::matchPhrases(expression);
    if (!phrases || !wordInstancesReady())
        return expression;
    QString out;
    qsizetype at = 0;
    for (const QString& phrase : phrases->phrases) {
        const qsizetype found = expression.indexOf(phrase, at);
        if (found < 0)
            return expression;
        out += QStringView(expression).mid(at, found - at);
        at = found + phrase.size();
        const std::optional<std::string> token =
            phrase.endsWith(u'*')
                ? fts::prefixToken(m_db.handle(), phrase.mid(1, phrase.size() - 3)
                                                      .replace(QStringLiteral("\"\""), QStringLiteral("\""))
                                                      .toStdString())
                : std::nullopt;
        if (!token) {
            out += phrase;
            continue;
        }
        // Every longer word that begins with the token sorts between these two: tokens hold
        // no control character, and U+10FFFF is no letter or digit.
        const QString word = QString::fromStdString(*token);
        sql::Statement longer =
            select(QStringLiteral("SELECT 1 FROM temp.vembas_fts_instances WHERE term >= ? AND term < ? LIMIT 1"),
                   word + QChar(1), word + QString::fromUcs4(U"\U0010FFFF"));
        out += next(longer) ? phrase : phrase.chopped(1);
    }
    out += QStringView(expression).mid(at);
    return out;
}

VembaDb::SplitAnswer VembaDb::rankedMatch(const QString& written, int limit, const std::vector<qint64>* only)
{
    // Split over the helpers, each range merged a prefix's word lists whole again.
    const std::optional<qint64> indexed = m_helpers.empty() ? std::nullopt : fts::indexedRows(m_db.handle());
    const QString expression = indexed && *indexed >= m_lonePrefixRows ? withWordsForLonePrefixes(written) : written;
    struct Scored {
        qint64 rowid;
        double score;
    };
    // Held items are never answered; they are few, and have an index of their own.
    std::vector<qint64> held;
    {
        sql::Statement heldRows = stmt(QStringLiteral("SELECT rowid FROM vembas WHERE held_by IS NOT NULL"));
        while (next(heldRows))
            held.push_back(heldRows.int64(0));
    }
    std::sort(held.begin(), held.end());
    const size_t wanted = size_t(std::max(limit, 0));
    // Of its matches a range keeps the count and only those that may stand on the page:
    // every one that scores no worse than the range's own `limit`-th best, ties included,
    // as the date decides among equal scores. No range's `limit`-th best is better than
    // that of all of them, so the page's matches are among those kept. A one-letter prefix
    // matches nearly every item: a list of all of them took 16 bytes each (16 MB at a
    // million items), which the heap kept long after.
    struct Part {
        qint64 n = 0;
        std::vector<Scored> best;
        // Every match the range read, held ones too.
        qint64 read = 0;
    };
    // bm25 weighs each phrase by the number of rows that hold it, which it counts over the
    // whole table for every statement: split over ranges, every range counted them all
    // again. With helpers the weights come another way, giving the same scores:
    // - unit: a match of one phrase alone, whose matches are the rows holding it, counted
    //   as the ranges read them. Each range ranks by the weight 1.0, in the same order but
    //   for scores that the weight rounds to one (a range keeps a little more for those),
    //   and the scores kept are weighed afterwards.
    // - floored: phrases that every match holds, and others that none does, whose weight
    //   changes no score: where at least half the rows match, the phrases every match
    //   holds weigh the floor; else the match is ranked again as below.
    // - given: the phrases' rows counted range by range from the index alone (or taken
    //   from an earlier count in the same snapshot), and given to the ranking. Phrases
    //   that every match holds are counted first and the match is ranked once: reading
    //   the rows holding any of them instead, to count them on the way, ranked nearly
    //   twice the rows where the words are common. A match of any other form is first
    //   read as floored, as it may match nothing.
    enum class Weights { counted, unit, floored, given };
    Weights weights = Weights::counted;
    std::optional<querytext::MatchPhrases> phrases;
    std::optional<qint64> rows;
    if (!m_helpers.empty() && m_fastRank) {
        phrases = querytext::matchPhrases(expression);
        rows = indexed;
        if (phrases && !phrases->phrases.isEmpty() && rows) {
            const qsizetype count = phrases->phrases.size();
            weights = count == 1 && phrases->required == 1 ? Weights::unit
                      : phrases->required == count         ? Weights::given
                                                           : Weights::floored;
        }
    }
    const qsizetype phraseCount = phrases ? phrases->phrases.size() : 0;
    std::vector<qint64> hits;
    if (weights == Weights::given) {
        if (std::optional<std::vector<qint64>> counted = phraseHits(phrases->phrases))
            hits = std::move(*counted);
        else
            weights = Weights::counted;
    }
    auto scoreOn = [&](VembaDb& db, std::optional<std::pair<qint64, qint64>> range) {
        QString function = relevance();
        if (weights != Weights::counted) {
            function = QString::fromLatin1(fts::kGivenRankFunction) + kWeights;
            function.chop(1);
            for (qsizetype i = 0; i < phraseCount; ++i)
                function += QStringLiteral(", ?%1").arg(4 + i);
            function += u')';
        }
        QString sqlText = QStringLiteral("SELECT rowid, %1 FROM vembas_fts WHERE vembas_fts MATCH ?1").arg(function);
        if (range)
            sqlText += QStringLiteral(" AND rowid BETWEEN ?2 AND ?3");
        sql::Statement st = db.stmt(sqlText);
        st.bind(1, expression);
        if (range)
            st.bind(2, range->first).bind(3, range->second);
        for (qsizetype i = 0; weights != Weights::counted && i < phraseCount; ++i) {
            if (weights == Weights::given)
                st.bind(int(4 + i), hits[size_t(i)]);
            else
                st.bind(int(4 + i), weights == Weights::unit ? 1.0 : fts::phraseWeight(*rows, *rows));
        }
        // The weight scales a unit score by a constant: scores apart by a rounding may
        // come out equal, and so the range keeps those a hair worse than its bar too.
        const double slack = weights == Weights::unit ? 1e-9 : 0.0;
        std::optional<SortedRowids> inSet;
        if (only)
            inSet.emplace(*only);
        Part part;
        // Scores worse than the bar no longer stand a chance; the list is cut back to the
        // best whenever it has doubled since the last cut.
        double bar = std::numeric_limits<double>::infinity();
        size_t cutAt = 2 * wanted;
        while (next(st)) {
            ++part.read;
            const qint64 rowid = st.int64(0);
            if ((inSet && !inSet->contains(rowid)) || std::binary_search(held.begin(), held.end(), rowid))
                continue;
            ++part.n;
            const double score = st.real(1);
            if (wanted == 0 || score > bar)
                continue;
            part.best.push_back({rowid, score});
            if (part.best.size() < cutAt)
                continue;
            std::nth_element(part.best.begin(), part.best.begin() + qsizetype(wanted - 1), part.best.end(),
                             [](const Scored& a, const Scored& b) { return a.score < b.score; });
            bar = part.best[wanted - 1].score;
            bar += std::abs(bar) * slack;
            std::erase_if(part.best, [bar](const Scored& s) { return s.score > bar; });
            cutAt = 2 * std::max(wanted, part.best.size());
        }
        return part;
    };
    std::vector<Part> parts(m_helpers.size() + 1);
    if (m_helpers.empty()) {
        parts[0] = scoreOn(*this, std::nullopt);
    }
    else {
        // bm25 scores a row with the statistics of the whole table, so a row scores in
        // its range exactly as over all of them.
        auto scoreRanges = [&] {
            forEachRange([&](size_t i, VembaDb& helper, qint64 from, qint64 to) {
                parts[i] = scoreOn(helper, {{from, to}});
            });
        };
        // The rows every range read: the matches, held ones too.
        auto read = [&] {
            qint64 all = 0;
            for (const Part& part : parts)
                all += part.read;
            return all;
        };
        try {
            scoreRanges();
            std::optional<std::vector<qint64>> counted;
            if (weights == Weights::floored && read() != 0 && (phrases->required == 0 || 2 * read() < *rows)) {
                counted = phraseHits(phrases->phrases);
                if (counted) {
                    hits = std::move(*counted);
                    weights = Weights::given;
                }
                else {
                    weights = Weights::counted;
                }
                scoreRanges();
            }
        }
        catch (const StoreError& e) {
            // The ranking refuses weights that do not fit the match's phrases: it counts them.
            if (weights == Weights::counted || e.interrupted())
                throw;
            weights = Weights::counted;
            scoreRanges();
        }
        if (weights == Weights::unit) {
            // The phrase's rows are the matches: a query typed on from this one need not
            // count them again.
            notePhraseRows(phrases->phrases.front(), read());
            const double weight = fts::phraseWeight(*rows, read());
            for (Part& part : parts)
                for (Scored& scored : part.best)
                    scored.score = fts::weighedScore(scored.score, weight);
        }
    }
    qint64 n = 0;
    size_t standing = 0;
    for (const Part& part : parts) {
        n += part.n;
        standing += part.best.size();
    }
    std::vector<Scored> all;
    all.reserve(standing);
    for (Part& part : parts) {
        all.insert(all.end(), part.best.begin(), part.best.end());
        part.best = {};
    }
    // The look-ups below are short statements that may each end before the stop check
    // is asked: it is asked here as well.
    auto stopIfAsked = [this] {
        if (m_stop && m_stop())
            throw StoreError(QStringLiteral("interrupted"), SQLITE_INTERRUPT);
    };
    stopIfAsked();
    SplitAnswer answer;
    answer.n = n;
    if (all.empty() || limit <= 0)
        return answer;
    // The page is the best `limit` scores, the date deciding among equal ones: every
    // match that scores no worse than the limit-th best may stand on it.
    const size_t k = std::min(all.size(), size_t(limit));
    std::nth_element(all.begin(), all.begin() + qsizetype(k - 1), all.end(),
                     [](const Scored& a, const Scored& b) { return a.score < b.score; });
    const double worst = all[k - 1].score;
    // The matches that score better than the limit-th best all stand on the page; of
    // those that score just as well, the newest fill the rest. A broad prefix scores
    // thousands of rows alike: their dates come from a walk down the date index, which
    // meets the newest of them soon, rather than a look-up each.
    std::vector<MatchKey> candidates;
    std::vector<qint64> tied;
    auto createdOf = [&](qint64 rowid, double score) {
        if (candidates.size() % 256 == 255)
            stopIfAsked();
        sql::Statement created = select(QStringLiteral("SELECT created_at FROM vembas WHERE rowid = ?"), rowid);
        if (next(created))
            candidates.push_back({rowid, score, created.int64(0)});
    };
    for (const Scored& s : all) {
        if (s.score < worst)
            createdOf(s.rowid, s.score);
        else if (s.score == worst)
            tied.push_back(s.rowid);
    }
    constexpr size_t kFewTied = 256;
    if (tied.size() < kFewTied) {
        for (qint64 rowid : tied)
            createdOf(rowid, worst);
    }
    else {
        std::sort(tied.begin(), tied.end());
        // The walk goes on past the last date it needs, and the sort below puts them in
        // the page's order.
        const size_t needed = std::min(size_t(limit) - std::min(candidates.size(), size_t(limit)), tied.size());
        size_t found = 0;
        qint64 lastCreated = 0;
        sql::Statement walk =
            stmt(QStringLiteral("SELECT rowid, created_at FROM vembas ORDER BY created_at DESC, rowid DESC"));
        for (qint64 seen = 1; found < tied.size() && next(walk); ++seen) {
            const qint64 created = walk.int64(1);
            if (found >= needed && created != lastCreated)
                break;
            if (seen % 4096 == 0)
                stopIfAsked();
            const qint64 rowid = walk.int64(0);
            if (std::binary_search(tied.begin(), tied.end(), rowid)) {
                candidates.push_back({rowid, worst, created});
                ++found;
                lastCreated = created;
            }
        }
    }
    const size_t kept = std::min(candidates.size(), size_t(limit));
    std::partial_sort(candidates.begin(), candidates.begin() + qsizetype(kept), candidates.end(),
                      keyOrder(true, false));
    answer.items.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i) {
        answer.items << pageRow(candidates[i].rowid);
    }
    return answer;
}

bool VembaDb::phraseRowsKept()
{
    // Only a connection that never writes: after a rollback of its own writes the file
    // is back as it was, yet its count of changes stays where the writes left it.
    if (sqlite3_db_readonly(m_db.handle(), "main") != 1)
        return false;
    // Another connection's commit moves the data version; this snapshot is the one the
    // counts kept were taken in while it stands.
    const qint64 version = scalar(stmt(QStringLiteral("PRAGMA data_version")));
    if (version != m_phraseRows.dataVersion) {
        m_phraseRows = PhraseRows{};
        m_phraseRows.dataVersion = version;
    }
    return true;
}

void VembaDb::notePhraseRows(const QString& phrase, qint64 rows)
{
    // A few words' counts cover a query typed on; phrases typed long ago go.
    constexpr qsizetype kMaxKept = 64;
    if (!phraseRowsKept())
        return;
    if (m_phraseRows.hits.size() >= kMaxKept)
        m_phraseRows.hits.clear();
    m_phraseRows.hits.insert(phrase, rows);
}

std::optional<std::vector<qint64>> VembaDb::phraseHits(const QStringList& phrases)
{
    const bool kept = phraseRowsKept();
    QHash<QString, qint64> counted;
    QStringList uncounted;
    for (const QString& phrase : phrases) {
        if (const auto known = m_phraseRows.hits.constFind(phrase); kept && known != m_phraseRows.hits.constEnd())
            counted.insert(phrase, *known);
        else if (!uncounted.contains(phrase))
            uncounted << phrase;
    }
    if (!uncounted.isEmpty()) {
        try {
            // Every full-text row stands on an item's rowid (the ranked page asks for
            // that), so the ranges hold every row. Each range counts every phrase in one
            // go: the ranges wait for each other once, not once a phrase.
            std::vector<std::vector<qint64>> counts(m_helpers.size() + 1,
                                                    std::vector<qint64>(size_t(uncounted.size()), 0));
            forEachRange([&](size_t part, VembaDb& helper, qint64 from, qint64 to) {
                for (qsizetype i = 0; i < uncounted.size(); ++i) {
                    sql::Statement st = helper.select(kPhraseRowsSql, from, to, uncounted[i]);
                    counts[part][size_t(i)] = next(st) ? st.int64(0) : 0;
                }
            });
            for (qsizetype i = 0; i < uncounted.size(); ++i) {
                qint64 n = 0;
                for (const std::vector<qint64>& part : counts)
                    n += part[size_t(i)];
                counted.insert(uncounted[i], n);
                if (kept)
                    notePhraseRows(uncounted[i], n);
            }
        }
        catch (const StoreError& e) {
            if (e.interrupted())
                throw;
            return std::nullopt;
        }
    }
    std::vector<qint64> hits;
    for (const QString& phrase : phrases)
        hits.push_back(counted.value(phrase));
    return hits;
}

// Why the sets may be kept across this connection's own writes, although SQLite does not
// report every row a write removes (rows that INSERT OR REPLACE or UPDATE OR REPLACE push
// out, a DELETE without conditions):
// - A set is only ever asked whether a full-text match is in it, and the pages use the
//   sets only where every full-text row stands on an existing item's rowid. So a set is
//   right when, for each rowid that has an item, it holds the rowid if and only if the
//   item carries the tag; what it says of a rowid with no item is never read.
// - An item only begins to carry or stop carrying a tag, or comes to stand on a rowid,
//   by an INSERT or an UPDATE of its row, and SQLite reports both with the rowid the row
//   has afterwards (a reused rowid by its insert). Removals need no report: the rowid
//   then has no item. Each reported rowid is tested again before the sets are next used.
// - A rollback restores rows without a report, but only rows that changed, and so were
//   reported, after it began. The tests of reported rowids are kept in the sets only when
//   no transaction of the caller's is open, when no rollback can follow them; inside one,
//   a query tests on copies and the reported rowids stay for later.
// - Another connection's writes are not reported: the data version changes, and the sets
//   are read again.
void VembaDb::watchItemRows()
{
    sqlite3_update_hook(
        m_db.handle(),
        [](void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
            // Re-testing row by row costs more than reading the sets again past this many.
            constexpr size_t kMaxTouched = 1024;
            TagRows& kept = static_cast<VembaDb*>(self)->m_tagRows;
            if (kept.overflow || std::strcmp(table, "vembas") != 0 || std::strcmp(database, "main") != 0)
                return;
            if (kept.touched.size() < kMaxTouched)
                kept.touched.push_back(rowid);
            else
                kept.overflow = true;
        },
        this);
}

std::vector<qint64> VembaDb::rowsWithTags(const QStringList& tags, bool settled)
{
    // Sets of tags asked once long ago are read again rather than tested after each write.
    constexpr qsizetype kMaxKeptTags = 32;
    TagRows& kept = m_tagRows;
    const qint64 version = scalar(stmt(QStringLiteral("PRAGMA data_version")));
    if (settled && (kept.version != version || kept.overflow || kept.sets.size() > kMaxKeptTags)) {
        kept = TagRows{};
        kept.version = version;
    }
    const bool current = kept.version == version && !kept.overflow;
    std::sort(kept.touched.begin(), kept.touched.end());
    kept.touched.erase(std::unique(kept.touched.begin(), kept.touched.end()), kept.touched.end());
    // The same condition as the statements test on each row: with the full-text candidates
    // over every row, or on the touched rows alone.
    auto condition = [this](const QString& tag, Candidates use, const QString& sqlText) {
        TagConditions tested;
        tagCondition(tag, QStringLiteral("r."), use, tested);
        sql::Statement st = stmt(sqlText + tested.conditions.front());
        st.bindEach(int(sqlText.count(u'?')), tested.values);
        return st;
    };
    auto readAll = [&](const QString& tag) {
        sql::Statement st = condition(tag, Candidates::drive, QStringLiteral("SELECT r.rowid FROM vembas r WHERE "));
        std::vector<qint64> rows;
        while (next(st))
            rows.push_back(st.int64(0));
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    auto retest = [&](const QString& tag, std::vector<qint64>& rows) {
        if (kept.touched.empty())
            return;
        std::vector<qint64> carrying;
        for (const qint64 rowid : kept.touched) {
            sql::Statement st =
                condition(tag, Candidates::none, QStringLiteral("SELECT 1 FROM vembas r WHERE r.rowid = ? AND "));
            st.bind(1, rowid);
            if (next(st))
                carrying.push_back(rowid);
        }
        std::vector<qint64> untouched;
        std::set_difference(rows.begin(), rows.end(), kept.touched.begin(), kept.touched.end(),
                            std::back_inserter(untouched));
        rows.clear();
        std::merge(untouched.begin(), untouched.end(), carrying.begin(), carrying.end(), std::back_inserter(rows));
    };
    if (settled) {
        for (auto it = kept.sets.begin(); it != kept.sets.end(); ++it)
            retest(it.key(), it.value());
        kept.touched.clear();
    }
    std::vector<qint64> out;
    bool first = true;
    for (const QString& tag : tags) {
        std::vector<qint64> copy;
        const std::vector<qint64>* rows = nullptr;
        auto it = current ? kept.sets.find(tag) : kept.sets.end();
        if (settled) {
            if (it == kept.sets.end())
                it = kept.sets.insert(tag, readAll(tag));
            rows = &*it;
        }
        else {
            if (it != kept.sets.end()) {
                copy = *it;
                retest(tag, copy);
            }
            else {
                copy = readAll(tag);
            }
            rows = &copy;
        }
        if (first) {
            out = *rows;
            first = false;
            continue;
        }
        std::vector<qint64> both;
        std::set_intersection(out.begin(), out.end(), rows->begin(), rows->end(), std::back_inserter(both));
        out = std::move(both);
    }
    return out;
}

QList<Vemba> VembaDb::queryPage(const QString& query, Scope scope, int limit, bool byRelevance,
                                std::optional<qint64> from, std::optional<qint64> to, bool oldestFirst)
{
    return runQuery(query, scope, Want::page, limit, from, to, byRelevance, oldestFirst).items;
}

int VembaDb::countMatching(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to)
{
    return int(runQuery(query, scope, Want::count, std::nullopt, from, to).n.value_or(0));
}

QueryWindowPage VembaDb::queryWindow(const QString& query, Scope scope, int limit, bool byRelevance,
                                     std::optional<qint64> from, std::optional<qint64> to, bool oldestFirst)
{
    const QScopedValueRollback listRows(m_pageTextBytes, listTextBytes);
    QueryRun run = runQuery(query, scope, Want::both, limit, from, to, byRelevance, oldestFirst);
    return {std::move(run.items), int(run.n.value_or(0))};
}

} // namespace vemba

/*
 * Keeps fading pick counts in the database and turns them into per-item multipliers for ranking.
 * The record methods read a row, fade its count to the present, add one and store it with the new
 * time; rankFactors reads the same rows, fades them without writing back, and multiplies the use,
 * query and context factors together. Writers and readers must form their keys alike, so both
 * sides take query words from memoryTerms and lower-case the tags. A uid missing from a returned
 * hash stands for a factor of 1.0.
 */
#include "store/vemba_db.h"

#include "core/ecma_regex.h"
#include "search/personal_rank.h"
#include "search/query_text.h"

// What the user does with results, remembered so the re-rank can lift the items they
// tend to pick: how often an item is used, which query words led to it, and what they
// pick while a given application is in front. Counts fade on read (half-life 30 days),
// so no periodic job rewrites them.

namespace vemba {

namespace pr = personal_rank;

namespace {

// "Multiply f in": a factor of exactly 1.0 changes nothing.
void multiplyIn(QHash<QString, double>& factors, const QString& uid, double f)
{
    if (f == 1.0)
        return;
    factors[uid] = factors.value(uid, 1.0) * f;
}

// Bounds both the rows one pick writes to query_memory and the placeholders queryPickFactors puts
// into its IN list.
constexpr int kMaxMemoryTerms = 6;

} // namespace

// Each list fills one numbered marker of the text with as many question marks as it has values.
// Values are bound by position, leading ones first, so the SQL must have its plain question marks
// before the first IN list. With one leading value and lists of 2 and 3, the text holds "?,?" and
// "?,?,?" and the binds run from 1 to 6.
sql::Statement VembaDb::prepareIn(const QString& sqlText, const QStringList& leading, const QList<QStringList>& lists)
{
    QString text = sqlText;
    for (const QStringList& list : lists) {
        QStringList marks;
        marks.reserve(list.size());
        for (qsizetype i = 0; i < list.size(); ++i)
            marks << QStringLiteral("?");
        // arg() replaces the lowest-numbered marker left, so the first list goes to %1 and the
        // second to %2.
        text = text.arg(marks.join(u','));
    }
    // Not cached: the text differs with every list length.
    sql::Statement st = m_db.prepare(text);
    check(st.status());
    int index = 0;
    for (const QString& value : leading)
        st.bind(++index, value);
    for (const QStringList& list : lists)
        for (const QString& value : list)
            st.bind(++index, value);
    return st;
}

// The stored count is exact only for the moment in last_used_at, so it is faded to now before one
// is added. A count of 4 last used 30 days ago fades to 2 and is stored as 3. An unknown uid is
// ignored.
void VembaDb::recordUse(const QString& uid, qint64 now)
{
    sql::Statement st = select(QStringLiteral("SELECT use_count, last_used_at FROM vembas WHERE uid = ?"), uid);
    if (!next(st))
        return;
    const double count = pr::decayed(st.isNull(0) ? 0 : st.real(0), st.optInt64(1), now);
    // The finished read is let go before the same row is written; the other record methods do
    // likewise.
    st = sql::Statement();
    write(QStringLiteral("UPDATE vembas SET use_count = ?, last_used_at = ? WHERE uid = ?"), count + 1, now, uid);
}

// Each word of the query gets its own row for the item, so a later query that shares just one word
// still finds the pick. A query that leaves no words, such as one made of filters alone, records
// nothing.
void VembaDb::recordQueryPick(const QString& query, const QString& uid, qint64 now)
{
    const QStringList terms = memoryTerms(query);
    if (terms.isEmpty())
        return;
    inTransaction([&] {
        for (const QString& term : terms) {
            sql::Statement st =
                select(QStringLiteral("SELECT count, last_at FROM query_memory WHERE term = ? AND uid = ?"), term, uid);
            // A pair not seen before starts at 0 and is stored as 1.
            const double count = next(st) ? pr::decayed(st.real(0), st.int64(1), now) : 0;
            st = sql::Statement();
            write(QStringLiteral(
                      "INSERT INTO query_memory (term, uid, count, last_at) VALUES (?,?,?,?) "
                      "ON CONFLICT(term, uid) DO UPDATE SET count = excluded.count, last_at = excluded.last_at"),
                  term, uid, count + 1, now);
        }
        // Goes by the last pick and not by the count: a pair picked again gets a fresh last_at and
        // stays, however low its count has faded.
        write(QStringLiteral("DELETE FROM query_memory WHERE last_at < ?"), now - pr::kRetentionSecs);
    });
}

void VembaDb::recordContextPick(const QString& app, const QString& uid, const QStringList& tags, qint64 now)
{
    // Items and tags share one table, told apart by kind, so an item's uid and a tag with the same
    // text do not mix.
    auto bump = [&](const QString& kind, const QString& key) {
        sql::Statement st =
            select(QStringLiteral("SELECT count, last_at FROM context_memory WHERE app = ? AND kind = ? AND key = ?"),
                   app, kind, key);
        const double count = next(st) ? pr::decayed(st.real(0), st.int64(1), now) : 0;
        st = sql::Statement();
        write(QStringLiteral("INSERT INTO context_memory (app, kind, key, count, last_at) VALUES (?,?,?,?,?) "
                             "ON CONFLICT(app, kind, key) DO UPDATE SET count = excluded.count, "
                             "last_at = excluded.last_at"),
              app, kind, key, count + 1, now);
    };
    inTransaction([&] {
        bump(QStringLiteral("uid"), uid);
        // Just the leading tags count, so their order in the list matters. Lower case here matches
        // the lookup in contextFactors; two tags that differ only in case raise the same row
        // twice.
        for (const QString& tag : tags.mid(0, pr::kContextTags))
            bump(QStringLiteral("tag"), tag.toLower());
        write(QStringLiteral("DELETE FROM context_memory WHERE last_at < ?"), now - pr::kRetentionSecs);
    });
}

QStringList VembaDb::memoryTerms(const QString& query)
{
    // Filters are blanked before the split, so "kind:photo invoice" is remembered under what
    // "invoice" yields and not under the filter's value.
    static const EcmaRegex filters(QStringLiteral("\\b(kind|is|has|tag):\\S+"), EcmaRegex::IgnoreCase);
    QStringList terms;
    for (const QString& term : querytext::queryTerms(filters.replaceAll(query, QStringLiteral(" ")))) {
        if (term.size() < 2)
            continue;
        terms << term;
        // Tested after an append, so words skipped as too short do not use up the limit.
        if (terms.size() == kMaxMemoryTerms)
            break;
    }
    return terms;
}

// An item with a use factor of 1.5 and a query factor of 1.2 gets 1.8. The cap is applied once, to
// the finished product, so several signals together cannot lift an item beyond kMaxFactor.
QHash<QString, double> VembaDb::rankFactors(const QStringList& uids, qint64 now, const QString& query,
                                            const std::optional<QString>& app)
{
    if (uids.isEmpty())
        return {};
    QHash<QString, double> factors = useFactors(uids, now);
    const QHash<QString, double> picks = queryPickFactors(query, uids, now);
    for (auto it = picks.cbegin(); it != picks.cend(); ++it)
        multiplyIn(factors, it.key(), it.value());
    // Without an application the context step is left out and the other two factors stand alone.
    if (app) {
        const QHash<QString, double> context = contextFactors(*app, uids, now);
        for (auto it = context.cbegin(); it != context.cend(); ++it)
            multiplyIn(factors, it.key(), it.value());
    }
    for (double& f : factors)
        f = qMin(f, pr::kMaxFactor);
    return factors;
}

QHash<QString, double> VembaDb::useFactors(const QStringList& uids, qint64 now)
{
    QHash<QString, double> factors;
    if (uids.isEmpty())
        return factors;
    // A NULL use_count fails the comparison as well, so items never used return no row and stay
    // neutral.
    sql::Statement st =
        prepareIn(QStringLiteral("SELECT uid, use_count, last_used_at FROM vembas WHERE uid IN (%1) AND use_count > 0"),
                  {}, {uids});
    while (next(st)) {
        const double d = pr::decayed(st.real(1), st.optInt64(2), now);
        if (d > 0)
            factors.insert(st.text(0), pr::useFactor(d));
    }
    return factors;
}

// Fading is done per row, since each word has its own last_at, and the faded counts are added up
// before the factor is taken. If two words of the query lead to an item with 2 and 1 left, its
// factor is that of 3, not the product of two factors.
QHash<QString, double> VembaDb::queryPickFactors(const QString& query, const QStringList& uids, qint64 now)
{
    const QStringList terms = memoryTerms(query);
    if (terms.isEmpty())
        return {};
    sql::Statement st =
        prepareIn(QStringLiteral("SELECT uid, count, last_at FROM query_memory WHERE term IN (%1) AND uid IN (%2)"), {},
                  {terms, uids});
    QHash<QString, double> sums;
    while (next(st))
        sums[st.text(0)] += pr::decayed(st.real(1), st.int64(2), now);
    QHash<QString, double> factors;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        factors.insert(it.key(), pr::queryPickFactor(it.value()));
    return factors;
}

// Works in two passes: first picks of the item itself in this application, then picks of items
// that share its tags. The second pass lifts items that were never picked there.
QHash<QString, double> VembaDb::contextFactors(const QString& app, const QStringList& uids, qint64 now)
{
    QHash<QString, double> factors;
    sql::Statement items = prepareIn(
        QStringLiteral("SELECT key, count, last_at FROM context_memory WHERE app = ? AND kind = 'uid' AND key IN (%1)"),
        {app}, {uids});
    while (next(items)) {
        const double d = pr::decayed(items.real(1), items.int64(2), now);
        if (d > 0)
            factors.insert(items.text(0), pr::contextItemFactor(d));
    }
    items = sql::Statement();

    QHash<QString, double> tagWeight;
    sql::Statement tags =
        select(QStringLiteral("SELECT key, count, last_at FROM context_memory WHERE app = ? AND kind = 'tag'"), app);
    while (next(tags)) {
        const double d = pr::decayed(tags.real(1), tags.int64(2), now);
        if (d > 0)
            tagWeight.insert(tags.text(0), d);
    }
    tags = sql::Statement();
    // With no live tag weight the items' tags need not be read and parsed.
    if (tagWeight.isEmpty())
        return factors;

    sql::Statement rows =
        prepareIn(QStringLiteral("SELECT uid, tags, user_tags FROM vembas WHERE uid IN (%1)"), {}, {uids});
    while (next(rows)) {
        double s = 0;
        // Columns 1 and 2 are tags and user_tags; a tag present in both counts twice. With weights
        // work = 2 and red = 1, an item tagged "Work" and "blue" with the user tag "red" sums to
        // 3.
        for (int column : {1, 2})
            for (const QString& tag : stringListFromJsonText(rows.text(column)))
                s += tagWeight.value(tag.toLower(), 0);
        // Multiplies into the first pass's factor, since a plain insert would replace it.
        if (s > 0)
            factors.insert(rows.text(0), factors.value(rows.text(0), 1.0) * pr::contextTagFactor(s));
    }
    return factors;
}

// The items stay; only what was learned about them goes. One transaction covers all three places,
// so a failure cannot leave some signals cleared and others still ranking.
void VembaDb::clearPersonalMemory()
{
    inTransaction([&] {
        exec(QStringLiteral("DELETE FROM query_memory"));
        exec(QStringLiteral("DELETE FROM context_memory"));
        exec(QStringLiteral("UPDATE vembas SET use_count = 0, last_used_at = NULL"));
    });
}

} // namespace vemba

// The store's side of the hybrid re-rank: the lexical candidate lists, the small
// lookups the re-rank needs, and the weighted reciprocal-rank fusion.
#include "search/index_text.h"
#include "search/query_text.h"
#include "search/tag_synonyms.h"
#include "store/fts_rank.h"
#include "store/vemba_db.h"

#include <QRegularExpression>
#include <algorithm>
#include <sqlite3.h>

namespace vemba {

namespace {

using querytext::SqlValue;

// The connection's own copies of bm25 when it has them: the same scores, without a
// size lookup per matching row (a short word's trigrams match nearly every item).
QString ftsRank(bool fast)
{
    return (fast ? QString::fromLatin1(fts::kRankFunction) : QStringLiteral("bm25")) +
           QStringLiteral("(vembas_fts, 0.0, 14.0, 10.0, 3.0, 5.0)");
}

QString trigramRank(bool fast)
{
    return (fast ? QString::fromLatin1(fts::kTrigramRankFunction) : QStringLiteral("bm25")) +
           QStringLiteral("(vembas_tri)");
}
constexpr int kFtsLimit = 150;
constexpr int kIntentLimit = 50;
constexpr int kTagLimit = 50;
constexpr int kTriggerLimit = 200;
// The most phrases the trigram scoring takes counts for (a function takes at most 127
// arguments); a longer query is ranked by the statement alone.
constexpr qsizetype kMaxRankedPhrases = 100;
// The most phrase counts a connection keeps.
constexpr qsizetype kMaxCountedPhrases = 2000;

QString scopeClause(Scope scope)
{
    return scope == Scope::vault ? QStringLiteral("AND r.held_by IS NULL AND r.promoted = 1")
                                 : QStringLiteral("AND r.held_by IS NULL");
}

QString dateClause(const querytext::DateConditions& dates)
{
    return dates.conditions.isEmpty() ? QString()
                                      : QStringLiteral("AND ") + dates.conditions.join(QStringLiteral(" AND "));
}

} // namespace

QStringList VembaDb::uidsOrEmpty(const QString& sqlText, const QList<SqlValue>& values)
{
    // Built per call: the statements differ with the user's words.
    sql::Statement st = m_db.prepare(sqlText);
    if (!st.status().ok())
        return {};
    st.bindEach(0, values);
    QStringList out;
    QSet<QString> seen;
    for (;;) {
        const auto step = st.step();
        if (step == sql::Statement::Step::error)
            return {};
        if (step == sql::Statement::Step::done)
            return out;
        const QString uid = st.text(0);
        if (!seen.contains(uid)) {
            seen.insert(uid);
            out << uid;
        }
    }
}

QStringList VembaDb::ftsCandidates(const QString& query, Scope scope, std::optional<qint64> from,
                                   std::optional<qint64> to)
{
    const QStringList terms = querytext::queryTerms(query);
    const auto expression = querytext::ftsExpr(query);
    if (!expression)
        return {};
    const auto dates = querytext::dateConds(from, to, QStringLiteral("r.created_at"));
    auto run = [&](const QString& e) {
        QList<SqlValue> values{e};
        values << dates.values << qint64(kFtsLimit);
        return uidsOrEmpty(QStringLiteral("SELECT r.uid FROM vembas_fts JOIN vembas r ON r.uid = vembas_fts.uid "
                                          "WHERE vembas_fts MATCH ? %1 %2 ORDER BY %3 LIMIT ?")
                               .arg(scopeClause(scope), dateClause(dates), ftsRank(m_fastRank)),
                           values);
    };
    QStringList found = run(*expression);
    if (!found.isEmpty())
        return found;
    if (std::all_of(terms.cbegin(), terms.cend(), [](const QString& t) { return querytext::stopWords().contains(t); }))
        return {};
    if (terms.size() >= 2 && terms.size() <= 4) {
        // Words typed apart that the text writes as one ("data base" for "database").
        const QString joined = querytext::quotedToken(terms.join(QString())) + QLatin1Char('*');
        found = run(querytext::applyNeg(joined, querytext::negTerms(query)));
        if (!found.isEmpty())
            return found;
    }
    const auto expanded = querytext::ftsExpr(query, /*expand=*/true);
    if (expanded && *expanded != *expression) {
        found = run(*expanded);
        if (!found.isEmpty())
            return found;
    }
    if (terms.size() >= 2)
        if (const auto anyWord = querytext::ftsExpr(query, false, /*useOr=*/true))
            return run(*anyWord);
    return {};
}

QStringList VembaDb::trigramCandidates(const QString& query, Scope scope, int limit, std::optional<qint64> from,
                                       std::optional<qint64> to)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList wordExprs;
    QStringList phrases;
    for (QString word : indextext::foldDiacritics(query).split(space, Qt::SkipEmptyParts)) {
        word.remove(QLatin1Char('"'));
        if (word.size() < 3)
            continue;
        QStringList tokens{querytext::quotedToken(word)};
        if (word.size() >= 4)
            for (qsizetype i = 0; i + 3 <= word.size(); ++i) {
                const QString piece = querytext::quotedToken(word.mid(i, 3));
                if (!tokens.contains(piece))
                    tokens << piece;
            }
        phrases << tokens;
        wordExprs << (tokens.size() == 1 ? tokens.first()
                                         : QLatin1Char('(') + tokens.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    }
    if (wordExprs.isEmpty())
        return {};
    const auto dates = querytext::dateConds(from, to, QStringLiteral("r.created_at"));
    if (m_fastRank && limit > 0 && phrases.size() <= kMaxRankedPhrases && trigramRowsUsable()) {
        try {
            if (auto ranked = rankedTrigramUids(phrases, scope, limit, dates))
                return *ranked;
        }
        catch (const StoreError& e) {
            // A stopped query is not answered; anything else is left to the statement.
            if (e.interrupted())
                return {};
        }
    }
    QList<SqlValue> values{wordExprs.join(QStringLiteral(" OR "))};
    values << dates.values << qint64(limit);
    // The join by rowid, where it pairs the same rows, spares two lookups per row.
    const QString join =
        trigramRowsUsable() ? QStringLiteral("r.rowid = vembas_tri.rowid") : QStringLiteral("r.uid = vembas_tri.uid");
    return uidsOrEmpty(QStringLiteral("SELECT r.uid FROM vembas_tri JOIN vembas r ON %1 "
                                      "WHERE vembas_tri MATCH ? %2 %3 ORDER BY %4 LIMIT ?")
                           .arg(join, scopeClause(scope), dateClause(dates), trigramRank(m_fastRank)),
                       values);
}

std::optional<QStringList> VembaDb::rankedTrigramUids(const QStringList& phrases, Scope scope, int limit,
                                                      const querytext::DateConditions& dates)
{
    // The counts and the scores come from one snapshot.
    const sql::ReadSnapshot snapshot(m_db);
    // As many rows as the table has (each has its size row), and how many hold each
    // phrase, kept while the snapshot stands: typing a query repeats its words.
    RerankMemo& memo = rerankMemo();
    if (!memo.trigramRows || memo.phraseRows.size() > kMaxCountedPhrases) {
        memo.trigramRows = scalar(stmt(QStringLiteral("SELECT count(*) FROM vembas_tri_docsize")));
        memo.phraseRows.clear();
    }
    const qint64 rows = *memo.trigramRows;
    QHash<QString, qint64>& hits = memo.phraseRows;
    QStringList uncounted;
    for (const QString& phrase : phrases)
        if (!hits.contains(phrase) && !uncounted.contains(phrase))
            uncounted << phrase;
    if (!uncounted.isEmpty() && !m_helpers.empty() && m_tri->exact) {
        // Every trigram row stands on an item's rowid: the ranges of the items cover them.
        // One phrase at a time, each kept once counted: a pass stopped by the next key
        // leaves what it counted to the next pass, whose words are mostly the same.
        for (const QString& phrase : uncounted)
            hits.insert(phrase, matchCountOverRanges("vembas_tri", phrase));
    }
    else {
        // Counted to half the rows at most: bm25 weighs all beyond alike.
        for (const QString& phrase : uncounted)
            hits.insert(phrase, scalar(select(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM vembas_tri "
                                                             "WHERE vembas_tri MATCH ? LIMIT ?)"),
                                              phrase, rows - rows / 2)));
    }
    // A phrase that no row holds adds nothing to any score (nor any row to the matches).
    QStringList present;
    QStringList rare;
    QStringList rankArgs;
    int common = 0;
    for (const QString& phrase : phrases) {
        const qint64 n = hits.value(phrase);
        if (n == 0)
            continue;
        present << phrase;
        rankArgs << QString::number(n);
        if (2 * n >= rows)
            ++common;
        else if (!rare.contains(phrase))
            rare << phrase;
    }
    if (present.isEmpty())
        return QStringList{};
    rankArgs.prepend(QString::number(rows));
    rankArgs.prepend(QString::number(present.size()));
    const QString rank = QStringLiteral("%1(vembas_tri, %2)")
                             .arg(QString::fromLatin1(fts::kTrigramPartRankFunction), rankArgs.join(u','));
    // Without conditions on the item row, where every trigram row is an item's on its
    // rowid, the item rows are not read: the held ones (few, with an index of their own)
    // are left out afterwards.
    const bool alone = m_tri->exact && scope == Scope::all && dates.conditions.isEmpty();
    const QString matches = alone ? QStringLiteral("FROM vembas_tri WHERE vembas_tri MATCH ?")
                                  : QStringLiteral("FROM vembas_tri JOIN vembas r ON r.rowid = vembas_tri.rowid "
                                                   "WHERE vembas_tri MATCH ? %1 %2")
                                        .arg(scopeClause(scope), dateClause(dates));
    std::vector<qint64> heldRows;
    if (alone) {
        sql::Statement st = stmt(QStringLiteral("SELECT rowid FROM vembas WHERE held_by IS NOT NULL"));
        while (next(st))
            heldRows.push_back(st.int64(0));
        std::sort(heldRows.begin(), heldRows.end());
    }
    auto isHeld = [&](qint64 rowid) { return std::binary_search(heldRows.begin(), heldRows.end(), rowid); };
    struct Scored {
        qint64 rowid;
        double score;
    };
    // The statement's order: score, then the order of the match, which is by rowid.
    auto before = [](const Scored& a, const Scored& b) {
        return a.score != b.score ? a.score < b.score : a.rowid < b.rowid;
    };
    // The matches of `expression` with their scores, the held rows left out; `rest`
    // follows the conditions and takes `restValues`.
    auto scoreRows = [&](VembaDb& db, const QString& expression, const QString& rest,
                         const QList<SqlValue>& restValues) {
        sql::Statement st =
            db.m_db.prepare(QStringLiteral("SELECT vembas_tri.rowid, %1 AS score %2 %3").arg(rank, matches, rest));
        check(st.status());
        st.bind(1, expression);
        st.bindEach(st.bindEach(1, dates.values), restValues);
        std::vector<Scored> out;
        while (next(st))
            if (!isHeld(st.int64(0)))
                out.push_back({st.int64(0), st.real(1)});
        return out;
    };
    std::vector<Scored> best;
    bool shown = false;
    if (common > 0 && !rare.isEmpty()) {
        // A row holding only common phrases scores below kCommonPhraseScoreBound for each
        // of them: when enough rows holding a rarer phrase score above that, they are the
        // list, and only they are scored.
        best = scoreRows(*this,
                         QStringLiteral("(%1) AND (%2)")
                             .arg(present.join(QStringLiteral(" OR ")), rare.join(QStringLiteral(" OR "))),
                         QString(), {});
        std::sort(best.begin(), best.end(), before);
        shown = best.size() >= size_t(limit) && -best[size_t(limit) - 1].score > common * fts::kCommonPhraseScoreBound;
    }
    if (!shown) {
        // Every match is scored. The best of each part are the first `limit` of it once
        // its held rows are gone.
        const QString expression = present.join(QStringLiteral(" OR "));
        const qint64 kept = qint64(limit) + qint64(heldRows.size());
        if (m_helpers.empty()) {
            best = scoreRows(*this, expression, QStringLiteral("ORDER BY score LIMIT ?"), {kept});
        }
        else {
            // bm25 scores a row with the statistics of the whole table, so a row scores in
            // its range of rowids as over all of them.
            std::vector<std::vector<Scored>> parts(m_helpers.size() + 1);
            forEachRange([&](size_t i, VembaDb& helper, qint64 low, qint64 high) {
                parts[i] = scoreRows(helper, expression,
                                     QStringLiteral("AND vembas_tri.rowid BETWEEN ? AND ? ORDER BY score LIMIT ?"),
                                     {low, high, kept});
            });
            best.clear();
            for (const std::vector<Scored>& part : parts)
                best.insert(best.end(), part.begin(), part.end());
        }
        std::sort(best.begin(), best.end(), before);
    }
    if (best.size() > size_t(limit))
        best.resize(size_t(limit));
    QStringList out;
    for (const Scored& s : best) {
        sql::Statement uid = select(QStringLiteral("SELECT uid FROM vembas WHERE rowid = ?"), s.rowid);
        if (next(uid))
            out << uid.text(0);
    }
    return out;
}

QStringList VembaDb::tagIntentCandidates(const QString& query, Scope scope, std::optional<qint64> from,
                                         std::optional<qint64> to)
{
    const QString trimmed = query.trimmed();
    if (trimmed.contains(QLatin1Char('"')))
        return {};
    QStringList intents, rest;
    for (const QString& term : querytext::queryTerms(trimmed)) {
        const auto intent = tagIntentOf(term);
        if (!intent)
            rest << term;
        else if (!intents.contains(*intent) && intents.size() < 2)
            intents << *intent;
    }
    if (intents.isEmpty())
        return {};
    QStringList conditions;
    QList<SqlValue> tagValues;
    for (const QString& intent : intents) {
        conditions << QStringLiteral("(lower(r.tags) LIKE ? ESCAPE '\\' OR lower(r.user_tags) LIKE ? ESCAPE '\\')");
        tagValues << querytext::tagLike(intent) << querytext::tagLike(intent);
    }
    const QString tagCondition = conditions.join(QStringLiteral(" OR "));
    const auto dates = querytext::dateConds(from, to, QStringLiteral("r.created_at"));
    if (rest.isEmpty()) {
        QList<SqlValue> values = tagValues;
        values << dates.values << qint64(kIntentLimit);
        return uidsOrEmpty(QStringLiteral("SELECT r.uid FROM vembas r WHERE (%1) %2 %3 "
                                          "ORDER BY r.created_at DESC, r.rowid DESC LIMIT ?")
                               .arg(tagCondition, scopeClause(scope), dateClause(dates)),
                           values);
    }
    QStringList tokens;
    for (const QString& word : rest)
        tokens << querytext::quotedToken(word) + QLatin1Char('*');
    auto run = [&](const QString& e) {
        QList<SqlValue> values{e};
        values << tagValues << dates.values << qint64(kIntentLimit);
        return uidsOrEmpty(QStringLiteral("SELECT r.uid FROM vembas_fts JOIN vembas r ON r.uid = vembas_fts.uid "
                                          "WHERE vembas_fts MATCH ? AND (%1) %2 %3 ORDER BY %4 LIMIT ?")
                               .arg(tagCondition, scopeClause(scope), dateClause(dates), ftsRank(m_fastRank)),
                           values);
    };
    const QStringList all = run(tokens.join(QStringLiteral(" AND ")));
    if (!all.isEmpty() || rest.size() == 1)
        return all;
    return run(tokens.join(QStringLiteral(" OR ")));
}

QStringList VembaDb::byRecency(const QStringList& uids)
{
    if (uids.isEmpty())
        return {};
    sql::Statement st = prepareIn(
        QStringLiteral("SELECT uid FROM vembas WHERE uid IN (%1) ORDER BY created_at DESC, rowid DESC"), {}, {uids});
    QStringList out;
    while (next(st))
        out << st.text(0);
    return out;
}

QStringList VembaDb::rrfFuse(const QList<QStringList>& lists, const std::optional<QSet<QString>>& promoted,
                             const std::optional<QHash<QString, double>>& factors, const QList<double>& weights)
{
    QHash<QString, double> scores;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        const double w = i < weights.size() ? weights[i] : 1.0;
        for (qsizetype j = 0; j < lists[i].size(); ++j)
            scores[lists[i][j]] += w / double(61 + j);
    }
    if (promoted)
        for (const QString& uid : *promoted)
            if (auto it = scores.find(uid); it != scores.end())
                *it *= 1.05;
    if (factors)
        for (auto f = factors->cbegin(); f != factors->cend(); ++f)
            if (f.value() != 1.0)
                if (auto it = scores.find(f.key()); it != scores.end())
                    *it *= f.value();
    QList<std::pair<double, QString>> ranked;
    ranked.reserve(scores.size());
    for (auto it = scores.cbegin(); it != scores.cend(); ++it)
        ranked.append({it.value(), it.key()});
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList out;
    out.reserve(ranked.size());
    for (const auto& [score, uid] : ranked)
        out << uid;
    return out;
}

QSet<QString> VembaDb::promotedUids()
{
    sql::Statement st = select(QStringLiteral("SELECT uid FROM vembas WHERE promoted = 1 AND held_by IS NULL"));
    QSet<QString> out;
    while (next(st))
        out.insert(st.text(0));
    return out;
}

QStringList VembaDb::filterByDate(const QStringList& uids, std::optional<qint64> from, std::optional<qint64> to)
{
    if ((!from && !to) || uids.isEmpty())
        return uids;
    const auto dates = querytext::dateConds(from, to, QStringLiteral("created_at"));
    sql::Statement st = prepareIn(QStringLiteral("SELECT uid FROM vembas WHERE uid IN (%1) AND ") +
                                      dates.conditions.join(QStringLiteral(" AND ")),
                                  {}, {uids});
    st.bindEach(int(uids.size()), dates.values);
    QSet<QString> kept;
    while (next(st))
        kept.insert(st.text(0));
    QStringList out;
    for (const QString& uid : uids)
        if (kept.contains(uid))
            out << uid;
    return out;
}

sql::Statement VembaDb::newestWithTag(const QString& columns, const QString& tag, bool vaultOnly, int limit)
{
    // The tag filter of the search box: where the full-text rows allow, only items whose
    // tags column holds the tag's words are read, not every row.
    TagConditions tags;
    tagCondition(tag, QString(), Candidates::drive, tags);
    sql::Statement st =
        stmt(QStringLiteral("SELECT %1 FROM vembas WHERE %2 %3 ORDER BY created_at DESC, rowid DESC LIMIT ?")
                 .arg(columns, tags.conditions.join(QStringLiteral(" AND ")),
                      vaultOnly ? QStringLiteral("AND promoted = 1 AND held_by IS NULL")
                                : QStringLiteral("AND held_by IS NULL")));
    st.bind(st.bindEach(0, tags.values) + 1, qint64(limit));
    return st;
}

QStringList VembaDb::uidsWithTag(const QString& tag, bool vaultOnly)
{
    sql::Statement st = newestWithTag(QStringLiteral("uid"), tag, vaultOnly, kTagLimit);
    QStringList out;
    while (next(st))
        out << st.text(0);
    return out;
}

QList<SnippetTrigger> VembaDb::snippetTriggers(bool vaultOnly)
{
    // Every re-rank asks for them: read once for each snapshot.
    const sql::ReadSnapshot snapshot(m_db);
    std::optional<QList<SnippetTrigger>>& kept = rerankMemo().triggers[vaultOnly ? 1 : 0];
    if (kept)
        return *kept;
    sql::Statement st =
        newestWithTag(QStringLiteral("uid, title, preview"), QStringLiteral("snippet"), vaultOnly, kTriggerLimit);
    QList<SnippetTrigger> out;
    while (next(st)) {
        const QString title = st.optText(1).value_or(QString()).trimmed();
        out.append({st.text(0), title.isEmpty() ? st.optText(2).value_or(QString()).trimmed() : title});
    }
    kept = out;
    return out;
}

VembaDb::RerankMemo& VembaDb::rerankMemo()
{
    const qint64 version = scalar(stmt(QStringLiteral("PRAGMA data_version")));
    const qint64 changes = sqlite3_total_changes64(m_db.handle());
    if (m_rerankMemo.version != version || m_rerankMemo.changes != changes)
        m_rerankMemo = RerankMemo{version, changes, std::nullopt, {}, {}};
    return m_rerankMemo;
}

std::optional<QStringList> VembaDb::lexicalHybridUids(const QString& query, Scope scope, std::optional<qint64> from,
                                                      std::optional<qint64> to, qint64 now)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        return std::nullopt;
    const QStringList fts = ftsCandidates(q, scope, from, to);
    const QStringList tri = trigramCandidates(q, scope, fts.isEmpty() ? 50 : 15, from, to);
    const QStringList intent = tagIntentCandidates(q, scope, from, to);
    QStringList all;
    QSet<QString> seen;
    for (const QStringList* list : {&fts, &tri, &intent})
        for (const QString& uid : *list)
            if (!seen.contains(uid)) {
                seen.insert(uid);
                all << uid;
            }
    const QStringList recency = byRecency(all);
    const auto factors = rankFactors(all, now, q);
    // The fusion looks only at the candidates' flags, so only theirs are read: by uid,
    // as "+" keeps SQLite from walking every kept item on the index of the flag instead.
    std::optional<QSet<QString>> promoted;
    if (scope != Scope::vault) {
        promoted.emplace();
        if (!all.isEmpty()) {
            sql::Statement st = prepareIn(
                QStringLiteral("SELECT uid FROM vembas WHERE +promoted = 1 AND held_by IS NULL AND uid IN (%1)"), {},
                {all});
            while (next(st))
                promoted->insert(st.text(0));
        }
    }
    const QStringList fused = rrfFuse({fts, tri, intent, recency}, promoted, factors, {2.0, 1.0, 2.0, 0.5});
    if (fused.isEmpty())
        return std::nullopt;
    return fused;
}

} // namespace vemba

// The hybrid re-rank of a relevance search: full-text, trigram, meaning, tag-expansion,
// tag-intent and recency lists fused by weighted reciprocal rank, snippets pinned first.
#include "analysis/analysis_jobs.h"
#include "store/vemba_db.h"

#include <QRegularExpression>
#include <algorithm>

namespace vemba {

namespace {

constexpr double kMeaningCut = 0.38;
constexpr int kMeaningMax = 150;
constexpr double kTagCut = 0.4;
constexpr double kTagSpread = 0.06;
constexpr int kTagsExpanded = 2;

// Keeps each uid where it first appears, so earlier lists lead; the set only makes the duplicate
// check quick.
QStringList unionOf(const QList<const QStringList*>& lists)
{
    QStringList out;
    QSet<QString> seen;
    for (const QStringList* list : lists)
        for (const QString& uid : *list)
            if (!seen.contains(uid)) {
                seen.insert(uid);
                out << uid;
            }
    return out;
}

} // namespace

QStringList AnalysisJobs::cosineTopK(const QList<double>& q, const std::optional<QSet<QString>>& allowed) const
{
    // The matches are already narrowed to `allowed` here, hence no second filter.
    return topMeaning(m_host.vectors().bestMatches(q, kMeaningCut, allowed), std::nullopt);
}

QStringList AnalysisJobs::topMeaning(QList<std::pair<double, QString>> hits,
                                     const std::optional<QSet<QString>>& allowed)
{
    // Filtering comes before the cut to kMeaningMax, so uids that are not allowed take none of the
    // places.
    if (allowed)
        hits.removeIf([&](const auto& hit) { return !allowed->contains(hit.second); });
    // Equal scores fall back to the uid, which keeps the order the same from one call to the next.
    const auto byScore = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    const qsizetype kept = std::min<qsizetype>(hits.size(), kMeaningMax);
    std::partial_sort(hits.begin(), hits.begin() + kept, hits.end(), byScore);
    QStringList out;
    out.reserve(kept);
    for (qsizetype i = 0; i < kept; ++i)
        out << hits[i].second;
    return out;
}

QStringList AnalysisJobs::tagExpansion(const QList<double>& q, VembaDb& store, bool vaultOnly)
{
    return uidsOfTags(expansionTags(q), store, vaultOnly);
}

QStringList AnalysisJobs::expansionTags(const QList<double>& q)
{
    // Without tag vectors of the query's length there is no expansion for this search. Only a
    // changed length starts a refresh, and the flag keeps further searches from starting more
    // while one runs.
    if (m_tagVectors.isEmpty() || m_tagDim != q.size()) {
        if (m_tagDim != 0 && m_tagDim != q.size() && !m_tagVectorsRefreshing) {
            // The engine's model changed: its tag vectors no longer fit its queries.
            m_tagVectorsRefreshing = true;
            // The callback may come after this object is gone, so it looks at `alive` before
            // touching a member.
            refreshTagVectors([this, alive = m_alive] {
                if (*alive)
                    m_tagVectorsRefreshing = false;
            });
        }
        return {};
    }
    QList<std::pair<double, QString>> scored;
    for (auto it = m_tagVectors.cbegin(); it != m_tagVectors.cend(); ++it) {
        double score = 0;
        const qsizetype n = std::min(it.value().size(), q.size());
        for (qsizetype i = 0; i < n; ++i)
            score += q[i] * it.value()[i];
        scored.append({score, it.key()});
    }
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (scored.isEmpty() || scored.first().first < kTagCut)
        return {};
    // The list is sorted, so the first tag that fails ends the loop. With scores 0.52 and 0.47
    // both tags pass, as 0.47 is above 0.52 - 0.06 = 0.46; a second score of 0.45 would leave only
    // the first.
    const double best = scored.first().first;
    QStringList out;
    for (qsizetype i = 0; i < scored.size() && i < kTagsExpanded; ++i) {
        const auto& [score, tag] = scored[i];
        if (score < kTagCut || score < best - kTagSpread)
            break;
        out << tag;
    }
    return out;
}

// Goes tag by tag, so items of the better-matching tag lead, and an item with both tags keeps its
// first place.
QStringList AnalysisJobs::uidsOfTags(const QStringList& tags, VembaDb& store, bool vaultOnly)
{
    QStringList out;
    for (const QString& tag : tags)
        for (const QString& uid : store.uidsWithTag(tag, vaultOnly))
            if (!out.contains(uid))
                out << uid;
    return out;
}

QString AnalysisJobs::triggerNorm(const QString& text)
{
    static const QRegularExpression lead(QStringLiteral("^[^a-z0-9]+"));
    // Lower-casing has to precede the pattern, which would otherwise strip leading capitals. "
    // ;Sig" becomes "sig"; a text without ASCII letters or digits becomes empty, which snippetPins
    // skips.
    return text.trimmed().toLower().remove(lead);
}

QStringList AnalysisJobs::snippetPins(VembaDb& store, const QString& query, Scope scope)
{
    const QString t = triggerNorm(query);
    if (t.isEmpty())
        return {};
    struct Pin {
        bool exact;
        qsizetype length;
        qsizetype order;
        QString uid;
    };
    // `order` holds the position in the store's answer. std::sort does not keep equal elements in
    // order, so it settles the ties.
    QList<Pin> pins;
    for (const SnippetTrigger& s : store.snippetTriggers(scope == Scope::vault)) {
        const QString n = triggerNorm(s.trigger);
        if (n.isEmpty())
            continue;
        // The trigger may be longer than the query, not the reverse. For "sig", the trigger ";sig"
        // comes first as exact, then ";sigwork", then ";signature", by length.
        if (n == t || n.startsWith(t))
            pins.append({n == t, n.size(), pins.size(), s.uid});
    }
    std::sort(pins.begin(), pins.end(), [](const Pin& a, const Pin& b) {
        if (a.exact != b.exact)
            return a.exact;
        return a.length != b.length ? a.length < b.length : a.order < b.order;
    });
    QStringList out;
    for (const Pin& p : pins)
        out << p.uid;
    return out;
}

void AnalysisJobs::hybridRanked(const QString& query, const QueryScope& qs,
                                std::function<void(std::optional<QStringList>)> done, StoreRead read)
{
    VembaDb* store = m_host.store();
    if (!store)
        return done(std::nullopt);
    // The work is split in two: the plan gathers what needs this object, and rankOn needs only a
    // store and the plan, so `read` can run it on the store it supplies.
    auto rank = [store, read = std::move(read), done = std::move(done)](RerankPlan plan) {
        if (!read)
            return done(rankOn(*store, plan));
        read([plan = std::move(plan), done](VembaDb& db) -> std::function<void()> {
            // Shared so that the returned function, whose captures are const, can still move the
            // list out instead of copying it.
            auto ranked = std::make_shared<std::optional<QStringList>>(rankOn(db, plan));
            return [ranked, done] { done(std::move(*ranked)); };
        });
    };
    if (!m_engine)
        return rank(rerankPlan(query, qs, std::nullopt));
    // The only wait: the query's vector (from the client's cache when recent).
    m_engine->embedQuery(query, [this, query, qs, rank, alive = m_alive](std::optional<QList<double>> q) {
        // rerankPlan uses this object, so nothing runs once it is gone, and `done` is then not
        // called.
        if (*alive)
            rank(rerankPlan(query, qs, q));
    });
}

AnalysisJobs::RerankPlan AnalysisJobs::rerankPlan(const QString& query, const QueryScope& qs,
                                                  const std::optional<QList<double>>& q)
{
    RerankPlan plan{query, qs, m_host.analysisSettings(), m_host.nowSecs(), {}, {}};
    // Matches are taken without a vault filter, which rankOn applies from the store it reads. The
    // setting turns off only this list; the expansion tags below need just the query's vector.
    if (q && plan.settings.aiEmbeddings)
        plan.meaningHits = m_host.vectors().bestMatches(*q, kMeaningCut, std::nullopt);
    if (q)
        plan.expansionTags = expansionTags(*q);
    return plan;
}

// The same ranking without a wait, for a caller that already has the query's vector or does
// without one.
std::optional<QStringList> AnalysisJobs::rankWith(const QString& query, const QueryScope& qs,
                                                  const std::optional<QList<double>>& q)
{
    VembaDb* db = m_host.store();
    if (!db)
        return std::nullopt;
    return rankOn(*db, rerankPlan(query, qs, q));
}

std::optional<QStringList> AnalysisJobs::rankOn(VembaDb& db, const RerankPlan& plan)
{
    const QString& query = plan.query;
    const QueryScope& qs = plan.scope;
    const QStringList fts = db.ftsCandidates(query, qs.scope, qs.from, qs.to);
    const QStringList tri = db.trigramCandidates(query, qs.scope, fts.isEmpty() ? 50 : 15, qs.from, qs.to);
    const QStringList intent = db.tagIntentCandidates(query, qs.scope, qs.from, qs.to);
    const bool vault = qs.scope == Scope::vault;
    QStringList meaning;
    if (!plan.meaningHits.isEmpty())
        meaning = topMeaning(plan.meaningHits, vault ? std::optional(db.promotedUids()) : std::nullopt);
    QStringList expansion = uidsOfTags(plan.expansionTags, db, vault);
    // The other candidate lists were given the date range when they were queried; these two come
    // from vectors and tags and must be narrowed here, before the union is formed.
    if (qs.from || qs.to) {
        meaning = db.filterByDate(meaning, qs.from, qs.to);
        expansion = db.filterByDate(expansion, qs.from, qs.to);
    }
    const QStringList all = unionOf({&fts, &tri, &meaning, &expansion, &intent});
    // Built from the union, so recency is one more ordering of items the other lists found and not
    // a source of its own.
    const QStringList recency = db.byRecency(all);
    const auto promoted = vault ? std::nullopt : std::optional<QSet<QString>>(db.promotedUids());
    const auto factors = plan.settings.personalRank
                             ? std::optional<QHash<QString, double>>(db.rankFactors(all, plan.now, query, qs.app))
                             : std::nullopt;
    // The weights match the lists by position: full text and tag intent 2.0, trigram and meaning
    // 1.0, recency 0.5, expansion 0.4. A list added or moved needs its weight changed in the same
    // place.
    const QStringList fused = VembaDb::rrfFuse({fts, tri, meaning, expansion, intent, recency}, promoted, factors,
                                               {2.0, 1.0, 1.0, 0.4, 2.0, 0.5});
    // Snippet triggers are read without a date range, so a dated search gets no pins.
    if (!qs.from && !qs.to) {
        const QStringList pins = snippetPins(db, query, qs.scope);
        if (!pins.isEmpty()) {
            QStringList out = pins;
            // A pinned item is dropped from its fused place: pins c and fused a, c, b give c, a,
            // b.
            for (const QString& uid : fused)
                if (!pins.contains(uid))
                    out << uid;
            return out;
        }
    }
    // An empty ranking is answered as nothing, the same as when there is no store.
    return fused.isEmpty() ? std::nullopt : std::optional<QStringList>(fused);
}

} // namespace vemba

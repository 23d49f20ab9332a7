// The popup's result window: the current query, its page and the optional re-rank.
#include "core/ecma_regex.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

#include <QPointer>

namespace vemba {

namespace {

constexpr int kRerankMinChars = 3;
constexpr int kRerankMaxMatches = 150;

} // namespace

void LocalDeskRepo::refreshWindow()
{
    if (!m_db)
        return;
    if (!m_pinned) {
        // The page and the count in one go: the store decides the fallbacks once for both.
        QueryWindowPage window = m_db->queryWindow(m_query, m_scope, m_limit, m_sort == SortMode::relevance, m_from,
                                                   m_to, m_sort == SortMode::oldest);
        m_visible = std::move(window.items);
        m_matchCount = window.count;
        return;
    }
    QStringList asked = m_pinned->mid(0, m_limit);
    QList<Vemba> items = m_db->byUids(asked);
    if (items.size() < asked.size()) {
        // Items deleted (or held) since the re-rank drop out of the pinned order.
        QSet<QString> found;
        for (const Vemba& v : items)
            found.insert(v.uid);
        for (const QString& uid : asked)
            if (!found.contains(uid))
                m_pinned->removeAll(uid);
        items = m_db->byUids(m_pinned->mid(0, m_limit));
    }
    m_visible = items;
    m_matchCount = int(m_pinned->size());
}

bool LocalDeskRepo::rerankAllowed(const QString& trimmed) const
{
    // Filters and negated words leave the store's order alone.
    static const EcmaRegex filterTerm(QStringLiteral("tag:\\S+|(^|\\s)(kind|is|has):\\S+"));
    static const EcmaRegex negatedTerm(QStringLiteral("(^|\\s)-\\S"));
    return m_sort == SortMode::relevance && trimmed.size() >= kRerankMinChars && !filterTerm.test(trimmed.toLower()) &&
           !negatedTerm.test(trimmed) && m_matchCount <= kRerankMaxMatches;
}

void LocalDeskRepo::setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                             SortMode sort)
{
    m_query = query;
    m_scope = scope;
    m_from = from;
    m_to = to;
    m_sort = sort;
    m_limit = pageSize;
    m_pinned.reset();
    const quint64 generation = ++m_queryGen;

    refreshWindow();
    notify();

    const QString trimmed = query.trimmed();
    if (!rerankAllowed(trimmed))
        return;
    QPointer<LocalDeskRepo> self(this);
    hybridRanked(trimmed, [self, generation](std::optional<QStringList> ranked) {
        // A newer query may have arrived while the re-rank ran: its window stands.
        if (!self || self->m_queryGen != generation || !ranked)
            return;
        self->m_pinned = std::move(ranked);
        self->refreshWindow();
        self->notify();
    });
}

void LocalDeskRepo::loadMore()
{
    if (m_visible.size() >= m_matchCount)
        return;
    m_limit += pageSize;
    refreshWindow();
    notify();
}

} // namespace vemba

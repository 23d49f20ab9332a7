// The popup's result window: the current query, its page and the optional re-rank.
#include "core/ecma_regex.h"
#include "desk/local_desk_repo.h"
#include "desk/store_reader.h"
#include "store/vemba_db.h"

#include <QPointer>

namespace vemba {

namespace {

constexpr int kRerankMaxMatches = 150;

} // namespace

void LocalDeskRepo::refreshWindow()
{
    if (!m_db)
        return;
    // A query still running for an earlier state of the window is superseded by this one.
    const quint64 generation = ++m_windowGen;
    if (m_tagCounts)
        m_tagCounts->stale = true;
    if (!m_pinned) {
        // The page and the count in one go: the store decides the fallbacks once for both.
        const WindowQuery query{
            m_query, m_scope, m_limit, m_sort == SortMode::relevance, m_from, m_to, m_sort == SortMode::oldest};
        QPointer<LocalDeskRepo> self(this);
        const bool outer = !m_refreshing;
        m_refreshing = true;
        m_windowPending = true;
        queryWindow(query, [self, generation](WindowAnswer answer) {
            if (!self || self->m_windowGen != generation)
                return;
            self->m_windowPending = false;
            const bool later = !self->m_refreshing;
            self->applyWindow(std::move(answer));
            // An answer that comes later tells the screens itself; one given at once is
            // told by the change that asked for it.
            if (later)
                self->notify();
        });
        if (outer)
            m_refreshing = false;
        return;
    }
    m_windowPending = false;
    QStringList asked = m_pinned->mid(0, m_limit);
    QList<Vemba> items = m_db->byUids(asked, true);
    if (items.size() < asked.size()) {
        // Items deleted (or held) since the re-rank drop out of the pinned order.
        QSet<QString> found;
        for (const Vemba& v : items)
            found.insert(v.uid);
        for (const QString& uid : asked)
            if (!found.contains(uid))
                m_pinned->removeAll(uid);
        items = m_db->byUids(m_pinned->mid(0, m_limit), true);
    }
    m_visible = items;
    m_matchCount = int(m_pinned->size());
}

void LocalDeskRepo::queryWindow(const WindowQuery& q, std::function<void(WindowAnswer)> done)
{
    if (!m_reader) {
        QueryWindowPage page = m_db->queryWindow(q.text, q.scope, q.limit, q.byRelevance, q.from, q.to, q.oldestFirst);
        done({std::move(page.items), page.count});
        return;
    }
    // The reader queries the way this connection found the index when the query was asked.
    const VembaDb::IndexState index = m_db->indexState();
    m_reader->submit(StoreReader::Lane::window, [q, index, done = std::move(done)](VembaDb& reader) {
        reader.useIndexState(index);
        auto page = std::make_shared<QueryWindowPage>(
            reader.queryWindow(q.text, q.scope, q.limit, q.byRelevance, q.from, q.to, q.oldestFirst));
        return [page, done] { done({std::move(page->items), page->count}); };
    });
}

void LocalDeskRepo::settleWindow()
{
    if (!m_windowPending || !m_db || m_pinned)
        return;
    // The reader's answer, when it comes, is dropped: this one is read here and now.
    ++m_windowGen;
    m_windowPending = false;
    QueryWindowPage page = m_db->queryWindow(m_query, m_scope, m_limit, m_sort == SortMode::relevance, m_from, m_to,
                                             m_sort == SortMode::oldest);
    applyWindow({std::move(page.items), page.count});
    notify();
}

void LocalDeskRepo::applyWindow(WindowAnswer answer)
{
    m_visible = std::move(answer.items);
    m_matchCount = answer.count;
    maybeRerank();
}

bool LocalDeskRepo::rerankAllowed(const QString& trimmed) const
{
    return m_sort == SortMode::relevance && querytext::rerankable(trimmed) && m_matchCount <= kRerankMaxMatches;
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
    ++m_queryGen;
    // The re-rank waits for the window's count, which may come later.
    m_rerankDue = true;

    refreshWindow();
    notify();
}

void LocalDeskRepo::maybeRerank()
{
    if (!m_rerankDue || m_pinned)
        return;
    m_rerankDue = false;
    const QString trimmed = m_query.trimmed();
    if (!rerankAllowed(trimmed))
        return;
    const quint64 generation = m_queryGen;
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

QMap<QString, int> LocalDeskRepo::countTags(const QStringList& tags, bool vaultOnly) const
{
    auto count = [tags, vaultOnly](VembaDb& db) {
        QMap<QString, int> out;
        for (const QString& tag : tags)
            if (const int n = db.countTag(tag, vaultOnly); n > 0)
                out.insert(tag, n);
        return out;
    };
    if (!m_reader) {
        // Without the reader the popup counts its collections as it is first built,
        // before anything else reads the full-text tables.
        QMap<QString, int> out;
        withFullTextRepair([&] { out = count(*m_db); });
        return out;
    }
    // Counting every collection reads much of the store: the counts come from the
    // reader, and until they do the last ones stand (none at first). Their arrival is
    // a change of its own.
    const bool same = m_tagCounts && m_tagCounts->tags == tags && m_tagCounts->vaultOnly == vaultOnly;
    if (same && !m_tagCounts->stale)
        return m_tagCounts->counts;
    if (!same)
        m_tagCounts = TagCounts{tags, vaultOnly, {}, true};
    m_tagCounts->stale = false;
    QPointer<LocalDeskRepo> self(const_cast<LocalDeskRepo*>(this));
    const VembaDb::IndexState index = m_db->indexState();
    m_reader->submit(StoreReader::Lane::counts, [self, tags, vaultOnly, index, count](VembaDb& reader) {
        reader.useIndexState(index);
        auto counts = std::make_shared<QMap<QString, int>>(count(reader));
        return [self, tags, vaultOnly, counts] {
            if (!self || !self->m_tagCounts || self->m_tagCounts->tags != tags ||
                self->m_tagCounts->vaultOnly != vaultOnly || self->m_tagCounts->counts == *counts)
                return;
            self->m_tagCounts->counts = *counts;
            self->notify();
        };
    });
    return m_tagCounts->counts;
}

} // namespace vemba

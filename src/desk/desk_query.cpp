// The popup's result window: the current query, its page and the optional re-rank.
#include "core/ecma_regex.h"
#include "core/json.h"
#include "core/write_whole.h"
#include "desk/local_desk_repo.h"
#include "desk/store_reader.h"
#include "platform/bounded_read.h"
#include "store/vemba_db.h"

#include <QFile>
#include <QPointer>
#include <limits>

namespace vemba {

namespace {

constexpr int kRerankMaxMatches = 150;
// Up to this many items in the window, a summon waits for the tag counts too.
constexpr int kCountsWaitMatches = 250'000;
// The collections' counts as last read (see loadKeptTagCounts).
const QString kKeptCountsFile = QStringLiteral("collection_counts.json");
constexpr qint64 kMaxKeptCountsFileBytes = 256 * 1024;

} // namespace

void LocalDeskRepo::refreshWindow()
{
    if (!m_db || m_closing)
        return;
    // A query still running for an earlier state of the window is superseded by this one.
    const quint64 generation = ++m_windowGen;
    m_windowAhead.reset();
    // A re-rank read ahead goes only with the page read ahead of the same query.
    std::shared_ptr<AheadRerank> rerank = std::exchange(m_aheadRerank, nullptr);
    m_windowRerank.reset();
    if (m_tagCounts)
        m_tagCounts->stale = true;
    if (m_frequencies)
        m_frequencies->stale = true;
    const bool outer = !m_refreshing;
    m_refreshing = true;
    if (!m_pinned) {
        // The page and the count in one go: the store decides the fallbacks once for both.
        const WindowQuery query = WindowQuery::of(m_query, m_scope, m_limit, m_sort, m_from, m_to);
        QPointer<LocalDeskRepo> self(this);
        m_windowPending = true;
        m_windowReading = query;
        auto done = [self, generation](WindowAnswer answer) {
            if (!self || self->m_windowGen != generation)
                return;
            self->m_windowPending = false;
            self->m_windowReading.reset();
            const bool later = !self->m_refreshing;
            self->applyWindow(std::move(answer));
            // An answer that comes later tells the screens itself; one given at once is
            // told by the change that asked for it.
            if (later)
                self->notify();
            if (self)
                self->windowSettled();
        };
        std::shared_ptr<AheadRead> ahead = std::exchange(m_ahead, nullptr);
        if (ahead && ahead->query == query && ahead->windowGen == generation - 1) {
            // Read while the typing pause ran, with nothing shown changed since.
            if (rerank && rerank->query == query && rerank->windowGen == ahead->windowGen)
                m_windowRerank = std::exchange(rerank, nullptr);
            if (ahead->answer) {
                done(std::move(*ahead->answer));
            }
            else {
                ahead->waiting = std::move(done);
                m_windowAhead = std::move(ahead);
            }
        }
        else {
            if (ahead && m_reader)
                m_reader->cancel(StoreReader::Lane::ahead);
            queryWindow(query, std::move(done));
        }
    }
    else {
        m_windowPending = true;
        m_windowReading.reset();
        readStore(StoreReader::Lane::window, pinnedPage(generation));
    }
    if (rerank)
        stopRerankAhead();
    if (outer) {
        m_refreshing = false;
        windowSettled();
    }
}

LocalDeskRepo::PinnedPage LocalDeskRepo::readPinned(VembaDb& db, const QStringList& pinned, int limit)
{
    PinnedPage page{db.byUids(pinned.mid(0, limit), true), pinned};
    if (page.items.size() < std::min<qsizetype>(limit, pinned.size())) {
        // Items deleted (or held) since the re-rank drop out of the pinned order.
        QSet<QString> found;
        for (const Vemba& v : page.items)
            found.insert(v.uid);
        for (const QString& uid : pinned.mid(0, limit))
            if (!found.contains(uid))
                page.kept.removeAll(uid);
        page.items = db.byUids(page.kept.mid(0, limit), true);
    }
    return page;
}

void LocalDeskRepo::showPinned(PinnedPage page)
{
    m_pinned = std::move(page.kept);
    m_visible = std::move(page.items);
    m_matchCount = int(m_pinned->size());
    if (!m_refreshing)
        notify();
}

StoreReader::Job LocalDeskRepo::pinnedPage(quint64 generation)
{
    QPointer<LocalDeskRepo> self(this);
    return [self, generation, pinned = *m_pinned, limit = m_limit](VembaDb& db) -> StoreReader::Continuation {
        auto page = std::make_shared<PinnedPage>(readPinned(db, pinned, limit));
        return [self, generation, page] {
            if (!self || self->m_windowGen != generation || !self->m_pinned)
                return;
            self->m_windowPending = false;
            self->showPinned(std::move(*page));
            if (self)
                self->windowSettled();
        };
    };
}

void LocalDeskRepo::readStore(StoreReader::Lane lane, StoreReader::Job job)
{
    if (!m_reader) {
        if (StoreReader::Continuation answer = job(*m_db))
            answer();
        return;
    }
    // The reader reads the way this connection found the index when the read was asked.
    const VembaDb::IndexState index = m_db->indexState();
    m_reader->submit(lane, [index, job = std::move(job)](VembaDb& reader) {
        reader.useIndexState(index);
        return job(reader);
    });
}

void LocalDeskRepo::queryWindow(const WindowQuery& q, std::function<void(WindowAnswer)> done)
{
    readStore(StoreReader::Lane::window, windowRead(q, std::move(done)));
}

StoreReader::Job LocalDeskRepo::windowRead(const WindowQuery& q, std::function<void(WindowAnswer)> done)
{
    return [q, done = std::move(done)](VembaDb& db) -> StoreReader::Continuation {
        auto page = std::make_shared<QueryWindowPage>(
            db.queryWindow(q.text, q.scope, q.limit, q.byRelevance, q.from, q.to, q.oldestFirst));
        return [page, done] { done({std::move(page->items), page->count}); };
    };
}

void LocalDeskRepo::queryAhead(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                               SortMode sort)
{
    // Only a reader of its own makes reading ahead worth it: here it would hold up typing.
    if (!m_reader || !m_db)
        return;
    // A key typed on: the query set once the pause has passed drops the re-rank of the
    // query before, which meanwhile holds the reader this page waits for (more than a
    // second for a four-word miss over a million items).
    m_reader->cancel(StoreReader::Lane::rerank);
    ++m_keysAhead;
    // The window may be waiting for the page read ahead of it; a newer read ahead would
    // interrupt that read, and the window would stay unanswered with nothing left to
    // read it. The query this one reads ahead for reads its own page when it comes.
    if (m_windowPending && m_windowAhead && !m_windowAhead->answered)
        return;
    auto ahead = std::make_shared<AheadRead>();
    ahead->query = WindowQuery::of(query, scope, pageSize, sort, from, to);
    ahead->windowGen = m_windowGen;
    m_ahead = ahead;
    // The re-rank of the text typed before this key will not be wanted.
    dropRerankAhead();
    QPointer<LocalDeskRepo> self(this);
    // A newer read ahead supersedes this one in its lane, and then never answers.
    readStore(StoreReader::Lane::ahead, windowRead(ahead->query, [self, ahead](WindowAnswer answer) {
                  ahead->answered = true;
                  if (ahead->waiting) {
                      ahead->waiting(std::move(answer));
                      return;
                  }
                  if (self)
                      self->rerankAhead(ahead, answer);
                  ahead->answer = std::move(answer);
              }));
}

void LocalDeskRepo::rerankAhead(const std::shared_ptr<AheadRead>& ahead, const WindowAnswer& answer)
{
    // Only while the pause still runs for this read, and for a query setQuery will re-rank.
    const QString trimmed = ahead->query.text.trimmed();
    if (m_ahead != ahead || !rerankAllowed(ahead->query.byRelevance, trimmed, answer.count))
        return;
    auto rerank = std::make_shared<AheadRerank>();
    rerank->query = ahead->query;
    rerank->windowGen = ahead->windowGen;
    m_aheadRerank = rerank;
    m_rerankAheadLive = rerank.get();
    QPointer<LocalDeskRepo> self(this);
    auto wanted = [self, live = rerank.get()] { return self && self->m_rerankAheadLive == live; };
    auto answered = [rerank] {
        rerank->answered = true;
        if (rerank->waiting)
            rerank->waiting();
    };
    hybridRanked(trimmed,
                 {ahead->query.scope, ahead->query.from, ahead->query.to, StoreReader::Lane::rerankAhead, wanted},
                 [self, rerank, wanted, answered](std::optional<QStringList> ranked) {
                     rerank->ranked = std::move(ranked);
                     if (!rerank->ranked || !wanted())
                         return answered();
                     // The order's page too, so that the order lands with the query at once.
                     self->readStore(StoreReader::Lane::rerankAhead,
                                     [rerank, answered, ranked = *rerank->ranked](VembaDb& db) {
                                         auto page = std::make_shared<PinnedPage>(readPinned(db, ranked, pageSize));
                                         return [rerank, answered, page] {
                                             rerank->page = std::move(*page);
                                             answered();
                                         };
                                     });
                 });
}

void LocalDeskRepo::dropRerankAhead()
{
    m_aheadRerank.reset();
    stopRerankAhead();
}

void LocalDeskRepo::stopRerankAhead()
{
    if (!m_rerankAheadLive)
        return;
    m_rerankAheadLive = nullptr;
    if (m_reader)
        m_reader->cancel(StoreReader::Lane::rerankAhead);
}

void LocalDeskRepo::settleWindow(std::function<void()> settled)
{
    // Without a reader the page is read as the query is set, and nothing is pending here.
    if (!m_windowPending || !m_db) {
        settled();
        return;
    }
    // Read here it would hold up the UI thread for as long as the query takes. The
    // newest window read answers it, whether that is the query's own read, its read
    // ahead, or a read that superseded either (after a capture, or the re-ranked order's
    // page): an answer is dropped only for such a successor. A read that fails (a damaged
    // store) answers nothing, and then nothing is picked from a list that may be stale.
    m_settling << std::move(settled);
}

void LocalDeskRepo::settleShown(std::function<void()> settled)
{
    QPointer<LocalDeskRepo> self(this);
    settleWindow([self, settled = std::move(settled)]() mutable {
        if (!self)
            return;
        // The counts read every tagged item's row of the tag index: about 15 ms after the
        // list at 100,000 items, 60-100 ms at a million, where waiting would hold the window
        // back longer than the strip coming a moment after the list disturbs. Counts kept
        // from the last run for this very store stand meanwhile. A count read that fails
        // answers nothing; the caller's own wait ends then.
        if (self->tagCountsPending() && !self->m_tagCounts->kept && self->m_matchCount <= kCountsWaitMatches)
            self->m_countsSettling << std::move(settled);
        else
            settled();
    });
}

void LocalDeskRepo::windowSettled()
{
    if (m_windowPending || m_refreshing || m_settling.isEmpty())
        return;
    const QList<std::function<void()>> settling = std::exchange(m_settling, {});
    for (const std::function<void()>& settled : settling)
        settled();
}

void LocalDeskRepo::applyWindow(WindowAnswer answer)
{
    m_visible = std::move(answer.items);
    m_matchCount = answer.count;
    maybeRerank();
}

void LocalDeskRepo::prepareReaderForSearch()
{
    // Asked once the start has settled (see load()): its reads take every core the reader
    // splits over for 20-30 ms, which on a small machine would slow the first summon's
    // frame. A read the user waits for goes first.
    if (!m_reader)
        return;
    readStore(StoreReader::Lane::prepare, [](VembaDb& reader) {
        reader.prepareForSearch();
        return StoreReader::Continuation();
    });
}

bool LocalDeskRepo::rerankAllowed(bool byRelevance, const QString& trimmed, int matchCount)
{
    return byRelevance && querytext::rerankable(trimmed) && matchCount <= kRerankMaxMatches;
}

void LocalDeskRepo::setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                             SortMode sort)
{
    const WindowQuery wanted = WindowQuery::of(query, scope, pageSize, sort, from, to);
    // The same query set again while its page is read (the popup's first query, right
    // after the store's load asked for the same list) waits for that read: the store has
    // not changed since, or a newer read would stand in its place. At a million items that
    // read counts every item again, 10-30 ms that the first summon waited for.
    const bool underWay = m_windowPending && !m_pinned && m_windowReading == wanted;
    m_query = query;
    m_scope = scope;
    m_from = from;
    m_to = to;
    m_sort = sort;
    m_limit = pageSize;
    m_pinned.reset();
    ++m_queryGen;
    // The previous query's re-rank would be dropped: it stops now, and so does one read
    // ahead for another query than this.
    if (m_reader)
        m_reader->cancel(StoreReader::Lane::rerank);
    if (m_aheadRerank && !(m_aheadRerank->query == wanted))
        dropRerankAhead();
    else if (!m_aheadRerank)
        stopRerankAhead();
    // The re-rank waits for the window's count, which may come later.
    m_rerankDue = true;

    if (!underWay)
        refreshWindow();
    notify();
}

void LocalDeskRepo::maybeRerank()
{
    if (!m_rerankDue || m_pinned)
        return;
    m_rerankDue = false;
    const QString trimmed = m_query.trimmed();
    if (!rerankAllowed(m_sort == SortMode::relevance, trimmed, m_matchCount))
        return;
    const quint64 generation = m_queryGen;
    QPointer<LocalDeskRepo> self(this);
    auto apply = [self, generation](std::optional<QStringList> ranked) {
        // A newer query may have arrived while the re-rank ran: its window stands.
        if (!self || self->m_queryGen != generation || !ranked)
            return;
        self->m_rankedOrder = *ranked;
        self->m_pinned = std::move(ranked);
        self->refreshWindow();
        // A page read later tells the screens itself.
        if (!self->m_windowPending)
            self->notify();
    };
    // The re-rank read ahead with the page is this query's own. Its page, read with it,
    // stands for the order's page while the window is still the one read ahead with it.
    if (std::shared_ptr<AheadRerank> ahead = std::exchange(m_windowRerank, nullptr)) {
        auto land = [self, generation, windowGen = m_windowGen, ahead, apply] {
            if (!self || self->m_queryGen != generation || !ahead->ranked)
                return;
            if (!ahead->page || self->m_windowGen != windowGen || self->m_windowPending || self->m_limit != pageSize)
                return apply(std::move(ahead->ranked));
            self->m_rankedOrder = std::move(*ahead->ranked);
            // Landed within the query's own refresh, the query tells the screens.
            self->showPinned(std::move(*ahead->page));
        };
        if (ahead->answered)
            land();
        else
            ahead->waiting = std::move(land);
        return;
    }
    // Its reads go to the reader once the query's vector has come: a key typed on by then
    // has stopped it already.
    auto wanted = [self, keys = m_keysAhead] { return self && self->m_keysAhead == keys; };
    hybridRanked(trimmed, {m_scope, m_from, m_to, StoreReader::Lane::rerank, wanted}, std::move(apply));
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
    if (!m_reader) {
        // Without the reader the popup counts its collections as it is first built,
        // before anything else reads the full-text tables.
        QMap<QString, int> out;
        withFullTextRepair([&] { out = m_db->countTags(tags, vaultOnly); });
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
    m_tagCounts->pending = true;
    QPointer<LocalDeskRepo> self(const_cast<LocalDeskRepo*>(this));
    const VembaDb::IndexState index = m_db->indexState();
    m_reader->submit(StoreReader::Lane::counts, [self, tags, vaultOnly, index](VembaDb& reader) {
        reader.useIndexState(index);
        QByteArray mark;
        auto counts = std::make_shared<QMap<QString, int>>(reader.countTags(tags, vaultOnly, &mark));
        return [self, tags, vaultOnly, counts, mark] {
            if (!self || !self->m_tagCounts || self->m_tagCounts->tags != tags ||
                self->m_tagCounts->vaultOnly != vaultOnly)
                return;
            self->m_tagCounts->pending = false;
            self->m_tagCounts->kept = false;
            const bool changed = self->m_tagCounts->counts != *counts;
            if (changed || self->m_tagCounts->mark != mark) {
                self->m_tagCounts->counts = *counts;
                self->m_tagCounts->mark = mark;
                // Kept at quit: the file waits for the disk, and the counts change with
                // every copy.
                self->m_tagCountsUnkept = true;
            }
            if (changed)
                self->notify();
            if (self && !self->tagCountsPending())
                for (const std::function<void()>& settled : std::exchange(self->m_countsSettling, {}))
                    settled();
        };
    });
    return m_tagCounts->counts;
}

void LocalDeskRepo::loadKeptTagCounts()
{
    if (!m_reader || !m_db)
        return;
    const std::optional<Json> kept = readJsonObjectBounded(p(kKeptCountsFile), kMaxKeptCountsFileBytes);
    if (!kept)
        return;
    const std::optional<QString> mark = jsonString(*kept, "mark");
    const std::optional<bool> vaultOnly = jsonBool(*kept, "vault_only");
    const auto tags = kept->find("tags");
    const auto counts = kept->find("counts");
    if (!mark || mark->isEmpty() || !vaultOnly || tags == kept->end() || !tags->is_array() || counts == kept->end() ||
        !counts->is_object())
        return;
    TagCounts seeded{stringListFromJson(*tags), *vaultOnly, {}, true, false, mark->toLatin1(), true};
    for (const auto& [tag, n] : counts->items()) {
        if (!n.is_number_integer() || n.get<qint64>() <= 0 || n.get<qint64>() > std::numeric_limits<int>::max())
            return;
        seeded.counts.insert(fromStd(tag), int(n.get<qint64>()));
    }
    // Only counts of this very store: any write of an item's words since changes its mark.
    if (seeded.mark != m_db->tagCountsMark())
        return;
    // Stale: the first ask reads them again, and the strip changes only if they differ.
    m_tagCounts = std::move(seeded);
}

void LocalDeskRepo::keepTagCounts() const
{
    if (m_dataDir.isEmpty() || !m_tagCounts)
        return;
    if (m_tagCounts->mark.isEmpty()) {
        // Counts of an unknown state must not stand for the next start.
        QFile::remove(p(kKeptCountsFile));
        return;
    }
    Json counts = Json::object();
    for (auto it = m_tagCounts->counts.cbegin(); it != m_tagCounts->counts.cend(); ++it)
        counts[toStd(it.key())] = it.value();
    const Json kept{{"mark", toStd(QString::fromLatin1(m_tagCounts->mark))},
                    {"vault_only", m_tagCounts->vaultOnly},
                    {"tags", stringListToJson(m_tagCounts->tags)},
                    {"counts", std::move(counts)}};
    // A failed write loses only the next start's early strip.
    saveWhole(p(kKeptCountsFile), dumpJsonBytes(kept));
}

bool LocalDeskRepo::tagCountsPending() const
{
    return m_tagCounts && m_tagCounts->pending;
}

} // namespace vemba

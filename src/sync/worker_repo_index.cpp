// The server-backed repository's queries: a plain filter over the list until the
// in-memory index is built, then the store's own query language over that index.
#include "search/index_text.h"
#include "search/query_text.h"
#include "store/vemba_db.h"
#include "sync/sync_log.h"
#include "sync/worker_repo.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace vemba {

QueryWindow& WorkerRepo::window() const
{
    if (!m_qw)
        m_qw = std::make_unique<QueryWindow>([this] { return m_items; });
    return *m_qw;
}

bool WorkerRepo::photoCached(const Vemba& item) const
{
    if (item.kind != Kind::photo || !item.blobKey)
        return false;
    const auto path = blobFile(*item.blobKey);
    return path && QFile::exists(*path);
}

QList<Vemba> WorkerRepo::visible() const
{
    return indexReady() ? m_page : window().visible();
}

int WorkerRepo::matchCount() const
{
    return indexReady() ? m_matchTotal : window().matchCount();
}

bool WorkerRepo::hasMore() const
{
    return indexReady() ? m_limit < m_matchTotal : window().hasMore();
}

void WorkerRepo::setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                          SortMode sort)
{
    m_query = query;
    m_scope = scope;
    m_from = from;
    m_to = to;
    m_sort = sort;
    m_limit = QueryWindow::pageSize;
    m_rankedUids.reset();
    if (indexReady())
        runQuery();
    else
        window().setQuery(query, scope, from, to, sort);
}

void WorkerRepo::loadMore()
{
    if (!m_index) {
        window().loadMore();
        return;
    }
    if (hasMore()) {
        m_limit += QueryWindow::pageSize;
        refreshWindow();
    }
}

void WorkerRepo::indexUpsert(const Vemba& item)
{
    if (m_indexBuilding)
        m_indexDirty.insert(item.uid);
    if (!m_index)
        return;
    try {
        m_index->upsert(item, photoCached(item));
        const auto record = m_aiRecords.constFind(item.uid);
        if (record != m_aiRecords.constEnd() && record->att && !record->att->isEmpty())
            m_index->setAttachmentText(item.uid, *record->att);
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker index write: ") + QString::fromUtf8(e.what()));
    }
}

void WorkerRepo::indexDelete(const QString& uid)
{
    if (m_indexBuilding)
        m_indexDirty.insert(uid);
    if (!m_index)
        return;
    try {
        m_index->deleteItem(uid);
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker index delete: ") + QString::fromUtf8(e.what()));
    }
}

void WorkerRepo::scheduleIndexBuild()
{
    m_indexWanted = true;
    const std::weak_ptr<int> alive = m_alive;
    m_scheduler->singleShot(200, [this, alive] {
        if (!alive.expired() && m_indexWanted)
            detach(buildIndexChunked(), "index build");
    });
}

QCoro::Task<> WorkerRepo::buildIndexChunked()
{
    if (m_indexBuilding || !m_indexWanted)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    m_indexBuilding = true;
    m_indexDirty.clear();
    std::unique_ptr<VembaDb> fresh;
    const auto stop = [this, &fresh] {
        if (fresh)
            fresh->dispose();
        m_indexBuilding = false;
        m_indexDirty.clear();
    };
    try {
        const QList<Vemba> snapshot = m_items;
        QHash<QString, IndexText> derived;
        // The only work off the UI thread: the worker gets its own copy of the list.
        QFuture<QList<IndexText>> texts =
            QtConcurrent::run([copy = snapshot] { return indextext::deriveIndexText(copy); });
        try {
            const QList<IndexText> done = co_await texts;
            for (const IndexText& t : done)
                derived.insert(t.uid, t);
        }
        catch (const std::exception& e) {
            syncLog(QStringLiteral("worker index text derivation: ") + QString::fromUtf8(e.what()));
            derived.clear();
        }
        if (alive.expired())
            co_return;
        if (!m_indexWanted) {
            stop();
            co_return;
        }
        fresh = VembaDb::memory();
        const auto haveBlob = [this](const Vemba& v) { return photoCached(v); };
        for (qsizetype offset = 0; offset < snapshot.size(); offset += kIndexChunk) {
            if (!m_indexWanted) {
                stop();
                co_return;
            }
            fresh->bulkLoad(snapshot.mid(offset, kIndexChunk), haveBlob, derived);
            if (betweenChunks)
                betweenChunks(int(std::min<qsizetype>(offset + kIndexChunk, snapshot.size())));
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (alive.expired())
                co_return;
        }
        if (!m_indexWanted) {
            stop();
            co_return;
        }
        // Changes made while the chunks went in are applied against the live list.
        for (const QString& uid : std::as_const(m_indexDirty)) {
            const auto live =
                std::find_if(m_items.cbegin(), m_items.cend(), [&](const Vemba& v) { return v.uid == uid; });
            if (live == m_items.cend())
                fresh->deleteItem(uid);
            else
                fresh->upsert(*live, photoCached(*live));
        }
        m_indexWanted = false;
        if (m_index)
            m_index->dispose();
        m_index = std::move(fresh);
        // The list on screen must not shrink at the switch.
        m_limit = std::max(m_limit, int(window().visible().size()));
        runQuery();
        m_indexBuilding = false;
        m_indexDirty.clear();
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker index build failed: ") + QString::fromUtf8(e.what()));
        m_indexWanted = false;
        m_index.reset();
        stop();
    }
}

void WorkerRepo::rebuildIndex()
{
    m_indexWanted = false;
    try {
        std::unique_ptr<VembaDb> fresh = VembaDb::memory();
        fresh->bulkLoad(m_items, [this](const Vemba& v) { return photoCached(v); });
        for (auto it = m_aiRecords.cbegin(); it != m_aiRecords.cend(); ++it)
            if (it->att && !it->att->isEmpty() &&
                std::any_of(m_items.cbegin(), m_items.cend(), [&](const Vemba& v) { return v.uid == it.key(); }))
                fresh->setAttachmentText(it.key(), *it->att);
        if (m_index)
            m_index->dispose();
        m_index = std::move(fresh);
        refreshWindow();
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker index rebuild failed: ") + QString::fromUtf8(e.what()));
        m_index.reset();
    }
}

void WorkerRepo::runQuery()
{
    if (!m_index)
        return;
    const QString trimmed = m_query.trimmed();
    if (m_sort != SortMode::relevance || !querytext::rerankable(trimmed)) {
        refreshWindow();
        return;
    }
    // The plain page comes with its count: a broad query is answered by it alone, and
    // only a narrow one pays for the ranking.
    try {
        const QueryWindowPage plain = m_index->queryWindow(m_query, m_scope, m_limit, true, m_from, m_to, false);
        // Blanks around the words do not change what a query matches.
        if (plain.count > kHybridMaxMatches) {
            m_page = plain.items;
            m_matchTotal = plain.count;
            return;
        }
        m_rankedUids = m_index->lexicalHybridUids(trimmed, m_scope, m_from, m_to, now());
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker query: ") + QString::fromUtf8(e.what()));
    }
    refreshWindow();
}

void WorkerRepo::refreshWindow()
{
    if (!m_index)
        return;
    try {
        if (!m_rankedUids) {
            const QueryWindowPage plain = m_index->queryWindow(m_query, m_scope, m_limit, m_sort == SortMode::relevance,
                                                               m_from, m_to, m_sort == SortMode::oldest);
            m_page = plain.items;
            m_matchTotal = plain.count;
            return;
        }
        QStringList slice = m_rankedUids->mid(0, m_limit);
        QList<Vemba> found = m_index->byUids(slice);
        if (found.size() < slice.size()) {
            QSet<QString> present;
            for (const Vemba& v : std::as_const(found))
                present.insert(v.uid);
            for (const QString& uid : std::as_const(slice))
                if (!present.contains(uid))
                    m_rankedUids->removeAll(uid);
            found = m_index->byUids(m_rankedUids->mid(0, m_limit));
        }
        m_page = found;
        m_matchTotal = int(m_rankedUids->size());
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker query: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemba

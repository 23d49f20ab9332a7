// The pull side of sync: items changed since the items cursor, merged by last writer wins;
// deletions since the tombstones cursor; analysis records of other devices. The cursors
// and the time of the last complete pull are saved only after a complete pull.
#include "core/write_whole.h"
#include "desk/blob_folder.h"
#include "desk/desk_sync.h"
#include "desk/local_desk_repo.h"
#include "platform/bounded_read.h"
#include "store/vemba_db.h"
#include "sync/sync_http.h"
#include "sync/item_envelope.h"
#include "sync/sync_log.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <algorithm>
#include <limits>

namespace vemba {

namespace {

constexpr qint64 kMaxCursorFileBytes = 4096;
// After a pull whose pages did not end, the next pulls read this many pages per second of
// the backoff they waited: a retry costs what its wait allows, not thousands of requests.
constexpr int kEndlessPagesPerSecond = 20;
const QString kPageUnreadable = QStringLiteral("the sync server's page could not be read");

QUrlQuery pageQuery(qint64 since, const std::optional<QString>& cursor)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("since"), QString::number(since));
    q.addQueryItem(QStringLiteral("limit"), QString::number(kPageRecords));
    if (cursor)
        q.addQueryItem(QStringLiteral("cursor"), *cursor);
    return q;
}

QUrlQuery sinceQuery(qint64 since)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("since"), QString::number(since));
    return q;
}

// A page's records and the cursor of the next page (none on the last one). An answer
// that is not a page is a failure of the pull.
struct Page {
    Json items = Json::array();
    std::optional<QString> next;
};

std::optional<Page> readPage(const HttpAnswer& answer)
{
    const auto obj = answer.jsonObject();
    if (!obj)
        return std::nullopt;
    Page page;
    if (const auto it = obj->find("items"); it != obj->end() && it->is_array())
        page.items = *it;
    page.next = jsonString(*obj, "next_cursor");
    return page;
}

} // namespace

void DeskSync::loadCursors()
{
    // Only a plain file of the size four numbers take: a pipe in its place would hold up
    // the start, a link to an endless device would fill memory.
    const BoundedRead read = readFileBounded(m_desk.p(QStringLiteral("cursor.txt")), kMaxCursorFileBytes);
    if (read.result == BoundedRead::Result::ok)
        m_cursors.readText(read.bytes);
}

bool DeskSync::saveCursors() const
{
    // The file keeps the earlier positions when this write fails: the next pull saves
    // again, and a start in between only fetches records again.
    QString why;
    if (saveWhole(m_desk.p(QStringLiteral("cursor.txt")), m_cursors.text(), &why))
        return true;
    syncLog(QStringLiteral("the sync positions were not saved: ") + why);
    return false;
}

int DeskSync::pullPageBudget() const
{
    if (!m_pullPagesEndless)
        return PullPages::kMaxPages;
    const qint64 budget = kEndlessPagesPerSecond * qMax<qint64>(1, m_pullBackoffMs / 1000);
    return int(qMin<qint64>(budget, PullPages::kMaxPages));
}

void DeskSync::nextPullPage(PullPages& pages, int& read, int budget, const QString& cursor)
{
    if (++read >= budget) {
        m_pullCutShort = true;
        throw VembaError(QStringLiteral("the sync server's pages did not end"));
    }
    pages.next(cursor);
}

QCoro::Task<HttpAnswer> DeskSync::fetchPage(QUrl url)
{
    const HttpHeaders headers = frame().headers();
    const QByteArray get("GET");
    const QByteArray none;
    const TotalLimit total{m_pageTimeLimitMs, &m_desk.m_scheduler};
    HttpAnswer answer =
        co_await sendRequest(network(), get, url, headers, none, m_requestTimeoutMs, kMaxPageAnswerBytes, total);
    if (answer.tooLarge) {
        // Said, and the pull waits longer than after other failures (notePullEnd).
        m_pullTooLarge = true;
        syncLog(QStringLiteral("pull ") + url.path() + QStringLiteral(": the answer ran past its cap"));
        noteFailedRequest(url, answer);
    }
    co_return answer;
}

QCoro::Task<> DeskSync::pullRemote()
{
    if (!m_masterKey || !m_desk.m_db || !haveSession() || m_halted)
        co_return;
    if (m_pulling) {
        // A nudge during a pull may name a change this pull has already passed.
        m_pullAgain = true;
        co_return;
    }
    const std::weak_ptr<int> alive = m_alive;
    bool complete = false;
    do {
        m_pullAgain = false;
        complete = false;
        m_pullCutShort = false;
        const bool first = m_cursors.lastPullAt == 0;
        const bool wasOnline = m_online;
        const std::optional<QString> failedBefore = m_failure;
        m_pulling = true;
        if (first)
            m_desk.notify();
        try {
            auto items = pullItems();
            const bool itemsComplete = co_await std::move(items);
            if (itemsComplete && stillOn(alive)) {
                bool changed = m_pulledChanged;
                auto tombstones = pullTombstones();
                const bool removed = co_await std::move(tombstones);
                changed = changed || removed;
                if (stillOn(alive)) {
                    auto ai = pullAiRecords();
                    const bool analysed = co_await std::move(ai);
                    changed = changed || analysed;
                }
                // An answer over its cap, even of a stream that does not hold up the pull,
                // leaves the pull failed: said, and not asked again at once.
                if (stillOn(alive) && !m_pullTooLarge) {
                    changed = applyPendingAiRecords() || changed;
                    // A push answer over its cap stays said while pushes wait.
                    if (pushDue()) {
                        m_online = true;
                        m_failure.reset();
                    }
                    complete = true;
                    // Shown as "Last synced" on the server's time, as everything stamped.
                    m_cursors.lastPullAt = m_desk.now();
                    saveCursors();
                    if (changed)
                        m_desk.refreshWindow();
                    m_desk.notify();
                    prefetchPhotos();
                    if (m_pullRequeued > 0)
                        kickSync(); // the newer copies this device holds go out again
                }
            }
        }
        catch (const std::exception& e) {
            if (!alive.expired()) {
                m_online = false;
                syncLog(QStringLiteral("pull failed: ") + QString::fromUtf8(e.what()));
            }
        }
        if (alive.expired())
            co_return;
        m_pulling = false;
        // Remembered until a pull ends within its budget; a pull that failed otherwise says
        // nothing about the pages.
        if (m_pullCutShort)
            m_pullPagesEndless = true;
        else if (complete)
            m_pullPagesEndless = false;
        notePullEnd(complete);
        // A pull that failed took the device offline: the sync chip says so, and why, now,
        // not at the next change of something else.
        if (first || (wasOnline && !m_online) || m_failure != failedBefore)
            m_desk.notify();
        // A failed pull is not repeated for a nudge that came meanwhile: the next one
        // waits out the backoff (a server whose pages never end was asked again at once).
    } while (complete && m_pullAgain && stillOn(alive));
    // The server was found emptied while this pull ran: the first sync runs again now.
    if (m_resendDue && stillOn(alive))
        startCycle();
}

QCoro::Task<bool> DeskSync::pullItems()
{
    const std::weak_ptr<int> alive = m_alive;
    m_pulledChanged = false;
    m_pullRequeued = 0;
    const qint64 since = m_cursors.items;
    qint64 newest = since;
    std::optional<QString> cursor;
    PullPages pages;
    const int budget = pullPageBudget();
    int read = 0;
    // The newest copies seen on the server: the marks it is judged by at the next contact.
    QList<std::tuple<qint64, QString, std::pair<QString, QString>>> marksSeen;
    PullWrites written(*this);
    do {
        const QUrl url = frame().url(QStringLiteral("/vembas"), pageQuery(since, cursor));
        const HttpAnswer answer = co_await fetchPage(url);
        if (!stillOn(alive))
            co_return false;
        if (answer.status != 200) {
            // The status alone: the body is the server's text, which has no place in the log.
            syncLog(QStringLiteral("pull /vembas -> ") + QString::number(answer.status) +
                    (answer.answered() ? QString() : QLatin1Char(' ') + answer.transportError));
            noteFailedRequest(url, answer);
            co_return false;
        }
        const std::optional<Page> answered = readPage(answer);
        if (!answered) {
            noteFailure(unreadableText(QStringLiteral("Couldn't sync."), url));
            throw VembaError(kPageUnreadable);
        }
        const Page& page = *answered;
        QList<Vemba> opened;
        QList<VembaDb::SealSeen> seals;
        opened.reserve(qsizetype(page.items.size()));
        for (const Json& env : page.items) {
            const std::optional<qint64> t = cursorTimeOf(env, "updated_at", m_desk.now());
            if (t)
                newest = qMax(newest, *t);
            OpenedItem o = openItemEnvelope(*m_masterKey, env, m_desk.now());
            if (!o.fault.isEmpty()) {
                ++m_skippedEnvelopes;
                syncLog(QStringLiteral("pull skipped an envelope: ") + o.fault);
                continue;
            }
            if (!o.item)
                continue;
            if (const auto seal = envelopeSeal(env)) {
                seals << VembaDb::SealSeen{o.item->uid, seal->first, seal->second};
                if (t) {
                    marksSeen.emplace_back(*t, o.item->uid, *seal);
                    if (marksSeen.size() > kMarkItems)
                        marksSeen.removeFirst();
                }
            }
            opened << std::move(*o.item);
        }
        // The plain fields of an item the server holds sealed are the server's to change; a
        // change it made without a new seal (moving an item into the Vault, a new time) is
        // refused. This device's own pushes count as seen, whether or not their verdicts are
        // written yet.
        QSet<QString> altered;
        seals.removeIf([&](const VembaDb::SealSeen& seen) {
            const auto sent = m_sentSeals.constFind(seen.uid);
            if (sent == m_sentSeals.cend() || sent->first != seen.nonce || sent->second == seen.plain)
                return false;
            altered.insert(seen.uid);
            return true;
        });
        altered += m_desk.m_db->checkSeals(seals);
        if (!altered.isEmpty()) {
            m_skippedEnvelopes += int(altered.size());
            syncLog(QStringLiteral("pull refused %1 envelope(s) changed without a new seal").arg(altered.size()));
            opened.removeIf([&](const Vemba& v) { return altered.contains(v.uid); });
        }
        for (const Vemba& v : std::as_const(opened))
            if (v.blobKey)
                m_uploadedBlobKeys.insert(*v.blobKey);
        // A page commits once: a transaction per item made the first pull of a long history
        // spend its time in commits.
        const RemoteMerge merged = mergePulledPage(opened);
        if (merged.changed)
            m_pulledChanged = true;
        m_pullRequeued += merged.requeued;
        releasePulledHeld(opened);
        if (m_pullMatched)
            for (const QString& uid : merged.matched)
                m_pullMatched->insert(uid);
        cursor = page.next;
        if (cursor)
            nextPullPage(pages, read, budget, *cursor);
    } while (cursor);
    written.commit();
    if (newest - 1 > m_cursors.items)
        m_cursors.items = newest - 1;
    QList<MarkItem> marks;
    for (const auto& [t, uid, seal] : std::as_const(marksSeen))
        marks << markItem(uid, seal, t - 1);
    noteServerMarks(marks);
    co_return true;
}

QCoro::Task<bool> DeskSync::pullTombstones()
{
    const std::weak_ptr<int> alive = m_alive;
    const QUrl url = frame().url(QStringLiteral("/tombstones"), sinceQuery(m_cursors.tombstones));
    const HttpAnswer answer = co_await fetchPage(url);
    if (!stillOn(alive) || answer.status != 200)
        co_return false; // deletions that cannot be fetched now come with a later pull
    const auto obj = answer.jsonObject();
    if (!obj)
        co_return false;
    bool changed = false;
    qint64 largest = m_cursors.tombstones;
    QList<std::pair<QString, qint64>> known;
    QList<MarkItem> deleted;
    const Json list = obj->value("items", Json::array());
    for (const Json& t : list.is_array() ? list : Json::array()) {
        if (const auto at = cursorTimeOf(t, "deleted_at", m_desk.now()))
            largest = qMax(largest, *at);
        const auto uid = jsonString(t, "uid");
        if (!uid || !isWireItemUid(*uid))
            continue;
        changed = applyTombstone(*uid) || changed;
        known << std::pair(*uid, jsonInt(t, "deleted_at").value_or(m_desk.now()));
        deleted << MarkItem{*uid, QString(), 0, 0, true};
        if (deleted.size() > kMarkItems)
            deleted.removeFirst();
    }
    m_desk.m_db->rememberTombstones(known);
    // The newest deletions are marks too; an item mark deleted since tells nothing more.
    noteServerMarks(deleted);
    if (largest - 1 > m_cursors.tombstones)
        m_cursors.tombstones = largest - 1;
    co_return changed;
}

QCoro::Task<DeskSync::MarkCheck> DeskSync::markStillOnServer()
{
    const QList<MarkItem> marks = m_mark.items;
    const std::weak_ptr<int> alive = m_alive;
    const auto markOf = [&](const QString& uid) {
        return std::find_if(marks.begin(), marks.end(), [&](const MarkItem& m) { return m.uid == uid; });
    };
    qint64 since = std::numeric_limits<qint64>::max();
    QSet<QString> unseen; // items not on a page, deletions not in the list
    for (const MarkItem& mark : marks) {
        unseen.insert(mark.uid);
        if (!mark.deleted)
            since = qMin(since, mark.since);
    }
    bool held = false;
    std::optional<QString> cursor;
    PullPages pages;
    int read = 0;
    try {
        while (since != std::numeric_limits<qint64>::max()) {
            const QUrl url = frame().url(QStringLiteral("/vembas"), pageQuery(since, cursor));
            const HttpAnswer answer = co_await fetchPage(url);
            if (!stillOn(alive) || answer.status != 200)
                co_return MarkCheck::unknown;
            const std::optional<Page> page = readPage(answer);
            if (!page)
                co_return MarkCheck::unknown;
            for (const Json& env : page->items) {
                const auto mark = markOf(jsonString(env, "uid").value_or(QString()));
                if (mark == marks.end() || mark->deleted)
                    continue; // a deleted item back on the server is told by the deletions
                unseen.remove(mark->uid);
                // The same seal, or a later edit made elsewhere. The same copy sealed anew
                // was sent again by a device that found the server gone back.
                const auto seal = envelopeSeal(env);
                if (seal && seal->first == mark->nonce)
                    held = true;
                else if (jsonInt(env, "updated_at").value_or(0) <= mark->updatedAt)
                    co_return MarkCheck::gone;
            }
            cursor = page->next;
            if (!cursor)
                break;
            nextPullPage(pages, read, pullPageBudget(), *cursor);
        }
    }
    catch (const std::exception&) {
        co_return MarkCheck::unknown;
    }
    if (!unseen.isEmpty()) {
        const HttpAnswer answer = co_await fetchPage(frame().url(QStringLiteral("/tombstones"), sinceQuery(0)));
        if (!stillOn(alive) || answer.status != 200)
            co_return MarkCheck::unknown;
        const auto obj = answer.jsonObject();
        if (!obj)
            co_return MarkCheck::unknown;
        const Json list = obj->value("items", Json::array());
        for (const Json& t : list.is_array() ? list : Json::array()) {
            const auto mark = markOf(jsonString(t, "uid").value_or(QString()));
            if (mark == marks.end())
                continue;
            // A deletion still there; an item deleted since tells nothing.
            held = held || mark->deleted;
            unseen.remove(mark->uid);
        }
    }
    // An item lost without its deletion, or a deletion lost.
    if (!unseen.isEmpty())
        co_return MarkCheck::gone;
    co_return held ? MarkCheck::held : MarkCheck::gone;
}

bool DeskSync::applyTombstone(const QString& uid)
{
    VembaDb& db = *m_desk.m_db;
    db.clearOpsForUid(uid);
    db.clearSyncRejection(uid, QString::fromLatin1(kOpPush));
    db.clearSyncRejection(uid, QString::fromLatin1(kOpDelete));
    if (const std::optional<Vemba> row = db.getByUid(uid)) {
        db.deleteItem(uid);
        LocalDeskRepo::deleteBlobFilesIfUnused(db, m_desk.m_blobs, row->blobKey);
        m_desk.m_vectors.remove(uid);
    }
    return true;
}

QCoro::Task<bool> DeskSync::pullAiRecords()
{
    const std::weak_ptr<int> alive = m_alive;
    bool changed = false;
    const qint64 since = m_cursors.ai;
    qint64 newest = since;
    std::optional<QString> cursor;
    PullPages pages;
    const int budget = pullPageBudget();
    int read = 0;
    try {
        do {
            const QUrl url = frame().url(QStringLiteral("/ai"), pageQuery(since, cursor));
            const HttpAnswer answer = co_await fetchPage(url);
            if (!stillOn(alive))
                co_return changed;
            if (!answer.answered())
                throw VembaError(answer.transportError);
            if (answer.status != 200)
                co_return changed;
            const std::optional<Page> answered = readPage(answer);
            if (!answered)
                throw VembaError(kPageUnreadable);
            const Page& page = *answered;
            for (const Json& env : page.items) {
                if (const auto t = cursorTimeOf(env, "ai_at", m_desk.now()))
                    newest = qMax(newest, *t);
                const std::optional<AiRecord> record = openAiEnvelope(*m_masterKey, env);
                if (record && m_desk.m_db->putAiRecord(*record, false))
                    changed = applyAiRecord(*record) || changed;
            }
            cursor = page.next;
            if (cursor)
                nextPullPage(pages, read, budget, *cursor);
        } while (cursor);
        if (newest - 1 > m_cursors.ai)
            m_cursors.ai = newest - 1;
    }
    catch (const StoreError&) {
        throw;
    }
    catch (const std::exception&) {
        if (!alive.expired())
            m_online = false;
    }
    co_return changed;
}

bool DeskSync::applyAiRecord(const AiRecord& record)
{
    VembaDb& db = *m_desk.m_db;
    const std::optional<Vemba> item = db.getByUid(record.uid);
    if (!item)
        return false;
    QSet<QString> suppressed;
    for (const QString& t : db.suppressedTags(record.uid))
        suppressed.insert(t.toLower());
    const AiMerge merged = mergeAiRecord(*item, record, suppressed);
    bool attachmentStored = false;
    if (record.att && !record.att->isEmpty())
        attachmentStored = db.applyAttachmentText(record.uid, *record.att);
    const bool changed =
        merged.tags.size() != item->tags.size() || merged.title != item->title || merged.content != item->content;
    if (changed) {
        VembaChanges c;
        c.tags = merged.tags;
        c.title = merged.title;
        c.content = merged.content;
        db.upsert(item->copyWith(c), false, false);
    }
    db.raiseEnrichLevel(record.uid, record.level);
    return changed || attachmentStored;
}

bool DeskSync::applyPendingAiRecords()
{
    bool any = false;
    for (const QString& uid : m_desk.m_db->aiRecordsUnapplied())
        if (const std::optional<AiRecord> record = m_desk.m_db->aiRecord(uid))
            any = applyAiRecord(*record) || any;
    return any;
}

DeskSync::PullWrites::~PullWrites()
{
    // The controller may be gone by the time a pull's frame ends; its writes went with it.
    if (m_alive.expired() || !m_sync.m_pullWrites)
        return;
    try {
        commit();
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("the pulled items were not kept: ") + QString::fromUtf8(e.what()));
    }
}

void DeskSync::PullWrites::commit()
{
    const std::unique_ptr<VembaDb::BulkWrites> writes = std::move(m_sync.m_pullWrites);
    if (writes)
        writes->commit();
}

RemoteMerge DeskSync::mergePulledPage(const QList<Vemba>& opened)
{
    if (opened.isEmpty())
        return {};
    if (!m_pullWrites)
        m_pullWrites = std::make_unique<VembaDb::BulkWrites>(*m_desk.m_db);
    return m_desk.m_db->mergeRemote(opened, m_desk.now());
}

} // namespace vemba

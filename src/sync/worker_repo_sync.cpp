// The server-backed repository's sync engine: the outbox, the blob outbox, the delta
// pull of items, tombstones and analysis records.
#include "store/vemba_db.h"
#include "sync/blob_transfer.h"
#include "sync/item_envelope.h"
#include "sync/sync_log.h"
#include "sync/sync_socket.h"
#include "sync/worker_repo.h"
#include "vault/vemba_crypto.h"

#include <QFile>

namespace vemba {

namespace {

std::optional<QString> text(const Json& obj, const char* key)
{
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string())
        return std::nullopt;
    return QString::fromStdString(obj[key].get<std::string>());
}

qint64 number(const Json& obj, const char* key)
{
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_number())
        throw VembaError(QStringLiteral("missing ") + QString::fromLatin1(key));
    return qint64(obj[key].get<double>());
}

// The time a pulled record moves its stream's cursor to, as the desktop's pull counts it;
// a record without its own time is malformed.
qint64 cursorTime(const Json& record, const char* ownField, qint64 nowSecs)
{
    const qint64 own = number(record, ownField);
    return cursorTimeOf(record, ownField, nowSecs).value_or(own);
}

QString uidOf(const Json& entry)
{
    return text(entry, "uid").value_or(QString());
}

bool isOp(const Json& entry, const char* op)
{
    return text(entry, "op") == QLatin1String(op);
}

// Entries are removed by identity: a flush running beside another one must not remove
// a newer entry of the same item that replaced the one it sent.
bool removeEntry(QList<Json>& outbox, const Json& sent)
{
    for (qsizetype i = 0; i < outbox.size(); ++i)
        if (outbox[i] == sent) {
            outbox.removeAt(i);
            return true;
        }
    return false;
}

} // namespace

void WorkerRepo::queueEntry(Json entry)
{
    const QString uid = uidOf(entry);
    m_outbox.removeIf([&uid](const Json& e) { return uidOf(e) == uid; });
    m_outbox << std::move(entry);
}

void WorkerRepo::queueBlob(const QString& blobKey)
{
    if (isWireBlobKey(blobKey) && !m_blobOutbox.contains(blobKey))
        m_blobOutbox << blobKey;
}

void WorkerRepo::recomputeSync()
{
    if (!m_outbox.isEmpty() || !m_blobOutbox.isEmpty())
        m_sync = {SyncKind::pending, int(m_outbox.size())};
    else
        m_sync = SyncState::synced();
}

VembaSync WorkerRepo::vembaSync(const Vemba& item) const
{
    for (const Json& e : m_outbox)
        if (uidOf(e) == item.uid)
            return VembaSync::syncing;
    return VembaSync::synced;
}

QCoro::Task<> WorkerRepo::pushAsync(Vemba item)
{
    indexUpsert(item);
    refreshWindow();
    const Json env = sealItemEnvelope(*m_masterKey, item);
    m_envelopes.insert(item.uid, env);
    Json entry = Json::object();
    entry["op"] = "put";
    entry["uid"] = item.uid.toStdString();
    entry["env"] = env;
    queueEntry(std::move(entry));
    saveCache();
    co_await flushOutbox();
}

QCoro::Task<> WorkerRepo::flushOutbox()
{
    if (m_outbox.isEmpty() || !m_masterKey)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    const QList<Json> walk = m_outbox;
    bool handled = false;
    for (const Json& entry : walk) {
        const QString uid = uidOf(entry);
        const bool deletion = isOp(entry, "delete");
        QUrlQuery query;
        QByteArray method("PUT");
        QByteArray body;
        HttpHeaders hdrs = headers(!deletion);
        if (deletion) {
            method = "DELETE";
            query.addQueryItem(QStringLiteral("deleted_at"),
                               QString::number(entry.contains("deleted_at") && entry["deleted_at"].is_number()
                                                   ? qint64(entry["deleted_at"].get<double>())
                                                   : now()));
        }
        else {
            body = dumpJsonBytes(entry.contains("env") ? entry["env"] : Json::object());
        }
        const QUrl address = url(QStringLiteral("/vemba/") + pathSegment(uid), query);
        const HttpAnswer answer =
            co_await sendRequest(m_nam, method, address, hdrs, body, m_opt.requestTimeoutMs, kMaxSmallAnswerBytes);
        if (alive.expired())
            co_return;
        const int s = answer.status;
        const bool final = s == 200 || s == 400 || s == 409 || s == 413 || (deletion && s == 404);
        if (!final) {
            syncLog(QStringLiteral("worker ") + QString::fromLatin1(method) + QStringLiteral(" /vemba -> ") +
                    (answer.answered() ? QString::number(s) : answer.transportError));
            break;
        }
        if (s != 200)
            syncLog(QStringLiteral("worker ") + QString::fromLatin1(method) + QStringLiteral(" /vemba refused: ") +
                    QString::number(s));
        removeEntry(m_outbox, entry);
        handled = true;
    }
    if (handled) {
        recomputeSync();
        saveCache();
    }
}

QCoro::Task<> WorkerRepo::flushBlobOutbox()
{
    if (m_blobOutbox.isEmpty() || !m_masterKey)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    ensureBlobDir();
    const QStringList walk = m_blobOutbox;
    bool handled = false;
    for (const QString& key : walk) {
        const std::optional<QString> path = blobFile(key);
        QFile file(path.value_or(QString()));
        if (!path || !file.exists()) {
            m_blobOutbox.removeAll(key);
            handled = true;
            continue;
        }
        if (!file.open(QIODevice::ReadOnly))
            break;
        const QByteArray bytes = file.readAll();
        file.close();
        bool stop = false;
        try {
            co_await uploadBlob(key, bytes);
            if (alive.expired())
                co_return;
            m_blobOutbox.removeAll(key);
        }
        catch (const BlobRejected&) {
            if (alive.expired())
                co_return;
            m_blobOutbox.removeAll(key);
        }
        catch (const std::exception& e) {
            if (alive.expired())
                co_return;
            syncLog(QStringLiteral("worker blob upload failed: ") + QString::fromUtf8(e.what()));
            stop = true;
        }
        if (stop)
            break;
        handled = true;
    }
    if (handled)
        saveCache();
}

void WorkerRepo::ensureSocket()
{
    if (!m_socket) {
        // Every nudge starts a sync of its own: overlapping ones only repeat work.
        m_socket = std::make_unique<SyncSocket>(
            *m_scheduler, [this] { return std::optional<QString>(m_baseUrl); }, [this] { return headers(); },
            [this] { detach(syncDelta(), "nudged sync"); });
    }
    m_socket->start();
}

QCoro::Task<> WorkerRepo::syncDelta()
{
    const std::weak_ptr<int> alive = m_alive;
    ensureSocket();
    if (!m_masterKey) {
        try {
            co_await ensureKey();
        }
        catch (const std::exception&) {
            if (!alive.expired())
                m_sync = SyncState::offline();
            co_return;
        }
        if (alive.expired())
            co_return;
    }
    co_await flushBlobOutbox(); // a blob folder that cannot be made fails the sync
    if (alive.expired())
        co_return;
    co_await flushOutbox();
    if (alive.expired())
        co_return;

    try {
        bool changed = false;
        const qint64 since = m_itemsCursor;
        qint64 newest = m_itemsCursor;
        std::optional<QString> pageCursor;
        PullPages pages;
        const QByteArray method("GET");
        const QByteArray none;
        const HttpHeaders hdrs = headers();
        for (;;) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("since"), QString::number(since));
            query.addQueryItem(QStringLiteral("limit"), QString::number(kPullLimit));
            if (pageCursor)
                query.addQueryItem(QStringLiteral("cursor"), *pageCursor);
            const QUrl address = url(QStringLiteral("/vembas"), query);
            const HttpAnswer answer =
                co_await sendRequest(m_nam, method, address, hdrs, none, m_opt.requestTimeoutMs, kMaxPageAnswerBytes);
            if (alive.expired())
                co_return;
            if (answer.status != 200) {
                syncLog(QStringLiteral("worker pull /vembas -> ") +
                        (answer.answered() ? QString::number(answer.status) : answer.transportError));
                m_sync = SyncState::offline();
                co_return;
            }
            const std::optional<Json> page = answer.jsonObject();
            if (!page || !page->contains("items") || !(*page)["items"].is_array())
                throw VembaError(QStringLiteral("pull /vembas: malformed answer"));
            for (const Json& env : (*page)["items"]) {
                // One bad envelope is skipped, so it cannot hold every later change back.
                try {
                    newest = std::max(newest, cursorTime(env, "updated_at", now()));
                    changed = upsertEnv(env) || changed;
                }
                catch (const std::exception& e) {
                    syncLog(QStringLiteral("worker envelope skipped: ") + QString::fromUtf8(e.what()));
                }
            }
            pageCursor = text(*page, "next_cursor");
            if (!pageCursor) {
                m_itemsCursor = std::max(m_itemsCursor, newest - 1);
                break;
            }
            pages.next(*pageCursor);
        }
        const bool tombstoned = co_await pullTombstones();
        if (alive.expired())
            co_return;
        const bool aiChanged = co_await pullAiRecords();
        if (alive.expired())
            co_return;
        if (changed || tombstoned || aiChanged) {
            sortItems();
            refreshWindow();
        }
        recomputeSync();
        saveCache();
    }
    catch (const std::exception& e) {
        if (alive.expired())
            co_return;
        syncLog(QStringLiteral("worker sync error: ") + QString::fromUtf8(e.what()));
        m_sync = SyncState::offline();
    }
}

QCoro::Task<bool> WorkerRepo::pullTombstones()
{
    const std::weak_ptr<int> alive = m_alive;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("since"), QString::number(m_tombstonesCursor));
    const QUrl address = url(QStringLiteral("/tombstones"), query);
    const QByteArray method("GET");
    const QByteArray none;
    const HttpHeaders hdrs = headers();
    const HttpAnswer answer =
        co_await sendRequest(m_nam, method, address, hdrs, none, m_opt.requestTimeoutMs, kMaxPageAnswerBytes);
    if (alive.expired() || answer.status != 200)
        co_return false;
    const std::optional<Json> page = answer.jsonObject();
    if (!page || !page->contains("items") || !(*page)["items"].is_array())
        throw VembaError(QStringLiteral("pull /tombstones: malformed answer"));
    bool changed = false;
    std::optional<qint64> largest;
    for (const Json& stone : (*page)["items"]) {
        const auto uid = text(stone, "uid");
        if (!uid || !stone.contains("deleted_at") || !stone["deleted_at"].is_number()) {
            syncLog(QStringLiteral("worker tombstone skipped"));
            continue;
        }
        largest = std::max(largest.value_or(0), cursorTime(stone, "deleted_at", now()));
        m_aiEnvelopes.remove(*uid);
        m_aiRecords.remove(*uid);
        if (m_envelopes.remove(*uid) > 0) {
            m_items.removeIf([&](const Vemba& v) { return v.uid == *uid; });
            indexDelete(*uid);
            // A queued delete stays: the server may have a newer copy to remove.
            m_outbox.removeIf([&](const Json& e) { return uidOf(e) == *uid && isOp(e, "put"); });
            changed = true;
        }
    }
    if (largest)
        m_tombstonesCursor = std::max(m_tombstonesCursor, *largest - 1);
    co_return changed;
}

bool WorkerRepo::upsertEnv(const Json& envelope)
{
    const auto uid = text(envelope, "uid");
    if (!uid || !isWireItemUid(*uid))
        throw VembaError(QStringLiteral("envelope without a usable uid"));
    for (const Json& e : std::as_const(m_outbox))
        if (uidOf(e) == *uid && isOp(e, "delete"))
            return false;
    if (const auto known = m_envelopes.constFind(*uid); known != m_envelopes.constEnd()) {
        const Json& held = *known;
        if (held.contains("updated_at") && held["updated_at"].is_number() &&
            qint64(held["updated_at"].get<double>()) >= number(envelope, "updated_at"))
            return false;
        // The held seal with other plain fields: the server changed them without sealing again.
        const auto heldSeal = envelopeSeal(held);
        const auto newSeal = envelopeSeal(envelope);
        if (heldSeal && newSeal && heldSeal->first == newSeal->first && heldSeal->second != newSeal->second)
            return false;
    }
    const std::optional<Vemba> item = decrypt(envelope);
    if (!item)
        return false;
    // Every listed item has its envelope, so a new uid needs no search of the list: a
    // first pull of a large vault stays linear.
    bool replaced = false;
    if (m_envelopes.contains(*uid))
        for (Vemba& v : m_items)
            if (v.uid == *uid) {
                v = *item;
                replaced = true;
                break;
            }
    m_envelopes.insert(*uid, envelope);
    if (!replaced)
        m_items << *item;
    indexUpsert(*item);
    applyAiRecord(*uid);
    return true;
}

QCoro::Task<bool> WorkerRepo::pullAiRecords()
{
    if (!m_masterKey)
        co_return false;
    const std::weak_ptr<int> alive = m_alive;
    bool changed = false;
    qint64 newest = m_aiCursor;
    std::optional<QString> pageCursor;
    PullPages pages;
    const QByteArray method("GET");
    const QByteArray none;
    const HttpHeaders hdrs = headers();
    try {
        for (;;) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("since"), QString::number(m_aiCursor));
            query.addQueryItem(QStringLiteral("limit"), QString::number(kPullLimit));
            if (pageCursor)
                query.addQueryItem(QStringLiteral("cursor"), *pageCursor);
            const QUrl address = url(QStringLiteral("/ai"), query);
            const HttpAnswer answer =
                co_await sendRequest(m_nam, method, address, hdrs, none, m_opt.requestTimeoutMs, kMaxPageAnswerBytes);
            if (alive.expired())
                co_return changed;
            if (answer.status != 200)
                co_return changed;
            const std::optional<Json> page = answer.jsonObject();
            if (!page || !page->contains("items") || !(*page)["items"].is_array())
                co_return changed;
            for (const Json& env : (*page)["items"]) {
                try {
                    newest = std::max(newest, cursorTime(env, "ai_at", now()));
                    changed = absorbAiEnv(env) || changed;
                }
                catch (const std::exception& e) {
                    syncLog(QStringLiteral("worker analysis record skipped: ") + QString::fromUtf8(e.what()));
                }
            }
            pageCursor = text(*page, "next_cursor");
            if (!pageCursor) {
                m_aiCursor = std::max(m_aiCursor, newest - 1);
                co_return changed;
            }
            pages.next(*pageCursor);
        }
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker analysis pull: ") + QString::fromUtf8(e.what()));
    }
    co_return changed;
}

bool WorkerRepo::absorbAiEnv(const Json& envelope)
{
    const auto uid = text(envelope, "uid");
    const auto n = text(envelope, "n");
    const auto ct = text(envelope, "ct");
    if (!uid || !n || !ct || !isWireItemUid(*uid))
        throw VembaError(QStringLiteral("analysis envelope without uid, n or ct"));
    const std::optional<Json> payload = VembaCrypto::openAiPayload(*m_masterKey, *uid, *n, *ct);
    if (!payload)
        return false;
    m_aiEnvelopes.insert(*uid, envelope);
    m_aiRecords.insert(*uid, AiRecord::fromWire(envelope, *payload));
    return applyAiRecord(*uid);
}

bool WorkerRepo::applyAiRecord(const QString& uid)
{
    const auto record = m_aiRecords.constFind(uid);
    if (record == m_aiRecords.constEnd())
        return false;
    for (Vemba& item : m_items) {
        if (item.uid != uid)
            continue;
        const AiMerge merged = mergeAiRecord(item, *record, {});
        if (merged.tags.size() == item.tags.size() && merged.title == item.title && merged.content == item.content) {
            if (!record->att || record->att->isEmpty())
                return false;
            indexUpsert(item);
            return true;
        }
        VembaChanges c;
        c.tags = merged.tags;
        c.title = merged.title;
        c.content = merged.content;
        item = item.copyWith(c);
        indexUpsert(item);
        return true;
    }
    return false;
}

} // namespace vemba

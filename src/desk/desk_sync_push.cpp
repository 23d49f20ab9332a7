// The push side of sync: the queue of local changes sent sealed, one request per
// operation (several in flight on the kept, pipelined connections), each ending in one of
// four outcomes; after the items, this device's new analysis records. Coroutine bodies
// only prepare, send and hand over: answers are read by plain functions, and every wait is
// followed by a check that the controller is still there.
#include "desk/desk_sync.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"
#include "sync/http_pipeline.h"
#include "sync/sync_http.h"
#include "sync/sync_log.h"
#include "vault/vemba_crypto.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <coroutine>
#include <deque>

namespace vemba {

namespace {

constexpr int kSkipsPerFlush = 10;
constexpr int kBatchSize = 100;
// Requests in flight at once, pipelined over the kept connections: enough that the server
// always finds the next request waiting while this side reads an answer and seals the
// next item; few enough to stay a polite client.
constexpr qsizetype kInFlight = 32;
// How far before the time of an accepted push its page query starts: the server's change
// time of it lies between the send and the answer, on a clock this device only estimates.
constexpr qint64 kMarkMarginSecs = 300;

QUrlQuery deletedAtQuery(qint64 queuedAt)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("deleted_at"), QString::number(queuedAt));
    return q;
}

// The answers of the operations in flight, in the order they arrive; the flush waits for
// the next one. Shared with the sends, which may end after the flush gave up on them.
class Completions {
  public:
    using Done = std::pair<qsizetype, DeskSync::Outbound>;
    Completions() = default;
    Completions(const Completions&) = delete;
    Completions& operator=(const Completions&) = delete;

    void add(qsizetype index, DeskSync::Outbound out)
    {
        m_done.emplace_back(index, out);
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }
    // Awaited for the next answer; an awaiter of its own, since the coroutine machinery
    // may copy what it awaits.
    auto next()
    {
        struct Awaiter {
            Completions* c;
            bool await_ready() const noexcept { return !c->m_done.empty(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { c->m_waiter = waiter; }
            Done await_resume()
            {
                const Done d = c->m_done.front();
                c->m_done.pop_front();
                return d;
            }
        };
        return Awaiter{this};
    }

  private:
    std::deque<Done> m_done;
    std::coroutine_handle<> m_waiter;
};

// Runs one send to its end and hands its outcome over; nothing waits for this task itself.
QCoro::Task<> deliverTo(std::shared_ptr<Completions> done, qsizetype index, QCoro::Task<DeskSync::Outbound> send)
{
    DeskSync::Outbound out{DeskSync::OutboundKind::retry, 0};
    try {
        out = co_await std::move(send);
    }
    catch (...) {
        // A send that failed in a way it did not turn into an outcome is tried again later.
    }
    done->add(index, out);
}

void deliver(const std::shared_ptr<Completions>& done, qsizetype index, QCoro::Task<DeskSync::Outbound> send)
{
    auto running = deliverTo(done, index, std::move(send));
    Q_UNUSED(running); // the task finishes on its own once the send ends
}

// Writes a batch's verdicts; the seals of the accepted pushes among them are the store's
// to check from then on.
void recordVerdicts(VembaDb& db, QList<VembaDb::OpVerdict>& verdicts,
                    QHash<QString, std::pair<QString, QString>>& sentSeals)
{
    db.recordOpVerdicts(verdicts);
    for (const VembaDb::OpVerdict& v : std::as_const(verdicts)) {
        if (!v.seal)
            continue;
        const auto it = sentSeals.find(v.uid);
        if (it != sentSeals.end() && it->first == v.seal->nonce)
            sentSeals.erase(it);
    }
    verdicts.clear();
}

} // namespace

bool DeskSync::stillOn(const std::weak_ptr<int>& alive) const
{
    return !alive.expired() && m_masterKey && m_desk.m_db;
}

SyncFrame DeskSync::frame() const
{
    return SyncFrame{m_serverBase.value_or(QString()), m_accessToken.value_or(QString()), m_deviceId,
                     m_desk.appVersion()};
}

QCoro::Task<> DeskSync::flushPending()
{
    // Stopped: what would go up could not be opened by the other devices.
    if (!m_desk.m_db || !m_masterKey || !m_serverBase || !haveSession() || m_halted || !pushDue())
        co_return;
    if (m_flushing) {
        // A change made during a flush may have missed its batch: one more flush follows.
        m_flushAgain = true;
        co_return;
    }
    m_flushing = true;
    const std::weak_ptr<int> alive = m_alive;
    bool moved = false;
    try {
        bool more = false;
        qsizetype width = 1;
        do {
            m_flushAgain = false;
            auto batch = flushBatch(width);
            const BatchResult result = co_await std::move(batch);
            moved = moved || result.moved;
            more = result.more;
            if (!stillOn(alive))
                break;
            auto ai = pushAiRecords();
            co_await std::move(ai);
            // A full batch that went through means a backlog: the next one goes at once
            // rather than a cycle later.
        } while (stillOn(alive) && m_online && (m_flushAgain || more));
    }
    catch (...) {
        if (!alive.expired())
            m_flushing = false;
        throw;
    }
    if (alive.expired())
        co_return;
    m_flushing = false;
    if (moved)
        m_desk.notify();
}

QCoro::Task<DeskSync::BatchResult> DeskSync::flushBatch(qsizetype& width)
{
    const std::weak_ptr<int> alive = m_alive;
    BatchResult result;
    QList<PendingOp> batch = m_desk.m_db->pendingOps(kBatchSize);
    bool lastReadFull = batch.size() == kBatchSize;
    const auto keyOf = [](const PendingOp& op) { return op.op + QLatin1Char(' ') + op.uid; };
    QSet<QString> seen;
    for (const PendingOp& op : batch)
        seen.insert(keyOf(op));
    int skips = 0;
    bool stop = false;
    qsizetype next = 0;
    // Written once for the batch: a commit per operation made a long backlog wait on the
    // store rather than on the network. A verdict lost with the process only sends an
    // operation again.
    QList<VembaDb::OpVerdict> verdicts;
    // A window that slides: each answer makes room for the next operation at once, so the
    // server always has work waiting instead of idling while the slowest of a group ends.
    // It starts at one request, so a server out of reach costs one; a uid travels once at
    // a time, and a push whose blob still has to go up travels alone.
    const auto done = std::make_shared<Completions>();
    qsizetype inFlight = 0;
    bool aloneInFlight = false;
    QSet<QString> uidsInFlight;
    QList<MarkItem> accepted; // the last changes of this batch the server took
    for (;;) {
        if (next == batch.size() && lastReadFull && result.moved && !stop) {
            // A backlog: the next operations join the window as it slides instead of waiting
            // for the last answers of these. The verdicts so far are written first, so the
            // read finds what is still to go; operations already tried here are not sent
            // twice in one flush.
            recordVerdicts(*m_desk.m_db, verdicts, m_sentSeals);
            const int limit = kBatchSize + int(inFlight) + skips;
            const QList<PendingOp> queued = m_desk.m_db->pendingOps(limit);
            qsizetype fresh = 0;
            for (const PendingOp& op : queued) {
                if (fresh < kBatchSize && !seen.contains(keyOf(op))) {
                    seen.insert(keyOf(op));
                    batch << op;
                    ++fresh;
                }
            }
            lastReadFull = fresh > 0 && queued.size() == limit;
        }
        while (!stop && !aloneInFlight && next < batch.size() && inFlight < width) {
            const PendingOp& op = batch[next];
            if (uidsInFlight.contains(op.uid))
                break;
            std::optional<Vemba> item;
            if (op.op == QLatin1String(kOpPush))
                item = m_desk.m_db->getByUid(op.uid);
            const bool alone = item && item->blobKey && !m_uploadedBlobKeys.contains(*item->blobKey);
            if (alone && inFlight > 0)
                break;
            uidsInFlight.insert(op.uid);
            ++inFlight;
            aloneInFlight = alone;
            if (op.op != QLatin1String(kOpPush))
                deliver(done, next, deleteRemote(op.uid, op.queuedAt));
            else if (item)
                deliver(done, next, pushVemba(*item));
            else {
                m_sentSeals.remove(op.uid);
                done->add(next, Outbound{OutboundKind::sent, 0}); // gone since: nothing to send
            }
            ++next;
        }
        if (inFlight == 0)
            break;
        const auto [index, out] = co_await done->next();
        if (!stillOn(alive)) {
            if (!alive.expired() && m_desk.m_db)
                recordVerdicts(*m_desk.m_db, verdicts, m_sentSeals);
            co_return result;
        }
        --inFlight;
        aloneInFlight = false;
        const PendingOp& op = batch[index];
        uidsInFlight.remove(op.uid);
        width = out.kind == OutboundKind::sent ? qMin(width + 1, kInFlight) : 1;
        if (out.kind == OutboundKind::retry) {
            m_online = false;
            stop = true;
            continue;
        }
        if (out.kind == OutboundKind::skip) {
            if (++skips >= kSkipsPerFlush)
                stop = true;
            continue;
        }
        VembaDb::OpVerdict verdict{op.uid, op.op,
                                   out.kind == OutboundKind::rejected ? std::optional<int>(out.status) : std::nullopt,
                                   m_desk.now()};
        if (out.kind == OutboundKind::sent && op.op == QLatin1String(kOpPush))
            if (const auto seal = m_sentSeals.constFind(op.uid); seal != m_sentSeals.cend()) {
                verdict.seal = VembaDb::SealSeen{op.uid, seal->first, seal->second};
                MarkItem mark = markItem(op.uid, *seal, 0);
                // Its page query starts before both the push's time and the copy's own, for
                // servers that page on either.
                mark.since = qMax<qint64>(0, qMin(mark.updatedAt, m_desk.now()) - kMarkMarginSecs);
                accepted << mark;
            }
        if (out.kind == OutboundKind::sent && op.op != QLatin1String(kOpPush))
            accepted << MarkItem{op.uid, QString(), 0, 0, true};
        if (accepted.size() > kMarkItems)
            accepted.removeFirst();
        verdicts << verdict;
        result.moved = true;
    }
    recordVerdicts(*m_desk.m_db, verdicts, m_sentSeals);
    noteServerMarks(accepted);
    result.more = !stop && lastReadFull && result.moved;
    co_return result;
}

QCoro::Task<DeskSync::Outbound> DeskSync::pushVemba(Vemba item)
{
    if (!m_masterKey)
        co_return Outbound{OutboundKind::retry, 0};
    const std::weak_ptr<int> alive = m_alive;
    try {
        if (item.blobKey && !m_uploadedBlobKeys.contains(*item.blobKey)) {
            auto blob = uploadBlobOf(item);
            const std::optional<Outbound> blocked = co_await std::move(blob);
            if (blocked)
                co_return *blocked;
            if (!stillOn(alive))
                co_return Outbound{OutboundKind::retry, 0};
        }
        const Json envelope = sealItemEnvelope(*m_masterKey, item);
        const QByteArray body = dumpJsonBytes(envelope);
        // Known before the server has it: its answer to a pull may come before the push's.
        if (const auto seal = envelopeSeal(envelope))
            m_sentSeals.insert(item.uid, *seal);
        const SyncFrame f = frame();
        const QUrl url = f.url(QStringLiteral("/vemba/") + pathSegment(item.uid));
        const HttpHeaders headers = f.headers(true);
        const QByteArray put("PUT");
        const HttpAnswer answer = co_await pipeline().send(put, url, headers, body, m_requestTimeoutMs,
                                                           kMaxSmallAnswerBytes, transferLimit(body.size()));
        if (alive.expired())
            co_return Outbound{OutboundKind::retry, 0};
        switch (classifyWrite(answer)) {
        case WriteOutcome::done:
            m_online = true;
            m_emailUnverified = false;
            m_pushTooLarge.delayMs = 0;
            co_return Outbound{OutboundKind::sent, 0};
        case WriteOutcome::emailUnverified:
            m_online = true;
            if (!m_emailUnverified) {
                m_emailUnverified = true;
                m_desk.notify();
            }
            co_return Outbound{OutboundKind::skip, 0};
        case WriteOutcome::offline:
            if (answer.tooLarge) {
                notePushTooLarge(url, answer);
                co_return Outbound{OutboundKind::retry, 0};
            }
            throw BlobTransportError(answer.transportError);
        case WriteOutcome::refused:
            syncLog(QStringLiteral("push /vemba -> ") + QString::number(answer.status));
            co_return Outbound{OutboundKind::rejected, answer.status};
        case WriteOutcome::passing:
            syncLog(QStringLiteral("push /vemba -> ") + QString::number(answer.status));
            co_return Outbound{OutboundKind::skip, 0};
        }
    }
    catch (const std::exception& e) {
        if (!alive.expired()) {
            syncLog(QStringLiteral("push /vemba transport error: ") + QString::fromUtf8(e.what()));
            HttpAnswer unanswered;
            unanswered.transportError = QString::fromUtf8(e.what());
            noteFailedRequest(QUrl(frame().baseUrl), unanswered);
        }
    }
    co_return Outbound{OutboundKind::retry, 0};
}

QCoro::Task<std::optional<DeskSync::Outbound>> DeskSync::uploadBlobOf(Vemba item)
{
    const std::optional<QString> path = blobFileOf(item);
    if (!path)
        co_return Outbound{OutboundKind::rejected, 0}; // nothing here to send: the item cannot go
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        co_return Outbound{OutboundKind::rejected, 0};
    const QString key = *item.blobKey;
    const QByteArray sealed = VembaCrypto::sealBlob(*m_masterKey, key, file.readAll());
    file.close();
    const std::weak_ptr<int> alive = m_alive;
    const QString uid = item.uid;
    setUploadProgress(uid, 0.0);
    const SyncFrame f = frame();
    BlobUpload up;
    up.blobKey = key;
    up.urlFor = [f](const QString& p, const QUrlQuery& q) { return f.url(p, q); };
    up.headers = f.headers();
    up.onProgress = [this, alive, uid](double fraction) {
        if (!alive.expired())
            setUploadProgress(uid, fraction);
    };
    up.pause = m_retryPause;
    up.timers = &m_desk.m_scheduler;
    up.timeLimitMs = m_transferTimeLimitMs;
    std::optional<Outbound> outcome;
    try {
        auto upload = uploadBlobWire(network(), up, sealed);
        co_await std::move(upload);
    }
    catch (const BlobRejected& e) {
        outcome = Outbound{OutboundKind::rejected, e.status()};
    }
    catch (const BlobStatusError&) {
        outcome = Outbound{OutboundKind::skip, 0};
    }
    catch (...) {
        if (!alive.expired())
            setUploadProgress(uid, std::nullopt);
        throw; // the push's transport road: logged, offline, retried later
    }
    if (alive.expired())
        co_return Outbound{OutboundKind::retry, 0};
    setUploadProgress(uid, std::nullopt);
    if (outcome)
        co_return outcome;
    m_uploadedBlobKeys.insert(key);
    saveUploaded();
    co_return std::nullopt;
}

QCoro::Task<DeskSync::Outbound> DeskSync::deleteRemote(QString uid, qint64 queuedAt)
{
    if (!m_masterKey)
        co_return Outbound{OutboundKind::retry, 0};
    const std::weak_ptr<int> alive = m_alive;
    const SyncFrame f = frame();
    const QUrl url = f.url(QStringLiteral("/vemba/") + pathSegment(uid), deletedAtQuery(queuedAt));
    const HttpHeaders headers = f.headers();
    const QByteArray del("DELETE");
    const QByteArray none;
    const HttpAnswer answer =
        co_await pipeline().send(del, url, headers, none, m_requestTimeoutMs, kMaxSmallAnswerBytes, transferLimit(0));
    if (alive.expired())
        co_return Outbound{OutboundKind::retry, 0};
    switch (classifyWrite(answer, true)) {
    case WriteOutcome::done:
        m_online = true;
        co_return Outbound{OutboundKind::sent, 0};
    case WriteOutcome::refused:
        co_return Outbound{OutboundKind::rejected, answer.status};
    case WriteOutcome::offline:
        if (answer.tooLarge)
            notePushTooLarge(url, answer);
        else
            noteFailedRequest(url, answer);
        co_return Outbound{OutboundKind::retry, 0};
    default:
        co_return Outbound{OutboundKind::skip, 0};
    }
}

void DeskSync::convergeAiRecords()
{
    if (m_desk.m_prefs.aiRecordsConverged)
        return;
    m_desk.m_prefs.aiRecordsConverged = true;
    m_desk.savePrefs();
    try {
        m_desk.m_db->seedAiRecordsFromVembas(m_deviceId.value_or(QString()));
    }
    catch (const std::exception&) {
        // Seeding only saves other devices some work; without it they analyse themselves.
    }
}

QCoro::Task<> DeskSync::pushAiRecords()
{
    if (!m_desk.m_db || !m_masterKey)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    convergeAiRecords();
    const QList<AiRecord> records = m_desk.m_db->aiRecordsNeedingPush();
    for (const AiRecord& record : records) {
        const QByteArray body = dumpJsonBytes(sealAiEnvelope(*m_masterKey, record));
        const SyncFrame f = frame();
        const QUrl url = f.url(QStringLiteral("/ai/") + pathSegment(record.uid));
        const HttpHeaders headers = f.headers(true);
        const QByteArray put("PUT");
        const HttpAnswer answer = co_await sendRequest(network(), put, url, headers, body, m_requestTimeoutMs,
                                                       kMaxSmallAnswerBytes, transferLimit(body.size()));
        if (!stillOn(alive))
            co_return;
        const WriteOutcome outcome = classifyWrite(answer);
        if (outcome == WriteOutcome::offline) {
            if (answer.tooLarge)
                notePushTooLarge(url, answer);
            else
                noteFailedRequest(url, answer);
            co_return;
        }
        if (outcome == WriteOutcome::done)
            m_online = true;
        else if (outcome != WriteOutcome::refused)
            co_return; // passing trouble: the record waits for the next flush
        m_desk.m_db->markAiRecordPushed(record.uid, record.aiAt);
    }
}

} // namespace vemba

// What keeps a connected controller in step without the user: the periodic cycle
// (refresh the session when due, push, pull), the nudge socket that pulls within a
// second of another device's change, "Sync now", and the claims of analysis work.
#include "desk/desk_sync.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"
#include "sync/share_link.h"
#include "sync/supabase_auth.h"
#include "sync/sync_http.h"
#include "sync/sync_log.h"
#include "sync/sync_socket.h"
#include "vault/secure_key_store.h"

#include <QNetworkAccessManager>

namespace vemba {

namespace {

constexpr qint64 kPollMs = 8'000;
constexpr qint64 kPollWithSocketMs = 45'000;
constexpr qint64 kRefreshAheadSecs = 120;
// A refresh, a pull or a blob download that failed is tried again after 1, 2, 4, ... s, at
// most 30 s apart (the cycle, nudge or prefetch that finds it due does it).
constexpr qint64 kRetryFirstMs = 1'000;
constexpr qint64 kRetryMaxMs = 30'000;

qint64 nextRetryDelay(qint64 lastMs)
{
    return lastMs == 0 ? kRetryFirstMs : qMin(lastMs * 2, kRetryMaxMs);
}

// A server whose answer ran past its cap is not asked again soon: every try reads up to
// the cap. 30 s, then twice as long each time, at most 10 minutes apart.
constexpr qint64 kOversizedRetryFirstMs = 30'000;
constexpr qint64 kOversizedRetryMaxMs = 600'000;

qint64 oversizedRetryDelay(qint64 lastMs)
{
    return qBound(kOversizedRetryFirstMs, lastMs * 2, kOversizedRetryMaxMs);
}

QByteArray claimBody(const QList<Vemba>& candidates, int level)
{
    Json items = Json::array();
    for (const Vemba& v : candidates) {
        Json one = Json::object();
        one["uid"] = toStd(v.uid);
        one["level"] = level;
        items.push_back(one);
    }
    Json body = Json::object();
    body["items"] = items;
    return dumpJsonBytes(body);
}

// The server's answer to a claim: the work granted to this device (an answer without
// "granted" grants nothing) and the items another device has analysed already. None when
// the answer cannot be read, which leaves every candidate to this device.
struct ClaimAnswer {
    QSet<QString> granted;
    QList<std::pair<QString, int>> done;
};

std::optional<ClaimAnswer> readClaim(const HttpAnswer& answer)
{
    if (answer.status != 200)
        return std::nullopt;
    const auto obj = answer.jsonObject();
    if (!obj)
        return std::nullopt;
    ClaimAnswer out;
    if (obj->contains("granted")) {
        if (!(*obj)["granted"].is_array())
            return std::nullopt;
        for (const QString& uid : stringListFromJson((*obj)["granted"]))
            out.granted.insert(uid);
    }
    if (obj->contains("done") && (*obj)["done"].is_array())
        for (const Json& entry : (*obj)["done"]) {
            const auto uid = jsonString(entry, "uid");
            const auto level = jsonInt(entry, "level");
            if (uid && level)
                out.done.append({*uid, int(*level)});
        }
    return out;
}

QByteArray releaseBody(const QSet<QString>& uids)
{
    QStringList list(uids.begin(), uids.end());
    list.sort();
    Json body = Json::object();
    body["uids"] = stringListToJson(list);
    return dumpJsonBytes(body);
}

void logCycleError(const std::exception& e)
{
    syncLog(QStringLiteral("sync cycle error: ") + QString::fromUtf8(e.what()));
}

} // namespace

void DeskSync::noteFailure(QString why, bool unanswered)
{
    m_online = false;
    m_failure = std::move(why);
    m_failureUnanswered = unanswered;
    m_signInExpired = false;
    // The server may come back from this without its data, or with an older copy of it.
    if (unanswered)
        m_keyRecordCheckDue = true;
}

void DeskSync::noteSignInExpired()
{
    noteFailure(QString::fromLatin1(shareText::kExpired));
    m_signInExpired = true;
}

void DeskSync::haltSync(const QString& why)
{
    if (m_halted != why)
        syncLog(QStringLiteral("sync stopped: the sync server holds another vault's key record"));
    m_halted = why;
    m_online = false;
    m_desk.notify();
}

void DeskSync::noteRefreshFailure(const QString& failure)
{
    // The account service's own message follows what failed; the words for no answer at
    // all say it already.
    const QString whatFailed = QStringLiteral("Couldn't renew the sign-in.");
    noteFailure(failure.startsWith(whatFailed) ? failure : whatFailed + QLatin1Char(' ') + failure);
}

void DeskSync::noteFailedRequest(const QUrl& url, const HttpAnswer& answer)
{
    // Refused with the old token while the sign-in cannot be renewed: the renewal's failure
    // is the one that tells why.
    if (answer.status == 401 && m_refreshBackoffMs > 0 && m_failure) {
        m_online = false;
        return;
    }
    if (answer.status == 401 && m_accountSession) {
        // The first refusal renews the session at the next cycle; the refusal stands until a
        // session the server takes.
        if (!m_signInExpired)
            m_accessExpiresAt = 0;
        noteSignInExpired();
        return;
    }
    noteFailure(failedRequestText(QStringLiteral("Couldn't sync."), url, answer, Service::syncServer),
                !answer.answered());
}

QCoro::Task<> DeskSync::syncCycle()
{
    const std::weak_ptr<int> alive = m_alive;
    auto refresh = maybeRefresh();
    co_await std::move(refresh);
    if (!stillOn(alive))
        co_return;
    // Stopped for another vault's record: each cycle looks whether this vault's is back.
    if (m_halted)
        m_keyRecordCheckDue = true;
    auto check = keyRecordCheckWhenDue();
    const bool resent = co_await std::move(check);
    if (resent || !stillOn(alive) || m_halted)
        co_return;
    auto flush = flushPending();
    co_await std::move(flush);
    if (!stillOn(alive))
        co_return;
    auto pull = pullWhenDue();
    co_await std::move(pull);
}

void DeskSync::notePullEnd(bool complete)
{
    if (std::exchange(m_pullTooLarge, false))
        m_pullBackoffMs = oversizedRetryDelay(m_pullBackoffMs);
    else
        m_pullBackoffMs = complete ? 0 : nextRetryDelay(m_pullBackoffMs);
    m_pullRetryAtMs = m_pullBackoffMs == 0 ? 0 : m_desk.m_clock.nowMs() + m_pullBackoffMs;
}

void DeskSync::notePushTooLarge(const QUrl& url, const HttpAnswer& answer)
{
    m_pushTooLarge.delayMs = oversizedRetryDelay(m_pushTooLarge.delayMs);
    m_pushTooLarge.retryAtMs = m_desk.m_clock.nowMs() + m_pushTooLarge.delayMs;
    syncLog(QStringLiteral("push ") + url.path() + QStringLiteral(": the answer ran past its cap; pushes wait ") +
            QString::number(m_pushTooLarge.delayMs / 1000) + QStringLiteral(" s"));
    noteFailedRequest(url, answer);
}

bool DeskSync::pushDue() const
{
    return m_desk.m_clock.nowMs() >= m_pushTooLarge.retryAtMs;
}

bool DeskSync::blobFetchDue(const QString& key) const
{
    const auto it = m_blobBackoff.constFind(key);
    return it == m_blobBackoff.cend() || m_desk.m_clock.nowMs() >= it->retryAtMs;
}

void DeskSync::noteBlobFetchEnd(const QString& key, bool landed)
{
    if (landed) {
        m_blobBackoff.remove(key);
        return;
    }
    Backoff& b = m_blobBackoff[key];
    b.delayMs = nextRetryDelay(b.delayMs);
    b.retryAtMs = m_desk.m_clock.nowMs() + b.delayMs;
}

QCoro::Task<> DeskSync::pullWhenDue()
{
    if (m_desk.m_clock.nowMs() < m_pullRetryAtMs)
        co_return;
    auto pull = pullRemote();
    co_await std::move(pull);
}

QCoro::Task<> DeskSync::runSyncNow()
{
    if (!syncEnabled())
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    // The user asks for it now: a pull or push that failed before is tried at once.
    m_pullRetryAtMs = 0;
    m_pushTooLarge.retryAtMs = 0;
    m_busy = true;
    m_desk.notify();
    std::exception_ptr failure;
    try {
        auto cycle = syncCycle();
        co_await std::move(cycle);
    }
    catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    m_busy = false;
    m_desk.notify();
    if (failure)
        std::rethrow_exception(failure);
}

qint64 DeskSync::pollIntervalMs() const
{
    return m_socket && m_socket->connected() ? kPollWithSocketMs : kPollMs;
}

void DeskSync::startSyncLoop()
{
    ensureSocket();
    restartPollTimer();
}

void DeskSync::restartPollTimer()
{
    if (m_pollTimer)
        m_desk.m_scheduler.cancel(*m_pollTimer);
    m_pollTimer = m_desk.m_scheduler.repeating(pollIntervalMs(), [this] {
        if (syncEnabled())
            startCycle();
    });
}

void DeskSync::startCycle()
{
    syncCycle().then([] {}, logCycleError);
}

void DeskSync::stopSyncLoop()
{
    if (m_pollTimer)
        m_desk.m_scheduler.cancel(*m_pollTimer);
    m_pollTimer.reset();
    if (m_socket)
        m_socket->stop();
    m_socketWasUp = false;
}

void DeskSync::forgetServerProgress()
{
    m_cursors = SyncCursors{};
    saveCursors();
    // A file this device never downloaded is gone with the server; its item still goes up.
    m_uploadedBlobKeys.removeIf([this](const QString& key) { return m_desk.m_blobs.pathIfExists(key).has_value(); });
    saveUploaded();
    // The mark is gone with what the server lost; the resend's pushes and pull set the next.
    if (!m_mark.items.isEmpty()) {
        m_mark.items.clear();
        saveServerMark();
    }
}

QCoro::Task<> DeskSync::firstSyncAfterBind(bool same, bool wentBack)
{
    const std::weak_ptr<int> alive = m_alive;
    ++m_firstSyncs;
    // A pull that failed against the connection before does not hold up the new one's.
    m_pullBackoffMs = 0;
    m_pullRetryAtMs = 0;
    m_pushTooLarge = {};
    try {
        // Pull first: a row of this device that another device has changed since must take
        // the newer copy before every row goes out again, or the push would put the older
        // copy back on the server.
        // Rows the pull found on the server as they are here need not go out again.
        m_pullMatched.emplace();
        auto pull = pullRemote();
        co_await std::move(pull);
        if (alive.expired())
            co_return;
        QSet<QString> matched = m_pullMatched.value_or(QSet<QString>());
        m_pullMatched.reset();
        if (stillOn(alive)) {
            if (wentBack) {
                // Another device may have sent a row again without its file, which only this
                // device holds: the pulled row says nothing of the file, so every file here
                // goes up again with its row. Deletions the server lost go again too.
                for (const BlobRow& row : m_desk.m_db->allWithBlob())
                    if (row.blobKey && m_desk.m_blobs.pathIfExists(row.blobKey)) {
                        matched.remove(row.uid);
                        m_uploadedBlobKeys.remove(*row.blobKey);
                    }
                saveUploaded();
                m_desk.m_db->queueKnownDeletions();
            }
            if (same)
                m_desk.m_db->queuePushOfAllNotHeld(matched);
            auto flush = flushPending();
            co_await std::move(flush);
        }
    }
    catch (const std::exception& e) {
        if (alive.expired())
            co_return;
        logCycleError(e);
        m_online = false;
    }
    if (alive.expired())
        co_return;
    --m_firstSyncs;
    m_desk.notify();
    if (m_resendDue && stillOn(alive))
        startCycle(); // the server was found emptied while this one ran
}

QCoro::Task<> DeskSync::cycleOnReconnect()
{
    const std::weak_ptr<int> alive = m_alive;
    auto check = keyRecordCheckWhenDue();
    const bool resent = co_await std::move(check);
    if (resent || !stillOn(alive) || m_halted)
        co_return;
    auto pull = pullWhenDue();
    co_await std::move(pull);
    if (!stillOn(alive))
        co_return;
    // What waited for the connection goes now, not a period later.
    auto flush = flushPending();
    co_await std::move(flush);
}

QCoro::Task<> DeskSync::firstCycleAfterResume()
{
    if (!syncEnabled())
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    loadCursors();
    // The server may have lost its data while this device was away.
    m_keyRecordCheckDue = true;
    try {
        if (m_cursors.lastPullAt == 0) {
            // No pull has completed since the bind: the app ended during the bind's first
            // sync, before the rows it sends after its pull were queued. That first sync
            // runs again, or rows from before the connect never reach the server.
            auto refresh = maybeRefresh();
            co_await std::move(refresh);
            if (!stillOn(alive))
                co_return;
            auto check = keyRecordCheckWhenDue();
            const bool resent = co_await std::move(check);
            if (!resent && stillOn(alive)) {
                auto first = firstSyncAfterBind(true);
                co_await std::move(first);
            }
        }
        else {
            auto cycle = syncCycle();
            co_await std::move(cycle);
        }
    }
    catch (const std::exception& e) {
        logCycleError(e);
    }
    if (!alive.expired() && syncEnabled())
        startSyncLoop();
}

void DeskSync::ensureSocket()
{
    if (!m_socket) {
        m_socket = std::make_unique<SyncSocket>(
            m_desk.m_scheduler,
            [this] { return haveSession() ? m_serverBase : std::nullopt; }, [this] { return frame().headers(); },
            [this] { onWake(); },
            [this](bool connected) {
                // The period follows the socket at once; a stopped loop stays stopped.
                if (!m_socket || !m_socket->running())
                    return;
                restartPollTimer();
                if (!connected || !syncEnabled())
                    return;
                // Back after a drop: the server may have come back without its data.
                if (m_socketWasUp)
                    m_keyRecordCheckDue = true;
                m_socketWasUp = true;
                cycleOnReconnect().then([] {}, logCycleError);
            });
    }
    m_socket->start();
}

void DeskSync::onWake()
{
    if (syncEnabled())
        pullWhenDue();
}

QCoro::Task<> DeskSync::maybeRefresh()
{
    if (!m_accountSession || m_refreshing)
        co_return;
    // The session's lifetime was counted on this device's own clock.
    if (haveSession() && m_desk.m_clock.nowSecs() < m_accessExpiresAt - kRefreshAheadSecs)
        co_return;
    if (m_desk.m_clock.nowMs() < m_refreshRetryAtMs)
        co_return; // a failed refresh waits out its backoff
    auto refresh = refreshAccess();
    co_await std::move(refresh);
}

QCoro::Task<> DeskSync::refreshAccess()
{
    if (!m_accountSession || m_refreshing || !m_refreshToken)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    m_refreshing = true;
    const QString token = *m_refreshToken;
    SupabaseAuth auth(network(), m_accountConfig, m_desk.m_clock);
    std::optional<SupabaseSession> session;
    QString failure;
    bool refused = false;
    try {
        auto call = auth.refresh(token);
        session = co_await std::move(call);
    }
    catch (const SessionRefused& e) {
        failure = e.message();
        refused = true;
    }
    catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (alive.expired())
        co_return;
    m_refreshing = false;
    if (!session) {
        syncLog(QStringLiteral("token refresh failed: ") + failure);
        if (refused)
            noteSignInExpired();
        else
            noteRefreshFailure(failure);
        m_refreshBackoffMs = nextRetryDelay(m_refreshBackoffMs);
        m_refreshRetryAtMs = m_desk.m_clock.nowMs() + m_refreshBackoffMs;
        co_return;
    }
    m_refreshBackoffMs = 0;
    m_refreshRetryAtMs = 0;
    m_accessToken = session->accessToken;
    m_accessExpiresAt = session->expiresAt;
    if (!session->refreshToken.isEmpty() && session->refreshToken != m_refreshToken) {
        m_refreshToken = session->refreshToken;
        // Refresh tokens are used once: the keychain must hold the new one.
        if (m_credentialScope)
            keyStore().putRefreshToken(*m_credentialScope, session->refreshToken);
    }
}

void DeskSync::claimAiWork(const QList<Vemba>& candidates, int level,
                           std::function<void(std::optional<QSet<QString>>)> done)
{
    // The server tells devices apart by their id: without one a claim would hold work for
    // nobody in particular.
    const bool deviceKnown = m_deviceId && !m_deviceId->isEmpty();
    if (!syncEnabled() || !m_serverBase || !deviceKnown || candidates.isEmpty()) {
        done(std::nullopt);
        return;
    }
    const std::weak_ptr<int> alive = m_alive;
    const SyncFrame f = frame();
    const QUrl url = f.url(QStringLiteral("/ai/claim"));
    const HttpHeaders headers = f.headers(true);
    const QByteArray body = claimBody(candidates, level);
    auto request = sendRequest(network(), "POST", url, headers, body, kControlCallMs, kMaxSmallAnswerBytes);
    std::move(request).then([this, alive, done](const HttpAnswer& answer) {
        if (alive.expired())
            return;
        const std::optional<ClaimAnswer> claim = readClaim(answer);
        if (!claim)
            return done(std::nullopt);
        // What another device analysed already is not analysed again here.
        try {
            if (VembaDb* db = m_desk.m_db.get())
                for (const auto& [uid, doneLevel] : claim->done)
                    db->raiseEnrichLevel(uid, doneLevel);
        }
        catch (const std::exception& e) {
            // Those items are only analysed once more.
            syncLog(QStringLiteral("recording analyses done elsewhere failed: ") + QString::fromUtf8(e.what()));
        }
        done(claim->granted);
    });
}

void DeskSync::releaseAiWork(const QSet<QString>& uids)
{
    if (!syncEnabled() || !m_serverBase || uids.isEmpty())
        return;
    const SyncFrame f = frame();
    sendRequest(network(), "POST", f.url(QStringLiteral("/ai/release")), f.headers(true), releaseBody(uids),
                kControlCallMs, kMaxSmallAnswerBytes)
        .then([](const HttpAnswer&) {});
}

} // namespace vemba

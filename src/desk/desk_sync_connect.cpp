// Connecting the controller to a sync server and an account, the resume at start-up and
// disconnecting. Coroutine bodies only prepare, send and hand over: every answer is read
// by a plain function (GCC 12 mishandles temporaries that live across a suspension), and
// every wait is followed by a check that the controller still exists.
#include "core/error.h"
#include "desk/capture_rules.h"
#include "desk/desk_sync.h"
#include "desk/local_desk_repo.h"
#include "desk/sync_config.h"
#include "sync/http_pipeline.h"
#include "sync/sync_http.h"
#include "sync/sync_log.h"
#include "sync/sync_socket.h"
#include "vault/device_id.h"
#include "vault/keychain_key_store.h"
#include "vault/recovery_kit.h"
#include "vault/secure_key_store.h"
#include "vault/vemba_crypto.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSysInfo>
#include <algorithm>
#include <openssl/crypto.h>
#include <unordered_map>

namespace vemba {

namespace {

const char* kStoreFailed = "Could not store sync credentials in the OS credential store.";
// What failed, told before where and why when a server gave no answer or one that cannot
// be read.
const char* kConnectFailed = "Couldn't connect to sync.";
const char* kRecoverFailed = "Couldn't recover your vault.";
const char* kCheckFailed = "Couldn't check the passphrase.";

// The request got no answer: what failed, where and why, in our words.
VembaError unanswered(const char* whatFailed, const QUrl& url, const HttpAnswer& answer)
{
    return VembaError(unansweredText(QString::fromUtf8(whatFailed), url, answer));
}

VembaError unreadable(const char* whatFailed, const QUrl& url)
{
    return VembaError(unreadableText(QString::fromUtf8(whatFailed), url));
}

// Something answered that is not a sync server of this app (a web server at a mistyped address).
VembaError foreign(const char* whatFailed, const QUrl& url)
{
    return VembaError(foreignText(QString::fromUtf8(whatFailed), url, Service::syncServer));
}

void stillHere(const std::weak_ptr<int>& alive)
{
    if (alive.expired())
        throw VembaError(QStringLiteral("Sync was stopped."));
}

QString statusText(int status)
{
    return QString::number(status);
}

VembaError kitOfAnotherVault()
{
    return VembaError(QStringLiteral("This recovery kit belongs to a different vault than this account's."));
}

// The key record of each controller's connection being made, kept in the keychain once the
// connection is bound: the passphrase can then be proven on this device without the server.
std::unordered_map<const DeskSync*, Json>& heldKeyParams()
{
    static std::unordered_map<const DeskSync*, Json> held;
    return held;
}

std::optional<Json> takeHeldKeyParams(const DeskSync* sync)
{
    auto& held = heldKeyParams();
    const auto it = held.find(sync);
    if (it == held.end())
        return std::nullopt;
    Json params = std::move(it->second);
    held.erase(it);
    return params;
}

QString keyParamsSlot(const QString& scope)
{
    return QStringLiteral("vemba.vault.keyparams:") + scope;
}

// The connection's key record in the keychain (none: the slot is emptied). A wrapped copy of
// the key beside the key itself adds nothing to what the keychain guards; a failing keychain
// only costs the proof without the server.
void keepKeyParams(SecureKeyStore& keys, const QString& scope, const std::optional<Json>& params)
{
    if (params)
        keys.writeSlot(keyParamsSlot(scope), QString::fromUtf8(dumpJsonBytes(*params)));
    else
        keys.deleteSlot(keyParamsSlot(scope));
}

// This device's copy of the connection's key record, when the keychain holds a readable one.
std::optional<Json> keptKeyParams(SecureKeyStore& keys, const QString& scope)
{
    const auto stored = keys.readSlot(keyParamsSlot(scope));
    if (stored.failed() || !stored.value)
        return std::nullopt;
    auto params = parseJson(stored.value->toUtf8());
    if (!params || !params->is_object())
        return std::nullopt;
    return params;
}

// What GET /keyparams tells of a server this device comes back to: it holds the record (this
// vault's or, after a race, another one: either way this device goes on with its key), it
// lost it, or nothing can be told now (no answer, a refused session, a server error).
enum class RecordOnServer { unknown, present, missing };

RecordOnServer recordOnServer(const HttpAnswer& got)
{
    if (got.status == 200)
        return RecordOnServer::present;
    if (got.status == 404 && !isForeignAnswer(got))
        return RecordOnServer::missing;
    return RecordOnServer::unknown;
}

// Whether the key record wraps this key, by the fingerprint it carries; none when it carries
// none (records of older versions), which tells nothing.
std::optional<bool> recordNamesKey(const Json& record, const QByteArray& masterKey)
{
    const QString fingerprint = jsonString(record, "mk_fp").value_or(QString());
    if (fingerprint.isEmpty())
        return std::nullopt;
    const QByteArray stored = QByteArray::fromBase64(fingerprint.toLatin1());
    const QByteArray ours = VembaCrypto::mkFingerprint(masterKey);
    return stored.size() == ours.size() &&
           CRYPTO_memcmp(stored.constData(), ours.constData(), size_t(ours.size())) == 0;
}

// What the create-only PUT of the kept record came to.
enum class PutBack { done, taken, refused, later };

PutBack putBackOutcome(const HttpAnswer& put)
{
    if (put.status == 200)
        return PutBack::done;
    if (put.status == 409)
        return PutBack::taken; // another device put a record first; it is not overwritten
    if (put.status == 400 || put.status == 413)
        return PutBack::refused;
    return PutBack::later;
}

// What GET /keyparams came to: an unwrapped key, or the go-ahead to create one.
struct KeyRecordRead {
    std::optional<QByteArray> masterKey;
    bool create = false;
};

KeyRecordRead readKeyRecord(const HttpAnswer& got, const QUrl& url, const char* whatFailed, const QString& passphrase,
                            bool allowCreate, bool account)
{
    if (!got.answered())
        throw unanswered(whatFailed, url, got);
    if (got.status == 401)
        throw VembaError(account ? QStringLiteral("Signed in, but the server rejected the session.")
                                 : QStringLiteral("Unauthorized. Check the token."));
    if (got.status == 404) {
        if (!allowCreate)
            throw VembaError(account ? QStringLiteral("No vault found for this account.")
                                     : QStringLiteral("No vault found on this server."));
        return KeyRecordRead{std::nullopt, true};
    }
    if (isForeignAnswer(got))
        throw foreign(whatFailed, url);
    if (got.status != 200)
        throw VembaError(QStringLiteral("Server error ") + statusText(got.status) + QLatin1Char('.'));
    const auto record = got.jsonObject();
    if (!record)
        throw unreadable(whatFailed, url);
    std::optional<QByteArray> key;
    try {
        key = VembaCrypto::unwrapMasterKey(*record, passphrase);
    }
    catch (const std::exception&) {
        key.reset(); // a damaged record reads as a passphrase that does not open it
    }
    if (!key)
        throw VembaError(account ? QStringLiteral("Wrong passphrase for this account.")
                                 : QStringLiteral("Wrong passphrase for this server."));
    return KeyRecordRead{key, false};
}

void enrollAnswer(const HttpAnswer& got, const QUrl& url)
{
    if (!got.answered())
        throw VembaError(QStringLiteral("Couldn't reach that server. Check the address and that it's running."));
    if (got.status == 200)
        return;
    if (isForeignAnswer(got))
        throw foreign(kConnectFailed, url);
    if (got.status == 401)
        throw VembaError(QStringLiteral("This server rejected the connection."));
    if (got.status == 403) {
        const auto obj = got.jsonObject();
        if (obj && jsonString(*obj, "message") == QStringLiteral("bad enrollment secret"))
            throw VembaError(QStringLiteral("Wrong enrollment secret for this server."));
        throw VembaError(QStringLiteral("Wrong passphrase for this server."));
    }
    throw VembaError(QStringLiteral("Server error ") + statusText(got.status) + QLatin1Char('.'));
}

QByteArray enrollBody(const std::optional<QString>& deviceId, const QString& label,
                      const std::optional<QString>& appVersion, const std::optional<QString>& secret)
{
    Json body = Json::object();
    if (deviceId && !deviceId->isEmpty())
        body["device_id"] = toStd(*deviceId);
    body["label"] = toStd(label);
    body["platform"] = "linux";
    if (appVersion && !appVersion->isEmpty())
        body["app_version"] = toStd(*appVersion);
    if (secret && !secret->isEmpty())
        body["enroll_secret"] = toStd(*secret);
    return dumpJsonBytes(body);
}

// Whether the passphrase opens the key record to this key; a damaged record reads as one
// the passphrase does not open.
bool recordOpensTo(const Json& record, const QString& passphrase, const QByteArray& key)
{
    std::optional<QByteArray> opened;
    try {
        opened = VembaCrypto::unwrapMasterKey(record, passphrase);
    }
    catch (const std::exception&) {
        return false;
    }
    return opened && opened->size() == key.size() &&
           CRYPTO_memcmp(opened->constData(), key.constData(), size_t(opened->size())) == 0;
}

// The record that takes this device's vault back to an account that came back empty: the
// copy kept here when no passphrase was asked for (it wraps the key under the passphrase the
// user last set) or when the one just given opens it, else the key wrapped anew under that
// passphrase (the one the user chose for the account now).
VembaCrypto::NewKey recordToPutBack(const QByteArray& masterKey, const std::optional<Json>& record,
                                    const QString& passphrase)
{
    if (record && (passphrase.isNull() || recordOpensTo(*record, passphrase, masterKey)))
        return VembaCrypto::NewKey{*record, masterKey};
    return VembaCrypto::NewKey{VembaCrypto::rewrapKeyParams(masterKey, passphrase), masterKey};
}

// The kit's key must be the key this account's record wraps: a kit of another vault would
// otherwise replace the record and lock every other device out. Answers false when the
// record carries no fingerprint, so the key must be checked against a stored item.
bool checkKitMatchesRecord(const HttpAnswer& got, const QUrl& url, const QByteArray& kitKey)
{
    if (!got.answered())
        throw unanswered(kRecoverFailed, url, got);
    if (got.status == 401)
        throw VembaError(QStringLiteral("Signed in, but the server rejected the session."));
    if (got.status == 404)
        return true; // no vault yet: the kit's key becomes the account's
    if (got.status != 200)
        throw VembaError(QStringLiteral("Server error ") + statusText(got.status) + QLatin1Char('.'));
    const auto record = got.jsonObject();
    if (!record)
        throw unreadable(kRecoverFailed, url);
    const std::optional<bool> names = recordNamesKey(*record, kitKey);
    if (!names)
        return false; // records of older versions have none and still unwrap
    if (!*names)
        throw kitOfAnotherVault();
    return true;
}

// The newest stored item must open under the kit's key; an account without items has
// nothing the key could fail to open.
void checkKitOpensNewestItem(const HttpAnswer& got, const QUrl& url, const QByteArray& kitKey)
{
    if (!got.answered())
        throw unanswered(kRecoverFailed, url, got);
    if (got.status != 200)
        throw VembaError(QStringLiteral("Server error ") + statusText(got.status) + QLatin1Char('.'));
    const auto page = got.jsonObject();
    if (!page)
        throw unreadable(kRecoverFailed, url);
    const auto items = page->find("items");
    if (items == page->end() || !items->is_array() || items->empty())
        return;
    bool opens = false;
    try {
        opens = VembaCrypto::openVembaPayload(kitKey, items->front()).has_value();
    }
    catch (const std::exception&) {
        opens = false; // an envelope that cannot be read proves nothing about the key
    }
    if (!opens)
        throw kitOfAnotherVault();
}

} // namespace

DeskSync::~DeskSync()
{
    // Requests that end as the pipeline and the network manager go hand their callers a
    // failure: those callers must find the controller gone before touching its members.
    m_alive.reset();
    // The scheduler may outlive this controller (a test's, shared by the app's restarts).
    if (m_pollTimer)
        m_desk.m_scheduler.cancel(*m_pollTimer);
}

void DeskSync::setHostedEndpoints(const QString& apiBase, const AccountServiceConfig& account)
{
    m_hostedApiBase = trimBase(apiBase);
    m_accountConfig = account;
}

SecureKeyStore& DeskSync::keyStore()
{
    if (!m_keys) {
        m_ownKeys = SecureKeyStore::forPlatform();
        m_keys = m_ownKeys.get();
    }
    return *m_keys;
}

HttpPipeline& DeskSync::pipeline()
{
    if (!m_pipeline)
        m_pipeline = std::make_unique<HttpPipeline>();
    return *m_pipeline;
}

QNetworkAccessManager& DeskSync::network()
{
    if (!m_nam)
        m_nam = networkWithDateTap([this, alive = std::weak_ptr<int>(m_alive)](const QUrl& url, const QByteArray& date,
                                                                                qint64 elapsedMs) {
            if (!alive.expired())
                heardFromServer(url, date, elapsedMs);
        });
    return *m_nam;
}

void DeskSync::heardFromServer(const QUrl& url, const QByteArray& date, qint64 elapsedMs)
{
    // Only the sync server's own time, while connected to it: the devices of an account
    // all reach it, and what they stamp is compared there.
    if (!m_serverBase || !syncEnabled())
        return;
    const QString server = ServerClock::originOf(QUrl(*m_serverBase));
    if (ServerClock::originOf(url) != server)
        return;
    m_serverClock.observe(server, date, elapsedMs);
}

void DeskSync::ensureDeviceId()
{
    if (m_deviceId)
        return;
    const auto id = DeviceId::get(keyStore());
    if (id.value && !id.value->isEmpty())
        m_deviceId = id.value;
}

QCoro::Task<QByteArray> DeskSync::keyRecordStep(QString base, QString token, QString passphrase, bool allowCreate,
                                                bool account, std::optional<KeptVault> kept)
{
    const std::weak_ptr<int> alive = m_alive;
    const QUrl url = joinUrl(base, QStringLiteral("/keyparams"));
    const HttpHeaders getHeaders = bearerHeaders(token);
    const QByteArray get("GET");
    const QByteArray none;
    const HttpAnswer got =
        co_await sendRequest(network(), get, url, getHeaders, none, m_requestTimeoutMs, kMaxKeyRecordBytes);
    stillHere(alive);
    syncLog(QStringLiteral("GET /keyparams -> ") + statusText(got.status));
    // Going on with the kept vault without a passphrase: the account's record (or another
    // device's, put back first) goes on only when it wraps this very key.
    if (kept && passphrase.isNull() && got.status == 200) {
        const auto record = got.jsonObject();
        if (!record || recordNamesKey(*record, kept->masterKey) != true)
            throw VembaError(QStringLiteral("The account holds another vault now. Sign in with its passphrase."));
        heldKeyParams()[this] = *record;
        co_return kept->masterKey;
    }
    const KeyRecordRead read = readKeyRecord(got, url, kConnectFailed, passphrase, allowCreate, account);
    if (!read.create) {
        if (auto record = got.jsonObject())
            heldKeyParams()[this] = std::move(*record);
        co_return *read.masterKey;
    }

    // An account that came back empty gets this device's vault back rather than a new key.
    const VembaCrypto::NewKey created = kept ? recordToPutBack(kept->masterKey, kept->record, passphrase)
                                             : VembaCrypto::createKeyParams(passphrase);
    const QByteArray body = dumpJsonBytes(created.keyParams);
    const HttpHeaders putHeaders = bearerHeaders(token, true);
    const QByteArray put("PUT");
    const HttpAnswer stored = co_await sendRequest(network(), put, url, putHeaders, body, m_requestTimeoutMs);
    stillHere(alive);
    syncLog(QStringLiteral("PUT /keyparams -> ") + statusText(stored.status));
    if (!stored.answered())
        throw unanswered(kConnectFailed, url, stored);
    // A web server that answers every unknown path 404 looked like a server without a vault.
    if (isForeignAnswer(stored))
        throw foreign(kConnectFailed, url);
    if (stored.status != 200)
        throw VembaError(QStringLiteral("Could not create the vault key (") + statusText(stored.status) +
                         QStringLiteral(")."));
    if (kept) {
        m_vaultCarried = true;
        syncLog(QStringLiteral("the account had lost its data: this device's vault key is back on it"));
    }
    else
        m_vaultJustCreated = true;
    heldKeyParams()[this] = created.keyParams;
    co_return created.masterKey;
}

QCoro::Task<> DeskSync::connectSupabaseSession(SupabaseSession session, QString passphrase, bool allowCreate)
{
    if (session.userId.isEmpty())
        throw VembaError(QStringLiteral("Sign-in did not return a user."));
    const std::weak_ptr<int> alive = m_alive;
    const QString base = m_hostedApiBase;
    const QString token = session.accessToken;
    // Signing in again to the account this device syncs with (the same e-mail on the same
    // service, the sign-in having expired): should the account have come back empty, this
    // device's vault goes back on it. Another account never gets this vault's key.
    std::optional<KeptVault> kept = allowCreate ? keptVaultFor(session.email) : std::nullopt;
    auto step = keyRecordStep(base, token, passphrase, allowCreate, true, std::move(kept));
    const QByteArray key = co_await std::move(step);
    stillHere(alive);
    bindSupabaseSession(base, session, key);
}

std::optional<DeskSync::KeptVault> DeskSync::keptVaultFor(const std::optional<QString>& email)
{
    if (!m_accountSession || !m_masterKey || !m_credentialScope || m_serverBase != m_hostedApiBase || !m_email ||
        !email || m_email->isEmpty() || m_email->compare(*email, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return KeptVault{*m_masterKey, keptKeyParams(keyStore(), *m_credentialScope)};
}

bool DeskSync::wholeVault(const std::optional<KeptVault>& kept)
{
    return kept && kept->record && recordNamesKey(*kept->record, kept->masterKey) == true;
}

bool DeskSync::holdsVaultOf(const QString& email)
{
    return wholeVault(keptVaultFor(email));
}

QCoro::Task<> DeskSync::connectSupabaseSessionKeepingVault(SupabaseSession session)
{
    if (session.userId.isEmpty())
        throw VembaError(QStringLiteral("Sign-in did not return a user."));
    std::optional<KeptVault> kept = keptVaultFor(session.email);
    if (!wholeVault(kept))
        throw VembaError(QStringLiteral("This device holds no vault of this account to put back."));
    const std::weak_ptr<int> alive = m_alive;
    const QString base = m_hostedApiBase;
    // No passphrase: the account's record must name this key; on an account found empty the
    // kept record goes back as it is, under the passphrase last set.
    auto step = keyRecordStep(base, session.accessToken, QString(), true, true, std::move(kept));
    const QByteArray key = co_await std::move(step);
    stillHere(alive);
    bindSupabaseSession(base, session, key);
}

QCoro::Task<> DeskSync::connectSupabaseSessionWithKit(SupabaseSession session, QString kitText, QString newPassphrase)
{
    if (session.userId.isEmpty())
        throw VembaError(QStringLiteral("Sign-in did not return a user."));
    const std::weak_ptr<int> alive = m_alive;
    const QByteArray key = RecoveryKit::parse(kitText).masterKey;
    const QString base = m_hostedApiBase;
    const QUrl readUrl = joinUrl(base, QStringLiteral("/keyparams"));
    const HttpHeaders readHeaders = bearerHeaders(session.accessToken);
    const QByteArray get("GET");
    const QByteArray none;
    const HttpAnswer current =
        co_await sendRequest(network(), get, readUrl, readHeaders, none, m_requestTimeoutMs, kMaxKeyRecordBytes);
    stillHere(alive);
    if (!checkKitMatchesRecord(current, readUrl, key)) {
        const QUrl newestUrl = joinUrl(base, QStringLiteral("/vembas?limit=1"));
        const HttpAnswer newest =
            co_await sendRequest(network(), get, newestUrl, readHeaders, none, m_requestTimeoutMs);
        stillHere(alive);
        checkKitOpensNewestItem(newest, newestUrl, key);
    }

    const Json rewrapped = VembaCrypto::rewrapKeyParams(key, newPassphrase);
    const QByteArray body = dumpJsonBytes(rewrapped);
    const QUrl url = joinUrl(base, QStringLiteral("/keyparams?replace=1"));
    const HttpHeaders headers = bearerHeaders(session.accessToken, true);
    const QByteArray put("PUT");
    const HttpAnswer replaced = co_await sendRequest(network(), put, url, headers, body, m_requestTimeoutMs);
    stillHere(alive);
    syncLog(QStringLiteral("PUT /keyparams?replace=1 -> ") + statusText(replaced.status));
    if (!replaced.answered())
        throw unanswered(kRecoverFailed, url, replaced);
    if (replaced.status != 200)
        throw VembaError(QStringLiteral("Could not re-wrap the vault key (") + statusText(replaced.status) +
                         QStringLiteral(")."));
    heldKeyParams()[this] = rewrapped;
    bindSupabaseSession(base, session, key);
}

QCoro::Task<> DeskSync::connectSupabaseSessionWithMk(SupabaseSession session, QByteArray masterKey)
{
    if (session.userId.isEmpty())
        throw VembaError(QStringLiteral("Sign-in did not return a user."));
    heldKeyParams().erase(this); // handed over by another device: no record was read here
    bindSupabaseSession(m_hostedApiBase, session, masterKey);
    co_return;
}

void DeskSync::bindSupabaseSession(const QString& base, const SupabaseSession& session, const QByteArray& masterKey)
{
    ensureDeviceId();
    const QString accountKey = QStringLiteral("supabase:") + session.userId;
    const QString scope = SecureKeyStore::scopeFor(base, accountKey);
    // The vault went back on the same e-mail's emptied account: what is here is that
    // account's, whatever id the account service gave it this time.
    const bool carried = std::exchange(m_vaultCarried, false);
    // Every step that can fail comes before the first change: a bind is all or nothing.
    const HeldQueueStash stash = carried ? HeldQueueStash{} : stashQueueForSwitch(accountKey);
    if (!storeSyncSecrets(scope, session.refreshToken, masterKey)) {
        unstashQueue(stash);
        throw VembaError(QString::fromLatin1(kStoreFailed));
    }
    SyncConfig config;
    config.url = base;
    config.credentialScope = scope;
    config.authMode = QStringLiteral("supabase");
    config.mode = QStringLiteral("cloud");
    config.userId = session.userId;
    config.email = session.email;
    writeBindConfig(config, stash);
    keepKeyParams(keyStore(), scope, takeHeldKeyParams(this));
    // An account's history starts from what the user copied, not from the sample items.
    m_desk.purgeDemoSeed();
    deleteLegacyKeyFile();
    m_accountSession = true;
    m_desk.setAccountSessionBound(true);
    m_selfHost = false;
    bindServerClock(base);
    m_serverBase = base;
    m_accessToken = session.accessToken;
    m_refreshToken = session.refreshToken;
    m_accessExpiresAt = session.expiresAt;
    m_refreshBackoffMs = 0;
    m_refreshRetryAtMs = 0;
    m_email = session.email;
    m_userId = session.userId;
    m_credentialScope = scope;
    m_masterKey = masterKey;
    m_failure.reset(); // the last connection's
    m_keyRecordCheckDue = false; // read by this connect
    m_resendDue = false;
    m_halted.reset();
    if (carried) {
        // Nothing of this device's is on the emptied server: its stream starts over.
        m_desk.m_prefs.syncedAccount = accountKey;
        forgetServerProgress();
    }
    const bool same = prepareBind(accountKey);
    m_desk.notify();
    initialSync(same);
}

QCoro::Task<> DeskSync::connectSelfHost(QString url, QString passphrase, std::optional<QString> enrollSecret)
{
    const std::weak_ptr<int> alive = m_alive;
    ensureDeviceId();
    const auto base = normalizeServerAddress(url);
    if (!base)
        throw VembaError(QStringLiteral("Couldn't reach that server. Check the address and that it's running."));
    const QString token = VembaCrypto::deriveSelfHostToken(passphrase);
    const QByteArray body =
        enrollBody(m_deviceId, deviceLabel(m_desk.prefs().deviceName), m_desk.appVersion(), enrollSecret);
    const QUrl enrollUrl = joinUrl(*base, QStringLiteral("/enroll"));
    const HttpHeaders headers = bearerHeaders(token, true);
    const QByteArray post("POST");
    const HttpAnswer enrolled = co_await sendRequest(network(), post, enrollUrl, headers, body, m_requestTimeoutMs);
    stillHere(alive);
    syncLog(QStringLiteral("POST /enroll -> ") + statusText(enrolled.status));
    enrollAnswer(enrolled, enrollUrl);
    auto next = connectSync(*base, token, passphrase);
    co_await std::move(next);
}

QCoro::Task<> DeskSync::connectSync(QString url, QString token, QString passphrase)
{
    const std::weak_ptr<int> alive = m_alive;
    ensureDeviceId();
    const QString base = trimBase(url);
    auto step = keyRecordStep(base, token, passphrase, true, false);
    const QByteArray key = co_await std::move(step);
    stillHere(alive);
    const QString scope = SecureKeyStore::scopeFor(base, token);
    const QString accountKey = QStringLiteral("legacy:") + scope;
    const HeldQueueStash stash = stashQueueForSwitch(accountKey);
    if (!storeSyncSecrets(scope, token, key)) {
        unstashQueue(stash);
        throw VembaError(QString::fromLatin1(kStoreFailed));
    }
    SyncConfig config;
    config.url = base;
    config.credentialScope = scope;
    config.authMode = QStringLiteral("device");
    config.mode = QStringLiteral("selfhost");
    writeBindConfig(config, stash);
    keepKeyParams(keyStore(), scope, takeHeldKeyParams(this));
    // One's own server keeps what the user copied, never the sample items.
    m_desk.purgeDemoSeed();
    deleteLegacyKeyFile();
    m_accountSession = false;
    bindServerClock(base);
    m_serverBase = base;
    m_accessToken = token;
    m_credentialScope = scope;
    m_masterKey = key;
    m_failure.reset(); // the last connection's
    m_keyRecordCheckDue = false; // read by this connect
    m_resendDue = false;
    m_halted.reset();
    m_selfHost = true;
    const bool same = prepareBind(accountKey);
    m_desk.notify();
    initialSync(same);
}

bool DeskSync::storeSyncSecrets(const QString& scope, const QString& token, const QByteArray& masterKey,
                                bool removeOnFailure)
{
    SecureKeyStore& keys = keyStore();
    bool ok = !keys.putRefreshToken(scope, token).failed() && !keys.putMasterKey(scope, masterKey).failed();
    if (ok) {
        const auto back = keys.getMasterKey(scope);
        ok = !back.failed() && back.value == masterKey;
    }
    if (!ok && removeOnFailure) {
        keys.deleteMasterKey(scope);
        keys.deleteRefreshToken(scope);
    }
    return ok;
}

namespace {

// What this device's own copies tell of a passphrase: it opens the vault key, it does not
// open what is kept here (another device may have set it since), or nothing is kept to tell.
enum class LocalProof { proven, refuted, unknown };

LocalProof passphraseProvenHere(SecureKeyStore& keys, const QString& scope, const QByteArray& masterKey,
                                const std::optional<QString>& selfHostToken, const QString& passphrase)
{
    // A server of one's own admits this device by a token made from the passphrase.
    if (selfHostToken && VembaCrypto::deriveSelfHostToken(passphrase) == *selfHostToken)
        return LocalProof::proven;
    const LocalProof none = selfHostToken ? LocalProof::refuted : LocalProof::unknown;
    const std::optional<Json> params = keptKeyParams(keys, scope);
    if (!params)
        return none;
    return recordOpensTo(*params, passphrase, masterKey) ? LocalProof::proven : LocalProof::refuted;
}

// The key record a server answered with, against this device's vault key: whether the
// passphrase opens it to that key, and the record when it is this vault's (the passphrase
// opened it, or its fingerprint names the key), for this device's copy to follow.
struct ServerRecordCheck {
    bool opens = false;
    std::optional<Json> keep;
};

ServerRecordCheck checkServerRecord(const HttpAnswer& got, const QUrl& url, const QString& passphrase,
                                    const QByteArray& masterKey)
{
    auto record = got.jsonObject();
    if (!record)
        throw unreadable(kCheckFailed, url);
    ServerRecordCheck out;
    out.opens = recordOpensTo(*record, passphrase, masterKey);
    if (out.opens || recordNamesKey(*record, masterKey) == true)
        out.keep = std::move(record);
    return out;
}

} // namespace

void DeskSync::writeBindConfig(const SyncConfig& config, const HeldQueueStash& stash)
{
    // A connection the file does not keep would be gone at the next start, with the items
    // already moved to it: the bind stops before anything changed.
    QString why;
    if (config.write(m_desk.p(QStringLiteral("config.json")), &why))
        return;
    unstashQueue(stash);
    throw VembaError(QStringLiteral("Could not save the sync settings (%1).").arg(why));
}

void DeskSync::deleteLegacyKeyFile()
{
    QFile::remove(m_desk.p(QStringLiteral("key.bin")));
}

void DeskSync::setSyncedAccount(const QString& accountKey)
{
    // Which account the local items belong to; the switch check of a connect reads it.
    if (m_desk.m_prefs.syncedAccount == accountKey)
        return;
    m_desk.m_prefs.syncedAccount = accountKey;
    m_desk.savePrefs();
}

std::optional<QString> DeskSync::scopeFromConfig() const
{
    const auto config = SyncConfig::read(m_desk.p(QStringLiteral("config.json")));
    if (!config || !config->credentialScope || config->credentialScope->isEmpty())
        return std::nullopt;
    return config->credentialScope;
}

void DeskSync::disconnectSync()
{
    stopSyncLoop();
    m_uploadProgress.clear();
    m_masterKey.reset();
    m_online = false;
    m_failure.reset();
    m_refreshBackoffMs = 0;
    m_refreshRetryAtMs = 0;
    m_blobBackoff.clear();
    m_keyRecordCheckDue = false;
    m_resendDue = false;
    m_halted.reset();
    m_accountSession = false;
    m_desk.setAccountSessionBound(false);
    m_selfHost = false;
    m_refreshToken.reset();
    m_email.reset();
    m_accessExpiresAt = 0;
    const std::optional<QString> scope = m_credentialScope ? m_credentialScope : scopeFromConfig();
    QFile::remove(m_desk.p(QStringLiteral("config.json")));
    deleteLegacyKeyFile();
    if (scope) {
        keyStore().deleteMasterKey(*scope);
        keyStore().deleteRefreshToken(*scope);
        keepKeyParams(keyStore(), *scope, std::nullopt);
    }
    m_credentialScope.reset();
    m_serverClock.forget();
    m_desk.notify();
}

QCoro::Task<> DeskSync::changePassphrase(QString newPassphrase)
{
    if (!m_masterKey || !m_serverBase)
        throw VembaError(QStringLiteral("Connect first."));
    const std::weak_ptr<int> alive = m_alive;
    const Json rewrapped = VembaCrypto::rewrapKeyParams(*m_masterKey, newPassphrase);
    const QByteArray body = dumpJsonBytes(rewrapped);
    const QUrl url = joinUrl(*m_serverBase, QStringLiteral("/keyparams?replace=1"));
    const HttpHeaders headers =
        SyncFrame{*m_serverBase, m_accessToken.value_or(QString()), m_deviceId, m_desk.appVersion()}.headers(true);
    const QByteArray put("PUT");
    const HttpAnswer answer = co_await sendRequest(network(), put, url, headers, body, m_requestTimeoutMs);
    stillHere(alive);
    syncLog(QStringLiteral("PUT /keyparams?replace=1 -> ") + statusText(answer.status));
    if (!answer.answered())
        throw unanswered("Couldn't change the passphrase.", url, answer);
    if (answer.status != 200)
        throw VembaError(QStringLiteral("Could not change the passphrase (") + statusText(answer.status) +
                         QStringLiteral(")."));
    if (m_credentialScope)
        keepKeyParams(keyStore(), *m_credentialScope, rewrapped);
}

QCoro::Task<> DeskSync::deleteAccount()
{
    if (!m_serverBase)
        throw VembaError(QStringLiteral("Connect first."));
    const std::weak_ptr<int> alive = m_alive;
    // A fresh session first, so an expired access token does not fail the deletion; a
    // refresh that fails is logged and the deletion tries with the token it has.
    auto refresh = refreshAccess();
    co_await std::move(refresh);
    stillHere(alive);
    const QUrl url = joinUrl(*m_serverBase, QStringLiteral("/account"));
    const HttpHeaders headers =
        SyncFrame{*m_serverBase, m_accessToken.value_or(QString()), m_deviceId, m_desk.appVersion()}.headers();
    const QByteArray del("DELETE");
    const QByteArray none;
    const HttpAnswer answer = co_await sendRequest(network(), del, url, headers, none, m_requestTimeoutMs);
    stillHere(alive);
    syncLog(QStringLiteral("DELETE /account -> ") + statusText(answer.status));
    if (!answer.answered())
        throw unanswered("Couldn't delete your account.", url, answer);
    if (answer.status != 200 && answer.status != 204)
        throw VembaError(QStringLiteral("Could not delete your account (") + statusText(answer.status) +
                         QStringLiteral(")."));
}

QCoro::Task<> DeskSync::signOutEverywhere()
{
    if (!m_accountSession || !m_accessToken)
        throw VembaError(QStringLiteral("Signing out everywhere needs a Vemba account session."));
    const std::weak_ptr<int> alive = m_alive;
    SupabaseAuth auth(network(), m_accountConfig, m_desk.m_clock);
    const QString token = *m_accessToken;
    auto call = auth.signOutGlobal(token);
    co_await std::move(call);
    stillHere(alive);
    m_refreshToken.reset(); // the keychain copy stays
}

QCoro::Task<> DeskSync::changeEmail(QString newEmail)
{
    const std::weak_ptr<int> alive = m_alive;
    auto refresh = maybeRefresh();
    co_await std::move(refresh);
    stillHere(alive);
    if (!m_accountSession || !m_accessToken)
        throw VembaError(QStringLiteral("Changing your email needs a Vemba account session."));
    SupabaseAuth auth(network(), m_accountConfig, m_desk.m_clock);
    const QString token = *m_accessToken;
    auto call = auth.changeEmail(token, newEmail);
    co_await std::move(call);
    stillHere(alive);
}

QCoro::Task<> DeskSync::checkPassphrase(QString passphrase)
{
    if (!m_masterKey || !m_serverBase)
        throw VembaError(QStringLiteral("Connect first."));
    // The server's record decides whenever the server answers with one: a passphrase
    // replaced on another device (a reset with the kit) must stop opening the kit here,
    // however this device's copy of the record reads. That copy follows the server's; it
    // decides only when the server cannot tell (no answer, an error, a refused session,
    // or a record it lost and gets back from this device).
    const QString wrong = m_accountSession ? QStringLiteral("Wrong passphrase for this account.")
                                           : QStringLiteral("Wrong passphrase for this server.");
    const std::weak_ptr<int> alive = m_alive;
    const QUrl url = joinUrl(*m_serverBase, QStringLiteral("/keyparams"));
    const HttpHeaders headers =
        SyncFrame{*m_serverBase, m_accessToken.value_or(QString()), m_deviceId, m_desk.appVersion()}.headers();
    const QByteArray get("GET");
    const QByteArray none;
    const HttpAnswer got =
        co_await sendRequest(network(), get, url, headers, none, m_requestTimeoutMs, kMaxKeyRecordBytes);
    stillHere(alive);
    syncLog(QStringLiteral("GET /keyparams -> ") + statusText(got.status));
    if (!m_masterKey)
        throw VembaError(QStringLiteral("Connect first."));
    if (got.status == 200 && !isForeignAnswer(got)) {
        const ServerRecordCheck checked = checkServerRecord(got, url, passphrase, *m_masterKey);
        if (checked.keep && m_credentialScope)
            keepKeyParams(keyStore(), *m_credentialScope, checked.keep);
        if (!checked.opens)
            throw VembaError(wrong);
        co_return;
    }
    if (recordOnServer(got) == RecordOnServer::missing) {
        // The server lost its data: this device's copy of the record goes back with the cycle
        // started now, and that copy is what the passphrase must open.
        m_keyRecordCheckDue = true;
        startCycle();
    }
    const LocalProof local = m_credentialScope
                                 ? passphraseProvenHere(keyStore(), *m_credentialScope, *m_masterKey,
                                                        m_selfHost ? m_accessToken : std::nullopt, passphrase)
                                 : LocalProof::unknown;
    if (local == LocalProof::proven)
        co_return;
    if (local == LocalProof::refuted && (!got.answered() || got.status >= 500))
        throw VembaError(wrong + QStringLiteral(" If you changed it on another device, try again once ") + url.host() +
                         QStringLiteral(" answers."));
    if (local == LocalProof::refuted && recordOnServer(got) == RecordOnServer::missing)
        throw VembaError(wrong);
    // The server's answer tells why it cannot decide.
    readKeyRecord(got, url, kCheckFailed, passphrase, false, m_accountSession);
    throw VembaError(wrong);
}

bool DeskSync::haltOnAnotherVault(const HttpAnswer& got)
{
    // The server was emptied and a new vault made on it first: what this device would send
    // could not be opened by the other devices.
    const auto record = got.jsonObject();
    if (!record || recordNamesKey(*record, *m_masterKey).value_or(true))
        return false;
    haltSync(QStringLiteral("Sync stopped: the server now holds another vault than this device's (it was probably "
                            "emptied and a new vault made on it from another device). Nothing more is sent. Connect "
                            "again with that vault's passphrase to sync with it."));
    return true;
}

QCoro::Task<bool> DeskSync::keyRecordCheckWhenDue()
{
    if (m_keyRecordCheckDue && syncEnabled() && m_serverBase && m_credentialScope && haveSession()) {
        const std::weak_ptr<int> alive = m_alive;
        const QString scope = *m_credentialScope;
        const SyncFrame f = frame();
        const QUrl url = f.url(QStringLiteral("/keyparams"));
        const HttpHeaders headers = f.headers();
        const QByteArray get("GET");
        const QByteArray none;
        const HttpAnswer got =
            co_await sendRequest(network(), get, url, headers, none, m_requestTimeoutMs, kMaxKeyRecordBytes);
        // A disconnect or another connection meanwhile: the answer was the old connection's.
        if (!stillOn(alive) || m_credentialScope != scope)
            co_return false;
        syncLog(QStringLiteral("GET /keyparams -> ") + statusText(got.status));
        const RecordOnServer found = recordOnServer(got);
        if (found == RecordOnServer::unknown)
            co_return false;
        const bool markHere = m_mark.scope == scope && !m_mark.items.isEmpty();
        // Whether the server went back: emptied, or restored from an older copy of its data.
        bool wentBack = false;
        bool toldWhy = false;
        if (found == RecordOnServer::missing) {
            // The other vault's record is gone with it.
            if (m_halted) {
                m_halted.reset();
                m_desk.notify();
            }
            const std::optional<Json> kept = keptKeyParams(keyStore(), scope);
            if (!kept) {
                // Nothing to put back: once found and acted on, the record's absence says
                // nothing more; the mark tells whether the server went back again.
                wentBack = !markHere && !(m_mark.scope == scope && m_mark.recordMissing);
                if (m_mark.scope != scope)
                    m_mark = ServerMark{scope};
                m_mark.recordMissing = true;
                saveServerMark();
            }
            else {
                const QByteArray body = dumpJsonBytes(*kept);
                const HttpHeaders putHeaders = f.headers(true);
                const QByteArray put("PUT");
                const HttpAnswer stored =
                    co_await sendRequest(network(), put, url, putHeaders, body, m_requestTimeoutMs);
                if (!stillOn(alive) || m_credentialScope != scope)
                    co_return false;
                syncLog(QStringLiteral("PUT /keyparams -> ") + statusText(stored.status));
                switch (putBackOutcome(stored)) {
                case PutBack::later:
                    co_return false; // the check is due again with the next cycle
                case PutBack::done:
                    syncLog(QStringLiteral("the sync server had lost its data: this device's copy of the key record "
                                           "is back on it, and its items go up again"));
                    break;
                case PutBack::taken: {
                    // Another device was first: with this vault's record, or with a new vault's.
                    const HttpAnswer again = co_await sendRequest(network(), get, url, headers, none,
                                                                  m_requestTimeoutMs, kMaxKeyRecordBytes);
                    if (!stillOn(alive) || m_credentialScope != scope)
                        co_return false;
                    syncLog(QStringLiteral("GET /keyparams -> ") + statusText(again.status));
                    if (recordOnServer(again) != RecordOnServer::present)
                        co_return false; // the check is due again with the next cycle
                    if (haltOnAnotherVault(again))
                        co_return false;
                    syncLog(QStringLiteral("the sync server had lost its data: another device put a key record back "
                                           "first, and this device's items go up again"));
                    break;
                }
                case PutBack::refused:
                    syncLog(QStringLiteral("the sync server had lost its data and refused this device's copy of the "
                                           "key record; its items go up again"));
                    break;
                }
                wentBack = true;
                toldWhy = true;
            }
        }
        else {
            if (haltOnAnotherVault(got))
                co_return false;
            if (m_halted) {
                m_halted.reset();
                m_desk.notify();
            }
            if (m_mark.recordMissing && m_mark.scope == scope) {
                m_mark.recordMissing = false;
                saveServerMark();
            }
        }
        if (markHere && !wentBack) {
            // The marks are read with the pages of a pull, and wait as a failed pull does.
            if (m_desk.m_clock.nowMs() < m_pullRetryAtMs)
                co_return false;
            auto check = markStillOnServer();
            const MarkCheck mark = co_await std::move(check);
            if (!stillOn(alive) || m_credentialScope != scope)
                co_return false;
            if (mark == MarkCheck::unknown) {
                // Pages without end tell nothing now or later: the pull's own backoff handles
                // such a server. Any other failure leaves the check for the next cycle.
                if (m_pullCutShort)
                    m_keyRecordCheckDue = false;
                co_return false;
            }
            wentBack = mark == MarkCheck::gone;
        }
        if (wentBack && !toldWhy)
            syncLog(found == RecordOnServer::missing
                        ? QStringLiteral("the sync server had lost its data, and this device keeps no copy of the key "
                                         "record to put back; its items go up again")
                        : QStringLiteral("the sync server went back to an older copy of its data: what this device "
                                         "holds goes up again"));
        if (wentBack) {
            // Written now, so an app that ends before the resend ran does it at its next start.
            forgetServerProgress();
            m_resendDue = true;
        }
        m_keyRecordCheckDue = false;
    }
    // A pull running now would leave its cursors behind when it ends: the resend waits for
    // a cycle without one.
    if (!m_resendDue || !stillOn(m_alive) || m_halted || m_pulling || m_firstSyncs > 0)
        co_return false;
    m_resendDue = false;
    forgetServerProgress();
    auto resend = firstSyncAfterBind(true, true);
    co_await std::move(resend);
    co_return true;
}

// --- resume at start-up ---------------------------------------------------------------

void DeskSync::noteKeyringLocked()
{
    // Sync stays off until the keyring answers: the resume is tried again, less and less
    // often (a locked keyring may show its unlock prompt at every try), and without a wait
    // while the keyring still owes an earlier answer.
    syncLog(QStringLiteral("the keyring could not be read; sync waits for it to be unlocked"));
    noteFailure(QStringLiteral("Unlock your keyring to sync."));
    m_desk.notify();
    m_keyringRetryMs = m_keyringRetryMs == 0 ? kKeyringRetryMs : std::min(m_keyringRetryMs * 2, kKeyringRetryMaxMs);
    m_desk.m_scheduler.singleShot(m_keyringRetryMs, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired() && !syncEnabled() && m_failure)
            tryAutoConnect();
    });
}

void DeskSync::tryAutoConnect()
{
    // Runs on its own; resume() never throws, so nothing is lost by not waiting.
    resume();
}

QCoro::Task<> DeskSync::resume()
{
    try {
        const auto config = SyncConfig::read(m_desk.p(QStringLiteral("config.json")));
        if (!config)
            co_return;
        m_serverBase = trimBase(config->url);
        std::optional<QString> scope = config->credentialScope;
        if (!scope || scope->isEmpty()) {
            if (!config->legacyToken)
                co_return;
            scope = SecureKeyStore::scopeFor(*m_serverBase, *config->legacyToken);
        }
        if (config->authMode == QLatin1String("supabase")) {
            auto account = resumeAccount(*config, *scope);
            co_await std::move(account);
            auto first = firstCycleAfterResume();
            co_await std::move(first);
            co_return;
        }
        // A token connection: the secrets come from the keychain, or once from the files
        // of an older version, which are then moved into the keychain.
        SecureKeyStore& keys = keyStore();
        const auto storedToken = keys.getRefreshToken(*scope);
        const auto storedKey = keys.getMasterKey(*scope);
        if (storedToken.failed() || storedKey.failed()) {
            // A keychain that cannot be read now says nothing about the secrets.
            noteKeyringLocked();
            co_return;
        }
        const std::optional<QString> token = storedToken.value ? storedToken.value : config->legacyToken;
        const std::optional<QByteArray> key =
            storedKey.value ? storedKey.value : readLegacyKeyFile(m_desk.p(QStringLiteral("key.bin")));
        if (!token || !key || key->size() != 32)
            co_return;
        ensureDeviceId();
        const bool migrating = !storedToken.value || !storedKey.value;
        if (migrating && !storeSyncSecrets(*scope, *token, *key, false))
            co_return;
        m_selfHost = config->mode == QLatin1String("selfhost");
        SyncConfig rewritten;
        rewritten.url = *m_serverBase;
        rewritten.credentialScope = scope;
        rewritten.authMode = QStringLiteral("device");
        rewritten.mode = m_selfHost ? QStringLiteral("selfhost") : QStringLiteral("cloud");
        // Until the file no longer names the token, the old key file stays, and the next
        // start moves them again.
        if (QString why; rewritten.write(m_desk.p(QStringLiteral("config.json")), &why))
            deleteLegacyKeyFile();
        else
            syncLog(QStringLiteral("the sync settings were not rewritten: ") + why);
        m_accessToken = token;
        m_credentialScope = scope;
        m_masterKey = key;
        setSyncedAccount(QStringLiteral("legacy:") + *scope);
        m_desk.notify();
        auto first = firstCycleAfterResume();
        co_await std::move(first);
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("resume failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> DeskSync::resumeAccount(SyncConfig config, QString scope)
{
    const std::weak_ptr<int> alive = m_alive;
    SecureKeyStore& keys = keyStore();
    const auto storedToken = keys.getRefreshToken(scope);
    const auto storedKey = keys.getMasterKey(scope);
    if (storedToken.failed() || storedKey.failed())
        noteKeyringLocked();
    if (!storedToken.value || !storedKey.value || storedKey.value->size() != 32)
        co_return;
    ensureDeviceId();
    SupabaseAuth auth(network(), m_accountConfig, m_desk.m_clock);
    std::optional<SupabaseSession> session;
    QString refreshFailure;
    bool refused = false;
    try {
        auto refreshing = auth.refresh(*storedToken.value);
        session = co_await std::move(refreshing);
    }
    catch (const SessionRefused& e) {
        stillHere(alive);
        refreshFailure = e.message();
        refused = true;
        syncLog(QStringLiteral("token refresh failed: ") + refreshFailure);
    }
    catch (const std::exception& e) {
        stillHere(alive);
        refreshFailure = QString::fromUtf8(e.what());
        syncLog(QStringLiteral("token refresh failed: ") + refreshFailure);
    }
    stillHere(alive);
    if (!session) {
        // The account service is out of reach: the account stays bound without an access
        // token, so what is captured now is queued, and the cycle tries the refresh again
        // with backoff. Without the account's user id the account key is unknown: stop.
        if (!config.userId || config.userId->isEmpty())
            co_return;
        m_accountSession = true;
        m_refreshToken = *storedToken.value;
        m_accessToken.reset();
        m_accessExpiresAt = 0;
        m_refreshBackoffMs = 1'000;
        m_refreshRetryAtMs = m_desk.m_clock.nowMs() + m_refreshBackoffMs;
        m_email = config.email;
        m_userId = config.userId;
        m_credentialScope = scope;
        m_masterKey = *storedKey.value;
        if (refused)
            noteSignInExpired();
        else
            noteRefreshFailure(refreshFailure);
        setSyncedAccount(QStringLiteral("supabase:") + *m_userId);
        m_desk.notify();
        co_return;
    }
    m_accountSession = true;
    m_refreshToken = session->refreshToken.isEmpty() ? *storedToken.value : session->refreshToken;
    m_accessExpiresAt = session->expiresAt;
    m_email = config.email ? config.email : session->email;
    m_userId = config.userId ? config.userId : std::optional<QString>(session->userId);
    // Refresh tokens are used once: the new one must replace the old.
    if (!session->refreshToken.isEmpty() && session->refreshToken != *storedToken.value)
        keys.putRefreshToken(scope, session->refreshToken);
    SyncConfig rewritten;
    rewritten.url = *m_serverBase;
    rewritten.credentialScope = scope;
    rewritten.authMode = QStringLiteral("supabase");
    rewritten.mode = QStringLiteral("cloud");
    rewritten.userId = config.userId;
    rewritten.email = m_email;
    // The file as it was still names this account: the next start writes it again.
    if (QString why; !rewritten.write(m_desk.p(QStringLiteral("config.json")), &why))
        syncLog(QStringLiteral("the sync settings were not rewritten: ") + why);
    m_accessToken = session->accessToken;
    m_credentialScope = scope;
    m_masterKey = *storedKey.value;
    setSyncedAccount(QStringLiteral("supabase:") + m_userId.value_or(QString()));
    m_desk.notify();
}

} // namespace vemba

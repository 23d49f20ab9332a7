// The server-backed repository: construction, the cache file, the unlock and the
// opening of the cached envelopes.
#include "sync/worker_repo.h"

#include "core/write_whole.h"
#include "store/vemba_db.h"
#include "sync/await_task.h"
#include "sync/blob_transfer.h"
#include "sync/item_envelope.h"
#include "sync/sync_log.h"
#include "sync/sync_socket.h"
#include "vault/primitives.h"
#include "vault/vemba_crypto.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vemba {

namespace {

// Restores the repository from its cache file and turns sealed envelopes into items in memory.
// loadAsync goes through loadLocal, which reads the cache, unlocks the master key and then
// decrypts, and ends with a delta sync. The cache must come before the unlock, because ensureKey
// falls back on the key record cached there, and decryption needs the key. m_envelopes and
// m_aiEnvelopes hold the sealed form that saveCache writes back; m_items and m_aiRecords are
// derived from them and can be rebuilt. The coroutines hold a weak pointer to m_alive, so that
// they stop after a wait if the repository has gone.
const char* kCacheName = "vemba_cache.json";

// The cache's cursors may be missing, null or written as a fraction by another build.
qint64 wholeNumber(const Json& obj, const char* key)
{
    // Absent and null both count as 0; any other value that is not a number throws.
    if (!obj.contains(key) || obj[key].is_null())
        return 0;
    if (!obj[key].is_number())
        throw VembaError(QStringLiteral("not a number"));
    // Reading as double accepts whole and fractional numbers alike, and the cast drops the
    // fraction: 12.9 gives 12.
    return qint64(obj[key].get<double>());
}

// Nothing for a missing key, a null or a value of another type, so callers see one kind of
// absence. An empty string is still a value.
std::optional<QString> text(const Json& obj, const char* key)
{
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string())
        return std::nullopt;
    return QString::fromStdString(obj[key].get<std::string>());
}

// Members that are not strings are dropped and the rest keep their order: ["a", 3, "b"] gives a
// and b. A missing or non-array value gives an empty list.
QStringList textList(const Json& obj, const char* key)
{
    QStringList out;
    if (obj.contains(key) && obj[key].is_array())
        for (const Json& v : obj[key])
            if (v.is_string())
                out << QString::fromStdString(v.get<std::string>());
    return out;
}

} // namespace

// The clock is chosen from m_opt, not from the moved-out parameter, which works because the header
// declares m_opt before m_clock and members are initialised in that order. A clock or scheduler
// passed in is borrowed; only the fallback scheduler is owned here.
WorkerRepo::WorkerRepo(QString baseUrl, QString token, QString passphrase, Options options)
    : m_baseUrl(std::move(baseUrl)), m_token(std::move(token)), m_passphrase(std::move(passphrase)),
      m_opt(std::move(options)), m_clock(m_opt.clock ? m_opt.clock : &SystemClock::instance())
{
    if (m_opt.scheduler) {
        m_scheduler = m_opt.scheduler;
    }
    else {
        m_ownScheduler = std::make_unique<QtScheduler>();
        m_scheduler = m_ownScheduler.get();
    }
}

// The wipe runs in the destructor body, while the key's bytes still exist; the members are
// destroyed after it.
WorkerRepo::~WorkerRepo()
{
    if (m_masterKey)
        crypto::wipe(*m_masterKey);
}

QString WorkerRepo::personalAccount() const
{
    // The line break keeps the two parts apart: without it, address "ab" with token "c" would hash
    // like "a" with "bc". The 64 hex digits are cut to 32, which is 16 bytes of the digest. A
    // different spelling of the same address gives a different account.
    const QByteArray digest =
        QCryptographicHash::hash((m_baseUrl + QLatin1Char('\n') + m_token).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex()).left(32);
}

QString WorkerRepo::supportDir() const
{
    // Resolved on first use and kept, so the cache path can't change during the repository's life.
    if (!m_supportDir)
        m_supportDir = m_opt.supportDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                                  : m_opt.supportDir;
    return *m_supportDir;
}

QString WorkerRepo::cacheFile() const
{
    return supportDir() + QLatin1Char('/') + QLatin1String(kCacheName);
}

QUrl WorkerRepo::url(const QString& path, const QUrlQuery& query) const
{
    return joinUrl(m_baseUrl, path, query);
}

HttpHeaders WorkerRepo::headers(bool jsonBody) const
{
    return bearerHeaders(m_token, jsonBody);
}

// The wrapper lambda captures nothing and takes the task and label as parameters. Parameters are
// moved into the coroutine's frame, while captures would stay in the temporary lambda, which is
// gone once this statement ends. It doesn't use the repository either, so it can still log after
// that is destroyed.
void WorkerRepo::detach(QCoro::Task<> task, const char* what)
{
    // A dropped task keeps running and frees itself at its end; the wrapper keeps its
    // failure from vanishing without a trace.
    [](QCoro::Task<> t, QString label) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        }
        catch (const std::exception& e) {
            syncLog(label + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        }
    }(std::move(task), QString::fromLatin1(what));
}

void WorkerRepo::sortItems()
{
    // Newest first. The sort is stable, so items created at the same time keep their relative
    // order; after decryptCache that is the uid order of the envelope map.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const Vemba& a, const Vemba& b) { return a.createdAt > b.createdAt; });
}

// ---- Loading ----------------------------------------------------------------------------

void WorkerRepo::load()
{
    // The contract's load is synchronous; the screens that hold this repository call it
    // once, behind a busy state.
    awaitTask(loadAsync());
}

QCoro::Task<> WorkerRepo::loadAsync()
{
    // Taken before the first wait and kept in the coroutine's frame, so it can be checked even
    // when the repository no longer exists. Members may be touched again only after that check.
    const std::weak_ptr<int> alive = m_alive;
    co_await loadLocal();
    if (alive.expired())
        co_return;
    co_await syncDelta();
}

QCoro::Task<> WorkerRepo::loadLocal()
{
    const std::weak_ptr<int> alive = m_alive;
    loadCache();
    // A failed unlock throws out of here, so the items stay sealed and loadAsync never reaches the
    // sync. A later call can try again: the cache is not read twice, but the unlock is.
    co_await ensureKey();
    if (alive.expired())
        co_return;
    decryptCache();
}

void WorkerRepo::loadCache()
{
    if (m_cacheLoaded)
        return;
    // Set before anything is read, so a missing or damaged file is not tried again. A second pass
    // would also append every outbox entry once more.
    m_cacheLoaded = true;
    const QString path = cacheFile();
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        syncLog(QStringLiteral("worker cache unreadable: ") + file.errorString());
        return;
    }
    const std::optional<Json> parsed = parseJson(file.readAll());
    // Closed before the file is renamed or removed below, which some platforms refuse while it is
    // open.
    file.close();
    if (!parsed || !parsed->is_object()) {
        // Kept beside the new one for a look later; the server holds everything in it
        // except changes not sent yet.
        const QString aside = path + QStringLiteral(".damaged");
        // QFile::rename does not overwrite an existing file, so the earlier damaged copy has to go
        // first. At most one is kept.
        QFile::remove(aside);
        QFile::rename(path, aside);
        syncLog(QStringLiteral("worker cache damaged: set aside"));
        return;
    }
    const Json& cache = *parsed;
    // A cache made with another address or token is deleted, so its cursors and envelopes don't
    // mix with this account's. A file without an account entry is accepted.
    if (const auto account = text(cache, "account"); account && *account != personalAccount()) {
        QFile::remove(path);
        return;
    }
    try {
        m_itemsCursor = wholeNumber(cache, "cursor");
        m_tombstonesCursor = wholeNumber(cache, "tombCursor");
        m_aiCursor = wholeNumber(cache, "aiCursor");
        if (cache.contains("keyparams") && cache["keyparams"].is_object())
            m_keyParams = cache["keyparams"];
        // An envelope without a uid throws, while one whose uid isWireItemUid rejects is only
        // skipped. If a uid occurs twice, the later envelope replaces the earlier.
        const auto readEnvelopes = [&](const char* key, QMap<QString, Json>& into) {
            if (!cache.contains(key) || cache[key].is_null())
                return;
            for (const Json& env : cache.at(key)) {
                const auto uid = text(env, "uid");
                if (!uid)
                    throw VembaError(QStringLiteral("envelope without uid"));
                if (!isWireItemUid(*uid))
                    continue;
                into.insert(*uid, env);
            }
        };
        readEnvelopes("items", m_envelopes);
        readEnvelopes("aiItems", m_aiEnvelopes);
        // Entries are appended in file order and saveCache writes them in list order, so the queue
        // keeps its order across a restart.
        if (cache.contains("outbox") && !cache["outbox"].is_null())
            for (const Json& entry : cache.at("outbox")) {
                if (!entry.is_object())
                    throw VembaError(QStringLiteral("outbox entry is not an object"));
                if (isWireItemUid(text(entry, "uid").value_or(QString())))
                    m_outbox << entry;
            }
        if (cache.contains("blobOutbox") && !cache["blobOutbox"].is_null())
            for (const Json& key : cache.at("blobOutbox"))
                if (key.is_string())
                    queueBlob(QString::fromStdString(key.get<std::string>()));
    }
    catch (const std::exception& e) {
        syncLog(QStringLiteral("worker cache partly read: ") + QString::fromUtf8(e.what()));
    }
}

// Writes the complete state each time, with the envelopes still sealed. The token appears only
// within the account digest, and neither the passphrase nor the master key is written. A failed
// write is logged and the state in memory stays as it was.
void WorkerRepo::saveCache()
{
    Json cache = Json::object();
    cache["account"] = personalAccount().toStdString();
    cache["cursor"] = m_itemsCursor;
    cache["tombCursor"] = m_tombstonesCursor;
    cache["aiCursor"] = m_aiCursor;
    // A missing key record is written as null, which loadCache passes over because it takes only
    // an object.
    cache["keyparams"] = m_keyParams ? *m_keyParams : Json(nullptr);
    Json items = Json::array();
    // as_const keeps the loop from detaching the implicitly shared container, which could copy it
    // just for reading.
    for (const Json& env : std::as_const(m_envelopes))
        items.push_back(env);
    cache["items"] = std::move(items);
    Json ai = Json::array();
    for (const Json& env : std::as_const(m_aiEnvelopes))
        ai.push_back(env);
    cache["aiItems"] = std::move(ai);
    Json outbox = Json::array();
    for (const Json& entry : std::as_const(m_outbox))
        outbox.push_back(entry);
    cache["outbox"] = std::move(outbox);
    Json blobs = Json::array();
    for (const QString& key : std::as_const(m_blobOutbox))
        blobs.push_back(key.toStdString());
    cache["blobOutbox"] = std::move(blobs);

    // Through a temporary file and a rename, so a crash mid-write never leaves half a file.
    QDir().mkpath(supportDir());
    if (QString why; !saveWhole(cacheFile(), dumpJsonBytes(cache), &why))
        syncLog(QStringLiteral("worker cache not written: ") + why);
}

QCoro::Task<> WorkerRepo::ensureKey()
{
    if (m_masterKey)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    // The request's parts are named locals, so they live in the coroutine's frame for as long as
    // the request is awaited.
    const QByteArray method("GET");
    const QUrl address = url(QStringLiteral("/keyparams"));
    const HttpHeaders hdrs = headers();
    if (!headersAreSafe(hdrs))
        throw VembaError(QStringLiteral("The device token can't hold line breaks or control characters."));
    const QByteArray none;
    const HttpAnswer answer =
        co_await sendRequest(m_nam, method, address, hdrs, none, m_opt.requestTimeoutMs, kMaxKeyRecordBytes);
    if (alive.expired())
        co_return;
    if (m_masterKey)
        co_return; // another unlock finished while this one waited
    // Tested before the fallback on the cached record: a server that answers 404 ends the unlock
    // even when a key record is cached.
    if (answer.status == 404)
        throw VembaError(QStringLiteral("No account yet for this token. Create a key on desktop first."));
    // Only a 200 with a JSON object replaces the cached record. After a 500, for example, the
    // unlock goes on with the cached record, or fails with the offline text if there is none.
    std::optional<Json> record = answer.status == 200 ? answer.jsonObject() : std::nullopt;
    if (record)
        m_keyParams = *record;
    else if (!m_keyParams)
        throw VembaError(QStringLiteral("Offline. Connect once with a signal to set up."));
    const std::optional<QByteArray> key = VembaCrypto::unwrapMasterKey(*m_keyParams, m_passphrase);
    // Thrown before the passphrase is cleared, so it is still held after a failed unlock.
    if (!key)
        throw VembaError(QStringLiteral("Wrong passphrase for this account."));
    m_masterKey = *key;
    // The passphrase only ever unwraps the key, and the key is kept from here on.
    std::fill(m_passphrase.begin(), m_passphrase.end(), QChar(0));
    // Comes after the overwrite, since clearing first would let go of the buffer with the
    // characters still in it. From here passphraseHeld() is false.
    m_passphrase.clear();
}

// Gives nothing when the key is missing or the payload doesn't open as an object, and throws when
// it opens but the envelope lacks its uid or times. The uid, times, promoted flag, size and blob
// key come from the envelope, the descriptive fields from the sealed payload.
std::optional<Vemba> WorkerRepo::decrypt(const Json& envelope) const
{
    if (!m_masterKey)
        return std::nullopt;
    const std::optional<Json> payload = VembaCrypto::openVembaPayload(*m_masterKey, envelope);
    if (!payload || !payload->is_object())
        return std::nullopt;
    const auto uid = text(envelope, "uid");
    if (!uid || !envelope.contains("created_at") || !envelope["created_at"].is_number() ||
        !envelope.contains("updated_at") || !envelope["updated_at"].is_number())
        throw VembaError(QStringLiteral("envelope without uid or times"));
    Vemba v;
    v.uid = *uid;
    v.createdAt = qint64(envelope["created_at"].get<double>());
    v.updatedAt = qint64(envelope["updated_at"].get<double>());
    // Only a boolean true counts as promoted; a number 1 or a missing field gives false.
    v.promoted = envelope.contains("promoted") && envelope["promoted"].is_boolean() && envelope["promoted"].get<bool>();
    v.byteSize = envelope.contains("byte_size") && envelope["byte_size"].is_number()
                     ? qint64(envelope["byte_size"].get<double>())
                     : 0;
    v.blobKey = text(envelope, "blob_key");
    // Unlike the desktop's reader, a payload without a kind is not taken for a text.
    const auto kind = text(*payload, "kind");
    v.kind = kind ? kindFromName(kind) : Kind::other;
    const auto source = text(*payload, "source");
    v.source = source ? sourceFromName(source) : Source::api;
    v.device = text(*payload, "device");
    v.mime = text(*payload, "mime");
    v.filename = text(*payload, "filename");
    v.title = text(*payload, "title");
    v.note = text(*payload, "note");
    v.content = text(*payload, "content");
    v.preview = text(*payload, "preview");
    v.tags = textList(*payload, "tags");
    v.userTags = textList(*payload, "user_tags");
    v.attachments = Attachment::listFrom(payload->contains("attachments") ? (*payload)["attachments"] : Json());
    takeSealedFields(v, *payload, now());
    return v;
}

// Rebuilds the items and analysis records from the sealed maps. The master key must be present, as
// the second loop dereferences it unchecked; loadLocal sees to that by awaiting ensureKey first.
void WorkerRepo::decryptCache()
{
    m_items.clear();
    for (const Json& env : std::as_const(m_envelopes)) {
        // The try is inside the loop, so one malformed envelope costs only its own item.
        try {
            if (auto item = decrypt(env))
                m_items << *item;
        }
        catch (const std::exception& e) {
            syncLog(QStringLiteral("worker cache envelope skipped: ") + QString::fromUtf8(e.what()));
        }
    }
    m_aiRecords.clear();
    for (const Json& env : std::as_const(m_aiEnvelopes)) {
        try {
            const QString uid = text(env, "uid").value_or(QString());
            const auto payload = VembaCrypto::openAiPayload(*m_masterKey, uid, text(env, "n").value_or(QString()),
                                                            text(env, "ct").value_or(QString()));
            if (payload)
                m_aiRecords.insert(uid, AiRecord::fromWire(env, *payload));
        }
        catch (const std::exception& e) {
            syncLog(QStringLiteral("worker cache analysis record skipped: ") + QString::fromUtf8(e.what()));
        }
    }
    // Runs once both items and records are filled. keys() returns a separate list, so the loop
    // holds no iterator into m_aiRecords while applyAiRecord works.
    for (const QString& uid : m_aiRecords.keys())
        applyAiRecord(uid);
    sortItems();
    scheduleIndexBuild();
}

} // namespace vemba

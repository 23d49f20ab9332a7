/*
 * Turns items and analysis records into sealed JSON envelopes and back, and keeps the bookkeeping
 * of a pull. Sealing encrypts the descriptive fields and leaves ids, times and sizes plain beside
 * the nonce and ciphertext. Opening an item checks the plain fields first, then decrypts, then
 * lets sealed values replace plain ones and pulls back times too far ahead. The same allowance for
 * the future limits how far a record's own time can move a cursor.
 */
#include "sync/item_envelope.h"

#include "core/error.h"
#include "sync/blob_transfer.h"
#include "vault/vemba_crypto.h"

namespace vemba {

namespace {

// An absent value leaves its key out instead of writing null.
void putOptional(Json& obj, const char* key, const OptString& value)
{
    if (value)
        obj[key] = toStd(*value);
}

QStringList stringListAt(const Json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() ? QStringList() : stringListFromJson(*it);
}

} // namespace

Json itemPayload(const Vemba& item)
{
    Json p = Json::object();
    p["kind"] = toStd(kindName(item.kind));
    p["source"] = toStd(sourceName(item.source));
    putOptional(p, "device", item.device);
    putOptional(p, "mime", item.mime);
    putOptional(p, "filename", item.filename);
    p["tags"] = stringListToJson(item.tags);
    p["user_tags"] = stringListToJson(item.userTags);
    putOptional(p, "title", item.title);
    putOptional(p, "note", item.note);
    putOptional(p, "content", item.content);
    putOptional(p, "preview", item.preview);
    // Written only when there are some; openItemEnvelope() leaves the list empty when the key is
    // missing.
    if (!item.attachments.isEmpty())
        p["attachments"] = Attachment::listToJson(item.attachments);
    return p;
}

Json sealItemEnvelope(const QByteArray& masterKey, const Vemba& item)
{
    const Json sealed = VembaCrypto::sealVembaPayload(masterKey, item.uid, itemPayload(item));
    Json env = Json::object();
    env["v"] = 1;
    env["uid"] = toStd(item.uid);
    env["created_at"] = item.createdAt;
    env["updated_at"] = item.updatedAt;
    env["byte_size"] = item.byteSize;
    env["promoted"] = item.promoted;
    if (item.blobKey)
        env["blob_key"] = toStd(*item.blobKey);
    env["n"] = sealed["n"];
    env["ct"] = sealed["ct"];
    return env;
}

Json sealAiEnvelope(const QByteArray& masterKey, const AiRecord& record)
{
    const Json sealed = VembaCrypto::sealAiPayload(masterKey, record.uid, record.toPayload());
    Json env = Json::object();
    env["v"] = 1;
    env["uid"] = toStd(record.uid);
    env["ai_at"] = record.aiAt;
    env["level"] = record.level;
    env["n"] = sealed["n"];
    env["ct"] = sealed["ct"];
    return env;
}

OpenedItem openItemEnvelope(const QByteArray& masterKey, const Json& env, qint64 nowSecs)
{
    if (!env.is_object())
        return {std::nullopt, QStringLiteral("not an object")};
    const auto uid = jsonString(env, "uid");
    if (!uid || !isWireItemUid(*uid))
        return {std::nullopt, QStringLiteral("bad uid")};
    const auto blobKey = jsonString(env, "blob_key");
    // A missing or null key means the item has no blob. Any other value must read as a string of
    // the right shape: without the test of blobKey itself, a value that is not a string would pass
    // as an item without a blob.
    if (env.contains("blob_key") && !env["blob_key"].is_null() && (!blobKey || !isWireBlobKey(*blobKey)))
        return {std::nullopt, QStringLiteral("bad blob key")};
    const auto createdAt = jsonInt(env, "created_at");
    const auto updatedAt = jsonInt(env, "updated_at");
    if (!createdAt || !updatedAt)
        return {std::nullopt, QStringLiteral("missing times")};
    std::optional<Json> payload;
    // What the crypto code throws becomes the fault text, so one malformed envelope does not end
    // the pull. A payload that merely fails to open comes back as none and is handled below.
    try {
        payload = VembaCrypto::openVembaPayload(masterKey, env);
    }
    catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
    if (!payload)
        return {}; // another key, or altered: skipped for good
    const Json& p = *payload;
    Vemba v;
    v.uid = *uid;
    v.createdAt = *createdAt;
    v.updatedAt = *updatedAt;
    v.promoted = jsonBool(env, "promoted").value_or(false);
    v.byteSize = jsonInt(env, "byte_size").value_or(0);
    v.blobKey = blobKey;
    v.kind = kindFromName(jsonString(p, "kind"));
    const auto source = jsonString(p, "source");
    // An item without a source counts as coming from the api; sourceFromName() is asked only when
    // there is a name.
    v.source = source ? sourceFromName(source) : Source::api;
    v.device = jsonString(p, "device");
    v.mime = jsonString(p, "mime");
    v.filename = jsonString(p, "filename");
    v.tags = stringListAt(p, "tags");
    v.userTags = stringListAt(p, "user_tags");
    v.title = jsonString(p, "title");
    v.note = jsonString(p, "note");
    v.content = jsonString(p, "content");
    v.preview = jsonString(p, "preview");
    if (const auto it = p.find("attachments"); it != p.end())
        v.attachments = Attachment::listFrom(*it);
    // Has to come after the plain fields are set: it overwrites them with sealed values and then
    // limits whichever times are left.
    takeSealedFields(v, p, nowSecs);
    return {v, QString()};
}

std::optional<std::pair<QString, QString>> envelopeSeal(const Json& env)
{
    const auto nonce = jsonString(env, "n");
    if (!nonce)
        return std::nullopt;
    // A missing key is written as null, so each value keeps its place: times 100 and 200, size 5,
    // promoted true and no blob key give the list 100, 200, 5, true, null. The order of the keys
    // is part of the text that gets compared.
    Json plain = Json::array();
    for (const char* key : {"created_at", "updated_at", "byte_size", "promoted", "blob_key"})
        plain.push_back(env.value(key, Json()));
    return std::pair(*nonce, QString::fromStdString(dumpJson(plain)));
}

void takeSealedFields(Vemba& item, const Json& payload, qint64 nowSecs)
{
    if (const auto t = jsonInt(payload, "created_at"))
        item.createdAt = *t;
    if (const auto t = jsonInt(payload, "updated_at"))
        item.updatedAt = *t;
    if (const auto promoted = jsonBool(payload, "promoted"))
        item.promoted = *promoted;
    if (const auto size = jsonInt(payload, "byte_size"))
        item.byteSize = *size;
    // The limit is applied after the sealed values are in, so it holds for sealed and plain times
    // alike. With nowSecs 1,000,000 the latest time kept is 1,086,400; 1,086,401 becomes
    // 1,000,000, not the limit itself.
    const qint64 latest = nowSecs + kFutureSkewSecs;
    if (item.createdAt > latest)
        item.createdAt = nowSecs;
    if (item.updatedAt > latest)
        item.updatedAt = nowSecs;
}

std::optional<AiRecord> openAiEnvelope(const QByteArray& masterKey, const Json& env)
{
    const auto uid = jsonString(env, "uid");
    if (!uid || !isWireItemUid(*uid))
        return std::nullopt;
    const auto payload = VembaCrypto::openAiPayload(masterKey, *uid, jsonString(env, "n").value_or(QString()),
                                                    jsonString(env, "ct").value_or(QString()));
    if (!payload)
        return std::nullopt;
    // A payload that opened but does not make a valid record is skipped like one that did not
    // open; the caller is not told which it was.
    try {
        return AiRecord::fromWire(env, *payload);
    }
    catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<qint64> cursorTimeOf(const Json& record, const char* ownTimeField, qint64 nowSecs)
{
    if (const auto serverTime = jsonInt(record, "changed_at"))
        return serverTime;
    const std::optional<qint64> own = jsonInt(record, ownTimeField);
    if (own && *own > nowSecs + kFutureSkewSecs)
        return nowSecs;
    // Times in the past or within the allowance pass unchanged. A record with neither time gives
    // none, which the caller has to expect.
    return own;
}

void PullPages::next(const QString& cursor)
{
    if (m_seen.contains(cursor))
        throw VembaError(QStringLiteral("the sync server gave a page cursor twice"));
    // The one added stands for a first page fetched without a cursor: 3,999 cursors are accepted,
    // and the 4,000th throws. A refused cursor is not remembered.
    if (m_seen.size() + 1 >= kMaxPages)
        throw VembaError(QStringLiteral("the sync server's pages did not end"));
    m_seen.insert(cursor);
}

QByteArray SyncCursors::text() const
{
    return QByteArray::number(items) + ',' + QByteArray::number(tombstones) + ',' + QByteArray::number(lastPullAt) +
           ',' + QByteArray::number(ai);
}

void SyncCursors::readText(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split(',');
    // The order has to match text(), since the parts carry no names. "12,x,7" sets items to 12,
    // tombstones to 0 and lastPullAt to 7, and leaves ai as it was; parts after the fourth are
    // ignored.
    qint64* fields[] = {&items, &tombstones, &lastPullAt, &ai};
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const qint64 v = parts[i].trimmed().toLongLong(&ok);
        *fields[i] = ok ? v : 0;
    }
}

} // namespace vemba

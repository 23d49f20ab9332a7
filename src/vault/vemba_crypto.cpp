/*
 * Wraps a random master key under a key derived from the passphrase, then seals items, analysis
 * records and blobs under that master key. Each seal is bound to a label, which for payloads and
 * blobs is a fixed prefix plus the uid or blob key. Opening rebuilds the label, so bytes presented
 * under another name do not authenticate. No state is kept between calls: callers hold the master
 * key and pass it in.
 */
#include "vault/vemba_crypto.h"

#include "vault/crypto_env.h"
#include "vault/crypto_errors.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"
#include "vault/sealing_core.h"

namespace vemba {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kMinSaltBytes = 8; // RFC 9106's minimum
constexpr int kFingerprintBytes = 8;

QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(crypto::base64(bytes));
}

// A field that must be present, text and valid base64.
QByteArray requireBase64(const Json& obj, const char* key)
{
    // A value that is not an object is treated like one without the field, so both end in the same
    // CryptoFormatError.
    const auto text = obj.is_object() ? jsonString(obj, key) : std::nullopt;
    if (!text)
        throw CryptoFormatError(QStringLiteral("missing field: %1").arg(QLatin1String(key)));
    auto bytes = crypto::base64Strict(*text);
    if (!bytes)
        throw CryptoFormatError(QStringLiteral("invalid base64 in field: %1").arg(QLatin1String(key)));
    return *bytes;
}

QString requireText(const Json& obj, const char* key)
{
    const auto text = obj.is_object() ? jsonString(obj, key) : std::nullopt;
    if (!text)
        throw CryptoFormatError(QStringLiteral("missing field: %1").arg(QLatin1String(key)));
    return *text;
}

// The fresh nonce makes two seals of the same payload differ. The result holds only "n" and "ct":
// whoever stores an item has to add "uid", or openVembaPayload throws.
Json sealPayload(const QByteArray& masterKey, const QString& label, const Json& payload)
{
    const QByteArray nonce = randomBytes(crypto::kXNonceBytes);
    const QByteArray ct = detail::seal(masterKey, nonce, dumpJsonBytes(payload), label);
    Json out = Json::object();
    out["n"] = toStd(b64(nonce));
    out["ct"] = toStd(b64(ct));
    return out;
}

// Throws CryptoFormatError for a short ciphertext or a plaintext that is not a JSON object.
std::optional<Json> openPayload(const QByteArray& masterKey, const QString& label, const QByteArray& nonce,
                                const QByteArray& ct)
{
    const auto plain = detail::open(masterKey, nonce, ct, label);
    if (!plain)
        return std::nullopt;
    // Parsing runs only on bytes that authenticated, so a failure here means the sealed content
    // itself was no object, not that the key was wrong.
    auto json = parseJson(*plain);
    if (!json || !json->is_object())
        throw CryptoFormatError(QStringLiteral("payload is not a JSON object"));
    return json;
}

// Shared by new and changed passphrases. Only the wrapping differs between two records of one
// master key, so payloads sealed earlier still open after a rewrap.
Json wrapRecord(const QByteArray& masterKey, const QString& passphrase)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    QByteArray kek = VembaCrypto::deriveKek(passphrase, salt);
    const QByteArray nonce = randomBytes(crypto::kXNonceBytes);
    const QByteArray wrapped = detail::seal(kek, nonce, masterKey, QLatin1String(labels::kMkWrap));
    crypto::wipe(kek);
    Json record = Json::object();
    record["v"] = 1;
    record["salt"] = toStd(b64(salt));
    record["argon2"] = VembaCrypto::argon2Block();
    record["mk_nonce"] = toStd(b64(nonce));
    record["wrapped_mk"] = toStd(b64(wrapped));
    record["mk_fp"] = toStd(b64(VembaCrypto::mkFingerprint(masterKey)));
    return record;
}

} // namespace

// 65536 KiB is 64 MiB. deriveKek does not read this block, so editing these numbers alone changes
// what records say and not how keys are derived.
Json VembaCrypto::argon2Block()
{
    Json block = Json::object();
    block["m_kib"] = 65536;
    block["t"] = 3;
    block["p"] = 4;
    return block;
}

VembaCrypto::NewKey VembaCrypto::createKeyParams(const QString& passphrase)
{
    QByteArray masterKey = randomBytes(crypto::kKeyBytes);
    Json record = wrapRecord(masterKey, passphrase);
    return NewKey{std::move(record), std::move(masterKey)};
}

Json VembaCrypto::rewrapKeyParams(const QByteArray& masterKey, const QString& passphrase)
{
    return wrapRecord(masterKey, passphrase);
}

// A wrong passphrase derives another key, the open fails to authenticate and the answer is
// nullopt. Missing fields and bad base64 throw instead.
std::optional<QByteArray> VembaCrypto::unwrapMasterKey(const Json& keyParams, const QString& passphrase)
{
    const QByteArray salt = requireBase64(keyParams, "salt");
    const QByteArray nonce = requireBase64(keyParams, "mk_nonce");
    const QByteArray wrapped = requireBase64(keyParams, "wrapped_mk");
    // Tested before the derivation, so a truncated record does not cost a slow Argon2id run.
    if (wrapped.size() < crypto::kTagBytes)
        throw CryptoFormatError(QStringLiteral("ciphertext too short"));
    QByteArray kek = deriveKek(passphrase, salt);
    auto masterKey = detail::open(kek, nonce, wrapped, QLatin1String(labels::kMkWrap));
    crypto::wipe(kek);
    return masterKey;
}

QByteArray VembaCrypto::deriveKek(const QString& passphrase, const QByteArray& salt)
{
    if (salt.size() < kMinSaltBytes)
        throw CryptoArgumentError(QStringLiteral("Invalid argument(s): salt must be at least 8 bytes"));
    // The key depends on these exact UTF-8 bytes. Another encoding would lock out existing records
    // whose passphrase has non-ASCII characters.
    QByteArray password = passphrase.toUtf8();
    auto kek = cryptoKek()(password, salt);
    // Cleared ahead of the check below, so its throw does not leave the copy of the passphrase
    // behind.
    crypto::wipe(password);
    // A failed derivation throws, because nullopt from unwrapMasterKey would read as a wrong
    // passphrase.
    if (!kek || kek->size() != crypto::kKeyBytes)
        throw VembaError(QStringLiteral("Key derivation failed."));
    return *kek;
}

// Depends on the master key alone, so a rewrapped record keeps the same "mk_fp".
QByteArray VembaCrypto::mkFingerprint(const QByteArray& masterKey)
{
    return crypto::sha256(QByteArray(labels::kFingerprint) + masterKey).left(kFingerprintBytes);
}

Json VembaCrypto::sealVembaPayload(const QByteArray& masterKey, const QString& uid, const Json& payload)
{
    return sealPayload(masterKey, QLatin1String(labels::kItem) + uid, payload);
}

std::optional<Json> VembaCrypto::openVembaPayload(const QByteArray& masterKey, const Json& envelope)
{
    // The uid is taken from the envelope but is also part of the label, so an envelope with a
    // changed uid fails to open.
    const QString uid = requireText(envelope, "uid");
    const QByteArray nonce = requireBase64(envelope, "n");
    const QByteArray ct = requireBase64(envelope, "ct");
    return openPayload(masterKey, QLatin1String(labels::kItem) + uid, nonce, ct);
}

Json VembaCrypto::sealAiPayload(const QByteArray& masterKey, const QString& uid, const Json& payload)
{
    // An item and its analysis share the uid and the key. Only the label prefix keeps one from
    // opening as the other, so the two prefixes must stay different.
    return sealPayload(masterKey, QLatin1String(labels::kAnalysis) + uid, payload);
}

std::optional<Json> VembaCrypto::openAiPayload(const QByteArray& masterKey, const QString& uid, const QString& n,
                                               const QString& ct)
{
    // Analysis records are best effort: a malformed one is skipped like one that fails to open.
    const auto nonce = crypto::base64Strict(n);
    const auto sealed = crypto::base64Strict(ct);
    if (!nonce || !sealed)
        return std::nullopt;
    try {
        return openPayload(masterKey, QLatin1String(labels::kAnalysis) + uid, *nonce, *sealed);
    }
    catch (const VembaError&) {
        return std::nullopt;
    }
}

QByteArray VembaCrypto::sealBlob(const QByteArray& masterKey, const QString& blobKey, const QByteArray& plain)
{
    return detail::sealWithNonce(masterKey, plain, QLatin1String(labels::kBlob) + blobKey);
}

std::optional<QByteArray> VembaCrypto::openBlob(const QByteArray& masterKey, const QString& blobKey,
                                                const QByteArray& sealed)
{
    // Without a whole 24-byte nonce there is nothing to split. A 30-byte input passes and leaves 6
    // bytes, less than a tag, for detail::open to judge.
    if (sealed.size() < crypto::kXNonceBytes)
        return std::nullopt;
    return detail::open(masterKey, sealed.left(crypto::kXNonceBytes), sealed.mid(crypto::kXNonceBytes),
                        QLatin1String(labels::kBlob) + blobKey);
}

QString VembaCrypto::deriveSelfHostToken(const QString& passphrase)
{
    // The salt is fixed because the token must come out the same on each derivation. Changing
    // either label changes the tokens of existing passphrases.
    const QByteArray salt = crypto::sha256(QByteArray(labels::kSelfHostSalt)).left(16);
    QByteArray k = deriveKek(passphrase, salt);
    const QByteArray digest = crypto::sha256(QByteArray(labels::kSelfHostToken) + k);
    crypto::wipe(k);
    return crypto::base64UrlNoPad(digest);
}

} // namespace vemba

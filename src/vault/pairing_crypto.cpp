/*
 * Builds the pairing exchange out of the hashing, key agreement and sealing helpers. A channel
 * key, random for a QR text or derived from a typed code, seals the ephemeral public keys. The
 * X25519 secret made from those keys is mixed with the channel key into a session key, which in
 * turn seals the master key. Both sides must use the same pairing id throughout, since it enters
 * the seals and the session key.
 */
#include "vault/pairing_crypto.h"

#include "core/json.h"
#include "vault/crockford.h"
#include "vault/crypto_env.h"
#include "vault/crypto_errors.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"
#include "vault/sealing_core.h"

namespace vemba {

namespace {

// Ties a sealed message to its purpose and its pairing; the opening side must build the identical
// text.
QString withId(const char* label, const QString& pairingId)
{
    return QLatin1String(label) + pairingId;
}

} // namespace

X25519KeyPair::X25519KeyPair(QByteArray secretKey, QByteArray publicKey)
    : m_secret(std::move(secretKey)), m_public(std::move(publicKey))
{
}

X25519KeyPair::~X25519KeyPair()
{
    crypto::wipe(m_secret);
}

QByteArray PairingCrypto::randomChannelKey()
{
    return randomBytes(crypto::kKeyBytes);
}

QString PairingCrypto::buildQr(const QString& pairingId, const QByteArray& channelKey)
{
    return QStringLiteral("vemba-pair:v1:%1:%2:").arg(pairingId, Crockford::encode(channelKey));
}

QString PairingCrypto::buildQrV2(const QString& pairingId, const QByteArray& channelKey, const QString& hint)
{
    return QStringLiteral("vemba-pair:v2:%1:%2:%3:").arg(pairingId, Crockford::encode(channelKey), hint);
}

QString PairingCrypto::accountHint(const QString& userId)
{
    // A SHA-256 digest has 256 bits, hence 52 symbols; PairingCode::mint puts only the first two
    // into the code.
    return Crockford::encode(crypto::sha256((QLatin1String(labels::kPairAccountHint) + userId).toUtf8()));
}

PairingCrypto::CodeKeys PairingCrypto::deriveCode(const QString& body)
{
    const QByteArray ikm = body.toUtf8();
    const QByteArray salt(labels::kPairCodeSalt);
    // Same input and salt for both outputs; only the info text separates the public pairing id
    // from the channel key, so the two labels must stay different.
    const QByteArray id = hkdf(ikm, salt, QLatin1String(labels::kPairCodeIdInfo), 16);
    return CodeKeys{hkdf(ikm, salt, QLatin1String(labels::kPairCodeKeyInfo), 32), QString::fromLatin1(id.toHex())};
}

QString PairingCrypto::codeChecksum(const QString& body)
{
    // Two symbols carry 10 bits, so about one in 1024 random mistypings still passes.
    return Crockford::encode(crypto::sha256((QLatin1String(labels::kPairCodeChecksum) + body).toUtf8())).left(2);
}

X25519KeyPair PairingCrypto::newEphemeral()
{
    QByteArray secret = randomBytes(crypto::kX25519Bytes);
    // The public half is computed before the secret is moved away. It is empty if the derivation
    // answers nothing.
    QByteArray pub = crypto::x25519Public(secret).value_or(QByteArray());
    return X25519KeyPair(std::move(secret), std::move(pub));
}

QByteArray PairingCrypto::publicBytes(const X25519KeyPair& pair)
{
    return pair.publicKey();
}

std::optional<QByteArray> PairingCrypto::sharedSecret(const X25519KeyPair& own, const QByteArray& peerPublic)
{
    return crypto::x25519(own.secretKey(), peerPublic);
}

PairingCrypto::Channel PairingCrypto::deriveChannel(const QByteArray& channelKey, const QByteArray& npPub,
                                                    const QString& pairingId, const QByteArray& shared,
                                                    const QByteArray& tpPub)
{
    // The order of the two parts matters: both devices must join the shared secret and the channel
    // key the same way to reach one session key.
    QByteArray ikm = shared + channelKey;
    QByteArray sessionKey = hkdf(ikm, pairingId.toUtf8(), QLatin1String(labels::kPairChannel), 32);
    crypto::wipe(ikm);
    // Covers both public keys by role, not by own and peer, so the two devices get equal digits
    // only if they saw the same keys.
    const QByteArray digest = crypto::sha256(QByteArray(labels::kPairSas) + npPub + tpPub + shared + channelKey);
    // Reads the first four bytes as a big-endian number; quint8 keeps bytes from 0x80 up from
    // being sign-extended. Bytes 00 01 E2 40 give 123456, shown as "3456"; 00 00 00 07 gives
    // "0007".
    const quint32 number = (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) |
                           (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
    return Channel{std::move(sessionKey), QStringLiteral("%1").arg(number % 10000, 4, 10, QLatin1Char('0'))};
}

QByteArray PairingCrypto::sealPub(const QByteArray& channelKey, const QString& pairingId, const QByteArray& publicKey)
{
    return detail::sealWithNonce(channelKey, publicKey, withId(labels::kPairKeyExchange, pairingId));
}

std::optional<QByteArray> PairingCrypto::openPub(const QByteArray& channelKey, const QString& pairingId,
                                                 const QByteArray& sealed)
{
    return detail::openWithNonce(channelKey, sealed, withId(labels::kPairKeyExchange, pairingId));
}

QByteArray PairingCrypto::sealMk(const QByteArray& sessionKey, const QString& pairingId, const QByteArray& masterKey)
{
    Json message = Json::object();
    message["v"] = 1;
    message["mk"] = crypto::base64(masterKey).toStdString();
    QByteArray plain = dumpJsonBytes(message);
    QByteArray sealed = detail::sealWithNonce(sessionKey, plain, withId(labels::kPairDelivery, pairingId));
    // The serialised text holds the master key in base64, so it is overwritten once sealed.
    crypto::wipe(plain);
    return sealed;
}

std::optional<QByteArray> PairingCrypto::openMk(const QByteArray& sessionKey, const QString& pairingId,
                                                const QByteArray& sealed)
{
    // Three outcomes: nothing when the seal does not open, CryptoFormatError when it opens to an
    // unexpected message, otherwise the decoded key bytes.
    auto plain = detail::openWithNonce(sessionKey, sealed, withId(labels::kPairDelivery, pairingId));
    if (!plain)
        return std::nullopt;
    const auto message = parseJson(*plain);
    crypto::wipe(*plain);
    const auto text = message && message->is_object() ? jsonString(*message, "mk") : std::nullopt;
    if (!text)
        throw CryptoFormatError(QStringLiteral("pairing message has no key"));
    auto masterKey = crypto::base64Strict(*text);
    if (!masterKey)
        throw CryptoFormatError(QStringLiteral("invalid base64 in field: mk"));
    return masterKey;
}

QByteArray PairingCrypto::hkdf(const QByteArray& ikm, const QByteArray& salt, const QString& info, int length)
{
    auto out = crypto::hkdfSha256(ikm, salt, info.toUtf8(), length);
    // Turns a refused derivation, such as a length of 0 or above 8160, into an exception, so
    // callers here need not test for a missing key.
    if (!out)
        throw CryptoArgumentError(QStringLiteral("Invalid argument(s): key derivation failed"));
    return *out;
}

} // namespace vemba

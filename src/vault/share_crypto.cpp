/*
 * Encrypts a JSON payload with AES-256-GCM under a random key made for that one call, and returns
 * the key as URL-safe text beside the sealed bytes.
 */
#include "vault/share_crypto.h"

#include "vault/crypto_env.h"
#include "vault/crypto_errors.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"

namespace vemba {

ShareCrypto::Sealed ShareCrypto::seal(const QString& shareId, const Json& payload)
{
    QByteArray key = randomBytes(crypto::kKeyBytes);
    const QByteArray nonce = randomBytes(crypto::kGcmNonceBytes);
    // As associated data, the share id must match again for the tag to verify.
    const QByteArray ad = (QLatin1String(labels::kShare) + shareId).toUtf8();
    const auto sealed = crypto::aesGcmSeal(key, nonce, dumpJsonBytes(payload), ad);
    if (!sealed)
        throw CryptoArgumentError(QStringLiteral("Invalid argument(s): sealing failed"));
    // Nonce first, then ciphertext and tag; the key is encoded before wipe overwrites it.
    Sealed out{b64url(key), nonce + *sealed};
    crypto::wipe(key);
    return out;
}

QString ShareCrypto::b64url(const QByteArray& bytes)
{
    return crypto::base64UrlNoPad(bytes);
}

} // namespace vemba

/*
 * Encrypts and authenticates bytes with the label as associated data, in two layers: one pair of
 * functions takes the nonce from the caller, the other puts a fresh one in front of the ciphertext
 * and reads it back from there. In the first pair a wrong nonce length throws, while a tag that
 * does not verify comes back as an empty optional. No state is kept between calls, so opening
 * needs the same key and label that sealed.
 */
#include "vault/sealing_core.h"

#include "vault/crypto_env.h"
#include "vault/crypto_errors.h"
#include "vault/primitives.h"

namespace vemba::detail {

QByteArray seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain, const QString& label)
{
    if (key.size() != crypto::kKeyBytes)
        throw CryptoArgumentError(QStringLiteral("Invalid argument(s): key must be 32 bytes"));
    if (nonce.size() != crypto::kXNonceBytes)
        throw CryptoArgumentError(QStringLiteral("Invalid argument(s): nonce must be 24 bytes"));
    auto sealed = crypto::xchachaSeal(key, nonce, plain, label.toUtf8());
    if (!sealed)
        throw CryptoArgumentError(QStringLiteral("Invalid argument(s): sealing failed"));
    return *sealed;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& nonce, const QByteArray& ctAndTag,
                               const QString& label)
{
    if (ctAndTag.size() < crypto::kTagBytes)
        throw CryptoFormatError(QStringLiteral("ciphertext too short"));
    if (nonce.size() != crypto::kXNonceBytes)
        throw CryptoFormatError(QStringLiteral("nonce must be 24 bytes"));
    // A key of another length cannot have sealed this: the same answer as a wrong key.
    return crypto::xchachaOpen(key, nonce, ctAndTag, label.toUtf8());
}

QByteArray sealWithNonce(const QByteArray& key, const QByteArray& plain, const QString& label)
{
    const QByteArray nonce = randomBytes(crypto::kXNonceBytes);
    return nonce + seal(key, nonce, plain, label);
}

std::optional<QByteArray> openWithNonce(const QByteArray& key, const QByteArray& sealed, const QString& label)
{
    // The shortest valid input is 24 + 16 = 40 bytes, an empty plaintext. Checking it here keeps
    // the length given to fromRawData from going negative, and means neither size check in open
    // can throw.
    if (sealed.size() < crypto::kXNonceBytes + crypto::kTagBytes)
        return std::nullopt;
    // The ciphertext is read where it lies: a backup's manifest runs to tens of MB.
    const QByteArray ctAndTag =
        QByteArray::fromRawData(sealed.constData() + crypto::kXNonceBytes, sealed.size() - crypto::kXNonceBytes);
    return open(key, sealed.left(crypto::kXNonceBytes), ctAndTag, label);
}

} // namespace vemba::detail

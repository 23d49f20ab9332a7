/*
 * Draws a random backup key, stores it in a JSON record wrapped under a key derived from a
 * passphrase, and seals entries directly under the random key. createWrap hands back the record
 * and the bare key; later unwrapBk recovers that key from the record and passphrase, and open
 * needs it for each entry. The wrap and the entries both carry associated data from aad, so an
 * entry presented under another name does not open.
 */
#include "vault/backup_crypto.h"

#include "core/error.h"
#include "vault/crypto_env.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"
#include "vault/sealing_core.h"
#include "vault/vemba_crypto.h"

namespace vemba {

namespace {

// createWrap and unwrapBk must agree on this label: changing it makes existing wraps fail to open.
QString wrapLabel()
{
    return BackupCrypto::aad(QLatin1String(labels::kBackupWrapWord));
}

} // namespace

QString BackupCrypto::aad(const QString& name)
{
    return QLatin1String(labels::kBackup) + name;
}

BackupCrypto::NewWrap BackupCrypto::createWrap(const QString& passphrase)
{
    QByteArray backupKey = randomBytes(crypto::kKeyBytes);
    const QByteArray salt = randomBytes(16);
    QByteArray kek = VembaCrypto::deriveKek(passphrase, salt);
    const QByteArray nonce = randomBytes(crypto::kXNonceBytes);
    const QByteArray wrapped = detail::seal(kek, nonce, backupKey, wrapLabel());
    // The passphrase and the recorded salt suffice to derive this key again, so it is erased once
    // used.
    crypto::wipe(kek);
    Json wrap = Json::object();
    wrap["v"] = 1;
    wrap["salt"] = crypto::base64(salt).toStdString();
    wrap["argon2"] = VembaCrypto::argon2Block();
    wrap["bk_nonce"] = crypto::base64(nonce).toStdString();
    wrap["wrapped_bk"] = crypto::base64(wrapped).toStdString();
    return NewWrap{std::move(wrap), std::move(backupKey)};
}

std::optional<QByteArray> BackupCrypto::unwrapBk(const Json& wrap, const QString& passphrase)
{
    if (!wrap.is_object())
        return std::nullopt;
    std::optional<QByteArray> fields[3];
    const char* names[3] = {"salt", "bk_nonce", "wrapped_bk"};
    for (int i = 0; i < 3; ++i) {
        const auto text = jsonString(wrap, names[i]);
        if (!text)
            return std::nullopt;
        fields[i] = crypto::base64Strict(*text);
        if (!fields[i])
            return std::nullopt;
    }
    // Only the base64 form was checked above, not the decoded lengths; a VembaError from here
    // becomes the same empty answer.
    try {
        QByteArray kek = VembaCrypto::deriveKek(passphrase, *fields[0]);
        auto backupKey = detail::open(kek, *fields[1], *fields[2], wrapLabel());
        crypto::wipe(kek);
        return backupKey;
    }
    catch (const VembaError&) {
        return std::nullopt;
    }
}

QByteArray BackupCrypto::seal(const QByteArray& backupKey, const QString& name, const QByteArray& plain)
{
    return detail::sealWithNonce(backupKey, plain, aad(name));
}

std::optional<QByteArray> BackupCrypto::open(const QByteArray& backupKey, const QString& name, const QByteArray& sealed)
{
    return detail::openWithNonce(backupKey, sealed, aad(name));
}

} // namespace vemba

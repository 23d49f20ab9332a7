/*
 * Maps secrets onto named text slots: it builds the slot name, turns keys into base64 and back,
 * and leaves the storage itself to the three virtual slot operations. Keys pass through readKey
 * and writeKey, while refresh tokens are stored as the text they are. Master keys and tokens are
 * kept apart by scope, but the backup key has one fixed slot.
 */
#include "vault/secure_key_store.h"

#include "vault/crypto_labels.h"
#include "vault/keychain_key_store.h"
#include "vault/primitives.h"

namespace vemba {

QString SecureKeyStore::mkSlot(const QString& scope)
{
    return QLatin1String(labels::kMasterKeySlotPrefix) + scope;
}

QString SecureKeyStore::refreshSlot(const QString& scope)
{
    return QLatin1String(labels::kRefreshSlotPrefix) + scope;
}

QString SecureKeyStore::scopeFor(const QString& first, const QString& second)
{
    // The line feed marks where the first part ends: without it "ab" with "c" and "a" with "bc"
    // would give the same scope. Changing this derivation would rename the slots, and secrets
    // already stored would no longer be found.
    const QByteArray digest = crypto::sha256((first + QLatin1Char('\n') + second).toUtf8());
    return QString::fromLatin1(digest.toHex().left(32));
}

std::unique_ptr<SecureKeyStore> SecureKeyStore::forPlatform()
{
    return std::make_unique<KeychainKeyStore>();
}

KeychainResult<QByteArray> SecureKeyStore::readKey(const QString& slot)
{
    const auto text = readSlot(slot);
    // Passed on before the value is looked at, so a caller can tell a failed keychain from an
    // empty slot.
    if (text.failed())
        return KeychainResult<QByteArray>::failure(*text.error);
    if (!text.value)
        return {};
    return {crypto::base64Strict(*text.value), std::nullopt};
}

KeychainStatus SecureKeyStore::writeKey(const QString& slot, const QByteArray& key)
{
    return writeSlot(slot, QString::fromLatin1(crypto::base64(key)));
}

KeychainResult<QByteArray> SecureKeyStore::getMasterKey(const QString& scope)
{
    return readKey(mkSlot(scope));
}

KeychainStatus SecureKeyStore::putMasterKey(const QString& scope, const QByteArray& key)
{
    return writeKey(mkSlot(scope), key);
}

KeychainStatus SecureKeyStore::deleteMasterKey(const QString& scope)
{
    return deleteSlot(mkSlot(scope));
}

KeychainResult<QString> SecureKeyStore::getRefreshToken(const QString& scope)
{
    return readSlot(refreshSlot(scope));
}

KeychainStatus SecureKeyStore::putRefreshToken(const QString& scope, const QString& token)
{
    return writeSlot(refreshSlot(scope), token);
}

KeychainStatus SecureKeyStore::deleteRefreshToken(const QString& scope)
{
    return deleteSlot(refreshSlot(scope));
}

KeychainResult<QByteArray> SecureKeyStore::getBackupKey()
{
    return readKey(QLatin1String(labels::kBackupKeySlot));
}

KeychainStatus SecureKeyStore::putBackupKey(const QByteArray& key)
{
    return writeKey(QLatin1String(labels::kBackupKeySlot), key);
}

} // namespace vemba

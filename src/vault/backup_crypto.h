#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

// Backup files are sealed under a random backup key (independent of the vault's master
// key), and that key is wrapped under a backup passphrase, so a backup opens on a machine
// that has neither the account nor the master key. Nothing here throws for bad input:
// every refusal answers nothing, so a wrong passphrase and a damaged record look the same.
class BackupCrypto {
  public:
    BackupCrypto() = delete;

    struct NewWrap {
        Json wrap;
        QByteArray backupKey;
    };

    // Draws the key, then the salt, then the nonce.
    static NewWrap createWrap(const QString& passphrase);
    static std::optional<QByteArray> unwrapBk(const Json& wrap, const QString& passphrase);

    // nonce‖ct‖tag (40 bytes longer than the entry), bound to the entry's name.
    static QByteArray seal(const QByteArray& backupKey, const QString& name, const QByteArray& plain);
    static std::optional<QByteArray> open(const QByteArray& backupKey, const QString& name, const QByteArray& sealed);

    // The associated data of an entry: the backup label followed by the name.
    static QString aad(const QString& name);
};

} // namespace vemba

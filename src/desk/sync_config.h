#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

// "config.json": the sync connection (no secrets; those are in the keychain). Older
// versions kept the bearer token here as `token` and had no `credential_scope`.
struct SyncConfig {
    QString url;
    std::optional<QString> credentialScope;
    QString authMode = QStringLiteral("device"); // "supabase" or "device"
    QString mode = QStringLiteral("cloud");      // "selfhost" or "cloud"
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> legacyToken; // read only

    // Nothing when the file is missing, not JSON or has no text `url`.
    static std::optional<SyncConfig> read(const QString& path);
    // `url`, `credential_scope`, `token_store`, `auth_mode`, `mode`, `user_id`, `email`;
    // never the token. Written whole or not at all: false, with the cause in `why`, leaves
    // the file as it was.
    bool write(const QString& path, QString* why = nullptr) const;
};

// The master key of an older version, kept in the clear in "key.bin": read once, then deleted.
// Nothing when it is missing, not a plain file, or far longer than a key.
std::optional<QByteArray> readLegacyKeyFile(const QString& path);

} // namespace vemba

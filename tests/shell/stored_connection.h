#pragma once

#include "core/json.h"
#include "vault/keychain_key_store.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace vemba::testing {

// The data folder's "config.json" of a self-hosted connection whose secrets are in the
// keychain under `scope`.
inline void writeSelfHostConfig(const QString& dataDir, const QString& base, const QString& scope)
{
    ASSERT_TRUE(QDir().mkpath(dataDir));
    Json config = Json::object();
    config["url"] = toStd(base);
    config["credential_scope"] = toStd(scope);
    config["token_store"] = "keychain";
    config["auth_mode"] = "device";
    config["mode"] = "selfhost";
    QFile file(dataDir + QStringLiteral("/config.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dumpJsonBytes(config));
}

// A self-hosted connection as an earlier run left it: the address in the data folder's
// "config.json", the token and the vault key in the keychain.
inline void storeSelfHostConnection(const QString& dataDir, const QString& base, const QString& token,
                                    const QByteArray& masterKey)
{
    KeychainKeyStore keychain;
    const QString scope = SecureKeyStore::scopeFor(base, token);
    ASSERT_FALSE(keychain.putRefreshToken(scope, token).failed());
    ASSERT_FALSE(keychain.putMasterKey(scope, masterKey).failed());
    writeSelfHostConfig(dataDir, base, scope);
}

} // namespace vemba::testing

#include "desk/sync_config.h"

#include "core/json.h"
#include "core/write_whole.h"
#include "platform/bounded_read.h"

namespace vemba {

namespace {
constexpr qint64 kMaxConfigBytes = 1 << 20;
// A key is 32 bytes and any other length is refused anyway: a file far longer is not
// even read.
constexpr qint64 kMaxLegacyKeyBytes = 4096;
} // namespace

std::optional<SyncConfig> SyncConfig::read(const QString& path)
{
    // A plain file of a connection's few keys only: a pipe in its place would hold up the
    // start, a link to an endless device would fill memory.
    const auto parsed = readJsonObjectBounded(path, kMaxConfigBytes);
    if (!parsed)
        return std::nullopt;
    const auto url = jsonString(*parsed, "url");
    if (!url)
        return std::nullopt;
    SyncConfig c;
    c.url = *url;
    c.credentialScope = jsonString(*parsed, "credential_scope");
    c.authMode = jsonString(*parsed, "auth_mode").value_or(QStringLiteral("device"));
    c.mode = jsonString(*parsed, "mode").value_or(QStringLiteral("cloud"));
    c.userId = jsonString(*parsed, "user_id");
    c.email = jsonString(*parsed, "email");
    c.legacyToken = jsonString(*parsed, "token");
    return c;
}

bool SyncConfig::write(const QString& path, QString* why) const
{
    Json o = Json::object();
    o["url"] = toStd(url);
    o["credential_scope"] = toStd(credentialScope.value_or(QString()));
    o["token_store"] = "keychain";
    o["auth_mode"] = toStd(authMode);
    o["mode"] = toStd(mode);
    if (userId)
        o["user_id"] = toStd(*userId);
    if (email)
        o["email"] = toStd(*email);
    return saveWhole(path, dumpJsonBytes(o), why);
}

std::optional<QByteArray> readLegacyKeyFile(const QString& path)
{
    // A pipe in its place would hold up the resume: like a missing key, it stops it.
    const BoundedRead read = readFileBounded(path, kMaxLegacyKeyBytes);
    if (read.result != BoundedRead::Result::ok)
        return std::nullopt;
    return read.bytes;
}

} // namespace vemba

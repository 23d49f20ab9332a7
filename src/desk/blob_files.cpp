/*
 * Maps a blob key to its path in the "blobs" folder under the data folder. Write paths go through
 * dir(), which makes the folder on the way; the lookup tests names under m_dir as it stands, so
 * asking for a blob creates nothing on disk.
 */
#include "desk/blob_files.h"

#include "core/uuid.h"

#include <QDir>
#include <QFileInfo>

namespace vemba {

BlobFiles::BlobFiles(QString dataDir) : m_dir(std::move(dataDir) + QStringLiteral("/blobs")) {}

QString BlobFiles::dir() const
{
    QDir().mkpath(m_dir);
    return m_dir;
}

QString BlobFiles::filePath(const QString& key) const
{
    return dir() + QLatin1Char('/') + key;
}

bool BlobFiles::isSafeKey(const QString& key)
{
    // Only the shape this system writes: anything else (a damaged or foreign row) is missing.
    return isUuidV4(key);
}

std::optional<QString> BlobFiles::pathIfExists(const std::optional<QString>& key) const
{
    if (!key || !isSafeKey(*key))
        return std::nullopt;
    const QString plain = m_dir + QLatin1Char('/') + *key;
    if (QFileInfo(plain).isFile())
        return plain;
    const QString png = plain + QStringLiteral(".png");
    if (QFileInfo(png).isFile())
        return png;
    return std::nullopt;
}

} // namespace vemba

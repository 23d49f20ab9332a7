#pragma once

#include <QString>
#include <optional>

namespace vemba {

// The blob folder of the data folder: one file per blob key (older photos under the
// key with ".png" appended).
class BlobFiles {
  public:
    explicit BlobFiles(QString dataDir);

    // The folder, created when missing.
    QString dir() const;
    QString filePath(const QString& key) const;
    // The plain name first, then the ".png" name; nothing for an absent key, a key
    // that is not a UUID v4, or when neither file exists.
    std::optional<QString> pathIfExists(const std::optional<QString>& key) const;

    // Keys arrive from files and peers; only a UUID v4 may name a blob.
    static bool isSafeKey(const QString& key);

  private:
    QString m_dir;
};

} // namespace vemba

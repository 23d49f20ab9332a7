#pragma once

#include "core/error.h"
#include "core/json.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>
#include <optional>

namespace vemba {

// A backup file that cannot be read; the message is the text the user sees.
class BackupFormatException : public VembaError {
  public:
    using VembaError::VembaError;

    static QString notABackup() { return QStringLiteral("That doesn't look like a Vemba backup file."); }
    static QString damaged() { return QStringLiteral("This backup file looks damaged or truncated."); }
    static QString newerVersion() { return QStringLiteral("This backup came from a newer version of Vemba."); }
    static QString tampered()
    {
        return QStringLiteral("A file inside this backup failed verification. It may have been modified.");
    }
    static QString unreadableVault() { return QStringLiteral("This backup doesn't contain a readable vault."); }
};

// The backup passphrase does not open the backup key of the file.
class BackupWrongPassphrase : public VembaError {
  public:
    BackupWrongPassphrase() : VembaError(QStringLiteral("Wrong backup passphrase.")) {}
};

// The sealed backup file:
//   "VEMBAVAULT1\n", u32 header length, header JSON (clear), u32 manifest length,
//   sealed manifest, then records of u16 name length, name, u32 data length, sealed data.
// All integers are big-endian. Entries are sealed under the backup key and bound to
// their role by name, so a record can neither move under another name nor pose as the
// manifest.
namespace backup_file {
inline constexpr char kMagic[] = "VEMBAVAULT1\n"; // 12 bytes
inline constexpr int kMagicSize = 12;
QString manifestEntry();
QString blobEntry(const QString& name);
} // namespace backup_file

// Streams a backup out: create, writeManifest once, writeBlob per blob, close. Keeps
// nothing but the open file and the key. Every file system failure throws VembaError.
class BackupFileWriter {
  public:
    static std::unique_ptr<BackupFileWriter> create(const QString& path, const QByteArray& backupKey,
                                                    const Json& header);
    void writeManifest(const Json& manifest);
    // The same, from the manifest's compact UTF-8 JSON text built elsewhere.
    void writeManifestText(const QByteArray& json);
    void writeBlob(const QString& name, const QByteArray& bytes);
    // Flushes and closes; throws when the data did not reach the file.
    void close();
    // Closes without reporting (the failure path).
    void abandon();

  private:
    BackupFileWriter(const QString& path, QByteArray key);
    void put(const QByteArray& bytes);

    QFile m_file;
    QByteArray m_key;
};

// Opens a backup: the clear header first (so a newer or damaged file is told apart from a
// wrong passphrase), then the key, then the authenticated manifest, then an index of
// the record heads. Records are read and verified one at a time, on demand.
class BackupFileReader {
  public:
    // Throws VembaError (the file cannot be opened), BackupFormatException or
    // BackupWrongPassphrase. A failed open leaves no file open.
    static std::unique_ptr<BackupFileReader> open(const QString& path, const QString& passphrase);

    const Json& manifest() const { return m_manifest; }
    const Json& header() const { return m_header; }
    // Record names in file order (a name written twice counts once, at its first place).
    QStringList names() const;
    bool has(const QString& name) const { return m_index.contains(name); }
    // Nothing when no record has that name; throws BackupFormatException when the record
    // is short or fails verification, and VembaError when it is longer than `maxBytes`
    // (when given) once opened, without reading it.
    std::optional<QByteArray> blob(const QString& name, qint64 maxBytes = -1);
    void close() { m_file.close(); }

  private:
    struct Record {
        qint64 length = 0;
        qint64 offset = 0;
    };
    explicit BackupFileReader(const QString& path);

    QFile m_file;
    QByteArray m_key;
    Json m_header;
    Json m_manifest;
    QStringList m_order;
    QHash<QString, Record> m_index;
};

} // namespace vemba

#pragma once

#include "desk/blob_files.h"
#include "model/vemba.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>

namespace vemba {

// The blob folder's derived files and clean-up. Besides the blob under its key (or
// the older key + ".png"), a note's attachments are unpacked next to it as
// key + "." + attachment id. Keys and ids come from rows that may have arrived from
// another device or a damaged file, so only the UUID v4 shapes this system writes
// ever name a file; anything else counts as missing.
//
// None of these fail loudly: file system errors answer nothing or false and leave
// what they could not change.
namespace blob_folder {

// Writes the whole file through a temporary file renamed over the target, so a
// reader never sees half a blob. False on any failure.
bool writeFile(const QString& path, const QByteArray& bytes, QString* why = nullptr);
std::optional<QByteArray> readFile(const QString& path);

// True when the file holds exactly these bytes; compared piece by piece, so a large
// file is never read into memory whole.
bool fileEquals(const QString& path, const QByteArray& bytes);

// Writes a blob under its key; false for a key that is not a UUID v4 or on failure.
bool writeBlob(const BlobFiles& blobs, const QString& key, const QByteArray& bytes, QString* why = nullptr);

// The unpacked copy of one attachment, when it exists.
std::optional<QString> attachmentCachePath(const BlobFiles& blobs, const OptString& key, const QString& id);

// Writes the attachment copies of a note that are missing, cut out of its bundle.
void unpackBundle(const BlobFiles& blobs, const Vemba& item);

// Deletes one key's blob and every file derived from it (one listing of the folder).
void deleteFiles(const BlobFiles& blobs, const OptString& key);

// Deletes the files of many keys in one pass over the folder.
void deleteFilesBulk(const BlobFiles& blobs, const QSet<QString>& keys);

} // namespace blob_folder
} // namespace vemba

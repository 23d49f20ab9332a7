#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace vemba::export_format {

// "20250303-0705": the local date and time in the names of backup files and export
// folders (the year with all its digits, no leading zeros).
QString stamp(const QDateTime& local);
// "2025-03-03T06:05:00.000Z".
QString utcText(const QDateTime& time);

// The document that both a plain export ("vault.json") and a sealed backup's manifest
// are: {"version":1,"exported_at":...,"device":...,"items":[...]}. It is built item by
// item as text, so a large store never exists as one JSON tree in memory.
class ItemsDocument {
  public:
    ItemsDocument(const QString& exportedAt, const QString& device);
    void add(const Json& item);
    int count() const { return m_count; }
    // The finished document; the builder is empty afterwards.
    QByteArray take();

  private:
    QByteArray m_text;
    int m_count = 0;
};

// Export folders and their files hold plain content: owner-only, as the data folder is.
// Each throws VembaError with the file system's text.
void makeOwnerOnlyDir(const QString& path);
void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes);
void copyOwnerOnlyFile(const QString& from, const QString& to);

// True when the path, links resolved, names a file inside the folder (given already
// resolved): an import reads nothing that a link in the folder points at elsewhere.
bool insideFolder(const QString& canonicalFolder, const QString& path);

} // namespace vemba::export_format

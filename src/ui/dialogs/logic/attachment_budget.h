#pragma once

#include "model/vemba_repo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace vemba {

// The tag rule wherever a user types a tag: trimmed, lower-cased, every run of white
// space made one "-". An empty answer means no tag.
QString normalizeTag(const QString& text);

// One file as the file picker handed it over: its contents, or where to read them. A
// file with neither counts as one whose contents could not be read.
struct PickedFile {
    QString name;
    std::optional<QByteArray> bytes;
    std::optional<QString> path;
};

// The picked files, named by their paths; their contents are read when they are taken.
QList<PickedFile> pickedFromPaths(const QStringList& paths);

// True when some picked file still has to be read from disk.
bool needsReading(const QList<PickedFile>& picked);

// What one pick adds to a dialog's attachments.
struct PickOutcome {
    QList<FileToAttach> accepted;
    // None when every file fitted, else "2 files skipped, over the 100.0 MB limit".
    std::optional<QString> notice;
};

// Walks the picked files in order and keeps each one that still fits under `limit`
// with `used` bytes already taken; a later, smaller file may fit after a skipped one. A
// file named by its path is read only when its size still fits, and never past the
// budget: reading may take long, so call it off the UI thread for such files.
PickOutcome acceptWithinBudget(const QList<PickedFile>& picked, qint64 used, qint64 limit);

// The sum of the byte lengths of the records.
qint64 bytesOf(const QList<FileToAttach>& files);

// "12.0 MB / 100.0 MB".
QString usageText(qint64 used, qint64 limit);

// A file name and extension for saving an attachment to disk: the name splits at its
// last dot (not a leading one), else the extension is "bin". Both parts are made safe,
// since a name that came from another device may hold "/" or control characters.
std::pair<QString, QString> attachmentSaveName(const QString& name);

// Writes `bytes` into `folder` as base.ext, or "base (n).ext" for the first n that is
// free; never replaces a file. Answers the path; throws VembaError on a failed write.
QString writeWithoutReplacing(const QString& folder, const QString& base, const QString& ext, const QByteArray& bytes);

} // namespace vemba

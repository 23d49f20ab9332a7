#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

// A file item goes onto the clipboard as a reference to a copy of its blob under the
// item's file name. The copies live in a folder only this user can enter (0700, each
// file 0600) in the temporary folder; the folder and the files are opened without
// following symbolic links, so another local user cannot redirect a write or read a
// copy. A later copy with the same name replaces the earlier one.
class ClipboardCopies {
  public:
    // path empty: "vemba-" + the user id in the system's temporary folder.
    explicit ClipboardCopies(QString path = {});

    const QString& path() const { return m_path; }

    // Writes the bytes as `name` reduced to a safe base name ("file" for none);
    // answers the copy's path, or nothing when the folder is not private or the write
    // failed.
    std::optional<QString> write(const std::optional<QString>& name, const QByteArray& bytes) const;

  private:
    QString m_path;
};

// The last path piece of a name, without control characters; "file" when nothing
// usable is left (empty, "." or ".."). Long names keep their extension.
QString safeBaseName(const std::optional<QString>& name);

} // namespace vemba

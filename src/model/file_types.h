#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// The file-type table entry, keyed by lower-case extension.
struct FileType {
    QString category;    // the broad class in title case ("Code", "Disk Image")
    QString label;       // the format's display name ("Python", "Apple Disk Image")
    QStringList aliases; // extra lower-case search words, zero to five

    bool operator==(const FileType&) const = default;
};

// The row of the name's extension, or nothing without an extension or a row.
std::optional<FileType> fileTypeFor(const std::optional<QString>& name);
// The lower-cased text after the name's last "."; nothing when there is no "." or
// it is the last character ("archive.tar.gz" gives "gz", ".bashrc" gives "bashrc").
std::optional<QString> extOf(const std::optional<QString>& name);
// Lower-case category, lower-case label, then the aliases; empty without a type.
QStringList fileTypeSearchTerms(const std::optional<QString>& name);
// The machine tags of a file item: [category] when the label only repeats it,
// else [category, label], with their capitals; empty without a type.
QStringList fileTypeChips(const std::optional<QString>& name);
// Whether the file can be shown as an image: by an exact image MIME type, else by
// its extension. The MIME type is not trimmed, so one with parameters falls back to
// the extension.
bool isDisplayableImageFile(const std::optional<QString>& name, const std::optional<QString>& mime);

// Every extension of the table, in the table's order.
const QStringList& fileTypeExtensions();

} // namespace vemba

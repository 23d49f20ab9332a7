#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// The file-type table entry, keyed by lower-case extension.
struct FileType {
    QString category;
    QString label;
    QStringList aliases;
};

std::optional<FileType> fileTypeFor(const std::optional<QString>& name);
std::optional<QString> extOf(const std::optional<QString>& name);
QStringList fileTypeSearchTerms(const std::optional<QString>& name);
QStringList fileTypeChips(const std::optional<QString>& name);
bool isDisplayableImageFile(const std::optional<QString>& name, const std::optional<QString>& mime);

} // namespace vemba

#include "model/file_types.h"

// Minimal stand-in until the file-type table lands with search and tagging:
// no extension is known yet, so nothing adds chips or search terms.

namespace vemba {

std::optional<QString> extOf(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    const qsizetype dot = name->lastIndexOf(u'.');
    if (dot < 0 || dot == name->size() - 1)
        return std::nullopt;
    return name->mid(dot + 1).toLower();
}

std::optional<FileType> fileTypeFor(const std::optional<QString>&) { return std::nullopt; }
QStringList fileTypeSearchTerms(const std::optional<QString>&) { return {}; }
QStringList fileTypeChips(const std::optional<QString>&) { return {}; }
bool isDisplayableImageFile(const std::optional<QString>&, const std::optional<QString>&) { return false; }

} // namespace vemba

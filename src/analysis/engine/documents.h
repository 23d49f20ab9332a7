#pragma once

#include "text_limits.h"

#include <QString>
#include <functional>
#include <optional>

namespace mull {

// Recognises the text of one picture file; nothing when it cannot.
using PageOcr = std::function<std::optional<QString>(const QString& imagePath)>;

// The text of a document file, chosen by the file's extension: PDF through poppler's
// tools (scanned pages through `ocr`, when given), Office Open XML by reading the
// archive's XML, HTML by stripping its markup, legacy Office files through antiword and
// catdoc, plain-text formats as UTF-8. Nothing for an unknown kind or an unreadable file.
// The text is cut to `maxChars`.
std::optional<QString> documentText(const QString& path, const PageOcr& ocr, int maxChars = kMaxTextChars);

// Markup removed, block elements as line breaks, entities decoded, blank runs folded.
QString htmlToText(const QString& html);

} // namespace mull

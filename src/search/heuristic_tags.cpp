#include "search/heuristic_tags.h"

// Minimal stand-in until the heuristic tagger lands with search and tagging:
// it only knows links, so store code that reads tags has something real to see.

namespace vemba {

const QStringList& heuristicTags()
{
    static const QStringList tags = {QStringLiteral("url")};
    return tags;
}

QStringList detectTags(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QStringLiteral("http://")) || t.startsWith(QStringLiteral("https://")))
        return {QStringLiteral("url")};
    return {};
}

} // namespace vemba

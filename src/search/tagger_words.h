#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Constant word lists of the heuristic tagger. Private to the tagging module.
namespace vemba::tagging {

// The 65 tag names detectTags can emit, in their fixed order.
const QStringList& heuristicTagList();
// The 141 lower-case CSS named colours (Color Module Level 4, "gray" spellings only).
const QSet<QString>& cssColourNames();
// Colour names that also mean other things; never a colour when they stand alone.
const QSet<QString>& ambiguousColourNames();
// Assignment names in upper case that are notes, not environment variables.
const QSet<QString>& noteWords();
// Letter groups before a hyphen and digits that name standards, not issue keys.
const QSet<QString>& standardPrefixes();
// Tags that mark a text as an identifier; any of them withholds "number".
const QSet<QString>& identifierTags();

} // namespace vemba::tagging

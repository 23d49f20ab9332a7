#pragma once

#include <QString>

namespace vemba {

// The popup's copy-as rewrites of an item's text. Plain functions so the menu can
// pass them around as values.

// Every run of white space (line breaks and tabs included) becomes one space; trimmed.
QString singleLine(const QString& text);
// Upper-cases the first letter of each blank-separated word and lower-cases the rest.
// Digits and punctuation do not end a word start, so "3d" becomes "3D" and "o'neil"
// becomes "O'neil".
QString titleCase(const QString& text);
QString lowerCase(const QString& text);
QString upperCase(const QString& text);

} // namespace vemba

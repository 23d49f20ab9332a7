#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace vemba {

// The EFF short word list 2 (1,296 lower-case words, each with a unique three-letter
// prefix), in its published alphabetical order. The words are read from
// src/search/data/eff_short_wordlist_2.txt, compiled into the program. That file is
// the list as Debian's xkcdpass package ships it (xkcdpass/static/eff-special, package
// version 1.19.3+dfsg1-3): "© 2016 Electronic Frontier Foundation
// <https://www.eff.org/dice>", licensed under Creative Commons Attribution 3.0 US
// (CC BY 3.0 US), unchanged.
const QStringList& effShortWords();
// The same words as a set, for look-ups.
const QSet<QString>& effShortWordSet();

} // namespace vemba

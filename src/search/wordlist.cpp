/*
 * Splits the compiled-in word text into a list on first use and builds the look-up set from that
 * same list.
 */
#include "search/wordlist.h"

#include "search/eff_short_wordlist_2_data.h"

namespace vemba {

const QStringList& effShortWords()
{
    static const QStringList words =
        QString::fromLatin1(kEffShortWordlist2).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return words;
}

const QSet<QString>& effShortWordSet()
{
    static const QSet<QString> set(effShortWords().cbegin(), effShortWords().cend());
    return set;
}

} // namespace vemba

/*
 * Scores a passphrase in two ways, as words from a fixed list and as characters from a pool, and
 * keeps the larger result. estimatePassphrase gets that figure through estimateEntropyBits and
 * turns it into a band, while fraction maps the same bits to a meter position. suggestPassphrase
 * stands apart from this path and draws random words. Only tables and constants built on first use
 * outlive a call.
 */
#include "search/passphrase_strength.h"

#include "search/wordlist.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <sodium.h>

namespace vemba {
namespace {

constexpr double kLn2 = 0.6931471805599453;

const double& bitsPerWord()
{
    // log2(1296) is about 10.34 bits. The count is written out here and not read from the word
    // list, so a list of another length needs another number.
    static const double bits = std::log(1296.0) / kLn2;
    return bits;
}

// Fifty of the most used passwords of the published breach lists. They guard nothing
// here; they only lower the estimate of a passphrase that is one of them.
const QSet<QString>& worstSet()
{
    static const QSet<QString> set = {
        "123456",   "password",   "123456789", "12345678", "12345",    "qwerty",  "1234567",   "111111",   "123123",
        "abc123",   "1234567890", "password1", "iloveyou", "1q2w3e4r", "000000",  "qwerty123", "zaq12wsx", "dragon",
        "sunshine", "princess",   "letmein",   "654321",   "monkey",   "27653",   "1qaz2wsx",  "123321",   "qwertyuiop",
        "superman", "asdfghjkl",  "football",  "baseball", "welcome",  "admin",   "master",    "shadow",   "michael",
        "jennifer", "trustno1",   "passw0rd",  "p@ssw0rd", "hello123", "charlie", "aa123456",  "donald",   "loveme",
        "whatever", "starwars",   "freedom",   "qazwsx",   "batman",
    };
    return set;
}

} // namespace

QString passphraseBandName(PassphraseBand band)
{
    switch (band) {
    case PassphraseBand::weak:
        return QStringLiteral("PassphraseBand.weak");
    case PassphraseBand::okay:
        return QStringLiteral("PassphraseBand.okay");
    case PassphraseBand::strong:
        return QStringLiteral("PassphraseBand.strong");
    case PassphraseBand::excellent:
        return QStringLiteral("PassphraseBand.excellent");
    }
    return {};
}

double PassphraseStrength::fraction() const
{
    return std::clamp(bits / 80.0, 0.0, 1.0);
}

double charClassBits(const QString& passphrase)
{
    const qsizetype n = passphrase.size();
    if (n == 0)
        return 0;
    bool lower = false, upper = false, digit = false, other = false;
    for (const QChar ch : passphrase) {
        const char16_t u = ch.unicode();
        if (u >= 'a' && u <= 'z')
            lower = true;
        else if (u >= 'A' && u <= 'Z')
            upper = true;
        else if (u >= '0' && u <= '9')
            digit = true;
        else
            other = true;
    }
    // Blanks, accented letters and other non-ASCII characters all fall in the class of 33. A
    // non-empty text sets at least one flag, so the pool is never 0 and the logarithm stays
    // finite.
    const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
    const double bits = double(n) * std::log(double(pool)) / kLn2;
    const QString trimmed = passphrase.trimmed();
    const QString t = trimmed.toLower();
    bool hasSpace = false;
    for (const QChar ch : trimmed)
        hasSpace = hasSpace || ch.isSpace();
    if (!hasSpace && effShortWordSet().contains(t))
        return bits * 0.5;
    // "password1" has 9 characters from a pool of 36, about 46.5 bits; halved to 23.3 it falls
    // from okay to weak. Each lookup returns at once, so a text on both lists is halved only once.
    if (worstSet().contains(t))
        return bits * 0.5;
    return bits;
}

double dicewareBits(const QString& passphrase)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList pieces = passphrase.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return 0;
    // One word off the list voids the whole estimate and leaves the character classes to decide.
    for (const QString& piece : pieces)
        if (!effShortWordSet().contains(piece.toLower()))
            return 0;
    return double(pieces.size()) * bitsPerWord();
}

double estimateEntropyBits(const QString& passphrase)
{
    // A four-letter lower-case list word has 18.8 character bits, halved to 9.4, so its word
    // estimate of 10.34 wins.
    return std::max(dicewareBits(passphrase), charClassBits(passphrase));
}

PassphraseStrength estimatePassphrase(const QString& passphrase)
{
    const double bits = estimateEntropyBits(passphrase);
    PassphraseBand band = PassphraseBand::weak;
    if (bits >= 80)
        band = PassphraseBand::excellent;
    else if (bits >= 60)
        band = PassphraseBand::strong;
    else if (bits >= 40)
        band = PassphraseBand::okay;
    return {bits, band};
}

QString suggestPassphrase()
{
    // sodium_init returns 1 when the library is already set up, hence the test for not below 0.
    static const bool ready = sodium_init() >= 0;
    Q_UNUSED(ready);
    const QStringList& words = effShortWords();
    QStringList picked;
    for (int i = 0; i < 5; ++i)
        picked << words[int(randombytes_uniform(uint32_t(words.size())))];
    return picked.join(QLatin1Char(' '));
}

} // namespace vemba

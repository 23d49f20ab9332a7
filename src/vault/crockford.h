#pragma once

#include <QByteArray>
#include <QString>

namespace vemba {

// Crockford's base32: no I, L, O or U, so symbols survive being read aloud or copied by
// hand. Most significant bit first, no padding, no check symbol.
class Crockford {
  public:
    Crockford() = delete;

    static const QString& alphabet();
    static QString encode(const QByteArray& bytes);
    // Case-insensitive; skips blanks, hyphens, line breaks and tabs; reads I and L as 1 and
    // O as 0; trailing bits short of a byte are dropped. Throws CryptoFormatError
    // "invalid base32 symbol: " + the character for anything else (U among them).
    static QByteArray decode(const QString& text);
    // Upper case, separators dropped, I and L to 1, O to 0; nothing validated.
    static QString normalize(const QString& text);
    static bool isSymbol(const QString& text);
};

namespace detail {

// Symbols cut into groups of four for people to read and type, joined by the separator.
QString groupsOfFour(const QString& symbols, QChar separator);

} // namespace detail

} // namespace vemba

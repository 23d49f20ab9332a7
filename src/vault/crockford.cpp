/*
 * Converts bytes to and from Crockford base32 text and tidies typed text into its canonical
 * symbols. encode and decode both move bits through a small accumulator, taking the highest bits
 * first. decode and normalize share the separator and look-alike rules, but only decode rejects
 * symbols outside the alphabet.
 */
#include "vault/crockford.h"

#include "vault/crypto_errors.h"

#include <QList>
#include <QStringList>

namespace vemba {

namespace {

bool isSeparator(char32_t c)
{
    return c == ' ' || c == '-' || c == '\n' || c == '\r' || c == '\t';
}

char32_t unconfuse(char32_t c)
{
    if (c == 'I' || c == 'L')
        return '1';
    if (c == 'O')
        return '0';
    return c;
}

// Letters missing from the alphabet give -1 through indexOf. decode has already replaced I, L and
// O, so U is the one letter it refuses.
int symbolValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'Z')
        return static_cast<int>(Crockford::alphabet().indexOf(QChar(static_cast<char16_t>(c))));
    return -1;
}

} // namespace

const QString& Crockford::alphabet()
{
    static const QString value = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    return value;
}

QString Crockford::encode(const QByteArray& bytes)
{
    QString out;
    // Rounds up to whole symbols: 16 bytes are 128 bits and need 26.
    out.reserve((bytes.size() * 8 + 4) / 5);
    quint32 acc = 0;
    int bits = 0;
    for (const char byte : bytes) {
        acc = (acc << 8) | static_cast<quint8>(byte);
        bits += 8;
        while (bits >= 5) {
            out += alphabet().at((acc >> (bits - 5)) & 0x1f);
            bits -= 5;
        }
        // Keeps just the unwritten bits, at most four, so the accumulator never exceeds 12 bits.
        acc &= (1u << bits) - 1;
    }
    // Leftover bits are padded with zeros on the right: the byte 0xFF gives 11111 and 11100,
    // written "ZW".
    if (bits > 0)
        out += alphabet().at((acc << (5 - bits)) & 0x1f);
    return out;
}

QByteArray Crockford::decode(const QString& text)
{
    QByteArray out;
    quint32 acc = 0;
    int bits = 0;
    for (const char32_t raw : text.toUpper().toUcs4()) {
        if (isSeparator(raw))
            continue;
        const char32_t c = unconfuse(raw);
        const int value = symbolValue(c);
        if (value < 0)
            throw CryptoFormatError(QStringLiteral("invalid base32 symbol: ") + QString::fromUcs4(&raw, 1));
        acc = (acc << 5) | static_cast<quint32>(value);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((acc >> (bits - 8)) & 0xff);
            bits -= 8;
            acc &= (1u << bits) - 1;
        }
    }
    // Fewer than eight leftover bits are dropped without a check, so "ZW" and "ZX" both decode to
    // 0xFF.
    return out;
}

QString Crockford::normalize(const QString& text)
{
    QString out;
    for (const QChar ch : text.toUpper()) {
        const char16_t c = ch.unicode();
        if (isSeparator(c))
            continue;
        out += QChar(static_cast<char16_t>(unconfuse(c)));
    }
    return out;
}

QString detail::groupsOfFour(const QString& symbols, QChar separator)
{
    QStringList groups;
    // The last group may be shorter: ten symbols split into 4, 4 and 2.
    for (qsizetype i = 0; i < symbols.size(); i += 4)
        groups << symbols.mid(i, 4);
    return groups.join(separator);
}

bool Crockford::isSymbol(const QString& text)
{
    // Accepts canonical symbols only: lowercase letters and the look-alikes I, L and O are false
    // until normalized.
    return text.size() == 1 && alphabet().contains(text.at(0));
}

} // namespace vemba

#include "vault/recovery_kit.h"

#include "core/ecma_regex.h"
#include "vault/crockford.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"

#include <sodium.h>

#include <optional>

namespace vemba {

namespace {

constexpr int kKeySymbols = 52;
constexpr int kChecksumSymbols = 4;

// What the person who pasted the kit reads: never the exception's own name.
QString userWords(RecoveryKitError error)
{
    return error == RecoveryKitError::format
               ? QStringLiteral("That isn't a recovery kit. Paste the whole kit, from its first line "
                                "\"vemba-mk-v1\" to its line of groups.")
               : QStringLiteral("The recovery kit doesn't check out: a group is missing, extra or mistyped. "
                                "Paste it again exactly as it was saved.");
}

// Only blanks and tabs may sit between the label and the address: a line break there would
// take the first key group for the address when the e-mail is empty.
const EcmaRegex& emailField()
{
    static const EcmaRegex re(QStringLiteral("email:[ \\t]*(\\S*)"), "i");
    return re;
}

} // namespace

RecoveryKitException::RecoveryKitException(RecoveryKitError error)
    : VembaError(userWords(error)), m_error(error)
{
}

QByteArray RecoveryKit::checksumBytes(const QByteArray& masterKey)
{
    return crypto::sha256(masterKey).left(2);
}

QString RecoveryKit::checksum(const QByteArray& masterKey)
{
    return Crockford::encode(checksumBytes(masterKey));
}

QString RecoveryKit::fromMk(const QByteArray& masterKey, const QString& email)
{
    const QString symbols = Crockford::encode(masterKey) + checksum(masterKey);
    // A vault without an account e-mail (one's own server) has no e-mail line: an empty
    // "email:" would only puzzle whoever reads the printed kit.
    const QString emailLine = email.isEmpty() ? QString() : QStringLiteral("email: ") + email + QLatin1Char('\n');
    return QLatin1String(labels::kRecoveryKitMarker) + QLatin1Char('\n') + emailLine +
           detail::groupsOfFour(symbols, QLatin1Char(' ')) + QLatin1Char('\n');
}

namespace {

constexpr int kSymbols = kKeySymbols + kChecksumSymbols;

bool isAsciiAlnum(char16_t u)
{
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// The key of a text that holds nothing but the kit's symbols (the marker and the e-mail
// field already taken out); nothing when they do not make exactly a key and its checksum.
std::optional<QByteArray> keyOfSymbols(QStringView text)
{
    QString symbols;
    for (const QChar c : text) {
        if (isAsciiAlnum(c.unicode())) {
            if (symbols.size() == kSymbols)
                return std::nullopt;
            symbols += c.toUpper();
        }
    }
    if (symbols.size() != kSymbols)
        return std::nullopt;
    QByteArray key;
    QByteArray check;
    try {
        key = Crockford::decode(symbols.left(kKeySymbols));
        check = Crockford::decode(symbols.mid(kKeySymbols));
    }
    catch (const VembaError&) {
        return std::nullopt;
    }
    if (key.size() != 32 || check != RecoveryKit::checksumBytes(key))
        return std::nullopt;
    return key;
}

// The kit's first line, in any letter case, blanks around it passed over.
bool isMarkerLine(QStringView line)
{
    return line.trimmed().compare(QLatin1String(labels::kRecoveryKitMarker), Qt::CaseInsensitive) == 0;
}

// The text's letters and digits, counted no further than one past a key and its checksum.
qsizetype symbolCount(QStringView text)
{
    qsizetype count = 0;
    for (const QChar c : text)
        if (isAsciiAlnum(c.unicode()) && ++count > kSymbols)
            break;
    return count;
}

// Whether the line's letters and digits, its blanks and punctuation passed over, are
// `vaultKey` in symbols, alone or followed by any four: a kit's line with one group of the
// checksum mistyped still gives the key away. Only a line with that many symbols is read.
bool spellsKey(QStringView line, const QByteArray& vaultKey)
{
    const qsizetype count = symbolCount(line);
    if (count != kKeySymbols && count != kSymbols)
        return false;
    QString symbols;
    symbols.reserve(kKeySymbols);
    for (const QChar c : line) {
        if (!isAsciiAlnum(c.unicode()))
            continue;
        if (symbols.size() == kKeySymbols)
            break;
        // U is no symbol: the line is no key, and it is passed over without a thrown error.
        if (c == u'U' || c == u'u')
            return false;
        symbols += c;
    }
    const QByteArray key = Crockford::decode(symbols);
    // The held key's bytes are compared in a time that tells nothing of where they differ.
    return key.size() == vaultKey.size() &&
           sodium_memcmp(key.constData(), vaultKey.constData(), size_t(key.size())) == 0;
}

// Whether the text is only a key with a checksum that passes, laid out as the kit prints
// it: 14 groups of 4 symbols, one space between groups.
bool isGroupedKey(QStringView text)
{
    constexpr qsizetype kGroupedChars = kSymbols + kSymbols / 4 - 1;
    if (text.size() != kGroupedChars)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (i % 5 == 4 ? u != u' ' : !isAsciiAlnum(u))
            return false;
    }
    return keyOfSymbols(text).has_value();
}

// The key of one line of a kit; `other` is set when a later line holds a different one.
struct FoundKey {
    std::optional<QByteArray> key;
    bool other = false;
};

void noteLine(QStringView line, FoundKey& found)
{
    const auto key = keyOfSymbols(line);
    if (!key)
        return;
    if (found.key && *found.key != *key)
        found.other = true;
    else
        found.key = key;
}

// The text with the marker and the e-mail field taken out; `email` gets the address.
QString withoutLabels(const QString& text, QString* email)
{
    QString rest = text.trimmed();
    const auto emailMatch = emailField().match(rest);
    if (email)
        *email = emailMatch.hasMatch() ? emailMatch.captured(1) : QString();
    rest.replace(QLatin1String(labels::kRecoveryKitMarker), QStringLiteral(" "), Qt::CaseInsensitive);
    return emailField().replaceAll(rest, QStringLiteral(" "));
}

// The whole text as the key with its checksum, or else one line alone that is (a saved kit
// file, or the kit among other lines: its warning, a title). The checksum keeps a stray word
// from ever passing for the key.
FoundKey keyIn(const QString& rest)
{
    if (const auto key = keyOfSymbols(rest))
        return FoundKey{key, false};
    FoundKey found;
    for (const QStringView line : QStringView(rest).tokenize(u'\n'))
        noteLine(line, found);
    return found;
}

} // namespace

RecoveryKit::Parsed RecoveryKit::parse(const QString& text)
{
    if (!text.contains(QLatin1String(labels::kRecoveryKitMarker), Qt::CaseInsensitive))
        throw RecoveryKitException(RecoveryKitError::format);
    QString email;
    const FoundKey found = keyIn(withoutLabels(text, &email));
    // Two different keys: which one was meant cannot be known.
    if (!found.key || found.other)
        throw RecoveryKitException(RecoveryKitError::checksum);
    return Parsed{email, *found.key};
}

bool RecoveryKit::holdsKey(const QString& text, const std::optional<QByteArray>& vaultKey)
{
    const QStringView whole = QStringView(text).trimmed();
    if (!vaultKey && isGroupedKey(whole))
        return true;
    for (const QStringView line : whole.tokenize(u'\n'))
        if (isMarkerLine(line) || (vaultKey && spellsKey(line, *vaultKey)))
            return true;
    return false;
}

QStringList RecoveryKit::groups(const QString& kitText)
{
    QString last;
    for (const QString& line : kitText.trimmed().split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            last = trimmed;
    }
    return last.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace vemba

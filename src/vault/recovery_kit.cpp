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

// How many of a line's groups may differ from the held key's while the line still gives
// the key away: a kit's line with a group or two mistyped holds most of the key.
constexpr int kMistypedGroups = 2;
constexpr int kGroups = kSymbols / 4;
// The most letters and digits a line that is the key but for its mistyped groups can have:
// a mistyped group may have a symbol too many.
constexpr qsizetype kMaxNearSymbols = kSymbols + kMistypedGroups;

// The held key as its kit's line spells it, the checksum's group last.
QString kitSymbolsOf(const QByteArray& vaultKey)
{
    return Crockford::encode(vaultKey) + RecoveryKit::checksum(vaultKey);
}

// 1 when the group of four symbols at `at` differs from the kit's group `group`, else 0:
// compared in a time that tells nothing of where they differ.
int groupDiffers(const QString& symbols, qsizetype at, const QString& kit, int group)
{
    return sodium_memcmp(symbols.constData() + at, kit.constData() + group * 4, 4 * sizeof(QChar)) == 0 ? 0 : 1;
}

// Whether the line is the held key but for at most kMistypedGroups of its groups, its
// blanks and punctuation passed over: read four symbols at a time (a line of 13 groups, the
// key without its checksum, or of 14), or group by group as the line separates them (a
// group with a symbol left out or typed twice). `kit` is kitSymbolsOf the held key. Only a
// line with about a key's number of symbols is compared, in the same time whatever it holds.
bool nearlySpellsKey(QStringView line, const QString& kit)
{
    QString symbols;
    int groupLengths[kGroups] = {};
    int groups = 0;
    bool inGroup = false;
    for (const QChar c : line) {
        if (!isAsciiAlnum(c.unicode())) {
            inGroup = false;
            continue;
        }
        if (symbols.size() == kMaxNearSymbols)
            return false;
        if (!inGroup && groups++ == kGroups)
            return false;
        inGroup = true;
        ++groupLengths[groups - 1];
        if (symbols.isEmpty())
            symbols.reserve(kMaxNearSymbols);
        symbols += c;
    }
    if (symbols.size() < kKeySymbols - kMistypedGroups)
        return false;
    symbols = Crockford::normalize(symbols);
    bool near = false;
    // Four at a time.
    if (symbols.size() == kKeySymbols || symbols.size() == kSymbols) {
        int differing = 0;
        for (int g = 0; g < symbols.size() / 4; ++g)
            differing += groupDiffers(symbols, g * 4, kit, g);
        near = differing <= kMistypedGroups;
    }
    // As the line groups them.
    if (groups == kGroups || groups == kGroups - 1) {
        int differing = 0;
        qsizetype at = 0;
        for (int g = 0; g < groups; ++g) {
            differing += groupLengths[g] == 4 ? groupDiffers(symbols, at, kit, g) : 1;
            at += groupLengths[g];
        }
        near = near || differing <= kMistypedGroups;
    }
    return near;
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
    const QString kit = vaultKey ? kitSymbolsOf(*vaultKey) : QString();
    for (const QStringView line : whole.tokenize(u'\n'))
        if (isMarkerLine(line) || (vaultKey && nearlySpellsKey(line, kit)))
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

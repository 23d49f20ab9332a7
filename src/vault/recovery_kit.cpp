#include "vault/recovery_kit.h"

#include "core/ecma_regex.h"
#include "vault/crockford.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"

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

// The key of a text that holds nothing but the kit's symbols (the marker and the e-mail
// field already taken out); nothing when they do not make exactly a key and its checksum.
std::optional<QByteArray> keyOfSymbols(const QString& text)
{
    QString symbols;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            symbols += c.toUpper();
    }
    if (symbols.size() != kKeySymbols + kChecksumSymbols)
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

} // namespace

RecoveryKit::Parsed RecoveryKit::parse(const QString& text)
{
    const QString marker = QLatin1String(labels::kRecoveryKitMarker);
    QString rest = text.trimmed();
    if (!rest.toLower().contains(marker))
        throw RecoveryKitException(RecoveryKitError::format);

    const auto emailMatch = emailField().match(rest);
    const QString email = emailMatch.hasMatch() ? emailMatch.captured(1) : QString();

    rest.replace(marker, QStringLiteral(" "), Qt::CaseInsensitive);
    rest = emailField().replaceAll(rest, QStringLiteral(" "));

    if (const auto key = keyOfSymbols(rest))
        return Parsed{email, *key};
    // A saved kit file, or the kit among other lines (its warning, a title): one line alone
    // that is a whole key with its checksum is taken, and only when no other line is a
    // different one. The checksum keeps a stray word from ever passing for the key.
    std::optional<QByteArray> found;
    for (const QString& line : rest.split(QLatin1Char('\n'))) {
        const auto key = keyOfSymbols(line);
        if (!key)
            continue;
        if (found && *found != *key)
            throw RecoveryKitException(RecoveryKitError::checksum);
        found = key;
    }
    if (!found)
        throw RecoveryKitException(RecoveryKitError::checksum);
    return Parsed{email, *found};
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

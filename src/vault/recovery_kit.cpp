#include "vault/recovery_kit.h"

#include "core/ecma_regex.h"
#include "vault/crockford.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"

namespace vemba {

namespace {

constexpr int kKeySymbols = 52;
constexpr int kChecksumSymbols = 4;

QString errorName(RecoveryKitError error)
{
    return error == RecoveryKitError::format ? QStringLiteral("format") : QStringLiteral("checksum");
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
    : VembaError(QStringLiteral("RecoveryKitException(RecoveryKitError.%1)").arg(errorName(error))), m_error(error)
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
    return QLatin1String(labels::kRecoveryKitMarker) + QStringLiteral("\nemail: ") + email + QLatin1Char('\n') +
           detail::groupsOfFour(symbols, QLatin1Char(' ')) + QLatin1Char('\n');
}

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

    QString symbols;
    for (const QChar c : rest) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            symbols += c.toUpper();
    }
    if (symbols.size() != kKeySymbols + kChecksumSymbols)
        throw RecoveryKitException(RecoveryKitError::checksum);

    QByteArray key;
    QByteArray check;
    try {
        key = Crockford::decode(symbols.left(kKeySymbols));
        check = Crockford::decode(symbols.mid(kKeySymbols));
    }
    catch (const VembaError&) {
        throw RecoveryKitException(RecoveryKitError::checksum);
    }
    if (key.size() != 32 || check != checksumBytes(key))
        throw RecoveryKitException(RecoveryKitError::checksum);
    return Parsed{email, key};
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

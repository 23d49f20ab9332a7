/*
 * Mints, checks and displays the pairing code a person types. Only the 18-symbol body is kept; the
 * checksum is computed anew for display and compared in parse. Both devices derive the same
 * channel key and pairing id because derive works from that body alone.
 */
#include "vault/pairing_code.h"

#include "vault/crockford.h"
#include "vault/crypto_env.h"

namespace vemba {

namespace {

constexpr int kBodySymbols = 18;
constexpr int kCodeSymbols = 20;

QString errorName(PairingCodeError error)
{
    switch (error) {
    case PairingCodeError::format:
        return QStringLiteral("format");
    case PairingCodeError::version:
        return QStringLiteral("version");
    case PairingCodeError::checksum:
        break;
    }
    return QStringLiteral("checksum");
}

} // namespace

PairingCodeException::PairingCodeException(PairingCodeError error)
    : VembaError(QStringLiteral("PairingCodeException(PairingCodeError.%1)").arg(errorName(error))), m_error(error)
{
}

PairingCode PairingCode::mint(const QString& userId)
{
    // Ten bytes are 80 bits, which make 16 symbols of 5 bits; the first 15 are kept, 75 random
    // bits.
    const QString random = Crockford::encode(randomBytes(10)).left(15);
    return PairingCode(QStringLiteral("2") + random + PairingCrypto::accountHint(userId).left(2));
}

PairingCode PairingCode::parse(const QString& typed)
{
    const QString code = Crockford::normalize(typed);
    // The length check comes first, so at(0) below has a symbol to read.
    if (code.size() != kCodeSymbols)
        throw PairingCodeException(PairingCodeError::format);
    for (const QChar c : code) {
        if (!Crockford::isSymbol(QString(c)))
            throw PairingCodeException(PairingCodeError::format);
    }
    // Checked before the checksum, so a code with another leading symbol is reported as a version
    // error and not as a typo.
    if (code.at(0) != QLatin1Char('2'))
        throw PairingCodeException(PairingCodeError::version);
    const QString body = code.left(kBodySymbols);
    if (code.mid(kBodySymbols) != PairingCrypto::codeChecksum(body))
        throw PairingCodeException(PairingCodeError::checksum);
    return PairingCode(body);
}

QString PairingCode::display() const
{
    return detail::groupsOfFour(m_body + PairingCrypto::codeChecksum(m_body), QLatin1Char('-'));
}

QString PairingCode::hint() const
{
    // The hint follows the version symbol and 15 random ones, so it starts at index 1 + 15 = 16.
    return m_body.mid(16, 2);
}

PairingCrypto::CodeKeys PairingCode::derive() const
{
    return PairingCrypto::deriveCode(m_body);
}

} // namespace vemba

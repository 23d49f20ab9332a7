#include "sync/selfhost_link.h"

#include <QByteArray>
#include <QUrlQuery>

namespace vemba {

QString SelfHostLink::build(const QString& serverAddress)
{
    // Form encoding of a query value: unreserved bytes as they are, a space as "+",
    // every other byte of the UTF-8 form as "%" and two upper-case hex digits.
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : serverAddress.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~')
            encoded += char(b);
        else if (b == ' ')
            encoded += '+';
        else
            encoded += QByteArray{"%"} + kHex[b >> 4] + kHex[b & 0xF];
    }
    return QStringLiteral("vemba://selfhost?url=") + QString::fromLatin1(encoded);
}

std::optional<QString> SelfHostLink::addressOf(const QUrl& link)
{
    if (link.scheme().toLower() != QLatin1String("vemba") || link.host().toLower() != QLatin1String("selfhost"))
        return std::nullopt;
    // The form encoding's "+" stands for a space; QUrlQuery leaves it as it is.
    QString encoded = QUrlQuery(link).queryItemValue(QStringLiteral("url"), QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('+'), QLatin1Char(' '));
    const QString address = QUrl::fromPercentEncoding(encoded.toUtf8()).trimmed();
    if (address.isEmpty())
        return std::nullopt;
    return address;
}

} // namespace vemba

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
    const QString decoded = QUrl::fromPercentEncoding(encoded.toUtf8()).trimmed();
    if (decoded.isEmpty())
        return std::nullopt;
    QString address;
    for (const char32_t point : decoded.toUcs4()) {
        const QString one = QString::fromUcs4(&point, 1);
        switch (QChar::category(point)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            address += QString::fromLatin1(QUrl::toPercentEncoding(one));
            break;
        default:
            address += one;
        }
    }
    return address;
}

} // namespace vemba

#include "sync/selfhost_link.h"

#include <QByteArray>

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

} // namespace vemba

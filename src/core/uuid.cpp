#include "core/uuid.h"

#include <QRegularExpression>
#include <QUuid>

namespace vemba {

QString uuidV4()
{
    // QUuid::createUuid() draws version 4 UUIDs from the system's random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool isUuidV4(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        "\\A[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}\\z"));
    return re.match(text).hasMatch();
}

} // namespace vemba

/*
 * Peels known exception-type prefixes off a message, rescanning until a pass removes nothing, so
 * stacked ones go in whatever order they come: "Exception: Bad state: x" ends as "x".
 */
#include "core/error.h"

#include <QStringList>

namespace vemba {

QString stripErrorPrefix(const QString& text)
{
    static const QStringList prefixes = {QStringLiteral("Bad state: "), QStringLiteral("StateError: "),
                                         QStringLiteral("Exception: ")};
    QString out = text;
    bool changed = true;
    while (changed) {
        changed = false;
        for (const QString& p : prefixes) {
            if (out.startsWith(p)) {
                out = out.mid(p.size());
                changed = true;
            }
        }
    }
    return out;
}

} // namespace vemba

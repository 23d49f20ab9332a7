/*
 * Turns counts and byte sizes into display text with fixed separators and units.
 */
#include "ui/settings/logic/settings_format.h"

#include <cmath>

namespace vemba::settings {

QString fmtCount(qint64 count)
{
    const QString digits = QString::number(qMax<qint64>(count, 0));
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // The remaining digits decide the comma: in 1234 three are left at i = 1, giving "1,234".
        // The test i > 0 keeps 123 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits.at(i);
    }
    return out;
}

QString fmtBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1'048'576)
        return QString::number(qint64(std::round(double(bytes) / 1024))) + QStringLiteral(" KB");
    const double mb = double(bytes) / 1'048'576;
    // 1,342,177,280 bytes are 1280 MB, shown as "1.25 GB".
    if (mb >= 1024)
        return QString::number(mb / 1024, 'f', 2) + QStringLiteral(" GB");
    return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
}

} // namespace vemba::settings

#include "model/display.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QStringList>

namespace vemba {

namespace {

QString ordinalDay(int day)
{
    const int lastTwo = day % 100;
    if (lastTwo >= 11 && lastTwo <= 13)
        return QString::number(day) + QStringLiteral("th");
    switch (day % 10) {
    case 1:
        return QString::number(day) + QStringLiteral("st");
    case 2:
        return QString::number(day) + QStringLiteral("nd");
    case 3:
        return QString::number(day) + QStringLiteral("rd");
    default:
        return QString::number(day) + QStringLiteral("th");
    }
}

// One decimal, a half rounding up (n and unit are positive here).
QString oneDecimal(qint64 n, qint64 unit)
{
    const qint64 tenths = (n * 10 + unit / 2) / unit;
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
}

} // namespace

QString relativeAge(qint64 then, qint64 now, const QTimeZone& zone)
{
    const qint64 d = now - then;
    if (d < 8)
        return QStringLiteral("just now");
    if (d < 60)
        return QString::number(d) + QLatin1Char('s');
    if (d < 3600)
        return QString::number(d / 60) + QLatin1Char('m');
    if (d < 86400)
        return QString::number(d / 3600) + QLatin1Char('h');
    if (d < 259200)
        return QString::number(d / 86400) + QLatin1Char('d');
    return formatCaptureDate(then, zone);
}

QString formatCaptureDate(qint64 time, const QTimeZone& zone)
{
    static const QStringList months = {
        QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
        QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
        QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
        QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    const QDate date = QDateTime::fromSecsSinceEpoch(time, zone).date();
    return months.at(date.month() - 1) + QLatin1Char(' ') + ordinalDay(date.day()) + QStringLiteral(", ") +
           QString::number(date.year());
}

QString humanBytes(qint64 n)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    if (n < kib)
        return QString::number(n) + QStringLiteral(" B");
    if (n < mib)
        return QString::number((n + kib / 2) / kib) + QStringLiteral(" KB");
    if (n < gib)
        return oneDecimal(n, mib) + QStringLiteral(" MB");
    return oneDecimal(n, gib) + QStringLiteral(" GB");
}

QString formatDateRangeLabel(const DateRange& range, const QTimeZone& zone)
{
    if (!range.from)
        return QStringLiteral("before ") + formatCaptureDate(range.to - 1, zone);
    if (range.to - *range.from <= 86400)
        return formatCaptureDate(*range.from, zone);
    return formatCaptureDate(*range.from, zone) + QStringLiteral(" \u2013 ") + formatCaptureDate(range.to - 1, zone);
}

size_t qHash(const DateRange& range, size_t seed) noexcept
{
    // An absent lower bound hashes apart from a bound of 0.
    return qHashMulti(seed, range.from.has_value(), range.from.value_or(0), range.to);
}

QString cleanDeviceName(const QString& name)
{
    QString out;
    out.reserve(qMin(name.size(), kDeviceNameMax + 1));
    bool gap = false;
    for (const QChar c : name) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph) {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty())
            out.append(QLatin1Char(' '));
        gap = false;
        out.append(c);
        if (out.size() > kDeviceNameMax + 1)
            break;
    }
    out = out.trimmed();
    if (out.size() > kDeviceNameMax) {
        qsizetype n = kDeviceNameMax;
        if (out.at(n - 1).isHighSurrogate())
            --n;
        out = out.left(n).trimmed();
    }
    return out;
}

} // namespace vemba

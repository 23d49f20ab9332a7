#include "desk/capture_rules.h"

#include <QList>
#include <QSysInfo>

namespace vemba {

namespace {

qint64 bigEndian32(const QByteArray& bytes, int at)
{
    qint64 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

} // namespace

std::optional<PngSize> pngDims(const QByteArray& bytes)
{
    if (bytes.size() < 24 || quint8(bytes[0]) != 137 || quint8(bytes[1]) != 80)
        return std::nullopt;
    return PngSize{bigEndian32(bytes, 16), bigEndian32(bytes, 20)};
}

QString capturePreview(const QString& text)
{
    constexpr int maxUnits = 200;
    for (const QStringView piece : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = piece.trimmed();
        if (line.isEmpty())
            continue;
        if (line.size() > maxUnits)
            return line.left(maxUnits).toString() + QStringLiteral("…");
        return line.toString();
    }
    return QString();
}

QString trimmedEnd(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    return text.left(end);
}

QString normExe(const QString& key)
{
    QString k = key.trimmed().toLower();
    if (k.endsWith(QStringLiteral(".exe")))
        k.chop(4);
    return k;
}

QString deviceLabel(const QString& deviceName)
{
    const QString name = deviceName.trimmed();
    if (!name.isEmpty())
        return name;
    if (qEnvironmentVariableIsSet("COMPUTERNAME"))
        return qEnvironmentVariable("COMPUTERNAME");
    const QString host = QSysInfo::machineHostName();
    if (!host.isEmpty())
        return host;
    return QStringLiteral("This PC");
}

} // namespace vemba

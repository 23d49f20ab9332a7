#include "desk/capture_rules.h"

#include <QHash>
#include <QList>
#include <QSysInfo>
#include <array>

namespace vemba {

namespace {

qint64 bigEndian32(const QByteArray& bytes, int at)
{
    qint64 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

quint32 crc32(QByteArrayView bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

constexpr qint64 kMaxPngSide = 0x7FFFFFFF;

} // namespace

std::optional<PngSize> pngDims(const QByteArray& bytes)
{
    // Signature, then the header chunk: length 13, type "IHDR", width, height, five
    // bytes of format, CRC. A size is only believed when the chunk's checksum holds and
    // both sides are within what the format allows: damaged data shows as "Image".
    static const QByteArray start = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    constexpr int kChunkEnd = 8 + 4 + 4 + 13 + 4;
    if (bytes.size() < kChunkEnd || !bytes.startsWith(start))
        return std::nullopt;
    if (quint32(bigEndian32(bytes, 29)) != crc32(QByteArrayView(bytes).sliced(12, 17)))
        return std::nullopt;
    const PngSize size{bigEndian32(bytes, 16), bigEndian32(bytes, 20)};
    if (size.width < 1 || size.height < 1 || size.width > kMaxPngSide || size.height > kMaxPngSide)
        return std::nullopt;
    return size;
}

QString capturePreview(const QString& text)
{
    constexpr int maxUnits = 200;
    // Line by line as they are needed: a huge text's list of lines is never made.
    for (const QStringView piece : QStringView(text).tokenize(QLatin1Char('\n'))) {
        const QStringView line = piece.trimmed();
        if (line.isEmpty())
            continue;
        if (line.size() > maxUnits)
            return line.left(maxUnits).toString() + QStringLiteral("…");
        return line.toString();
    }
    return QString();
}

QStringView trimmedEndView(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    return text.left(end);
}

TextMark::TextMark(QStringView text) : m_size(text.size())
{
    // A fixed seed: two marks of one text must be equal.
    if (text.size() >= kHashedFrom)
        m_hash = qHash(text, 0x5eed);
    else
        m_text = text.toString();
}

QString trimmedEnd(const QString& text)
{
    const qsizetype end = trimmedEndView(text).size();
    return text.left(end);
}

qint64 utf8Length(QStringView text)
{
    // Branch-free, so the compiler can count many units at once: each unit counts 1, 2
    // or 3 bytes, and a high surrogate followed by a low one (together 4 bytes, not 6)
    // takes 2 back.
    const qsizetype n = text.size();
    const char16_t* u = text.utf16();
    qint64 bytes = n;
    for (qsizetype i = 0; i < n; ++i)
        bytes += qint64(u[i] >= 0x80) + qint64(u[i] >= 0x800);
    qint64 pairs = 0;
    for (qsizetype i = 0; i + 1 < n; ++i)
        pairs += qint64((u[i] & 0xFC00) == 0xD800) & qint64((u[i + 1] & 0xFC00) == 0xDC00);
    return bytes - 2 * pairs;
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
    const QString name = cleanDeviceName(deviceName);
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

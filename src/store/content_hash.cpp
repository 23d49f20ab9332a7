#include "store/content_hash.h"

namespace vemba {

qint64 sampledHash(const QByteArray& bytes)
{
    const qint64 n = bytes.size();
    const qint64 step = qMax<qint64>(1, n / 64);
    qint64 h = n;
    for (qint64 i = 0; i < n; i += step)
        h = (h * 31 + quint8(bytes[i])) & 0x7FFFFFFF;
    return h;
}

qint64 contentHash(const QString& text)
{
    return sampledHash(text.toUtf8());
}

} // namespace vemba

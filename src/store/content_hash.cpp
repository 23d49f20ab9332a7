#include "store/content_hash.h"

#include "store/sqlite.h"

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
    if (text.size() <= sql::Statement::kOwnedTextUnits)
        return sampledHash(text.toUtf8());
    // A large text is never encoded whole just to read 127 of its bytes: one pass
    // counts the bytes, a second reads the sampled ones piece by piece.
    qint64 n = 0;
    sql::forEachUtf8Piece(text, [&](const QByteArray& piece) { n += piece.size(); });
    const qint64 step = qMax<qint64>(1, n / 64);
    qint64 h = n;
    qint64 next = 0;
    qint64 offset = 0;
    sql::forEachUtf8Piece(text, [&](const QByteArray& piece) {
        for (; next < offset + piece.size(); next += step)
            h = (h * 31 + quint8(piece[next - offset])) & 0x7FFFFFFF;
        offset += piece.size();
    });
    return h;
}

} // namespace vemba

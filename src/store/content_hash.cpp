#include "store/content_hash.h"


namespace vemba {

namespace {

// Pieces of a long text are encoded one at a time, never splitting a surrogate pair,
// so that together they are exactly the whole text's UTF-8 form.
constexpr qsizetype kPieceUnits = 64 * 1024;

qsizetype pieceEnd(QStringView text, qsizetype from)
{
    qsizetype end = qMin(text.size(), from + kPieceUnits);
    if (end < text.size() && text[end - 1].isHighSurrogate())
        ++end;
    return end;
}

} // namespace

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
    if (text.size() <= kPieceUnits)
        return sampledHash(text.toUtf8());
    // A large text is never encoded whole just to read 127 of its bytes: one pass
    // counts the bytes, a second reads the sampled ones piece by piece.
    const QStringView all(text);
    qint64 n = 0;
    for (qsizetype from = 0; from < all.size(); from = pieceEnd(all, from))
        n += all.sliced(from, pieceEnd(all, from) - from).toUtf8().size();
    const qint64 step = qMax<qint64>(1, n / 64);
    qint64 h = n;
    qint64 next = 0;
    qint64 offset = 0;
    for (qsizetype from = 0; from < all.size() && next < n; from = pieceEnd(all, from)) {
        const QByteArray piece = all.sliced(from, pieceEnd(all, from) - from).toUtf8();
        for (; next < offset + piece.size(); next += step)
            h = (h * 31 + quint8(piece[next - offset])) & 0x7FFFFFFF;
        offset += piece.size();
    }
    return h;
}

} // namespace vemba

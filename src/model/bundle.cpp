#include "model/bundle.h"

namespace vemba {

QByteArray packBundle(const QList<QByteArrayView>& parts)
{
    qsizetype total = 0;
    for (const QByteArrayView p : parts)
        total += p.size();
    QByteArray out(total, Qt::Uninitialized);
    qsizetype offset = 0;
    for (const QByteArrayView p : parts) {
        if (!p.isEmpty())
            memcpy(out.data() + offset, p.data(), size_t(p.size()));
        offset += p.size();
    }
    return out;
}

std::optional<QByteArrayView> sliceAttachment(const QByteArray& bundle, const QList<Attachment>& attachments,
                                              const QString& id)
{
    qint64 offset = 0;
    for (const Attachment& a : attachments) {
        // A negative size only comes from a damaged or foreign row; no offset after it
        // can be trusted.
        if (a.size < 0)
            return std::nullopt;
        // A part that does not fit in what is left leaves every later part outside the
        // bundle too. Compared with what is left, a foreign list's sizes cannot carry the
        // offset past the 64-bit range and back into the bundle.
        if (a.size > qint64(bundle.size()) - offset)
            return std::nullopt;
        if (a.id == id)
            return QByteArrayView(bundle.constData() + offset, qsizetype(a.size));
        offset += a.size;
    }
    return std::nullopt;
}

} // namespace vemba

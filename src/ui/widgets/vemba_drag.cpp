/*
 * Offers an item to drop targets and records in shared flags that a drag is running.
 * runVembaDrag() turns secrets away, wraps the item in a VembaDragData and waits in QDrag::exec()
 * between the guard's began() and ended(). Requests for data arrive at retrieveData(), which calls
 * the matching provider only then.
 */
#include "ui/widgets/vemba_drag.h"

#include <QDrag>
#include <QUrl>
#include <QWidget>

namespace vemba {

namespace {
const QString kText = QStringLiteral("text/plain");
const QString kTextUtf8 = QStringLiteral("text/plain;charset=utf-8");
const QString kUriList = QStringLiteral("text/uri-list");
const QString kPng = QStringLiteral("image/png");
} // namespace

VembaDragData::VembaDragData(const Vemba& item, DragProviders providers)
    : m_kind(item.kind), m_uid(item.uid), m_providers(std::move(providers))
{
}

bool vembaDraggable(const Vemba& item)
{
    return !item.isSecret();
}

QStringList VembaDragData::formats() const
{
    switch (m_kind) {
    case Kind::photo:
        return {kUriList, kPng};
    case Kind::file:
        return {kUriList};
    case Kind::string:
    case Kind::other:
        break;
    }
    return {kTextUtf8, kText};
}

bool VembaDragData::hasFormat(const QString& mime) const
{
    return formats().contains(mime);
}

// The outer optional means "not asked yet" and the inner one "no path", so a failure is remembered
// too and the provider runs at most once.
std::optional<QString> VembaDragData::path() const
{
    // One private copy per drag, written on the first request and complete before its
    // path is handed out.
    if (!m_path)
        m_path = m_providers.filePath ? m_providers.filePath() : std::nullopt;
    return *m_path;
}

QVariant VembaDragData::retrieveData(const QString& mime, QMetaType type) const
{
    if (mime == kText || mime == kTextUtf8) {
        if (!hasFormat(mime))
            return {};
        const QString text = (m_providers.text ? m_providers.text() : std::nullopt).value_or(QString());
        if (type.id() == QMetaType::QString)
            return text;
        return text.toUtf8();
    }
    if (mime == kUriList && hasFormat(mime)) {
        const std::optional<QString> p = path();
        if (!p)
            return {}; // the blob is unavailable: nothing in this type
        const QUrl url = QUrl::fromLocalFile(*p);
        // Qt's own URL access asks for a list; other requests get the encoded bytes, where the
        // uri-list format ends each line with CRLF.
        if (type.id() == QMetaType::QVariantList || type.id() == QMetaType::QUrl)
            return QVariantList{url};
        return QByteArray(url.toEncoded() + "\r\n");
    }
    if (mime == kPng && hasFormat(mime)) {
        const std::optional<QByteArray> bytes = m_providers.png ? m_providers.png() : std::nullopt;
        if (!bytes)
            return {};
        return *bytes;
    }
    return {};
}

DragGuard::DragGuard(Scheduler& scheduler, const Clock& clock, InteractionFlags& flags)
    : m_scheduler(scheduler), m_clock(clock), m_flags(flags)
{
}

void DragGuard::began()
{
    m_flags.dragInProgress = true;
    // Every drag arms its own timer; it clears the flag whichever drag set it.
    InteractionFlags* flags = &m_flags;
    const Clock* clock = &m_clock;
    // The callback holds the flags and the clock rather than this, so the guard may be gone when
    // it fires, but those two must still exist.
    m_scheduler.singleShot(kGiveUpMs, [flags, clock] {
        // After a normal end the flag is already down, and the recorded end time must not move.
        if (!flags->dragInProgress)
            return;
        flags->dragInProgress = false;
        flags->dragEndedAtMs = clock->nowMs();
    });
}

void DragGuard::ended()
{
    m_flags.dragInProgress = false;
    m_flags.dragEndedAtMs = m_clock.nowMs();
}

Qt::DropAction runVembaDrag(QWidget* source, const Vemba& item, DragProviders providers, const QString& suggestedName,
                            DragGuard& guard)
{
    if (!vembaDraggable(item))
        return Qt::IgnoreAction;
    auto* data = new VembaDragData(item, std::move(providers));
    data->setSuggestedName(suggestedName);
    auto* drag = new QDrag(source);
    // The drag takes ownership of the data, and Qt deletes the drag itself afterwards, so neither
    // is deleted here.
    drag->setMimeData(data);
    guard.began();
    // Returns only once the item is dropped or the drag cancelled, so ended() marks the real end.
    const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
    guard.ended();
    return result;
}

} // namespace vemba

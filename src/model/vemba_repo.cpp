#include "model/vemba_repo.h"

#include "platform/platform_bridge.h"

namespace vemba {

const SyncState& SyncState::synced()
{
    static const SyncState state{SyncKind::synced, 0};
    return state;
}

const SyncState& SyncState::offline()
{
    static const SyncState state{SyncKind::offline, 0};
    return state;
}

std::optional<QByteArray> VembaRepo::snapshotBlob(const Vemba&)
{
    return std::nullopt;
}

AttachmentEditResult VembaRepo::updateAttachments(const Vemba&, const QList<FileToAttach>&, const QSet<QString>&)
{
    return AttachmentEditResult::unsupported;
}

bool VembaRepo::createNote(const QString&, const QList<FileToAttach>&, bool, const std::optional<QString>&,
                           const QStringList&)
{
    return false;
}

std::optional<QString> VembaRepo::textOf(const Vemba& item) const
{
    const Vemba w = whole(item);
    if (w.content)
        return w.content;
    return w.filename;
}

Vemba VembaRepo::whole(const Vemba& item) const
{
    if (!item.contentCut)
        return item;
    if (std::optional<Vemba> stored = storedItem(item.uid))
        return *std::move(stored);
    // Gone meanwhile: the start of the text is all there is; it still must not be
    // written back as the whole.
    return item;
}

std::optional<Vemba> VembaRepo::storedItem(const QString&) const
{
    return std::nullopt;
}

std::optional<QString> VembaRepo::extractedTextOf(const Vemba&) const
{
    return std::nullopt;
}

void VembaRepo::putTextOnClipboard(const QString& text, bool /*sensitive*/)
{
    // Every text goes through the sensitive write so clipboard managers skip it; a
    // host that cannot mark it still gets the plain text.
    PlatformBridge* bridge = clipboardBridge();
    if (!bridge)
        return;
    if (!bridge->writeSensitiveTextToClipboard(text))
        bridge->writeTextToClipboard(text);
}

std::optional<QString> VembaRepo::cachedBlobPath(const Vemba&) const
{
    return std::nullopt;
}

std::optional<QString> VembaRepo::attachmentPath(const Vemba&, const QString&) const
{
    return std::nullopt;
}

std::optional<double> VembaRepo::uploadFraction(const Vemba&) const
{
    return std::nullopt;
}

void VembaRepo::retrySync(const Vemba&) {}

std::optional<ItemRejection> VembaRepo::syncRejection(const Vemba&) const
{
    return std::nullopt;
}

QList<Reminder> VembaRepo::remindersFor(const QString&) const
{
    return {};
}

std::optional<qint64> VembaRepo::addReminder(const QString&, qint64)
{
    return std::nullopt;
}

void VembaRepo::clearReminder(qint64) {}

} // namespace vemba

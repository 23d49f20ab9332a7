// Item edits, blob paths and the paste road. The edits and the clipboard writes are
// filled in by the item-edit and capture work; until then they change nothing.
#include "desk/local_desk_repo.h"

namespace vemba {

void LocalDeskRepo::promote(const Vemba&, bool)
{
    // Filled in by the item-edit work (Vault promotion with push and caption).
}

void LocalDeskRepo::deleteItem(const Vemba&)
{
    // Filled in by the item-edit work (blob files, queued delete, vectors).
}

void LocalDeskRepo::restore(const Vemba&, const std::optional<QByteArray>&)
{
    // Filled in by the item-edit work (undo of a delete).
}

void LocalDeskRepo::updateMeta(const Vemba&, const QStringList&, const std::optional<QString>&,
                               const std::optional<QString>&, const std::optional<QStringList>&,
                               const std::optional<QString>&)
{
    // Filled in by the item-edit work.
}

void LocalDeskRepo::putOnClipboard(const Vemba&)
{
    // Filled in by the clipboard-write work (dedupe memory, secret scrub, ranking).
}

std::optional<QString> LocalDeskRepo::localImagePath(const Vemba&)
{
    // Filled in by the item-edit work (photos and displayable image files).
    return std::nullopt;
}

std::optional<QString> LocalDeskRepo::cachedBlobPath(const Vemba& item) const
{
    return m_blobs.pathIfExists(item.blobKey);
}

} // namespace vemba

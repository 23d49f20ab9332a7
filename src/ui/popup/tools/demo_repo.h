#pragma once

#include "model/memory_repo.h"

#include <QDateTime>
#include <QHash>
#include <QString>

namespace vemba::popup {

// The in-memory repository with pictures: photos and image files show a thumbnail
// drawn into `imageDir`. Used by the screenshot tool and the benchmark.
class DemoRepo : public MemoryRepo {
  public:
    DemoRepo(QString imageDir, const Clock& clock = SystemClock::instance());

    // The ten demo items plus a few that show tags, chips, attachments and duplicates.
    void loadShowcase();
    std::optional<QString> localImagePath(const Vemba& item) override;
    // Picture attachments (".png") are drawn like photos; other files have no local copy.
    std::optional<QString> attachmentPath(const Vemba& item, const QString& id) const override;

    // Draws a picture (a landscape of soft shapes) into `path`.
    static bool drawPicture(const QString& path, int width, int height, int seed);

    // What the screenshots of the tour, the bulk bar and the banners switch on.
    bool coachSeen = true;
    bool combine = false;
    bool syncOn = false;
    int mergeOffer = 0;
    bool coachMarksSeen() const override { return coachSeen; }
    void markCoachMarksSeen() override { coachSeen = true; }
    bool multiCombine() const override { return combine; }
    bool syncEnabled() const override { return syncOn; }
    int mergeOfferCount() const override { return mergeOffer; }
    // The sync chip's states and refused items, as the screenshots show them.
    SyncState syncState = SyncState::synced();
    bool busy = false;
    std::optional<double> uploading;
    std::optional<QDateTime> lastSynced;
    QHash<QString, ItemRejection> refused; // uid -> refusal
    SyncState sync() const override { return syncState; }
    bool syncBusy() const override { return busy; }
    std::optional<double> uploadingFraction() const override { return uploading; }
    std::optional<QDateTime> lastSyncedAt() const override { return lastSynced; }
    VembaSync vembaSync(const Vemba& item) const override
    {
        return refused.contains(item.uid) ? VembaSync::blocked : VembaSync::synced;
    }
    std::optional<ItemRejection> syncRejection(const Vemba& item) const override
    {
        if (auto it = refused.constFind(item.uid); it != refused.constEnd())
            return *it;
        return std::nullopt;
    }
    QList<BlockedItem> blockedItems() const override;
    void retrySync(const Vemba& item) override { refused.remove(item.uid); }

  private:
    QString m_imageDir;
};

} // namespace vemba::popup

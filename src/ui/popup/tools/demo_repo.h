#pragma once

#include "model/memory_repo.h"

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

  private:
    QString m_imageDir;
};

} // namespace vemba::popup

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

  private:
    QString m_imageDir;
};

} // namespace vemba::popup

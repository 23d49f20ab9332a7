#pragma once

#include "model/memory_repo.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba::gallery {

// The 8 x 8 preview picture the gallery shows for its photo item: one dark teal colour,
// 74 bytes of PNG (signature, header, one data chunk, end).
QByteArray galleryPreviewPng();

// The gallery's demo repository: the in-memory demo items, and a generated preview
// picture for photo items once it has been written.
class GalleryRepo : public MemoryRepo {
  public:
    using MemoryRepo::MemoryRepo;
    ~GalleryRepo() override;

    std::optional<QString> localImagePath(const Vemba& item) override;
    // Writes the preview file once, in a folder of its own under the system's temporary
    // folder; a failure leaves it unwritten and the next call tries again.
    void warmGalleryImage();
    const std::optional<QString>& previewPath() const { return m_previewPath; }

  private:
    std::optional<QString> m_previewPath;
    QString m_previewDir;
};

} // namespace vemba::gallery

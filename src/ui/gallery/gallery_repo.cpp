/*
 * Writes the gallery's preview picture to a temporary folder on request, hands out its path for
 * photo items, and removes the folder when the repository is destroyed.
 */
#include "ui/gallery/gallery_repo.h"

#include "core/write_whole.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vemba::gallery {

QByteArray galleryPreviewPng()
{
    return QByteArray::fromHex(
        "89504e470d0a1a0a0000000d49484452000000080000000808020000004b6d29dc0000001149444154789c63"
        "d0f38fc28a1886960400f5f435c17cd4fde10000000049454e44ae426082");
}

GalleryRepo::~GalleryRepo()
{
    // The picture is the gallery's own; nothing of it stays behind after the run.
    if (!m_previewDir.isEmpty())
        QDir(m_previewDir).removeRecursively();
}

std::optional<QString> GalleryRepo::localImagePath(const Vemba& item)
{
    if (item.kind != Kind::photo)
        return std::nullopt;
    return m_previewPath;
}

void GalleryRepo::warmGalleryImage()
{
    if (m_previewPath)
        return;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vemba_gallery_XXXXXX"));
    if (!dir.isValid())
        return;
    const QString path = dir.path() + QStringLiteral("/preview.png");
    QFile file(path);
    const QByteArray bytes = galleryPreviewPng();
    if (!file.open(QIODevice::WriteOnly) || !writeWhole(file, bytes) || !flushWhole(file)) {
        file.close();
        return;
    }
    file.close();
    // Reached only after a complete write: a return above lets QTemporaryDir delete the folder
    // along with a partial file, while from here on the destructor has to remove it through
    // m_previewDir.
    dir.setAutoRemove(false);
    m_previewDir = dir.path();
    m_previewPath = path;
}

} // namespace vemba::gallery

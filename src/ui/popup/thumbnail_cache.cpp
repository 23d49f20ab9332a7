#include "ui/popup/thumbnail_cache.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>

namespace vemba::popup {
namespace {

QString keyOf(const QString& path, int width)
{
    return QString::number(width) + QLatin1Char('|') + path;
}

} // namespace

ThumbnailCache::ThumbnailCache(QObject* parent)
    : QObject(parent), m_images(32 * 1024 * 1024), m_self(std::make_shared<ThumbnailCache*>(this))
{
    m_pool.setMaxThreadCount(2);
}

ThumbnailCache::~ThumbnailCache()
{
    m_self.reset();
    m_pool.waitForDone();
}

QImage ThumbnailCache::decode(const QString& path, int width)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && full.width() > 0 && width > 0 && full.width() > width) {
        const int height = std::max(1, int(qint64(full.height()) * width / full.width()));
        reader.setScaledSize(QSize(width, height));
    }
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (image.width() > width && width > 0)
        image = image.scaledToWidth(width, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

ThumbnailCache::Answer ThumbnailCache::request(const QString& path, int width)
{
    const QString key = keyOf(path, width);
    if (const QImage* img = m_images.object(key))
        return {State::ready, *img};
    if (m_failed.contains(key))
        return {State::failed, {}};
    if (m_pending.contains(key))
        return {State::pending, {}};
    m_pending.insert(key, true);
    ++m_decodes;
    std::weak_ptr<ThumbnailCache*> self = m_self;
    m_pool.start([self, key, path, width] {
        const QImage image = decode(path, width);
        const auto alive = self.lock();
        if (!alive)
            return;
        ThumbnailCache* cache = *alive;
        QMetaObject::invokeMethod(
            cache,
            [self, key, path, image] {
                if (const auto owner = self.lock())
                    (*owner)->landed(key, path, image);
            },
            Qt::QueuedConnection);
    });
    return {State::pending, {}};
}

void ThumbnailCache::landed(const QString& key, const QString& path, const QImage& image)
{
    m_pending.remove(key);
    if (image.isNull())
        m_failed.insert(key, true);
    else
        m_images.insert(key, new QImage(image), int(image.sizeInBytes()));
    emit ready(path);
}

void ThumbnailCache::waitForIdle()
{
    m_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

} // namespace vemba::popup

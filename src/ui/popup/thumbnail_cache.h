#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <memory>

namespace vemba::popup {

// Row thumbnails decoded off the UI thread at the width they are shown at (three
// times the logical size, never the full picture) and kept in a bounded cache. A
// request answers at once with the cached picture, or with nothing while the decode
// runs; `ready` tells when it lands so the list repaints.
class ThumbnailCache final : public QObject {
    Q_OBJECT
  public:
    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;

    enum class State { ready, pending, failed };
    struct Answer {
        State state = State::pending;
        QImage image;
    };
    Answer request(const QString& path, int width);

    // Blocks until every decode started so far has landed (tests and screenshots).
    void waitForIdle();
    int decodeCount() const { return m_decodes; }

    // Decodes `path` scaled to `width` pixels wide (keeping its proportions); a null
    // picture when it cannot be read.
    static QImage decode(const QString& path, int width);

  signals:
    void ready(const QString& path);

  private:
    void landed(const QString& key, const QString& path, const QImage& image);

    QThreadPool m_pool;
    QCache<QString, QImage> m_images;
    QHash<QString, bool> m_failed;
    QHash<QString, bool> m_pending;
    int m_decodes = 0;
    std::shared_ptr<ThumbnailCache*> m_self;
};

} // namespace vemba::popup

/*
 * Serves demo content with pictures painted on demand instead of fetched. loadShowcase fills the
 * store; localImagePath and attachmentPath then turn an item into a file path, calling drawPicture
 * when that file does not exist yet. The image folder is therefore a cache: a picture drawn once
 * is reused by later calls and by other repositories given the same folder. blockedItems joins the
 * stored items with the `refused` table, which callers fill directly.
 */
#include "ui/popup/tools/demo_repo.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace vemba::popup {

DemoRepo::DemoRepo(QString imageDir, const Clock& clock) : MemoryRepo(nullptr, clock), m_imageDir(std::move(imageDir))
{
}

// The colours depend on the seed alone, so one seed gives the same look at any size. The seed must
// not be negative, since % keeps the sign and a hue below 0 is no valid colour. Returns false if
// the file can't be written.
bool DemoRepo::drawPicture(const QString& path, int width, int height, int seed)
{
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    // Seed 7 gives 329; the sky then fades to hue 359 and the nearer shapes take 149 and 169.
    const int hue = (seed * 47) % 360;
    sky.setColorAt(0, QColor::fromHsv(hue, 90, 235));
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 140, 150));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 120, 110));
    // Both hills are centred below the bottom edge, so just their tops show. At 800 high this one
    // is centred at 840 with radius 360 and peaks at 480, as the next one does.
    p.drawEllipse(QPointF(width * 0.3, height * 1.05), width * 0.55, height * 0.45);
    p.setBrush(QColor::fromHsv((hue + 200) % 360, 140, 80));
    p.drawEllipse(QPointF(width * 0.85, height * 1.1), width * 0.5, height * 0.5);
    p.setBrush(QColor(255, 244, 214));
    // Both radii come from the height, which keeps this disc round in a wide picture.
    p.drawEllipse(QPointF(width * 0.72, height * 0.28), height * 0.1, height * 0.1);
    p.end();
    // The result isn't checked here: without the folder, save fails and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return img.save(path, "PNG");
}

// Returns no path for secrets, for items that aren't pictures, and when drawing fails.
std::optional<QString> DemoRepo::localImagePath(const Vemba& item)
{
    if (item.isSecret())
        return std::nullopt;
    const bool image =
        item.kind == Kind::photo || (item.kind == Kind::file && item.filename &&
                                     item.filename->endsWith(QLatin1String(".png"), Qt::CaseInsensitive));
    if (!image)
        return std::nullopt;
    const QString path = QDir(m_imageDir).filePath(QStringLiteral("demo-%1.png").arg(item.uid));
    // The seed is the uid's length plus its first character: "11" gives 2 + 49 = 51, hue 237. Uids
    // alike in both share their colours. The uid must not be empty, because at(0) reads it.
    if (!QFileInfo::exists(path) && !drawPicture(path, 1280, 800, item.uid.size() + item.uid.at(0).unicode()))
        return std::nullopt;
    return path;
}

// In the showcase, "a2" of item "13" yields attachment-13-a2.png, while the PDF "a1" yields
// nothing.
std::optional<QString> DemoRepo::attachmentPath(const Vemba& item, const QString& id) const
{
    for (const Attachment& a : item.attachments) {
        if (a.id != id || !a.name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
            continue;
        // A wide picture, so that a stretched thumbnail would show.
        const QString path = QDir(m_imageDir).filePath(QStringLiteral("attachment-%1-%2.png").arg(item.uid, id));
        if (!QFileInfo::exists(path) && !drawPicture(path, 1200, 400, 7))
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

void DemoRepo::loadShowcase()
{
    load();
    QList<Vemba> items = all();
    // Read before anything is prepended, so the ages below count from the loaded list's first
    // item; load() must leave at least one.
    const qint64 now = items.first().createdAt + 120;
    auto make = [now](const char* uid, qint64 age) {
        Vemba v;
        v.uid = QString::fromLatin1(uid);
        v.createdAt = v.updatedAt = now - age;
        v.device = QStringLiteral("ThinkPad X1");
        return v;
    };
    {
        Vemba v = make("11", 30);
        v.content = v.preview = QStringLiteral("https://docs.qt.io/qt-6/qabstractscrollarea.html#details");
        v.tags = {QStringLiteral("url"), QStringLiteral("docs")};
        v.userTags = {QStringLiteral("research")};
        // Prepending "11" and then "12" leaves the order 12, 11, the loaded items, 13.
        items.prepend(v);
    }
    {
        Vemba v = make("12", 60);
        v.content = v.preview = QStringLiteral("docker compose up -d --build --remove-orphans");
        v.device = QStringLiteral("Ubuntu Desktop");
        items.prepend(v);
    }
    {
        Vemba v = make("13", 300);
        v.title = QStringLiteral("Release notes draft");
        v.content = v.preview = QStringLiteral("Faster search, a calmer popup and fewer surprises when pasting.");
        v.tags = {QStringLiteral("note"), QStringLiteral("markdown"), QStringLiteral("todo")};
        v.userTags = {QStringLiteral("work")};
        Attachment a;
        a.id = QStringLiteral("a1");
        a.name = QStringLiteral("roadmap.pdf");
        a.size = 120'000;
        Attachment shot;
        shot.id = QStringLiteral("a2");
        shot.name = QStringLiteral("whiteboard.png");
        shot.size = 86'000;
        v.attachments = {a, shot};
        v.blobKey = QStringLiteral("bundle");
        items.append(v);
    }
    setItems(items);
}

// Follows the order of all(). A refusal whose uid matches no stored item is left out.
QList<BlockedItem> DemoRepo::blockedItems() const
{
    QList<BlockedItem> out;
    for (const Vemba& v : all())
        if (auto it = refused.constFind(v.uid); it != refused.constEnd())
            out << BlockedItem{it->rejectedAt, v, it->status};
    return out;
}

} // namespace vemba::popup

/*
 * Paints the kit's shared shapes with QPainter: glyphs, rounded boxes, focus and progress rings,
 * shadows, the gem, the wave and covering images. Helpers that change the painter's pen, brush,
 * font, hints or clip do so between save() and restore(), so a caller's state survives the call.
 * The box shadow is the costly one: it is rasterised into an image, blurred by six passes over its
 * pixels and kept in a static cache. That cache has no lock, so shadows must be drawn from one
 * thread at a time.
 */
#include "ui/widgets/paint.h"

#include "ui/popup/logic/glyphs.h"
#include "ui/widgets/fonts.h"

#include <QCache>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <cmath>
#include <vector>

namespace vemba {
namespace {

// One pass of a box blur of radius r over the rows (or columns) of a premultiplied image.
void boxBlurPass(QImage& img, int r, bool horizontal)
{
    if (r <= 0)
        return;
    const int w = img.width();
    const int h = img.height();
    const int lines = horizontal ? h : w;
    const int len = horizontal ? w : h;
    // The pixel itself and r neighbours on each side: r = 2 averages 5 pixels.
    const int window = 2 * r + 1;
    std::vector<quint32> line(static_cast<size_t>(len), 0u);
    // A window's sum of one channel is at most 255 * window: its rounded mean is looked up
    // rather than divided for, four divisions a pixel in every pass.
    std::vector<quint8> mean(static_cast<size_t>(255 * window + 1));
    // Adding half the window before dividing rounds to nearest: with a window of 5, a sum of 13
    // gives (13 + 2) / 5 = 3.
    for (size_t s = 0; s < mean.size(); ++s)
        mean[s] = quint8((s + size_t(window / 2)) / size_t(window));
    // The pixels are reached through one pointer: scanLine() is a call that checks for a
    // shared copy, and the passes read and write every pixel six times.
    quint32* const pixels = reinterpret_cast<quint32*>(img.bits());
    // Rows are stepped in whole pixels, so the byte stride is divided by the four bytes of one.
    const qsizetype stride = img.bytesPerLine() / qsizetype(sizeof(quint32));
    auto at = [&](int lineIdx, int i) -> quint32& {
        return horizontal ? pixels[lineIdx * stride + i] : pixels[i * stride + lineIdx];
    };
    // Each line is copied out first: results go back in place, yet the window must still subtract
    // the original value of pixels already overwritten.
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < len; ++i)
            line[size_t(i)] = at(l, i);
        quint32 sum[4] = {0, 0, 0, 0};
        auto add = [&](quint32 px, int sign) {
            // A sign of -1 wraps to the largest quint32, and unsigned arithmetic modulo 2^32 makes
            // that an exact subtraction. A sum can't end below zero, as only pixels added earlier
            // are taken out.
            for (int c = 0; c < 4; ++c)
                sum[c] += quint32(sign) * ((px >> (8 * c)) & 0xFF);
        };
        // Pixels outside the image count as transparent.
        for (int i = 0; i <= r && i < len; ++i)
            add(line[size_t(i)], 1);
        // On entering step i, the sums cover the original pixels i - r to i + r that lie inside
        // the line. The divisor stays the full window even at the ends, which is what makes the
        // edges fade.
        for (int i = 0; i < len; ++i) {
            quint32 out = 0;
            for (int c = 0; c < 4; ++c)
                out |= quint32(mean[sum[c]]) << (8 * c);
            at(l, i) = out;
            const int enter = i + r + 1;
            const int leave = i - r;
            if (enter < len)
                add(line[size_t(enter)], 1);
            if (leave >= 0)
                add(line[size_t(leave)], -1);
        }
    }
}

// What a blurred image depends on, in whole pixels. Position and offset are left out, so a shadow
// that only moves reuses its image, and widths of 99.8 and 100.2 share one. A new input to the
// drawing must be added here and to the hash, or stale images would be returned.
struct ShadowKey {
    int w, h;
    int radius, blur;
    QRgb color;
    bool operator==(const ShadowKey&) const = default;
};
size_t qHash(const ShadowKey& k, size_t seed = 0)
{
    return ::qHashMulti(seed, k.w, k.h, k.radius, k.blur, k.color);
}

} // namespace

QColor tokenAt(QRgb value, qreal alpha)
{
    QColor c = QColor::fromRgba(value);
    c.setAlphaF(float(alpha));
    return c;
}

void drawGlyph(QPainter& p, const QRectF& box, char32_t glyph, qreal px, const QColor& color)
{
    if (glyph == 0)
        return;
    p.save();
    p.setFont(iconFont(px));
    p.setPen(color);
    const QString text = QString::fromUcs4(&glyph, 1);
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
}

void drawFocusRing(QPainter& p, const QRectF& box, qreal radius, const QColor& color, qreal width)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    // A stroke straddles its path, so the path is inset by half the width: 0.75 px for a ring of
    // 1.5, whose outer edge then meets the box.
    const qreal in = width / 2;
    p.drawRoundedRect(box.adjusted(in, in, -in, -in), radius, radius);
    p.restore();
}

void fillRounded(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border,
                 qreal borderWidth)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Both checks are needed: a default QColor is invalid, yet reports full alpha.
    if (border.isValid() && border.alpha() > 0) {
        // The border lies inside the rectangle, as a box decoration's does.
        const qreal half = borderWidth / 2;
        // The path runs along the middle of the border, so its radius shrinks by the same half:
        // radius 8 with a 1 px border draws at 7.5, and the outer edge comes out at 8.
        p.setPen(QPen(border, borderWidth));
        p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
        p.drawRoundedRect(rect.adjusted(half, half, -half, -half), std::max<qreal>(0, radius - half),
                          std::max<qreal>(0, radius - half));
    }
    else if (fill.isValid() && fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect, radius, radius);
    }
    p.restore();
}

void drawBoxShadow(QPainter& p, const QRectF& box, qreal radius, const QColor& color, QPointF offset, qreal blur,
                   qreal spread)
{
    if (color.alpha() == 0)
        return;
    // A negative spread shrinks the shape and may leave nothing to draw, hence the size check
    // after it.
    const QRectF shape = box.adjusted(-spread, -spread, spread, spread).translated(offset);
    if (shape.width() <= 0 || shape.height() <= 0)
        return;
    // Transparent margin on each side for the blur to spread into; a blur of 7.5 gives 8 px.
    const int pad = int(std::ceil(blur));
    const ShadowKey key{int(std::round(shape.width())), int(std::round(shape.height())), int(std::round(radius)), pad,
                        color.rgba()};
    // The cost is counted in pixels, four bytes each: 64 MiB allows 16,777,216 of them. The cost
    // passed to insert() must stay in the same unit.
    static QCache<ShadowKey, QImage> cache(64 * 1024 * 1024 / 4);
    QImage* img = cache.object(key);
    if (!img) {
        auto* made = new QImage(key.w + 2 * pad, key.h + 2 * pad, QImage::Format_ARGB32_Premultiplied);
        made->fill(Qt::transparent);
        {
            // The inner scope ends this painter before the blur passes write to the pixels.
            QPainter ip(made);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.setPen(Qt::NoPen);
            ip.setBrush(color);
            ip.drawRoundedRect(QRectF(pad, pad, key.w, key.h), radius, radius);
        }
        // Three box passes approximate a Gaussian of sigma = blur / 2.
        const qreal sigma = blur / 2;
        // A box of width w has variance (w² - 1) / 12, and three add up to (w² - 1) / 4. Setting
        // that to sigma² gives w = sqrt(4 sigma² + 1) and r = (w - 1) / 2: a blur of 12 has sigma
        // 6, w about 12.04, and r rounds to 6.
        const int r = int(std::round((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
        for (int i = 0; i < 3; ++i) {
            boxBlurPass(*made, r, true);
            boxBlurPass(*made, r, false);
        }
        cache.insert(key, made, made->width() * made->height());
        img = made;
    }
    // Stepping back by the margin puts the shape inside the image, not the image's corner, at the
    // shadow's place.
    p.drawImage(QPointF(shape.left() - pad, shape.top() - pad), *img);
}

void paintGem(QPainter& p, const QRectF& box, const QColor& color, bool filled)
{
    // Both axes scale by the width alone, so the box is expected to be square. At 48 px a unit is
    // 2 px, and the outline is 4.4 px wide.
    const qreal u = box.width() / 24;
    auto pt = [&](qreal x, qreal y) { return QPointF(box.left() + x * u, box.top() + y * u); };
    QPainterPath path;
    path.moveTo(pt(5, 4));
    path.lineTo(pt(19, 4));
    path.lineTo(pt(21.5, 9));
    path.lineTo(pt(12, 21));
    path.lineTo(pt(2.5, 9));
    path.closeSubpath();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    }
    else {
        QPen pen(color, 2.2 * u);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    }
    p.drawPath(path);
    p.restore();
}

void paintShortTextWave(QPainter& p, const QRectF& box, const QColor& color)
{
    // The points come sized for the box's width and relative to its corner, so only the corner is
    // added.
    const popup::WaveStroke wave = popup::shortTextWave(box.width());
    QPainterPath path;
    for (int i = 0; i < wave.points.size(); ++i) {
        const QPointF q = wave.points[i] + box.topLeft();
        if (i == 0)
            path.moveTo(q);
        else
            path.lineTo(q);
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, wave.width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void paintProgressRing(QPainter& p, const QRectF& box, qreal stroke, const QColor& color,
                       std::optional<double> fraction, qreal spinTurns)
{
    const QRectF r = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A quarter done spans -1440 sixteenths, which is 90 degrees clockwise; fractions outside 0..1
    // are clamped.
    if (fraction) {
        // Qt angles are counter-clockwise sixteenths of a degree; start at twelve o'clock.
        p.drawArc(r, 90 * 16, -int(std::round(std::clamp(*fraction, 0.0, 1.0) * 360 * 16)));
    }
    else {
        // Subtracting the floor keeps the turn in 0..1, for negative turns too. At 1.25 turns the
        // 100-degree arc starts at three o'clock, and a growing value moves it clockwise.
        const qreal turn = spinTurns - std::floor(spinTurns);
        p.drawArc(r, int((90 - turn * 360) * 16), -100 * 16);
    }
    p.restore();
}

void drawImageCover(QPainter& p, const QRectF& box, const QImage& image, qreal radius)
{
    if (image.isNull() || box.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // Intersecting keeps a clip the caller has already set.
    p.setClipPath(clip, Qt::IntersectClip);
    const QSizeF img = image.size();
    // The larger ratio fills both sides: a 200 x 100 image in a 50 x 50 box scales by 0.5 to 100 x
    // 50, losing 25 px at the left and right.
    const qreal scale = std::max(box.width() / img.width(), box.height() / img.height());
    const QSizeF shown = img * scale;
    p.drawImage(QRectF(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2, shown.width(),
                       shown.height()),
                image);
    p.restore();
}

QSize coverDecodeSize(QSize full, QSizeF box, qreal scale)
{
    if (!full.isValid() || full.isEmpty())
        return {};
    // A 4000 x 3000 image for a 100 x 100 box at scale 2 takes the larger of 0.05 and 0.067,
    // giving 267 x 200.
    const qreal factor = std::max(box.width() * scale / full.width(), box.height() * scale / full.height());
    // Decoding larger than the source would add no detail, so the full size is the ceiling.
    if (factor >= 1)
        return full;
    return QSize(std::max(1, qRound(full.width() * factor)), std::max(1, qRound(full.height() * factor)));
}

} // namespace vemba

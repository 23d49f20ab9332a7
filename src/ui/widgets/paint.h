#pragma once

#include "theme/tokens.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <optional>

namespace vemba {

// Painting helpers shared by the kit's widgets and the painted result rows.

inline QColor tokenColor(QRgb value)
{
    return QColor::fromRgba(value);
}
// A token with its opacity replaced by `alpha` (0..1).
QColor tokenAt(QRgb value, qreal alpha);

// One glyph of the icon font, centred in `box` at `px` logical pixels.
void drawGlyph(QPainter& p, const QRectF& box, char32_t glyph, qreal px, const QColor& color);

// A rounded rectangle with an optional 1 px (or `borderWidth`) inner border.
void fillRounded(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border = QColor(),
                 qreal borderWidth = 1);

// The ring around a control that holds the keyboard: a `width` stroke just inside `box`,
// its corners of `radius`.
void drawFocusRing(QPainter& p, const QRectF& box, qreal radius, const QColor& color, qreal width = 1.5);

// A blurred box shadow under a rounded rectangle, as a CSS or Flutter BoxShadow:
// the shape grown by `spread`, moved by `offset` and blurred by `blur` (the blur
// radius; sigma is half of it). The blurred images are cached.
void drawBoxShadow(QPainter& p, const QRectF& box, qreal radius, const QColor& color, QPointF offset, qreal blur,
                   qreal spread);

// The brand gem on a 24-unit grid inside `box`: filled, or stroked 2.2 units wide.
void paintGem(QPainter& p, const QRectF& box, const QColor& color, bool filled);

// The wave that stands for a short plain text, in a square box.
void paintShortTextWave(QPainter& p, const QRectF& box, const QColor& color);

// An image scaled to cover `box` (cropped, never stretched), centred, with its corners
// clipped to `radius`.
void drawImageCover(QPainter& p, const QRectF& box, const QImage& image, qreal radius);
// The decode size for an image shown covering a box of `box` at `scale` times its
// pixels: its shorter side meets the box's, the longer one keeps the proportions.
QSize coverDecodeSize(QSize full, QSizeF box, qreal scale);

// A progress ring: determinate at `fraction`, else a spinning arc at `spinTurns`
// (turns since some start; only its fractional part matters).
void paintProgressRing(QPainter& p, const QRectF& box, qreal stroke, const QColor& color,
                       std::optional<double> fraction, qreal spinTurns);

} // namespace vemba

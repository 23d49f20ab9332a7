#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba::popup {

// A code point of the bundled Lucide icon font.
using Glyph = char32_t;

// The glyphs the popup's rows, toasts and controls draw by role.
namespace glyph {
constexpr Glyph reminder = 0xE03A;
constexpr Glyph check = 0xE06C;
constexpr Glyph copy = 0xE09E;
constexpr Glyph download = 0xE0B2;
constexpr Glyph more = 0xE0B6;
constexpr Glyph openExternal = 0xE0B9;
constexpr Glyph view = 0xE0BA;
constexpr Glyph genericFile = 0xE0C0;
constexpr Glyph image = 0xE0F6;
constexpr Glyph info = 0xE0F9;
constexpr Glyph keyhole = 0xE10B;
constexpr Glyph attachment = 0xE12D;
constexpr Glyph retry = 0xE145;
constexpr Glyph edit = 0xE172;
constexpr Glyph longText = 0xE185;
constexpr Glyph trash = 0xE18E;
constexpr Glyph success = 0xE226;
constexpr Glyph warning = 0xE193;
constexpr Glyph gem = 0xE242;
constexpr Glyph lock = 0xE4A3;
constexpr Glyph otherKind = 0xE4B3;
} // namespace glyph

// The glyph of a file's type category, or the generic file glyph.
Glyph fileIconFor(const std::optional<QString>& name);
// The glyph of a file-type category written as the file-type table writes it ("PDF",
// "Image"); none for any other text.
std::optional<Glyph> categoryIcon(const QString& category);
// A category name in its own case first, then a tag by its lower-case name.
std::optional<Glyph> tagIconFor(const QString& tag);
// The glyph of the most telling tag of the list, or none when no tag has one.
std::optional<Glyph> primaryTagIcon(const QStringList& tags);

// The wave that stands for a short plain text, for a box size x size: one open
// polyline of 41 points and the stroke width (round caps and joins).
struct WaveStroke {
    qreal width = 0;
    QList<QPointF> points;
};
WaveStroke shortTextWave(qreal size);

} // namespace vemba::popup

#pragma once

#include "theme/appearance.h"
#include "theme/tokens.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <optional>

namespace vemba {

// A text style: family, colour, size in logical pixels, weight (100-900) and the
// optional letter spacing (pixels) and line height (a multiple of the size).
struct TextStyle {
    QString family;
    std::optional<QColor> color;
    double size = 14;
    int weight = 400;
    std::optional<double> letterSpacing;
    std::optional<double> height;

    QFont font() const;
};

// Standard Qt controls in one palette: the palette roles and a style sheet for input
// fields and dialogs.
struct ToolkitTheme {
    QPalette palette;
    QString styleSheet;
};
ToolkitTheme materialThemeFor(const VembaColors& colors);

// The palette holder of one window's content, found from any object below it.
// Replacing the palette with a different one tells every listener; setting the
// same palette again tells nobody.
class VembaTheme final : public QObject {
    Q_OBJECT
  public:
    // Attaches a holder to `root` (owned by it) for everything below.
    static VembaTheme* install(QObject* root, const VembaColors& colors, bool isMobile = false);
    // The nearest holder at or above `object`; nullptr when there is none.
    static VembaTheme* nearest(const QObject* object);
    // The colours of the nearest holder. There must be one; without it the dark
    // palette stands in and a warning is printed.
    static const VembaColors& of(const QObject* object);
    static bool isMobileOf(const QObject* object);

    static TextStyle sans(QColor color, double size, int weight = 400, std::optional<double> letterSpacing = {},
                          std::optional<double> height = {});
    static TextStyle mono(double size, std::optional<QColor> color = {}, int weight = 400,
                          std::optional<double> letterSpacing = {}, std::optional<double> height = {});

    const VembaColors& colors() const { return *m_colors; }
    bool isMobile() const { return m_isMobile; }
    void setColors(const VembaColors& colors);

  signals:
    void colorsChanged();

  private:
    VembaTheme(const VembaColors& colors, bool isMobile, QObject* parent);
    const VembaColors* m_colors;
    bool m_isMobile;
};

} // namespace vemba

/*
 * Resolves the appearance setting to one of two static palettes and shares the choice with a tree
 * of objects. A holder sits as a direct child of a root object and keeps a pointer to the palette;
 * lookups climb the parent chain until they meet a holder. Swapping the pointer emits a signal so
 * that listeners can read the new colours. Font styles and the palette for standard Qt controls
 * are also built here.
 */
#include "theme/vemba_theme.h"

#include <QDebug>

namespace vemba {

const VembaColors& paletteFor(Appearance appearance, bool platformDark)
{
    switch (appearance) {
    case Appearance::dark:
        return VembaColors::dark;
    case Appearance::light:
        return VembaColors::light;
    case Appearance::system:
        break;
    }
    return platformDark ? VembaColors::dark : VembaColors::light;
}

// The default size 14 gives 14 * 72 / 96 = 10.5 pt. QFont carries neither colour nor line height,
// so whoever draws the text must take those from the style.
QFont TextStyle::font() const
{
    QFont f(family);
    // Sizes are logical pixels; at Qt's reference resolution of 96 dpi a point is 4/3 px.
    f.setPointSizeF(size * 72.0 / 96.0);
    f.setWeight(QFont::Weight(weight));
    if (letterSpacing)
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    return f;
}

TextStyle VembaTheme::sans(QColor color, double size, int weight, std::optional<double> letterSpacing,
                           std::optional<double> height)
{
    return {QStringLiteral("IBMPlexSans"), color, size, weight, letterSpacing, height};
}

TextStyle VembaTheme::mono(double size, std::optional<QColor> color, int weight, std::optional<double> letterSpacing,
                           std::optional<double> height)
{
    return {QStringLiteral("IBMPlexMono"), color, size, weight, letterSpacing, height};
}

VembaTheme::VembaTheme(const VembaColors& colors, bool isMobile, QObject* parent)
    : QObject(parent), m_colors(&colors), m_isMobile(isMobile)
{
}

// Reuses a holder that is already a direct child of `root`, which keeps its signal connections
// alive; `isMobile` is read only when a new holder is made.
VembaTheme* VembaTheme::install(QObject* root, const VembaColors& colors, bool isMobile)
{
    if (auto* existing = root->findChild<VembaTheme*>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->setColors(colors);
        return existing;
    }
    return new VembaTheme(colors, isMobile, root);
}

VembaTheme* VembaTheme::nearest(const QObject* object)
{
    // Each step tests the object itself and then its direct children, because a holder is a child
    // of its root and so lies beside the branch being climbed, not on it.
    for (const QObject* o = object; o; o = o->parent()) {
        if (auto* self = qobject_cast<const VembaTheme*>(o))
            return const_cast<VembaTheme*>(self);
        if (auto* theme = o->findChild<VembaTheme*>(QString(), Qt::FindDirectChildrenOnly))
            return theme;
    }
    return nullptr;
}

const VembaColors& VembaTheme::of(const QObject* object)
{
    if (auto* theme = nearest(object))
        return theme->colors();
    qWarning("VembaTheme::of: no theme above this object");
    return VembaColors::dark;
}

bool VembaTheme::isMobileOf(const QObject* object)
{
    auto* theme = nearest(object);
    return theme && theme->isMobile();
}

void VembaTheme::setColors(const VembaColors& colors)
{
    // Compares addresses, not colour values. The holder makes no copy, so the palette passed in
    // must outlive it, as the two static ones do.
    if (&colors == m_colors)
        return;
    // Stored before the signal goes out, so a listener that calls colors() gets the new palette.
    m_colors = &colors;
    emit colorsChanged();
}

ToolkitTheme materialThemeFor(const VembaColors& c)
{
    auto col = VembaColors::color;
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, col(c.bg));
        p.setColor(group, QPalette::WindowText, col(c.text));
        p.setColor(group, QPalette::Base, col(c.card));
        p.setColor(group, QPalette::AlternateBase, col(c.bgAlt));
        p.setColor(group, QPalette::Text, col(c.text));
        p.setColor(group, QPalette::PlaceholderText, col(c.textHint));
        p.setColor(group, QPalette::Button, col(c.surface));
        p.setColor(group, QPalette::ButtonText, col(c.text));
        p.setColor(group, QPalette::Highlight, col(c.accent));
        p.setColor(group, QPalette::HighlightedText, col(c.onAccent));
        p.setColor(group, QPalette::Link, col(c.accent));
        p.setColor(group, QPalette::ToolTipBase, col(c.surface));
        p.setColor(group, QPalette::ToolTipText, col(c.text));
        p.setColor(group, QPalette::Mid, col(c.borderStrong));
        p.setColor(group, QPalette::BrightText, col(c.danger));
    }
    // The eight-digit form keeps the alpha: the dark border 0x12FFFFFF becomes #12ffffff, where a
    // six-digit name would give solid white.
    auto css = [](QRgb v) { return VembaColors::color(v).name(QColor::HexArgb); };
    const QString sheet =
        QStringLiteral("QDialog { background: %1; border: 1px solid %2; border-radius: 12px; }\n"
                       "QLineEdit, QTextEdit, QPlainTextEdit { background: %3; color: %4; border: 1px solid %5;"
                       " border-radius: 8px; font-family: \"IBMPlexSans\"; }\n"
                       "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 1.5px solid %6; }\n")
            .arg(css(c.surface), css(c.border), css(c.card), css(c.text), css(c.borderStrong), css(c.accent));
    return {p, sheet};
}

} // namespace vemba

/*
 * Checks which palette an appearance choice yields, how objects find the palette holder above
 * them, and what text styles and the toolkit theme are built from. Palettes are compared by
 * address, so the lookups must hand back the shared dark and light objects themselves, and an
 * equal copy would fail. The tests share no state and need no order.
 */
#include "theme/vemba_theme.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace vemba;

TEST(Theme, AppearancePicksThePalette)
{
    struct Case {
        Appearance appearance;
        bool platformDark;
        const VembaColors* expected;
    };
    // Only the system appearance follows the platform flag: dark with false still gives dark, and
    // light with true still gives light.
    const Case cases[] = {
        {Appearance::system, true, &VembaColors::dark}, {Appearance::system, false, &VembaColors::light},
        {Appearance::dark, false, &VembaColors::dark},  {Appearance::dark, true, &VembaColors::dark},
        {Appearance::light, true, &VembaColors::light}, {Appearance::light, false, &VembaColors::light},
    };
    for (const Case& c : cases)
        EXPECT_EQ(&paletteFor(c.appearance, c.platformDark), c.expected);
    EXPECT_TRUE(VembaColors::dark.isDark);
    EXPECT_FALSE(VembaColors::light.isDark);
    // Translucent tokens keep their alpha.
    EXPECT_EQ(VembaColors::color(VembaColors::dark.border).alpha(), 0x12);
    EXPECT_EQ(VembaColors::dark.infoBorder, 0xFF33485Au);
    EXPECT_EQ(VembaColors::light.vaultBorder, 0xFFD6CBECu);
}

TEST(Theme, HolderIsFoundFromBelowAndNotifiesOnlyOnAnotherPalette)
{
    // Declared parent first, so the children are destroyed first and leave their parent; otherwise
    // the parent would delete an object on the stack.
    QObject root;
    QObject child(&root);
    QObject grandChild(&child);
    EXPECT_EQ(VembaTheme::nearest(&grandChild), nullptr);
    EXPECT_FALSE(VembaTheme::isMobileOf(&grandChild));

    VembaTheme* theme = VembaTheme::install(&root, VembaColors::dark);
    EXPECT_EQ(VembaTheme::nearest(&grandChild), theme);
    EXPECT_EQ(&VembaTheme::of(&grandChild), &VembaColors::dark);
    EXPECT_FALSE(VembaTheme::isMobileOf(&grandChild));

    int changes = 0;
    QObject::connect(theme, &VembaTheme::colorsChanged, [&] { ++changes; });
    theme->setColors(VembaColors::dark);
    EXPECT_EQ(changes, 0);
    // A second install on the same object reuses its holder and switches the palette, so the
    // signal raises the count from 0 to 1.
    EXPECT_EQ(VembaTheme::install(&root, VembaColors::light), theme);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(&VembaTheme::of(&grandChild), &VembaColors::light);

    // A nearer holder wins.
    VembaTheme::install(&child, VembaColors::dark);
    EXPECT_EQ(&VembaTheme::of(&grandChild), &VembaColors::dark);
    EXPECT_EQ(&VembaTheme::of(&root), &VembaColors::light);
}

TEST(Theme, TextStyles)
{
    const TextStyle sans = VembaTheme::sans(QColor(Qt::red), 12.5);
    EXPECT_EQ(sans.family, "IBMPlexSans");
    EXPECT_EQ(sans.color, QColor(Qt::red));
    EXPECT_EQ(sans.size, 12.5);
    EXPECT_EQ(sans.weight, 400);
    EXPECT_FALSE(sans.letterSpacing);
    EXPECT_FALSE(sans.height);
    EXPECT_EQ(sans.font().weight(), QFont::Normal);

    const TextStyle mono = VembaTheme::mono(10, std::nullopt, 600, 0.4, 1.3);
    EXPECT_EQ(mono.family, "IBMPlexMono");
    EXPECT_FALSE(mono.color);
    EXPECT_EQ(mono.font().weight(), QFont::DemiBold);
    // 0.4 px is 25.6 steps of 1/64; stored as 25 (0.390625) or 26 (0.40625), it stays within one
    // step.
    EXPECT_NEAR(mono.font().letterSpacing(), 0.4, 1.0 / 64); // QFont keeps 1/64 px steps
    EXPECT_EQ(mono.height, 1.3);
}

TEST(Theme, ToolkitThemeUsesThePaletteRoles)
{
    for (const VembaColors* c : {&VembaColors::dark, &VembaColors::light}) {
        const ToolkitTheme t = materialThemeFor(*c);
        EXPECT_EQ(t.palette.color(QPalette::Window), VembaColors::color(c->bg));
        EXPECT_EQ(t.palette.color(QPalette::Highlight), VembaColors::color(c->accent));
        EXPECT_EQ(t.palette.color(QPalette::HighlightedText), VembaColors::color(c->onAccent));
        EXPECT_EQ(t.palette.color(QPalette::Base), VembaColors::color(c->card));
        EXPECT_EQ(t.palette.color(QPalette::PlaceholderText), VembaColors::color(c->textHint));
        // The accent must appear as #aarrggbb, alpha included; the shorter #rrggbb form would not
        // match.
        EXPECT_TRUE(t.styleSheet.contains(VembaColors::color(c->accent).name(QColor::HexArgb)));
    }
}

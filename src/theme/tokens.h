#pragma once

#include <QColor>
#include <QRgb>

namespace vemba {

// The named colours every screen draws with, as ARGB values. Exactly two palettes
// exist, VembaColors::dark and VembaColors::light; tokens that share a value in one
// palette stay separate because the other palette tells them apart.
struct VembaColors {
    QRgb bg;            // window and page background
    QRgb bgAlt;         // recessed background of rails and segmented controls
    QRgb surface;       // panels, dialogs, sheets
    QRgb card;          // cards, tiles and filled input fields
    QRgb hover;         // hovered list and menu rows
    QRgb selection;     // selected row, segment, rail item or day
    QRgb accentBg;      // background of accent-state tiles
    QRgb text;          // primary text
    QRgb textSecondary; // secondary text and icons
    QRgb textMuted;     // captions, labels, small print
    QRgb textFaint;     // faint meta text in dialogs
    QRgb textHint;      // input hints and placeholders
    QRgb textSelected;  // text of the selected segment or row
    QRgb accent;        // primary buttons, focus border, highlights
    QRgb accentText;    // accent text and icons on accentBg
    QRgb accentMuted;   // muted accent, small accent labels
    QRgb accentFixed;   // the accent that does not follow the palette
    QRgb onAccent;      // text on accent fills
    QRgb border;        // hairline borders of panels, cards, dialogs
    QRgb borderStrong;  // dividers and enabled input borders
    QRgb ghostHover;    // hover fill of ghost buttons
    QRgb selectedCard;  // fill of the selected result card
    QRgb cardShadow;    // shadow of the selected result card
    QRgb metaText;      // meta line of result rows
    QRgb surfaceRaised; // raised surfaces such as toasts
    QRgb bgDeep;        // canvas behind the design gallery
    QRgb inset;         // inset wells
    QRgb windowShadow;  // shadow under the popup and settings panel
    QRgb modalShadow;   // shadow under modal dialogs and toasts
    QRgb menuShadow;    // shadow under menus, popovers, the selected segment
    QRgb track;         // track of toggles, sliders, meters and progress bars
    QRgb onAccentFixed; // text on accentFixed
    QRgb success;       // success icons, synced state
    QRgb successText;   // success text
    QRgb warning;       // warning icons and near-full meters
    QRgb warningText;   // warning text
    QRgb warningBg;     // warning backgrounds
    QRgb danger;        // destructive actions
    QRgb dangerText;    // error text and error lines
    QRgb dangerBg;      // error toast background, fill of danger-tint buttons
    QRgb vault;         // Vault and secret marks and icons
    QRgb vaultText;     // text of revealed secrets and secret hints
    QRgb vaultBg;       // background of secret badges and tiles
    QRgb vaultBorder;   // border of secret badges and tiles
    QRgb infoBg;        // image placeholders
    QRgb infoBorder;    // image placeholders
    bool isDark;

    static const VembaColors dark;
    static const VembaColors light;

    static QColor color(QRgb value) { return QColor::fromRgba(value); }
};

inline constexpr VembaColors VembaColors::dark{
    0xFF16130E, // bg,
    0xFF14110C, // bgAlt,
    0xFF1C1813, // surface,
    0xFF221E17, // card,
    0xFF2A251B, // hover,
    0xFF34280F, // selection,
    0xFF3E3014, // accentBg,
    0xFFECE4D6, // text,
    0xFFA89D89, // textSecondary,
    0xFF8A8070, // textMuted,
    0xFF7E7464, // textFaint,
    0xFF6E6555, // textHint,
    0xFFFBEFD6, // textSelected,
    0xFFDAA43E, // accent,
    0xFFECB857, // accentText,
    0xFFC49A5A, // accentMuted,
    0xFFB5832A, // accentFixed,
    0xFF1A1206, // onAccent,
    0x12FFFFFF, // border,
    0x1FFFFFFF, // borderStrong,
    0xFF2A251B, // ghostHover,
    0xFF2C2619, // selectedCard,
    0x40000000, // cardShadow,
    0xFF7E7050, // metaText,
    0xFF25201A, // surfaceRaised,
    0xFF0E0C08, // bgDeep,
    0xFF0F0C08, // inset,
    0x99140E04, // windowShadow,
    0x99000000, // modalShadow,
    0x59000000, // menuShadow,
    0xFF2E281E, // track,
    0xFFFFF8EC, // onAccentFixed,
    0xFF5FAE7A, // success,
    0xFF7FAE8E, // successText,
    0xFFE68A39, // warning,
    0xFFE0954B, // warningText,
    0xFF241809, // warningBg,
    0xFFD2553F, // danger,
    0xFFE07A66, // dangerText,
    0xFF2A1512, // dangerBg,
    0xFF9683C6, // vault,
    0xFFAC9AD6, // vaultText,
    0xFF1E1A26, // vaultBg,
    0x599683C6, // vaultBorder,
    0xFF1F2A33, // infoBg,
    0xFF33485A, // infoBorder
    true,
};

inline constexpr VembaColors VembaColors::light{
    0xFFF4EEE2, // bg,
    0xFFEFE7D6, // bgAlt,
    0xFFFBF7EF, // surface,
    0xFFFFFFFF, // card,
    0xFFF3ECDD, // hover,
    0xFFFFFFFF, // selection,
    0xFFFBEFD2, // accentBg,
    0xFF231D13, // text,
    0xFF6B6151, // textSecondary,
    0xFF726A58, // textMuted,
    0xFF726A58, // textFaint,
    0xFF8C8170, // textHint,
    0xFF231D13, // textSelected,
    0xFFB5832A, // accent,
    0xFF87601A, // accentText,
    0xFF8A6A2A, // accentMuted,
    0xFFB5832A, // accentFixed,
    0xFFFFF8EC, // onAccent,
    0xFFE0D6C4, // border,
    0xFFD8CEBC, // borderStrong,
    0xFFEFE7D6, // ghostHover,
    0xFFFFFFFF, // selectedCard,
    0x1E231D13, // cardShadow,
    0xFF95866B, // metaText,
    0xFFFFFFFF, // surfaceRaised,
    0xFFE8E3D8, // bgDeep,
    0xFFEFE7D6, // inset,
    0x40140E04, // windowShadow,
    0x33000000, // modalShadow,
    0x26000000, // menuShadow,
    0xFFD8CEBC, // track,
    0xFFFFF8EC, // onAccentFixed,
    0xFF2F8A55, // success,
    0xFF2F8A55, // successText,
    0xFFB5701E, // warning,
    0xFFB5701E, // warningText,
    0xFFFBF1E5, // warningBg,
    0xFFB23A28, // danger,
    0xFFB23A28, // dangerText,
    0xFFFBE7E2, // dangerBg,
    0xFF6A56A0, // vault,
    0xFF6A56A0, // vaultText,
    0xFFF1ECFA, // vaultBg,
    0xFFD6CBEC, // vaultBorder,
    0xFF1F2A33, // infoBg,
    0xFF33485A, // infoBorder
    false,
};

} // namespace vemba

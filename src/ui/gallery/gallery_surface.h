/*
 * Lists the design gallery's surfaces and converts between a surface and its text name, using the
 * enum value as the index into one table.
 */
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace vemba {

// The design gallery's surfaces, in their fixed order.
enum class GallerySurface {
    popup,
    setupNew,
    setupExisting,
    setupChecking,
    setupError,
    recovery,
    lock,
    lockError,
    settings,
    dialogConfirm,
    dialogEdit,
    dialogEditImage,
    share,
    toasts,
    components,
    connect,
};

// Must keep the enum's order and length, because both conversions go by position:
// GallerySurface::share is 12, and entry 12 is "share". A value above 15 would read past the end.
inline constexpr std::array<const char*, 16> kGallerySurfaceNames = {
    "popup", "setupNew",  "setupExisting", "setupChecking", "setupError", "recovery",
    "lock",  "lockError", "settings",      "dialogConfirm", "dialogEdit", "dialogEditImage",
    "share", "toasts",    "components",    "connect",
};

inline QString gallerySurfaceName(GallerySurface surface)
{
    return QLatin1String(kGallerySurfaceNames[size_t(surface)]);
}

// The surface of that exact name; nothing for any other text.
inline std::optional<GallerySurface> gallerySurfaceByName(const QString& name)
{
    for (size_t i = 0; i < kGallerySurfaceNames.size(); ++i)
        if (name == QLatin1String(kGallerySurfaceNames[i]))
            return GallerySurface(i);
    return std::nullopt;
}

} // namespace vemba

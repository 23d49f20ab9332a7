#include "shell/launch_flags.h"

#include <array>

namespace vemba {

namespace {

constexpr std::array<const char*, 16> kSurfaceNames = {
    "popup", "setupNew",  "setupExisting", "setupChecking", "setupError", "recovery",
    "lock",  "lockError", "settings",      "dialogConfirm", "dialogEdit", "dialogEditImage",
    "share", "toasts",    "components",    "connect",
};

const QString kSurfacePrefix = QStringLiteral("--surface=");

} // namespace

QString gallerySurfaceName(GallerySurface surface)
{
    return QLatin1String(kSurfaceNames[size_t(surface)]);
}

std::optional<GallerySurface> gallerySurfaceByName(const QString& name)
{
    for (size_t i = 0; i < kSurfaceNames.size(); ++i)
        if (name == QLatin1String(kSurfaceNames[i]))
            return GallerySurface(i);
    return std::nullopt;
}

LaunchFlags LaunchFlags::parse(const QStringList& arguments)
{
    LaunchFlags flags;
    flags.gallery = arguments.contains(QStringLiteral("--gallery"));
    flags.light = arguments.contains(QStringLiteral("--light"));
    flags.autostart = arguments.contains(QStringLiteral("--autostart"));
    for (const QString& argument : arguments) {
        if (argument.startsWith(kSurfacePrefix)) {
            flags.surface = gallerySurfaceByName(argument.mid(kSurfacePrefix.size())).value_or(GallerySurface::popup);
            break;
        }
    }
    for (const QString& argument : arguments)
        if (!argument.startsWith(QLatin1Char('-')))
            flags.links << argument;
    return flags;
}

} // namespace vemba

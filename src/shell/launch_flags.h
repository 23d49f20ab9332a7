#pragma once

#include <QString>
#include <QStringList>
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

QString gallerySurfaceName(GallerySurface surface);
// The surface of that exact name; nothing for any other text.
std::optional<GallerySurface> gallerySurfaceByName(const QString& name);

// What the command line asks for. Flags are matched against the whole argument
// list; arguments that are not flags are links handed to the app (a desktop entry
// starts it with the link it was opened for).
struct LaunchFlags {
    bool gallery = false;
    // Gallery only: the first "--surface=" argument naming a surface, else the popup.
    GallerySurface surface = GallerySurface::popup;
    // Gallery only: the light palette instead of the dark one.
    bool light = false;
    // Desktop only: started at login, so the window stays hidden.
    bool autostart = false;
    QStringList links;

    // `arguments` without the program's own name.
    static LaunchFlags parse(const QStringList& arguments);
};

} // namespace vemba

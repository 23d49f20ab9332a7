#pragma once

#include "ui/gallery/gallery_surface.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// What the command line asks for: the usual options (QCommandLineParser's rules: "--name",
// "--name=value", "--" ends the options) and, after them, the links handed to the app (a
// desktop entry starts it with the link it was opened for).
struct LaunchFlags {
    bool gallery = false;
    // Gallery only: the first "--surface=" naming a surface, else the popup.
    GallerySurface surface = GallerySurface::popup;
    // Gallery only: the light palette instead of the dark one.
    bool light = false;
    // Desktop only: started at login, so the window stays hidden.
    bool autostart = false;
    // "--help" or "--version": print and end, touching nothing else.
    bool help = false;
    bool version = false;
    QStringList links;
    // Why the command line cannot be used (an unknown option, a value where none goes,
    // an argument that is not a "vemba:" link), in one line; empty when it can.
    QString error;

    // `arguments` without the program's own name.
    static LaunchFlags parse(const QStringList& arguments);
    // What "--help" prints: the options and the link forms.
    static QString usage();
};

// Why no X11 window can be shown here, in one line: no DISPLAY, or a display that does
// not answer. Empty when it can, and when Qt is told to use another platform.
QString displayProblem(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

} // namespace vemba

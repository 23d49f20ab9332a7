/*
 * Turns the command line into a LaunchFlags value and tests whether an X11 display can be reached.
 * Parsing prints nothing and does not end the process: problems come back as text in the error
 * field, so the caller has to look there before using the rest. Arguments that are not options
 * must be links the app accepts, by the same test that DesktopLinks applies. The display test
 * likewise returns a message, which is empty when there is nothing to report.
 */
#include "shell/launch_flags.h"

#include "shell/desktop_links.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <array>
#include <xcb/xcb.h>

namespace vemba {

LaunchFlags LaunchFlags::parse(const QStringList& arguments)
{
    LaunchFlags flags;
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption autostart(QStringLiteral("autostart"));
    const QCommandLineOption gallery(QStringLiteral("gallery"));
    const QCommandLineOption surface(QStringLiteral("surface"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption light(QStringLiteral("light"));
    parser.addOptions({help, version, autostart, gallery, surface, light});
    parser.addPositionalArgument(QStringLiteral("link"), QString());
    // QCommandLineParser takes the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("vemba")} + arguments)) {
        // Returns before any option is read, so the other fields keep their defaults: "--help
        // --nope" gives an error and leaves help false.
        flags.error = parser.errorText();
        return flags;
    }
    flags.help = parser.isSet(help);
    flags.version = parser.isSet(version);
    flags.gallery = parser.isSet(gallery);
    flags.light = parser.isSet(light);
    flags.autostart = parser.isSet(autostart);
    // Only the first value counts: "--surface=lock --surface=share" selects lock. A first value
    // that names no surface gives the popup, whatever follows it.
    if (const QStringList surfaces = parser.values(surface); !surfaces.isEmpty())
        flags.surface = gallerySurfaceByName(surfaces.first()).value_or(GallerySurface::popup);
    flags.links = parser.positionalArguments();
    // Anything else would start or summon the app for a link it then drops unseen.
    for (const QString& link : flags.links)
        if (!isVembaLink(link)) {
            // The message is built before the list is cleared because `link` refers to an entry in
            // it, and the loop has to stop once that list is empty. One bad argument discards the
            // good links too, while options already read stay set.
            flags.error = QStringLiteral("not an option or a vemba: link: '%1'").arg(link);
            flags.links.clear();
            break;
        }
    return flags;
}

QString LaunchFlags::usage()
{
    // The surface names are written out by hand, whereas parse looks them up through
    // gallerySurfaceByName, so a new or renamed surface needs a change here too.
    return QStringLiteral("Usage: vemba [OPTION]... [LINK]...\n"
                          "Clipboard history for the Linux desktop (X11). Started while Vemba runs, it hands its\n"
                          "links to the running app and ends; without a link it brings that app's window forward.\n"
                          "\n"
                          "  --autostart        as started at login: stay hidden even on a first run\n"
                          "  --gallery          the design gallery instead of the app\n"
                          "  --surface=NAME     gallery only: the screen it opens on (any other name: popup)\n"
                          "  --light            gallery only: the light palette\n"
                          "  -h, --help         print this help and end\n"
                          "  -v, --version      print the version and end\n"
                          "\n"
                          "NAME: popup, setupNew, setupExisting, setupChecking, setupError, recovery, lock,\n"
                          "lockError, settings, dialogConfirm, dialogEdit, dialogEditImage, share, toasts,\n"
                          "components, connect.\n"
                          "\n"
                          "LINK: a link in the vemba: scheme, as a desktop entry passes it; any such link\n"
                          "brings the window forward:\n"
                          "  vemba://open                     bring the running app forward\n"
                          "  vemba://selfhost?url=ADDRESS     a self-hosted sync server's address\n");
}

QString displayProblem(const QProcessEnvironment& env)
{
    const QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    // An unset platform is treated like "xcb" and goes on to the display test; "wayland" returns
    // here with no problem reported.
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return {};
    const QString display = env.value(QStringLiteral("DISPLAY"));
    if (display.isEmpty())
        return QStringLiteral("no display: Vemba needs an X11 session (DISPLAY is not set)");
    // Qt's own attempt ends the process when the display does not answer.
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // A failed xcb_connect still returns an object rather than null, so failure shows only through
    // this call. It is asked before the disconnect, which frees the object and is needed in both
    // cases.
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("cannot open the display %1: Vemba needs an X11 session").arg(display);
    return {};
}

} // namespace vemba

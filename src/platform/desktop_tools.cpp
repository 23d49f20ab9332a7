/*
 * Gathers small desktop chores: opening a path with xdg-open, playing a sound through an installed
 * player, and switching the app's login entry on or off. The first two work through injected
 * functions for finding and starting programs, so the process handling can be replaced. The login
 * setting has no copy in memory: the desktop file itself is the state, read anew by isEnabled and
 * written or removed by setEnabled.
 */
#include "platform/desktop_tools.h"

#include "core/write_whole.h"
#include "platform/bounded_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace vemba {

namespace {

// A desktop entry is a few lines; one larger than this is not the app's.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

} // namespace

ProcessLauncher detachedLauncher()
{
    return [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

ProgramFinder pathFinder(const QStringList& searchPaths)
{
    // With an empty searchPaths, findExecutable looks through the PATH of the process. An empty
    // result means the program was not found.
    return [searchPaths](const QString& name) { return QStandardPaths::findExecutable(name, searchPaths); };
}

void revealInFileManager(const QString& path, const ProcessLauncher& launch)
{
    if (path.isEmpty())
        return;
    // An absolute path can never be read as an option of xdg-open.
    launch(QStringLiteral("xdg-open"), {QFileInfo(path).absoluteFilePath()});
}

SoundPlayer::SoundPlayer(QString soundFile, ProgramFinder find, ProcessLauncher launch)
    : m_file(std::move(soundFile)), m_find(std::move(find)), m_launch(std::move(launch))
{
}

bool SoundPlayer::play() const
{
    if (!QFileInfo(m_file).isFile())
        return false;
    const QString file = QFileInfo(m_file).absoluteFilePath();
    // The first player found decides the outcome: when its launch fails, that is the answer and
    // the later names are not tried.
    for (const char* name : {"paplay", "pw-play", "aplay"}) {
        const QString program = m_find(QString::fromLatin1(name));
        if (!program.isEmpty())
            return m_launch(program, {file});
    }
    return false;
}

XdgAutostart::XdgAutostart(QString desktopFile, QString executable)
    : m_file(std::move(desktopFile)), m_executable(std::move(executable))
{
}

QString XdgAutostart::defaultDesktopFile(const QProcessEnvironment& env)
{
    QString base = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    // The XDG base directory rules have a relative XDG_CONFIG_HOME ignored, so it is treated like
    // an unset one and ~/.config is used.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        const QString home = env.value(QStringLiteral("HOME"));
        base = (home.isEmpty() ? QStringLiteral(".") : home) + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/autostart/vemba.desktop");
}

// Escapes in two layers, and the order matters: the Exec quoting comes first, then every backslash
// it produced is doubled for the file format. The path /opt/a$b first becomes "/opt/a\$b" and ends
// as "/opt/a\\$b", while a backslash in the path ends up as four. An empty path or one with a
// control character, such as a line break that would split the entry, gives nothing.
std::optional<QString> XdgAutostart::execValue(const QString& executable)
{
    if (executable.isEmpty())
        return std::nullopt;
    // Quoting rules of the Exec key: inside double quotes, '"', '`', '$' and '\' take a
    // backslash; '%' is doubled because it starts a field code.
    QString quoted = QStringLiteral("\"");
    for (QChar c : executable) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += QStringLiteral("\" --autostart");
    // The file format unescapes "\\" in every string value before the Exec rules apply.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return quoted;
}

bool XdgAutostart::isEnabled() const
{
    // Read at start: a pipe or a device under the entry's name must not hold it up.
    const BoundedRead read = readFileBounded(m_file, kMaxEntryBytes);
    if (read.result != BoundedRead::Result::ok)
        return false;
    bool inEntry = false;
    for (const QByteArray& raw : read.bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Any other group header switches this off again, so keys in a later group, such as a
            // desktop action, do not count.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    // Neither key is required: a readable entry counts as enabled unless one of them switches it
    // off.
    return true;
}

// `why` may be null and is written only on failure, so a caller reads it only after a false.
bool XdgAutostart::setEnabled(bool enable, QString* why)
{
    auto fail = [why](const QString& cause) {
        if (why)
            *why = cause;
        return false;
    };
    if (!enable) {
        QFile entry(m_file);
        entry.remove();
        // Judged by whether the file is gone, not by the result of remove, so disabling an entry
        // that never existed succeeds.
        return !QFileInfo::exists(m_file) ||
               fail(QStringLiteral("the login entry could not be removed (%1)").arg(entry.errorString()));
    }
    const auto exec = execValue(m_executable);
    if (!exec)
        return fail(QStringLiteral("the app's path cannot go into a login entry"));
    if (!QDir().mkpath(QFileInfo(m_file).absolutePath()))
        return fail(QStringLiteral("the folder %1 could not be made").arg(QFileInfo(m_file).absolutePath()));
    // arg is called once, so a doubled percent sign within the Exec value is inserted as it stands
    // and not taken for another placeholder.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Vemba\n"
                                         "Comment=Clipboard history\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(*exec);
    QString cause;
    return saveWhole(m_file, entry.toUtf8(), &cause) ||
           fail(QStringLiteral("the login entry could not be written (%1)").arg(cause));
}

} // namespace vemba

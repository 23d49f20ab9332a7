#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace vemba {

namespace {

QString overriddenDataPath(const QProcessEnvironment& env)
{
    return env.value(QStringLiteral("VEMBA_DATA_DIR"));
}

// Moves "~/vemba" of an older version into place. Only for the default location: a
// folder named by VEMBA_DATA_DIR is often a throwaway one, and moving the user's
// data into it would lose the data with it.
void moveLegacyFolder(const QProcessEnvironment& env, const QString& dataPath)
{
    const QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty())
        return;
    const QString legacy = home + QStringLiteral("/vemba");
    if (!QFileInfo(legacy).isDir())
        return;
    // A source checkout of that name is never moved.
    if (QFileInfo(legacy + QStringLiteral("/.git")).isDir())
        return;
    const bool holdsData = QFileInfo::exists(legacy + QStringLiteral("/vembas.db")) ||
                           QFileInfo::exists(legacy + QStringLiteral("/prefs.json")) ||
                           QFileInfo::exists(legacy + QStringLiteral("/config.json"));
    if (!holdsData)
        return;
    if (!QDir().mkpath(QFileInfo(dataPath).absolutePath()))
        return;
    QDir().rename(legacy, dataPath);
}

// Items, settings and sync state are private to the user: a folder of the user's own
// that others may enter (an older version's, or one made with the default mode) is
// narrowed. Someone else's folder is left alone; the store's files are owner-only anyway.
void makeOwnerOnly(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return;
    if ((st.st_mode & 077) != 0)
        ::chmod(name.constData(), st.st_mode & 0700);
}

} // namespace

QString homePath(const QProcessEnvironment& env)
{
    const QString home = env.value(QStringLiteral("HOME"));
    return home.isEmpty() ? QStringLiteral(".") : home;
}

QString appDataPath(const QProcessEnvironment& env)
{
    const QString overridden = overriddenDataPath(env);
    if (!overridden.isEmpty())
        return overridden;
    QString base = env.value(QStringLiteral("XDG_DATA_HOME"));
    // The XDG rules ignore a relative value.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = homePath(env) + QStringLiteral("/.local/share");
    return base + QStringLiteral("/vemba");
}

QString appDataDir(const QProcessEnvironment& env)
{
    const QString path = appDataPath(env);
    if (!QFileInfo(path).isDir()) {
        if (overriddenDataPath(env).isEmpty())
            moveLegacyFolder(env, path);
        if (!QFileInfo(path).isDir())
            QDir().mkpath(path);
    }
    makeOwnerOnly(path);
    return path;
}

QString logsPath(const QProcessEnvironment& env)
{
    return appDataPath(env) + QStringLiteral("/logs");
}

QString crashLogDir(const QProcessEnvironment& env)
{
    // Through appDataDir, so that the first log line neither skips the move of an older
    // folder nor leaves a data folder open to other users.
    appDataDir(env);
    const QString path = logsPath(env);
    QDir().mkpath(path);
    return path;
}

} // namespace vemba

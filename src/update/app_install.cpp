/*
 * Judges where the running executable stands, and puts a release folder in place by copying it
 * beside the target and swapping it in by rename. Both install entry points resolve their paths
 * with installPaths, hand them to copyReleaseInto, and schedule the relaunch once that has
 * answered true. The "/Volumes/" and ".app" rules read the path's text, while the release
 * functions look for the marker file and ask for the mount's flags. Staging and aside names derive
 * from the target, so one install at a time may work on a target.
 */
#include "update/app_install.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <filesystem>
#include <sys/statvfs.h>
#include <system_error>

namespace vemba {

namespace fs = std::filesystem;

namespace {

const QString kVolumes = QStringLiteral("/Volumes/");
const QString kProbe = QStringLiteral(".vemba-write-probe");

fs::path pathOf(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Writes an empty probe file into the folder and removes it again.
bool canWriteInto(const QString& folder)
{
    QFile probe(QDir(folder).filePath(kProbe));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    probe.close();
    // The removal counts too: the swap in copyReleaseInto has to take entries out of a folder as
    // well as put them in.
    return probe.remove();
}

} // namespace

QString bundleLocationName(BundleLocation location)
{
    switch (location) {
    case BundleLocation::settled:
        return QStringLiteral("settled");
    case BundleLocation::diskImage:
        return QStringLiteral("diskImage");
    case BundleLocation::translocated:
        return QStringLiteral("translocated");
    }
    return QStringLiteral("settled");
}

std::optional<BundleLocation> bundleLocationFromName(const QString& name)
{
    // The reverse lookup goes through bundleLocationName, so the spellings stand in one place. A
    // new enumerator has to join this list, or its name reads back as nothing.
    for (BundleLocation l : {BundleLocation::settled, BundleLocation::diskImage, BundleLocation::translocated})
        if (bundleLocationName(l) == name)
            return l;
    return std::nullopt;
}

std::optional<QString> bundleRootFor(const QString& executablePath)
{
    static const QString marker = QStringLiteral(".app/Contents/MacOS/");
    // The last marker wins, so a bundle nested in another gives the inner one. The 4 keeps ".app"
    // itself: in "/A.app/Contents/MacOS/x" the marker starts at 2, and left(6) is "/A.app".
    const qsizetype at = executablePath.lastIndexOf(marker);
    if (at < 0)
        return std::nullopt;
    return executablePath.left(at + 4);
}

BundleLocation bundleLocationFor(const QString& executablePath)
{
    // Tested before the volume prefix: a path that matches both counts as translocated, which
    // applicationsInstallOffer offers whether or not the volume is writable.
    if (executablePath.contains(QStringLiteral("/AppTranslocation/")))
        return BundleLocation::translocated;
    if (executablePath.startsWith(kVolumes))
        return BundleLocation::diskImage;
    return BundleLocation::settled;
}

std::optional<QString> volumeRootFor(const QString& executablePath)
{
    if (!executablePath.startsWith(kVolumes))
        return std::nullopt;
    const QString rest = executablePath.mid(kVolumes.size());
    // "/Volumes/Disk/Name.app/x" leaves "Disk" here and gives "/Volumes/Disk"; "/Volumes//x"
    // leaves an empty name and gives nothing.
    const QString name = rest.section(QLatin1Char('/'), 0, 0);
    if (name.isEmpty())
        return std::nullopt;
    return kVolumes + name;
}

bool volumeWritable(const QString& executablePath)
{
    const std::optional<QString> root = volumeRootFor(executablePath);
    return !root || canWriteInto(*root);
}

std::optional<BundleLocation> applicationsInstallOffer(const QString& executablePath, bool writable)
{
    const BundleLocation location = bundleLocationFor(executablePath);
    if (location == BundleLocation::settled)
        return std::nullopt;
    if (location == BundleLocation::diskImage && writable)
        return std::nullopt;
    return location;
}

std::optional<QString> releaseRootFor(const QString& executablePath)
{
    const QFileInfo exe(executablePath);
    const QString folder = exe.absolutePath();
    if (!QFileInfo(QDir(folder).filePath(QLatin1String(kReleaseMarker))).isFile())
        return std::nullopt;
    return QDir::cleanPath(folder);
}

bool onReadOnlyMount(const QString& path)
{
    struct statvfs info {};
    // A failed query counts as writable, so releaseLocationFor then answers settled and no install
    // is offered.
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

bool releaseFolderWritable(const QString& releaseRoot)
{
    return canWriteInto(releaseRoot) && canWriteInto(QFileInfo(releaseRoot).absolutePath());
}

BundleLocation releaseLocationFor(const QString& executablePath)
{
    const std::optional<QString> root = releaseRootFor(executablePath);
    return root && onReadOnlyMount(*root) ? BundleLocation::diskImage : BundleLocation::settled;
}

std::optional<BundleLocation> applicationsInstallOfferForThisProcess()
{
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (releaseLocationFor(exe) == BundleLocation::diskImage)
        return BundleLocation::diskImage;
    return std::nullopt;
}

QString applicationsFolder()
{
    return homePath(QProcessEnvironment::systemEnvironment()) + QStringLiteral("/Applications");
}

QString installedReleasePath()
{
    return applicationsFolder() + QLatin1Char('/') + QLatin1String(kReleaseFolderName);
}

QString stagingPathFor(const QString& target)
{
    const QFileInfo info(target);
    // "/home/u/Applications/vemba" becomes "/home/u/Applications/.vemba-installing". The target
    // must come without a trailing slash, because fileName() is empty then; installPaths cleans it
    // first.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral("-installing");
}

QString asidePathFor(const QString& target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral("-previous");
}

bool copyReleaseInto(const QString& source, const QString& target)
{
    std::error_code ec;
    const fs::path from = pathOf(source);
    const fs::path to = pathOf(QDir::cleanPath(QFileInfo(target).absoluteFilePath()));
    const fs::path staging = pathOf(stagingPathFor(target));
    const fs::path aside = pathOf(asidePathFor(target));
    if (!fs::is_directory(from, ec))
        return false;
    // An attempt cut short may have left a staging folder, and the copy below fails on files that
    // already exist.
    fs::remove_all(staging, ec);
    if (ec)
        return false;
    // The error is dropped because a parent that could not be made lets the copy fail just after.
    fs::create_directories(to.parent_path(), ec);
    ec.clear();
    fs::copy(from, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fs::remove_all(staging, ec);
        return false;
    }
    // symlink_status does not follow links, so even a dangling link at the target counts as an old
    // copy and is moved aside.
    const bool hadOld = fs::exists(fs::symlink_status(to, ec));
    if (hadOld) {
        // A rename cannot replace a folder that has content, so an aside copy left by an earlier
        // run goes first.
        fs::remove_all(aside, ec);
        fs::rename(to, aside, ec);
        if (ec) {
            fs::remove_all(staging, ec);
            return false;
        }
    }
    fs::rename(staging, to, ec);
    if (ec) {
        std::error_code ignored;
        if (hadOld)
            fs::rename(aside, to, ignored);
        fs::remove_all(staging, ignored);
        return false;
    }
    // The new copy is already in place, so a failed clean-up does not change the answer.
    fs::remove_all(aside, ec);
    return true;
}

bool relaunchAfterExit(qint64 pid, const QString& executable, const ProcessLauncher& launch)
{
    // The new copy starts on its own, as a desktop launcher would start it: not on this
    // process's output, which may be a pipe nobody reads once this process has ended.
    static const QString script = QStringLiteral(
        "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\" </dev/null >/dev/null 2>&1");
    // After "-c" and the script, sh takes the next argument as $0, so "vemba-relaunch" is just the
    // shell's name, the pid is $1 and the executable $2. "kill -0" sends no signal and merely
    // tests whether the process exists. The answer is the launcher's own and comes long before the
    // executable starts.
    return launch(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), script, QStringLiteral("vemba-relaunch"), QString::number(pid), executable});
}

namespace {

// The running release folder and the cleaned target, when the one can be copied to the other.
std::optional<std::pair<QString, QString>> installPaths(const QString& executablePath, const QString& target)
{
    const std::optional<QString> root = releaseRootFor(executablePath);
    if (!root)
        return std::nullopt;
    const QString targetPath = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    // Refuses to install a release over itself, also when the target reaches it through a link. A
    // target that does not exist yet has an empty canonical path, which differs from the root's.
    if (QFileInfo(targetPath).canonicalFilePath() == QFileInfo(*root).canonicalFilePath())
        return std::nullopt;
    return std::make_pair(*root, targetPath);
}

void relaunchInstalled(const QString& executablePath, const QString& targetPath, qint64 pid,
                       const ProcessLauncher& launch)
{
    relaunchAfterExit(pid, targetPath + QLatin1Char('/') + QFileInfo(executablePath).fileName(), launch);
}

} // namespace

bool installIntoApplications(const QString& executablePath, const QString& target, qint64 pid,
                             const ProcessLauncher& launch)
{
    const auto paths = installPaths(executablePath, target);
    if (!paths || !copyReleaseInto(paths->first, paths->second))
        return false;
    relaunchInstalled(executablePath, paths->second, pid, launch);
    return true;
}

QCoro::Task<bool> installIntoApplicationsInBackground(QString executablePath, QString target, qint64 pid,
                                                      ProcessLauncher launch)
{
    const auto paths = installPaths(executablePath, target);
    if (!paths)
        co_return false;
    // Every operand of a co_await is a named local: temporaries there do not outlive
    // the suspension reliably with this compiler.
    const QString source = paths->first;
    const QString to = paths->second;
    // The worker gets its own copies of both paths. The relaunch waits for its answer, so a failed
    // copy schedules nothing.
    QFuture<bool> copying = QtConcurrent::run([source, to] { return copyReleaseInto(source, to); });
    const bool copied = co_await copying;
    if (!copied)
        co_return false;
    relaunchInstalled(executablePath, to, pid, launch);
    co_return true;
}

} // namespace vemba

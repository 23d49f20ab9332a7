/*
 * Downloads a release archive, checks its SHA-256, unpacks it and swaps it over the running
 * release folder, then schedules a restart. installUpdate sets the order: it refuses what cannot
 * work before touching the network, makes the download folder private, and unpacks nothing until
 * the hash has matched. The steps report failure by exception, except installUpdateFromArchive,
 * whose false installUpdate turns into a VembaError. Archive and unpacked files both live under
 * the plan's download folder and are removed when their scopes end.
 */
#include "update/self_update.h"

#include "core/error.h"
#include "core/scheduler.h"
#include "core/write_whole.h"
#include "platform/paths.h"
#include "update/app_install.h"
#include "update/update_fetch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <qcoro/qcoroprocess.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemba {

namespace {

// Unpacking a release takes seconds; a tar that runs for minutes is stuck.
constexpr int kUnpackLimitMs = 300'000;

// Archives of earlier attempts: one cut off when the app ended mid-download would stay.
void removeEarlierArchives(const QString& dir)
{
    QDir folder(dir);
    // The filter takes files alone, so a leftover unpack folder is not touched here.
    for (const QString& name : folder.entryList({QStringLiteral("vemba-*.tar.gz")}, QDir::Files | QDir::Hidden))
        folder.remove(name);
}

// An archive decides the modes of what it holds: a release needs no file that runs as its
// owner or group, no sticky bit, and nothing other users may change.
bool settleModes(const QString& folder)
{
    namespace fs = std::filesystem;
    constexpr fs::perms unwanted = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit |
                                   fs::perms::group_write | fs::perms::others_write;
    std::error_code ec;
    const auto settle = [&](const fs::path& path) {
        // The link itself is examined, not what it points to. Changing modes through a link could
        // reach a file outside the release.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec)
            return false;
        // The remove option clears the unwanted bits and keeps the rest: 0775 becomes 0755, and
        // 04755 becomes 0755 as well.
        if (!fs::is_symlink(status) && (status.permissions() & unwanted) != fs::perms::none)
            fs::permissions(path, unwanted, fs::perm_options::remove, ec);
        return !ec;
    };
    const fs::path root(QFile::encodeName(folder).toStdString());
    // The iterator below yields what is inside the folder but not the folder itself, so the root
    // is settled separately.
    if (!settle(root))
        return false;
    // A failed increment ends the loop the same way as reaching the end does; the final look at ec
    // tells the two apart.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (!settle(it->path()))
            return false;
    return !ec;
}

// Writes the body to disk chunk by chunk and turns the way the fetch ended into a plain return or
// a VembaError. The callbacks hold references to locals of this coroutine, which stay alive
// because the fetch is awaited here.
QCoro::Task<> download(QNetworkAccessManager& nam, const QUrl& url, const QString& path, Scheduler& scheduler,
                       const SelfUpdatePlan& plan, qint64 maxBytes, const std::function<void(const QString&)>& status)
{
    status(QStringLiteral("Downloading…"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw VembaError(QStringLiteral("update download failed: ") + file.errorString());
    FetchLimits limits;
    limits.startMs = plan.startMs;
    limits.stallMs = plan.stallMs;
    limits.totalMs = plan.totalMs;
    limits.maxBytes = maxBytes;
    // −1 stands for a length not known yet; onStart replaces it.
    qint64 declared = -1;
    qint64 received = 0;
    int lastPercent = -1;
    // The callbacks are named locals: temporaries in a co_await's operands do not
    // outlive the suspension reliably with this compiler.
    // The write's cause is taken when it fails: closing the file forgets it.
    QString writeFailure;
    std::function<bool(const QByteArray&)> onChunk = [&](const QByteArray& chunk) {
        if (!writeWhole(file, chunk)) {
            writeFailure = file.errorString();
            return false;
        }
        received += chunk.size();
        // Whole percents, rounded down: 512 of 2048 bytes gives 25, and 2047 of 2048 gives 99. The
        // status is told when this number changes, not for each chunk.
        const int percent = declared > 0 ? int(received * 100 / declared) : -1;
        // Without a declared length the percentage stays −1 and nothing more is told.
        if (percent != lastPercent)
            status(QStringLiteral("Downloading… ") + QString::number(percent) + QLatin1Char('%'));
        lastPercent = percent;
        return true;
    };
    std::function<void(qint64)> onStart = [&](qint64 length) { declared = length; };
    QCoro::Task<FetchResult> fetching = fetchUpdateFile(nam, url, scheduler, limits, onChunk, onStart);
    const FetchResult fetched = co_await std::move(fetching);
    // The last bytes wait in the file's buffer: a full disk shows when they go out.
    const bool flushed = flushWhole(file);
    const QString unflushed = file.errorString();
    file.close();
    switch (fetched.end) {
    case FetchEnd::done:
        // A fetch can be done and still have brought an error page, so the HTTP status is looked
        // at before the file counts as an archive.
        if (fetched.status != 200)
            throw VembaError(QStringLiteral("update download failed: HTTP ") + QString::number(fetched.status));
        if (!flushed)
            throw VembaError(QStringLiteral("update download failed: ") + unflushed);
        co_return;
    case FetchEnd::timedOut:
        throw VembaError(QStringLiteral("update download failed: no answer in time"));
    case FetchEnd::overdue:
        throw VembaError(QStringLiteral("update download took too long"));
    case FetchEnd::stalled:
        throw VembaError(QStringLiteral("update download stalled"));
    case FetchEnd::tooLarge:
        throw VembaError(QStringLiteral("update download is larger than an update can be"));
    case FetchEnd::refusedAddress:
        throw VembaError(QStringLiteral("updates are downloaded only over https"));
    case FetchEnd::sinkFailed:
        throw VembaError(QStringLiteral("update download failed: ") + writeFailure);
    case FetchEnd::secureChannel:
        throw VembaError(QStringLiteral("update download failed: the secure connection failed"));
    case FetchEnd::network:
        // The text for this case comes from the fetch itself and is thrown below the switch.
        break;
    }
    throw VembaError(QStringLiteral("update download failed: ") + fetched.errorText);
}

} // namespace

SelfUpdatePlan SelfUpdatePlan::forThisProcess()
{
    SelfUpdatePlan plan;
    const QString exe = QCoreApplication::applicationFilePath();
    const QString resolved = QFileInfo(exe).canonicalFilePath();
    // canonicalFilePath is empty when the file no longer exists, so the unresolved path stands in.
    // Links are resolved because releaseRootFor looks for the marker right beside the path it is
    // given.
    plan.executablePath = resolved.isEmpty() ? exe : resolved;
    plan.pid = QCoreApplication::applicationPid();
    plan.downloadDir = updateDownloadDir();
    return plan;
}

QString updateDownloadDir(const QProcessEnvironment& env)
{
    QString base = env.value(QStringLiteral("XDG_CACHE_HOME"));
    // A relative value would depend on the current directory, so it is ignored. "/tmp/c" gives
    // "/tmp/c/vemba/update", while "c" falls back to "~/.cache/vemba/update".
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = homePath(env) + QStringLiteral("/.cache");
    return base + QStringLiteral("/vemba/update");
}

bool prepareDownloadDir(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    const QByteArray path = QFile::encodeName(dir);
    struct stat info {};
    // mkpath is content with a link to a folder, so lstat is needed to see the link itself. The
    // owner is compared because an owner other than this user could change the mode back.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

void verifyInstaller(const QString& file, const QString& expected)
{
    QFile in(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool read = in.open(QIODevice::ReadOnly) && hash.addData(&in);
    in.close();
    // An unreadable file takes the same road as a wrong hash. toHex gives lower case, hence
    // toLower on the expected side; blanks around it are not removed here, updateFromManifest has
    // already trimmed them.
    if (!read || QString::fromLatin1(hash.result().toHex()) != expected.toLower()) {
        QFile::remove(file);
        throw VembaError(QStringLiteral("installer hash mismatch"));
    }
}

QCoro::Task<bool> installUpdateFromArchive(QString archive, QString releaseRoot, QString executableName,
                                           QString workDir)
{
    // The folder deletes itself when this object goes, which covers each co_return below.
    QTemporaryDir unpacked(QDir(workDir).filePath(QStringLiteral("vemba-update-unpack-XXXXXX")));
    if (!unpacked.isValid())
        co_return false;
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    tar.setArguments({QStringLiteral("-xzf"), archive, QStringLiteral("-C"), unpacked.path(),
                      QStringLiteral("--no-same-owner")});
    tar.start();
    auto awaitable = qCoro(tar);
    QCoro::Task<bool> waiting = awaitable.waitForFinished(kUnpackLimitMs);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        // The process is ended and given a second to go, so that tar is not still writing while
        // the folder is being removed.
        tar.kill();
        tar.waitForFinished(1000);
        co_return false;
    }
    // Both are needed: the exit code means something only after a normal exit.
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        co_return false;
    const QString release = QDir(unpacked.path()).filePath(QLatin1String(kReleaseFolderName));
    const QFileInfo exe(QDir(release).filePath(executableName));
    // isFile follows links, so a link in place of the executable needs its own test. The marker
    // must be there because without it releaseRootFor would not recognise the installed folder,
    // and the next update could not install itself.
    if (!exe.isFile() || exe.isSymLink() || !QFileInfo(QDir(release).filePath(QLatin1String(kReleaseMarker))).isFile())
        co_return false;
    // This has to come before the copy, which carries the modes over to the installed files.
    if (!settleModes(release))
        co_return false;
    co_return copyReleaseInto(release, releaseRoot);
}

QCoro::Task<QString> installUpdate(UpdateInfo info, std::function<void(const QString&)> status, SelfUpdatePlan plan)
{
    if (!status)
        status = [](const QString&) {};
    // checkForUpdate drops the digest when the signature does not hold, so such an update ends
    // here, before any download.
    if (!info.sha256 || info.sha256->trimmed().isEmpty())
        throw SelfUpdateUnsupported();
    const std::optional<QString> releaseRoot = releaseRootFor(plan.executablePath);
    if (!releaseRoot || !releaseFolderWritable(*releaseRoot))
        throw SelfUpdateUnsupported();
    // The version becomes part of a file name.
    if (!isSafeVersion(info.version))
        throw VembaError(QStringLiteral("the update's version is not a plain version number"));
    const QUrl url(info.url);
    if (!isAllowedUpdateUrl(url))
        throw VembaError(QStringLiteral("updates are downloaded only over https"));
    if (!prepareDownloadDir(plan.downloadDir))
        throw VembaError(QStringLiteral("the download folder cannot be made private"));
    const QString file =
        QDir(plan.downloadDir).filePath(QStringLiteral("vemba-") + info.version + QStringLiteral(".tar.gz"));
    // Runs after prepareDownloadDir, so files are deleted just in a folder known to belong to this
    // user.
    removeEarlierArchives(plan.downloadDir);
    // Gone on every road: a partial or rejected archive is of no use later and may be large.
    const auto removeArchive = qScopeGuard([&file] { QFile::remove(file); });
    // The smaller cap wins: a stated size of 50,000,000 stops the download there, while one of 2
    // GiB still stops at the default plan's 1 GiB.
    const qint64 maxBytes = info.size ? qMin(*info.size, plan.maxBytes) : plan.maxBytes;

    FetchContext context(plan.nam, plan.scheduler);
    QCoro::Task<> downloading = download(context.nam(), url, file, context.scheduler(), plan, maxBytes, status);
    co_await std::move(downloading);

    status(QStringLiteral("Verifying…"));
    // Throws on a mismatch, so the unpacking below is reached with a matching archive alone.
    verifyInstaller(file, *info.sha256);

    status(QStringLiteral("Installing. Vemba will restart…"));
    // The new release must hold an executable of this same name; installUpdateFromArchive refuses
    // it otherwise, and the relaunch path is built from it.
    const QString exeName = QFileInfo(plan.executablePath).fileName();
    QCoro::Task<bool> unpacking = installUpdateFromArchive(file, *releaseRoot, exeName, plan.downloadDir);
    if (!co_await std::move(unpacking))
        throw VembaError(QStringLiteral("could not install the update"));
    const QString relaunched = QDir(*releaseRoot).filePath(exeName);
    // The launcher's answer is not used: the update is in place by now, whether or not the restart
    // could be scheduled.
    relaunchAfterExit(plan.pid, relaunched, plan.launch);
    co_return relaunched;
}

} // namespace vemba

// Installing an update over a release folder: the path rules, the copy step, and a
// stand-in app in a release folder of the test's own that updates itself from the
// loopback server, or keeps running as it was when anything is wrong.
#include "core/scheduler.h"
#include "update/app_install.h"
#include "update/self_update.h"
#include "update/update_server.h"
#include "update/update_test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

TEST(BundlePaths, ThePathRulesAsWritten)
{
    const QString exe = QStringLiteral("/Applications/Vemba.app/Contents/MacOS/Vemba");
    EXPECT_EQ(bundleRootFor(exe), QStringLiteral("/Applications/Vemba.app"));
    // With nested bundles the last Contents/MacOS decides, so the inner x.app is the root and not
    // B.app.
    EXPECT_EQ(bundleRootFor(QStringLiteral("/a/B.app/Contents/MacOS/x.app/Contents/MacOS/y")),
              QStringLiteral("/a/B.app/Contents/MacOS/x.app"));
    EXPECT_FALSE(bundleRootFor(QStringLiteral("/usr/bin/vemba")));
    EXPECT_EQ(bundleLocationFor(exe), BundleLocation::settled);

    const QString image = QStringLiteral("/Volumes/Vemba Installer/Vemba.app/Contents/MacOS/Vemba");
    EXPECT_EQ(bundleLocationFor(image), BundleLocation::diskImage);
    EXPECT_EQ(volumeRootFor(image), QStringLiteral("/Volumes/Vemba Installer"));
    // With false the disk image path yields an offer, with true it yields none. The translocated
    // paths further down are offered even with true.
    EXPECT_EQ(applicationsInstallOffer(image, false), BundleLocation::diskImage);
    EXPECT_FALSE(applicationsInstallOffer(image, true));
    EXPECT_FALSE(applicationsInstallOffer(exe, false));
    // A volume needs a name: the bare /Volumes/ has no root, while /Volumes/USB is its own root
    // without anything below it.
    EXPECT_FALSE(volumeRootFor(QStringLiteral("/Volumes/")));
    EXPECT_EQ(volumeRootFor(QStringLiteral("/Volumes/USB")), QStringLiteral("/Volumes/USB"));
    EXPECT_FALSE(volumeRootFor(exe));
    // No volume: writable.
    EXPECT_TRUE(volumeWritable(exe));

    // The second path also lies under /Volumes, so the translocation rule has to win over the disk
    // image rule.
    for (const char* path : {"/private/var/folders/x/AppTranslocation/1234/d/Vemba.app/Contents/MacOS/Vemba",
                             "/Volumes/Disk/AppTranslocation/Vemba.app/Contents/MacOS/Vemba"}) {
        EXPECT_EQ(bundleLocationFor(QString::fromUtf8(path)), BundleLocation::translocated) << path;
        EXPECT_EQ(applicationsInstallOffer(QString::fromUtf8(path), true), BundleLocation::translocated) << path;
    }
    // Each location must come back unchanged from its name, or a location passed on as text would
    // turn into another one.
    for (BundleLocation l : {BundleLocation::settled, BundleLocation::diskImage, BundleLocation::translocated})
        EXPECT_EQ(bundleLocationFromName(bundleLocationName(l)), l);
}

// Both names are hidden siblings of the target: .../Applications/vemba gives .vemba-installing and
// .vemba-previous in the same Applications folder. Sharing the parent keeps them on the target's
// side of a mount when the parent is an ordinary folder.
TEST(BundlePaths, StagingAndAsideStandBesideTheTarget)
{
    EXPECT_EQ(stagingPathFor(QStringLiteral("/home/u/Applications/vemba")),
              QStringLiteral("/home/u/Applications/.vemba-installing"));
    EXPECT_EQ(asidePathFor(QStringLiteral("/home/u/Applications/vemba")),
              QStringLiteral("/home/u/Applications/.vemba-previous"));
}

// A release folder on disk: the stand-in executable under the app's name and the
// marker with its version.
QString makeRelease(const QString& folder, const QString& version)
{
    QDir().mkpath(folder);
    const QString exe = QDir(folder).filePath(QStringLiteral("vemba"));
    // QFile::copy refuses to overwrite, so making a second release in the same folder, as the
    // background install test does with 1.1.0, needs the old executable gone first.
    QFile::remove(exe);
    EXPECT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/update_stand_in"), exe));
    // versionIn() reads this file back. The local QFile objects close on return, so callers see
    // the complete marker and asset.
    QFile marker(QDir(folder).filePath(QLatin1String(kReleaseMarker)));
    EXPECT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
    marker.write(version.toUtf8());
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("assets")));
    QFile asset(QDir(folder).filePath(QStringLiteral("assets/notes.txt")));
    EXPECT_TRUE(asset.open(QIODevice::WriteOnly));
    asset.write("release " + version.toUtf8());
    return exe;
}

QString versionIn(const QString& folder)
{
    QFile marker(QDir(folder).filePath(QLatin1String(kReleaseMarker)));
    // A marker that cannot be opened reads as an empty version, so a comparison with a real
    // version simply fails.
    return marker.open(QIODevice::ReadOnly) ? QString::fromUtf8(marker.readAll()) : QString();
}

TEST(CopyStep, SwapsInTheNewCopy)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("apps/vemba"));
    makeRelease(target, QStringLiteral("1.0.0"));
    makeRelease(dir.filePath(QStringLiteral("new/vemba")), QStringLiteral("2.0.0"));
    // The target already holds 1.0.0, so this is a replacement and not a first install.
    ASSERT_TRUE(copyReleaseInto(dir.filePath(QStringLiteral("new/vemba")), target));
    EXPECT_EQ(versionIn(target), QStringLiteral("2.0.0"));
    EXPECT_TRUE(QFileInfo(QDir(target).filePath(QStringLiteral("vemba"))).isExecutable());
    // Neither the half-made copy nor the old one set aside may outlive a successful swap.
    EXPECT_FALSE(QFileInfo::exists(stagingPathFor(target)));
    EXPECT_FALSE(QFileInfo::exists(asidePathFor(target)));
    // Into a folder that has no copy yet.
    ASSERT_TRUE(copyReleaseInto(target, dir.filePath(QStringLiteral("Applications/vemba"))));
    // The Applications folder did not exist before the call, so the copy step also makes missing
    // parent folders.
    EXPECT_EQ(versionIn(dir.filePath(QStringLiteral("Applications/vemba"))), QStringLiteral("2.0.0"));
}

TEST(CopyStep, AFailedCopyLeavesTheOldAppAsItWas)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("apps/vemba"));
    makeRelease(target, QStringLiteral("1.0.0"));
    const QString source = dir.filePath(QStringLiteral("new/vemba"));
    makeRelease(source, QStringLiteral("2.0.0"));
    // A file that cannot be copied (a named pipe) half-way through the new copy.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(source).filePath(QStringLiteral("assets/pipe"))).constData(), 0600), 0);
    // The source is good apart from the pipe, so the copy starts and then fails. The old version
    // must remain and the staging folder must be cleared away on this path too.
    EXPECT_FALSE(copyReleaseInto(source, target));
    EXPECT_EQ(versionIn(target), QStringLiteral("1.0.0"));
    EXPECT_FALSE(QFileInfo::exists(stagingPathFor(target)));
    EXPECT_FALSE(QFileInfo::exists(asidePathFor(target)));
    // A source folder that does not exist fails as well and leaves the installed version alone.
    EXPECT_FALSE(copyReleaseInto(dir.filePath(QStringLiteral("missing")), target));
    EXPECT_EQ(versionIn(target), QStringLiteral("1.0.0"));
}

TEST(InstallIntoApplications, CopiesTheRunningReleaseFolderAndRelaunchesTheCopy)
{
    QTemporaryDir dir;
    QList<QStringList> launches;
    // Records a launch instead of starting it. The program is put in front of the arguments, so
    // every index in launches is one higher than in the argument list: the process id is argument
    // 3 but entry 4.
    const ProcessLauncher record = [&](const QString& program, const QStringList& args) {
        launches << (QStringList{program} + args);
        return true;
    };
    const QString target = dir.filePath(QStringLiteral("home/Applications/vemba"));
    // Not from a release folder: false, and nothing touched.
    QDir().mkpath(dir.filePath(QStringLiteral("build")));
    EXPECT_FALSE(installIntoApplications(dir.filePath(QStringLiteral("build/vemba")), target, 7, record));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("home"))));
    EXPECT_TRUE(launches.isEmpty());

    const QString exe = makeRelease(dir.filePath(QStringLiteral("media/vemba")), QStringLiteral("1.0.0"));
    // Installing the release folder onto itself is refused. No launch is recorded for it either,
    // since the size is still 1 after the next install.
    EXPECT_FALSE(installIntoApplications(exe, dir.filePath(QStringLiteral("media/vemba")), 7, record));
    ASSERT_TRUE(installIntoApplications(exe, target, 7, record));
    EXPECT_EQ(versionIn(target), QStringLiteral("1.0.0"));
    ASSERT_EQ(launches.size(), 1);
    // From entry 4 on come the process id and the executable inside the new copy, not the one in
    // media that was running.
    EXPECT_EQ(launches.first().mid(4), QStringList({QStringLiteral("7"), target + QStringLiteral("/vemba")}));

    // The same on a worker thread.
    makeRelease(dir.filePath(QStringLiteral("media/vemba")), QStringLiteral("1.1.0"));
    // The source was just rebuilt as 1.1.0 over 1.0.0, so the version found afterwards proves that
    // this second install replaced the first.
    Running<bool> background(installIntoApplicationsInBackground(exe, target, 8, record));
    ASSERT_TRUE(background.wait());
    EXPECT_EQ(background.value(), true);
    EXPECT_EQ(versionIn(target), QStringLiteral("1.1.0"));
    // Read only after wait() has returned, when the worker has finished with the launcher.
    EXPECT_EQ(launches.size(), 2);
}

// With sh -c, the words after the script become $0, $1 and $2. The id and path sit at indexes 3
// and 4, so they arrive as $1 and $2 and are never parsed as shell text.
TEST(Relaunch, PathAndProcessAreArgumentsNotScript)
{
    QString program;
    QStringList args;
    // Holds a space and a command substitution, which the shell would split or run if the path
    // were pasted into the script.
    const QString path = QStringLiteral("/tmp/a b/$(touch x)/vemba");
    relaunchAfterExit(4242, path, [&](const QString& p, const QStringList& a) {
        program = p;
        args = a;
        return true;
    });
    EXPECT_EQ(program, QStringLiteral("/bin/sh"));
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args.at(0), QStringLiteral("-c"));
    // The script text must be free of both values; they may appear only as separate arguments.
    EXPECT_FALSE(args.at(1).contains(path));
    EXPECT_FALSE(args.at(1).contains(QStringLiteral("4242")));
    EXPECT_EQ(args.at(3), QStringLiteral("4242"));
    EXPECT_EQ(args.at(4), path);
}

TEST(Relaunch, WaitsForTheProcessThenStartsTheApp)
{
    QTemporaryDir dir;
    QProcess sleeper;
    // Must outlive the pause below, or the app would rightly start early and the first check would
    // fail.
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString app = dir.filePath(QStringLiteral("app.sh"));
    QFile script(app);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ntouch \"" + QFile::encodeName(marker) + "\"\n");
    // Closing flushes the script, so the shell that runs it later finds the full text.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(relaunchAfterExit(sleeper.processId(), app));
    // A condition that never holds turns waitFor into a plain pause. The sleeper is still alive
    // throughout, so the marker must be absent afterwards.
    waitFor([] { return false; }, 600);
    EXPECT_FALSE(QFileInfo::exists(marker)) << "started before the process ended";
    sleeper.kill();
    // Collects the killed child. Until its parent does so, a dead process keeps its id as a zombie
    // and could still look alive to whoever watches that id.
    sleeper.waitForFinished();
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }));
}

TEST(DownloadFolder, PrivateToTheUser)
{
    QTemporaryDir dir;
    // Starts empty, so the folder depends only on the variables set here and not on the machine's
    // own environment.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), dir.path());
    const QString folder = updateDownloadDir(env);
    EXPECT_EQ(folder, dir.path() + QStringLiteral("/.cache/vemba/update"));
    // Once XDG_CACHE_HOME is set it wins over HOME, which stays set; the .cache part then drops
    // out of the path.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    EXPECT_EQ(updateDownloadDir(env), dir.filePath(QStringLiteral("cache/vemba/update")));
    // The folder is made beforehand and opened to everyone, so the test shows that an existing
    // folder is tightened, not only that a new one is created private.
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    ASSERT_TRUE(prepareDownloadDir(folder));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare with 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A link planted where the folder should be is not used.
    const QString planted = dir.filePath(QStringLiteral("planted"));
    // The link leads to a real folder of the same user, so following it would find a usable
    // directory; the link itself is the reason to refuse.
    ASSERT_TRUE(QFile::link(dir.path(), planted));
    EXPECT_FALSE(prepareDownloadDir(planted));
}

TEST(VerifyInstaller, DigestInAnyCase)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.tar.gz"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("release bytes");
    f.close();
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash("release bytes", QCryptographicHash::Sha256).toHex());
    // toHex() gives lower case, so the upper-case digest matches only if case is ignored. This
    // check runs first because the failing one below deletes the file.
    EXPECT_NO_THROW(verifyInstaller(path, digest.toUpper()));
    EXPECT_TRUE(QFileInfo::exists(path));
    // Changes just the first digit: a 0 becomes 1 and any other digit becomes 0, so the digest
    // differs whatever the hash is.
    EXPECT_THROW(verifyInstaller(path, QString(digest).replace(0, 1, digest.at(0) == QLatin1Char('0') ? "1" : "0")),
                 VembaError);
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A release folder of the test's own, a newer release as an archive on the loopback
// server and a manifest signed with the test key.
class SelfUpdate : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    UpdateServer server;
    SigningKey key;
    ManualClock clock;
    // Holds on to clock, which therefore has to be declared above it. Time moves only when a test
    // calls advance(), so limits of many seconds are reached without waiting.
    ManualScheduler scheduler{clock};
    QString appFolder;
    QString exe;
    QByteArray archive;
    // Filled by the launcher that plan() hands out; it records the relaunch and starts nothing.
    QList<QStringList> launches;

    void SetUp() override
    {
        // The stand-in may run as another user for the read-only case.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        appFolder = dir.filePath(QStringLiteral("apps/vemba"));
        // The installed app is 1.0.0 and the archive holds 2.0.0, so versionIn(appFolder) tells
        // which of the two is in place.
        exe = makeRelease(appFolder, QStringLiteral("1.0.0"));
        makeRelease(dir.filePath(QStringLiteral("build/vemba")), QStringLiteral("2.0.0"));
        archive = tarball(QStringLiteral("build"));
        server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, archive});
    }

    // Packs the contents of the folder, not the folder itself: for build the entries start at
    // ./vemba. The archive is written beside the folder, so tar never meets its own output, and it
    // stays on disk for the file address case.
    QByteArray tarball(const QString& from)
    {
        const QString out = dir.filePath(from + QStringLiteral(".tar.gz"));
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-czf"), out, QStringLiteral("-C"), dir.filePath(from),
                                          QStringLiteral(".")});
        EXPECT_TRUE(tar.waitForFinished());
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    static QString digestOf(const QByteArray& bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    // Builds the manifest with a single platform entry for linux. Version, address and digest are
    // free parameters so that a test can make one of them wrong and keep the rest valid.
    QByteArray manifestFor(const QString& version, const QString& url, const QString& digest) const
    {
        Json entry = {{"version", toStd(version)}, {"url", toStd(url)}, {"sha256", toStd(digest)}};
        Json m = {{"version", toStd(version)}, {"notes", "Faster search"}, {"platforms", {{"linux", entry}}}};
        return dumpJsonBytes(m);
    }
    // The signature covers exactly the bytes served, so any change to the manifest has to be made
    // before this call. Without sign the signature address answers 404, while the manifest itself
    // stays available.
    void publish(const QByteArray& manifest, bool sign = true)
    {
        server.route(QStringLiteral("/latest.json"), {200, manifest});
        server.route(QStringLiteral("/latest.json.sig"), sign ? UpdateServer::Route{200, key.sign(manifest)}
                                                              : UpdateServer::Route{404, ""});
    }
    QString archiveUrl() const { return server.url(QStringLiteral("/vemba-2.0.0.tar.gz")).toString(); }

    // Runs the real check as version 1.0.0. It expects an available update even when the signature
    // is missing or wrong or the address is not allowed, because in these tests the refusal is
    // left to the install.
    UpdateInfo checked()
    {
        UpdateCheckOptions o;
        o.manifestUrl = server.url(QStringLiteral("/latest.json")).toString();
        o.publicKey = key.publicKey;
        Running<UpdateResult> running(checkForUpdate(QStringLiteral("1.0.0"), o));
        EXPECT_TRUE(running.wait());
        EXPECT_EQ(running.value()->outcome, UpdateOutcome::available);
        return running.value()->info.value_or(UpdateInfo{});
    }
    // Builds a fresh plan on each call, so a test can change the limits in its own copy. It is
    // also called just to learn the download folder, which has no side effects.
    SelfUpdatePlan plan()
    {
        SelfUpdatePlan p;
        p.executablePath = exe;
        // Ends up only in the recorded launch arguments, as the launcher below starts no process.
        p.pid = 1;
        p.downloadDir = dir.filePath(QStringLiteral("cache/vemba/update"));
        p.scheduler = &scheduler;
        p.launch = [this](const QString& program, const QStringList& args) {
            launches << (QStringList{program} + args);
            return true;
        };
        return p;
    }
    // Runs the install and answers its failure: "unsupported", the error's text, or
    // "" when it succeeded.
    QString install(const UpdateInfo& info, QStringList* statuses = nullptr)
    {
        // The callback keeps the bare statuses pointer, so the list has to live until wait()
        // returns; null means the texts are dropped.
        Running<QString> running(installUpdate(
            info, [statuses](const QString& s) { if (statuses) *statuses << s; }, plan()));
        EXPECT_TRUE(running.wait());
        if (!running.error())
            return QString();
        try {
            // Thrown again only to sort it by type. SelfUpdateUnsupported is asked for first and
            // gets a fixed word instead of its message.
            std::rethrow_exception(running.error());
        }
        catch (const SelfUpdateUnsupported&) {
            return QStringLiteral("unsupported");
        }
        catch (const VembaError& e) {
            return e.message();
        }
        catch (...) {
            // Equals none of the expected texts, so an exception of another type fails the test
            // and cannot pass for success.
            return QStringLiteral("?");
        }
    }
    // Besides the version this checks for leftovers beside the app and for a relaunch. It fits
    // only where no install in the same test has succeeded, since one would have changed the
    // version and added a launch.
    void expectOldAppIntact()
    {
        EXPECT_EQ(versionIn(appFolder), QStringLiteral("1.0.0"));
        EXPECT_TRUE(QFileInfo(exe).isExecutable());
        EXPECT_FALSE(QFileInfo::exists(stagingPathFor(appFolder)));
        EXPECT_FALSE(QFileInfo::exists(asidePathFor(appFolder)));
        EXPECT_TRUE(launches.isEmpty());
    }
};

TEST_F(SelfUpdate, InstallsInPlaceAndSchedulesTheRelaunch)
{
    // The digest is published in upper case, so the comparison has to ignore case along the whole
    // install as well.
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive).toUpper()));
    QStringList statuses;
    EXPECT_EQ(install(checked(), &statuses), QString());
    EXPECT_EQ(versionIn(appFolder), QStringLiteral("2.0.0"));
    EXPECT_EQ(statuses.first(), QStringLiteral("Downloading…"));
    // A percentage is possible here because the server declares the length of the archive.
    EXPECT_TRUE(statuses.contains(QStringLiteral("Downloading… 100%")));
    EXPECT_EQ(statuses.mid(statuses.size() - 2),
              QStringList({QStringLiteral("Verifying…"), QStringLiteral("Installing. Vemba will restart…")}));
    ASSERT_EQ(launches.size(), 1);
    // The relaunch names the same path as before, because the new version takes the place of the
    // old folder.
    EXPECT_EQ(launches.first().last(), exe);
    EXPECT_EQ(launches.first().at(4), QStringLiteral("1"));
    // The download is gone, the folder stays private, nothing is left beside the app.
    EXPECT_TRUE(QDir(plan().downloadDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(stagingPathFor(appFolder)));
    EXPECT_FALSE(QFileInfo::exists(asidePathFor(appFolder)));
}

TEST_F(SelfUpdate, ADownloadWithoutALengthReportsOnlyDownloading)
{
    // The false withholds the length, so no percentage can be worked out. The whole status list is
    // compared below, which rules out any extra progress line.
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, archive, false});
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    QStringList statuses;
    EXPECT_EQ(install(checked(), &statuses), QString());
    EXPECT_EQ(statuses, QStringList({QStringLiteral("Downloading…"), QStringLiteral("Verifying…"),
                                     QStringLiteral("Installing. Vemba will restart…")}));
}

TEST_F(SelfUpdate, EveryFaultEndsOnTheFailureRoadWithTheOldAppIntact)
{
    struct Case {
        const char* name;
        QByteArray manifest;
        bool sign;
        QString failure;
        bool downloads;
        // The default lets the other rows leave this field out.
        QString version = {}; // handed to the install in place of the checked one
    };
    // Has the 64 hex digits of a SHA-256, so the archive is fetched and the comparison is what
    // fails.
    const QString bad = QString(64, QLatin1Char('0'));
    const QList<Case> cases = {
        {"digest mismatch", manifestFor(QStringLiteral("2.0.0"), archiveUrl(), bad), true,
         QStringLiteral("installer hash mismatch"), true},
        {"missing signature", manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)), false,
         QStringLiteral("unsupported"), false},
        // The check refuses such a version; the install does not take it either.
        {"../ version", manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)), true,
         QStringLiteral("the update's version is not a plain version number"), false,
         QStringLiteral("9.0/../../../evil")},
        {"file address", manifestFor(QStringLiteral("2.0.0"), QStringLiteral("file://") + dir.filePath("build.tar.gz"),
                                     digestOf(archive)),
         true, QStringLiteral("updates are downloaded only over https"), false},
        {"plain http off the loopback",
         manifestFor(QStringLiteral("2.0.0"), QStringLiteral("http://vemba.app/vemba-2.0.0.tar.gz"), digestOf(archive)),
         true, QStringLiteral("updates are downloaded only over https"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server counts requests across all rows, so each row looks at the difference: 1 for
        // the digest mismatch, 0 for rows refused before the download.
        const int before = server.requests(QStringLiteral("/vemba-2.0.0.tar.gz"));
        publish(c.manifest, c.sign);
        UpdateInfo info = checked();
        // Swapped in after the check, so the rest of the info still comes from a correctly signed
        // manifest and the version is the only thing wrong.
        if (!c.version.isEmpty())
            info.version = c.version;
        EXPECT_EQ(install(info), c.failure);
        EXPECT_EQ(server.requests(QStringLiteral("/vemba-2.0.0.tar.gz")) - before, c.downloads ? 1 : 0);
        expectOldAppIntact();
        // The mismatching download was deleted.
        EXPECT_FALSE(QFileInfo::exists(QDir(plan().downloadDir).filePath(QStringLiteral("vemba-2.0.0.tar.gz"))));
    }
}

TEST_F(SelfUpdate, ABadSignatureIsNoSignature)
{
    const QByteArray manifest = manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive));
    server.route(QStringLiteral("/latest.json"), {200, manifest});
    // A signature is served, but from a second SigningKey and not the one whose public key the
    // check receives. It must count the same as a missing one and stop the install before any
    // download.
    server.route(QStringLiteral("/latest.json.sig"), {200, SigningKey().sign(manifest)});
    EXPECT_EQ(install(checked()), QStringLiteral("unsupported"));
    EXPECT_EQ(server.requests(QStringLiteral("/vemba-2.0.0.tar.gz")), 0);
    expectOldAppIntact();
}

TEST_F(SelfUpdate, AnArchiveWithoutTheAppIsNotInstalled)
{
    // The archive will hold only an empty folder named other.
    QDir().mkpath(dir.filePath(QStringLiteral("junk/other")));
    const QByteArray junk = tarball(QStringLiteral("junk"));
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, junk});
    // The digest matches the junk, so verification passes and the install fails later, at the
    // contents.
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(junk)));
    EXPECT_EQ(install(checked()), QStringLiteral("could not install the update"));
    expectOldAppIntact();
}

TEST_F(SelfUpdate, AnErrorAnswerIsAFailedDownload)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    // Replaces only the archive's route; manifest and signature stay valid, so the status code is
    // what ends the install.
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {404, "no"});
    EXPECT_EQ(install(checked()), QStringLiteral("update download failed: HTTP 404"));
    expectOldAppIntact();
}

TEST_F(SelfUpdate, ADownloadOverTheSizeCapStops)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    const UpdateInfo info = checked();
    // Declared or not.
    for (bool declared : {true, false}) {
        // With a declared length the excess can be seen up front; without one it shows only by
        // counting the bytes that arrive. Both must end in the same error.
        server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, archive, declared});
        SelfUpdatePlan small = plan();
        // Half the real size, so the limit falls inside the body whatever size tar produced.
        small.maxBytes = archive.size() / 2;
        Running<QString> running(installUpdate(info, {}, small));
        ASSERT_TRUE(running.wait());
        // Stops the test if there is no error, since rethrowing an empty exception pointer is
        // undefined.
        ASSERT_TRUE(running.error());
        try {
            std::rethrow_exception(running.error());
        }
        catch (const VembaError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("update download is larger than an update can be"));
        }
    }
    expectOldAppIntact();
}

TEST_F(SelfUpdate, ADownloadThatStallsStops)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, archive, true, UpdateServer::Behaviour::stallAfterHalf});
    Running<QString> stalled(installUpdate(checked(), {}, plan()));
    // The request has to be out before the manual clock moves; time advanced earlier would not
    // count against the limit under test.
    ASSERT_TRUE(waitFor([&] { return server.requests(QStringLiteral("/vemba-2.0.0.tar.gz")) == 1; }));
    // The half that came moves the stall limit on.
    waitFor([] { return false; }, 200);
    // One millisecond short of 30'000. The download must still be running here and end with the
    // single step below, which pins the limit exactly.
    scheduler.advance(29'999);
    // Lets an early ending surface, so the check that follows is not passed merely because events
    // were still queued.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stalled.done());
    scheduler.advance(1);
    ASSERT_TRUE(stalled.wait());
    ASSERT_TRUE(stalled.error());
    try {
        std::rethrow_exception(stalled.error());
    }
    catch (const VembaError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("update download stalled"));
    }
    expectOldAppIntact();
}

TEST_F(SelfUpdate, ADownloadWithoutAnAnswerStops)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    // Here not even a response begins. The same 30'000 applies as for a stall, but the error text
    // differs, which keeps the two situations apart.
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, archive, true, UpdateServer::Behaviour::hang});
    Running<QString> silent(installUpdate(checked(), {}, plan()));
    ASSERT_TRUE(waitFor([&] { return server.requests(QStringLiteral("/vemba-2.0.0.tar.gz")) == 1; }));
    scheduler.advance(30'000);
    ASSERT_TRUE(silent.wait());
    ASSERT_TRUE(silent.error());
    try {
        std::rethrow_exception(silent.error());
    }
    catch (const VembaError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("update download failed: no answer in time"));
    }
    expectOldAppIntact();
}

TEST_F(SelfUpdate, ADownloadThatTricklesEndsAtItsTimeLimitAndLeavesNoArchive)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    const UpdateInfo info = checked();
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, archive, false, UpdateServer::Behaviour::trickle});
    SelfUpdatePlan slow = plan();
    // Shorter than the stall limit, which the bytes keep from running out anyway.
    slow.totalMs = 20'000;
    Running<QString> trickling(installUpdate(info, {}, slow));
    // Waits until some bytes have gone out, so the time limit is tried on a download that is
    // making progress.
    ASSERT_TRUE(waitFor([&] { return server.sent() >= 3; }));
    // 19'999 and then 1 reach the total of 20'000. The stall limit of 30'000 cannot be the cause,
    // as the clock never gets that far.
    scheduler.advance(19'999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(trickling.done());
    scheduler.advance(1);
    ASSERT_TRUE(trickling.wait());
    ASSERT_TRUE(trickling.error());
    try {
        std::rethrow_exception(trickling.error());
    }
    catch (const VembaError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("update download took too long"));
    }
    // Hidden files are listed too, so a partial download under a dotted name would also be found.
    EXPECT_TRUE(QDir(slow.downloadDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    expectOldAppIntact();
}

TEST_F(SelfUpdate, AnEndlessDownloadStopsAtTheCapAndEarlierArchivesAreRemoved)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    const UpdateInfo info = checked();
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, {}, false, UpdateServer::Behaviour::endless});
    SelfUpdatePlan capped = plan();
    // 8 times 1'048'576, that is 8'388'608 bytes. No length is declared and the body never ends,
    // so only counting can stop it.
    capped.maxBytes = 8 << 20;
    // What an attempt cut off with the app left behind.
    ASSERT_TRUE(prepareDownloadDir(capped.downloadDir));
    // Its name differs from that of the 2.0.0 archive, so the new download would not overwrite it;
    // the install has to clear it out on its own account.
    QFile earlier(QDir(capped.downloadDir).filePath(QStringLiteral("vemba-1.5.0.tar.gz")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("half an archive");
    earlier.close();
    Running<QString> endless(installUpdate(info, {}, capped));
    // Allows more time than the default wait, because over 8 MiB really has to pass through the
    // loopback server.
    ASSERT_TRUE(endless.wait(60'000));
    ASSERT_TRUE(endless.error());
    try {
        std::rethrow_exception(endless.error());
    }
    catch (const VembaError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("update download is larger than an update can be"));
    }
    // Shows that the server went past the cap, so the stop came from the limit and not from an
    // earlier failure.
    EXPECT_GT(server.sent(), capped.maxBytes);
    EXPECT_TRUE(QDir(capped.downloadDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    expectOldAppIntact();
}

TEST_F(SelfUpdate, TheManifestsSizeCapsTheDownload)
{
    struct Case {
        qint64 size;
        QString failure;
    };
    // The order matters: one byte too few must fail and leave 1.0.0 in place, then the exact size
    // must install. The check after the loop relies on the last row succeeding.
    for (const Case& c : {Case{archive.size() - 1, QStringLiteral("update download is larger than an update can be")},
                          Case{archive.size(), QString()}}) {
        SCOPED_TRACE(c.size);
        // Declared or not, the bytes past the size are not taken.
        server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, archive, c.failure.isEmpty()});
        // The size is added to the parsed manifest, which publish() then signs in its final form;
        // signing first would break the signature.
        Json m = *parseJson(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
        m["platforms"]["linux"]["size"] = c.size;
        publish(dumpJsonBytes(m));
        EXPECT_EQ(install(checked()), c.failure);
        EXPECT_TRUE(QDir(plan().downloadDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    EXPECT_EQ(versionIn(appFolder), QStringLiteral("2.0.0"));
}

TEST_F(SelfUpdate, ModesThatRunAsTheOwnerOrLetOthersWriteAreNotInstalled)
{
    const QString release = dir.filePath(QStringLiteral("build/vemba"));
    // Set-user-id and set-group-id plus full access for everyone. With the sticky folder and the
    // file others can write to, the bits tested at the end are covered.
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(release).filePath(QStringLiteral("vemba"))).constData(), 06777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(release).filePath(QStringLiteral("assets"))).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(release).filePath(QStringLiteral("assets/notes.txt"))).constData(), 0666),
              0);
    // The archive from SetUp was packed before the modes changed, so a new one is needed, with its
    // own digest.
    const QByteArray risky = tarball(QStringLiteral("build"));
    server.route(QStringLiteral("/vemba-2.0.0.tar.gz"), {200, risky});
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(risky)));
    ASSERT_EQ(install(checked()), QString());
    ASSERT_EQ(versionIn(appFolder), QStringLiteral("2.0.0"));
    for (const QString& name : {QString(), QStringLiteral("vemba"), QStringLiteral("assets"),
                                QStringLiteral("assets/notes.txt"), QString::fromLatin1(kReleaseMarker)}) {
        SCOPED_TRACE(name.toStdString());
        struct stat info {};
        // lstat looks at the entry itself and does not follow a link to some other file's mode.
        ASSERT_EQ(::lstat(QFile::encodeName(QDir(appFolder).filePath(name)).constData(), &info), 0);
        // None of these bits may survive: 06777 can become 0755 at most. The owner's execute bit
        // has to stay, which the last check confirms.
        EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH), 0u);
    }
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
}

TEST_F(SelfUpdate, NotFromAReleaseFolderItDoesNotInstallItself)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    // Manifest, signature and executable all remain good, so the absent marker is the only reason
    // to refuse. versionIn() reads empty from here on, so expectOldAppIntact() cannot be used in
    // this test.
    QFile::remove(QDir(appFolder).filePath(QLatin1String(kReleaseMarker)));
    EXPECT_EQ(install(checked()), QStringLiteral("unsupported"));
    EXPECT_EQ(server.requests(QStringLiteral("/vemba-2.0.0.tar.gz")), 0);
}

// The stand-in app itself, started from its release folder, as a person's app would run.
class StandInApp : public SelfUpdate {
  protected:
    QString log;
    QProcess app;

    void SetUp() override
    {
        SelfUpdate::SetUp();
        log = dir.filePath(QStringLiteral("standin.log"));
        // Creates the empty log up front. It is then opened to all users, because the read-only
        // test may run the app under another user id that could not create it.
        QFile(log).open(QIODevice::WriteOnly);
        ::chmod(QFile::encodeName(log).constData(), 0666);
        // Starts from the test's own environment so that PATH and the like still reach the app;
        // the variables below point it at the loopback server and the test key.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEMBA_UPDATE_MANIFEST"), server.url(QStringLiteral("/latest.json")).toString());
        env.insert(QStringLiteral("VEMBA_UPDATE_KEY"), QString::fromLatin1(key.publicKey.toBase64()));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("STANDIN_LOG"), log);
        app.setProcessEnvironment(env);
    }
    // Reads the log anew on each call, so it can be polled while the app is still writing. A log
    // that cannot be opened counts as no lines.
    QStringList lines() const
    {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits by polling the process state and not with waitForFinished(), which would block the
    // event loop the server needs to answer the app.
    int run(const QString& program, const QStringList& args)
    {
        app.start(program, args);
        EXPECT_TRUE(app.waitForStarted());
        // The server answers from this process's event loop.
        EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 60'000));
        return app.exitCode();
    }
};

TEST_F(StandInApp, UpdatesItselfAndRelaunchesIntoTheNewVersion)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    EXPECT_EQ(run(exe, {QStringLiteral("--update")}), 0) << lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines().first(), QStringLiteral("started 1.0.0"));
    // Logged by the old process with the path it was started from, which is also where the new
    // version now stands.
    EXPECT_TRUE(lines().contains(QStringLiteral("installed ") + exe));
    // The relaunched copy comes up once the old process has ended, as the new version.
    EXPECT_TRUE(waitFor([&] { return lines().contains(QStringLiteral("started 2.0.0")); }))
        << lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(versionIn(appFolder), QStringLiteral("2.0.0"));
    QFile asset(QDir(appFolder).filePath(QStringLiteral("assets/notes.txt")));
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    // The asset carries its release's version, so this proves that the other files were replaced
    // too and not just the marker.
    EXPECT_EQ(asset.readAll(), QByteArray("release 2.0.0"));
}

TEST_F(StandInApp, AReadOnlyFolderIsNotReplaced)
{
    publish(manifestFor(QStringLiteral("2.0.0"), archiveUrl(), digestOf(archive)));
    // The parent is locked as well, because the staging and aside folders are made there; locking
    // only the app folder would leave that step possible.
    for (const QString& folder : {appFolder, QFileInfo(appFolder).absolutePath()})
        ::chmod(QFile::encodeName(folder).constData(), 0555);
    QString program = exe;
    QStringList args = {QStringLiteral("--update")};
    // Permission bits do not hold root back, so as root the test would install the update and
    // fail.
    if (::geteuid() == 0) {
        // Root writes anywhere: the app runs as an ordinary user here.
        program = QStringLiteral("setpriv");
        // Changes user and group and drops the extra groups, so no membership gives write access
        // back. The executable follows as the command to run, and --update stays last.
        args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), exe} + args;
    }
    // Exit code 3 comes together with the unsupported line in the log, and no archive is
    // requested: the folder is judged before the download.
    EXPECT_EQ(run(program, args), 3) << lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines().contains(QStringLiteral("unsupported")));
    EXPECT_EQ(server.requests(QStringLiteral("/vemba-2.0.0.tar.gz")), 0);
    // Write access is given back before the checks below, so that an ordinary user's temporary
    // folder can be removed when the fixture ends.
    for (const QString& folder : {appFolder, QFileInfo(appFolder).absolutePath()})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    expectOldAppIntact();
}

} // namespace

// The real app in its gallery mode, under an X server of its own: started with each
// surface and palette on the command line, every screen it shows is its own and none is
// the plain page; the user's data folder and autostart folder stay empty, and the
// gallery's temporary folders go when it ends. With VEMBA_SHOTS_DIR set it keeps the
// screenshots there.
#include "shell/launch_flags.h"
#include "placeholder_surfaces.h"
#include "shell/surfaces.h"
#include "support/await_task.h"
#include "theme/tokens.h"
#include "theme/vemba_theme.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;
using namespace vemba::testing;

namespace {

QString executable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../../src/app/vemba");
}

QString runTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool windowShown()
{
    return !runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), QStringLiteral("^Vemba$")})
                .isEmpty();
}

QImage screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

QByteArray digest(const QImage& image)
{
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
        QCryptographicHash::Sha256);
}

class GalleryApp : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("VEMBA_DATA_DIR"), home.path() + "/data");
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + "/config");
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + "/share");
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + "/cache");
        env.insert(QStringLiteral("TMPDIR"), home.path() + "/tmp");
        QDir().mkpath(home.path() + "/tmp");
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + "/runtime");
        QDir().mkpath(home.path() + "/runtime");
        QFile::setPermissions(home.path() + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }

    // Starts the gallery with the arguments and answers the screen once it has drawn.
    QImage showGallery(const QStringList& args)
    {
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(executable(), QStringList{QStringLiteral("--gallery")} + args);
        EXPECT_TRUE(app.waitForStarted(10'000));
        EXPECT_TRUE(waitFor(windowShown, 20'000)) << "the gallery's window did not show";
        // The rail is drawn once its brand colour stands at the top left.
        QImage shot;
        const QRgb railColour = qRgb(qRed(rail), qGreen(rail), qBlue(rail));
        EXPECT_TRUE(waitFor(
            [&] {
                shot = screen();
                return shot.pixel(200, 700) == railColour && shot.pixel(700, 40) != shot.pixel(700, 400);
            },
            20'000))
            << args.join(' ').toStdString();
        // Late parts (the settings pane's rows, thumbnails) settle within a few frames: the
        // screen counts as drawn once it has not changed for half a second. The checking
        // spinner never stops, so a screen that keeps moving is taken after the limit.
        QElapsedTimer unchanged;
        unchanged.start();
        waitFor(
            [&] {
                QImage next = screen();
                if (next != shot) {
                    shot = std::move(next);
                    unchanged.restart();
                }
                return unchanged.elapsed() >= 500;
            },
            4000);
        app.terminate();
        EXPECT_TRUE(app.waitForFinished(10'000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        return shot;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QRgb rail = VembaColors::dark.bgAlt;
};

TEST_F(GalleryApp, EverySurfaceInEitherPaletteIsItsOwnScreenAndNotThePlainPage)
{
    // The page the gallery showed before it was built.
    QWidget plainWindow;
    VembaTheme::install(&plainWindow, VembaColors::dark);
    QWidget* plain = placeholderSurface(QStringLiteral("Design gallery"),
                                        QStringLiteral("The design gallery will stand here."), &plainWindow);
    plainWindow.resize(1240, 800);
    plain->resize(1240, 800);
    const QByteArray plainLooks = digest(plain->grab().toImage().convertToFormat(QImage::Format_RGB32));

    const QString shots = qEnvironmentVariable("VEMBA_SHOTS_DIR");
    QHash<QByteArray, QString> seen;
    seen.insert(plainLooks, QStringLiteral("the plain page"));
    for (const bool light : {false, true}) {
        rail = light ? VembaColors::light.bgAlt : VembaColors::dark.bgAlt;
        for (int i = 0; i <= int(GallerySurface::connect); ++i) {
            const QString name = gallerySurfaceName(GallerySurface(i));
            QStringList args{QStringLiteral("--surface=") + name};
            if (light)
                args << QStringLiteral("--light");
            const QImage shot = showGallery(args);
            const QString label = name + (light ? "-light" : "-dark");
            if (!shots.isEmpty())
                shot.save(QDir(shots).filePath(QStringLiteral("e2e-%1.png").arg(label)));
            const QByteArray looks = digest(shot);
            EXPECT_FALSE(seen.contains(looks))
                << label.toStdString() << " looks like " << seen.value(looks).toStdString();
            seen.insert(looks, label);
        }
    }

    // The gallery's own folders (its controller's data, the preview picture) are made in
    // the temporary folder and gone after each run. The entry point's crash log is the
    // app's own in either mode: its folder is the one thing the data folder may hold.
    for (const QString& folder : {QStringLiteral("/config"), QStringLiteral("/share"), QStringLiteral("/tmp")})
        EXPECT_TRUE(QDir(home.path() + folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << folder.toStdString() << " was written";
    const QStringList data =
        QDir(home.path() + "/data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(data.isEmpty() || data == QStringList{"logs"}) << data.join(' ').toStdString();
}

} // namespace

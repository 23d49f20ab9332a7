/*
 * Checks what a clipboard change turns into once it has gone through CaptureRoad: an item of some
 * kind with its bytes, path and source tag, or nothing. A test fills the fake clipboard, sets the
 * app in front and the preferences, then calls change() and compares the captures the fake desk
 * recorded. All of that must be in place before change(), because the road works on it at that
 * moment. Captures pile up in the desk, so a later check also sees the earlier ones.
 */
#include "platform/fake_platform_bridge.h"
#include "shell/capture_road.h"
#include "shell_fakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

using Capture = FakeShellDesk::Capture;

// A host that can hand over an image the clipboard offers only as TIFF.
class TiffClipboard : public FakePlatformBridge {
  public:
    std::optional<QByteArray> clipboardImageAsPng() override
    {
        // The prefix marks bytes that came through this conversion, so they can be told from an
        // image passed on as it is: "TIFF" comes out as "png of TIFF". Without a TIFF the plain
        // fake answers.
        if (auto tiff = clipboardData(QStringLiteral("image/tiff")))
            return QByteArray("png of ") + *tiff;
        return FakePlatformBridge::clipboardImageAsPng();
    }
};

class CaptureRoadTest : public ::testing::Test {
  protected:
    // The pause hook reads the member on each call, so a test can flip paused between changes.
    CaptureRoadTest() : road(platform, desk, {[this] { return paused; }, [this](int mb) { tooLarge << mb; }})
    {
        // The expected tag is not a plain copy of either field: this pair gives chrome, and
        // firefox with firefox-esr gives firefox.
        platform.frontmost = AppIdentity{QStringLiteral("Google-chrome"), QStringLiteral("chrome")};
    }

    QString writeFile(const QString& name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The file closes when f goes out of scope, so its full size is on disk before the road
        // looks at it.
        f.write(QByteArray(size, 'x'));
        return path;
    }
    void change() { road.onClipboardChanged(); }

    QTemporaryDir dir;
    TiffClipboard platform;
    FakeShellDesk desk;
    bool paused = false;
    QList<int> tooLarge;
    // Declared last, so the platform, the desk and the members its hooks touch are built before it
    // and outlive it.
    CaptureRoad road;
};

TEST_F(CaptureRoadTest, TextCarriesTheSourceTagOfTheAppInFront)
{
    platform.setClipboardText(QStringLiteral("hello"));
    change();
    EXPECT_EQ(desk.captures, QList<Capture>({{"text", "hello", {}, QStringLiteral("chrome")}}));

    platform.frontmost.reset();
    platform.setClipboardText(QStringLiteral("no app"));
    change();
    EXPECT_EQ(desk.captures.last().sourceApp, std::nullopt);
}

TEST_F(CaptureRoadTest, GatesStopAChangeForGood)
{
    paused = true;
    platform.setClipboardText(QStringLiteral("while paused"));
    change();
    paused = false; // resuming does not bring the change back
    EXPECT_TRUE(desk.captures.isEmpty());

    platform.setClipboardText(QStringLiteral("a password"));
    platform.ignoreCurrent = true;
    change();
    EXPECT_TRUE(desk.captures.isEmpty());

    desk.preferences.captureBlocklist = {QStringLiteral("chrome")};
    platform.setClipboardText(QStringLiteral("from a blocked app"));
    change();
    EXPECT_TRUE(desk.captures.isEmpty());

    // The clipboard is left as it was: a refusal must not mark the text as already seen, or this
    // second change would be dropped.
    platform.frontmost = AppIdentity{QStringLiteral("firefox"), QStringLiteral("firefox-esr")};
    change(); // the same content copied later from another app
    EXPECT_EQ(desk.captures, QList<Capture>({{"text", "from a blocked app", {}, QStringLiteral("firefox")}}));
}

TEST_F(CaptureRoadTest, OnlyTheFirstTwentyFilesAreCapturedInClipboardOrder)
{
    QStringList paths;
    for (int i = 0; i < 25; ++i)
        paths << writeFile(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')), 3);
    platform.setClipboardFiles(paths);
    change();
    ASSERT_EQ(desk.captures.size(), 20);
    for (int i = 0; i < 20; ++i) {
        // Chrome is in front, yet captured files carry no source tag.
        EXPECT_EQ(desk.captures.at(i), (Capture{"file", paths.at(i), "xxx", std::nullopt})) << i;
    }
}

TEST_F(CaptureRoadTest, FilesThatCannotBeCapturedBecomeTheirPath)
{
    desk.preferences.maxItemMb = 1;
    const QString atLimit = writeFile(QStringLiteral("at-limit.bin"), 1'048'576);
    // One byte over: the limit of 1 MB is 1'048'576 bytes, and a file of exactly that size still
    // goes in whole.
    const QString overLimit = writeFile(QStringLiteral("over-limit.bin"), 1'048'577);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    platform.setClipboardFiles({atLimit, overLimit, folder, missing});
    change();

    ASSERT_EQ(desk.captures.size(), 4);
    EXPECT_EQ(desk.captures.at(0).kind, "file");
    EXPECT_EQ(desk.captures.at(0).bytes.size(), 1'048'576);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(desk.captures.at(i).kind, "text") << i;
        EXPECT_EQ(desk.captures.at(i).sourceApp, std::nullopt) << i;
    }
    EXPECT_EQ(desk.captures.at(1).text, overLimit);
    EXPECT_EQ(desk.captures.at(2).text, folder);
    EXPECT_EQ(desk.captures.at(3).text, missing);
    // The oversized file alone is reported, with the limit in MB; the folder and the missing file
    // become paths without a notice.
    EXPECT_EQ(tooLarge, QList<int>({1}));
}

TEST_F(CaptureRoadTest, EachKindOnlyWhenItsCaptureIsOn)
{
    struct Case {
        const char* name;
        std::function<void(TiffClipboard&, const QString& file)> put;
        bool files, images, text;
        QList<Capture> expected;
    };
    const QString file = writeFile(QStringLiteral("doc.txt"), 2);
    const QList<Case> cases = {
        {"filesOffCapturesNotEvenPaths",
         [](auto& p, const QString& f) { p.setClipboardFiles({f}); },
         false,
         true,
         true,
         {}},
        {"pngOffIgnoresTheText",
         [](auto& p, const QString&) {
             p.setClipboardData(QStringLiteral("image/png"), "PNG");
             // Written into the map directly so that the text stands beside the PNG. With images
             // off the change must yield nothing rather than fall back to this text.
             p.clipboard[QStringLiteral("text/plain")] = "alt text";
         },
         true,
         false,
         true,
         {}},
        {"pngOn",
         [](auto& p, const QString&) {
             p.setClipboardData(QStringLiteral("image/png"), "PNG");
             p.clipboard[QStringLiteral("text/plain")] = "alt text";
         },
         true,
         true,
         true,
         {{"image", {}, "PNG", QStringLiteral("chrome")}}},
        {"jpegAsItIs",
         [](auto& p, const QString&) { p.setClipboardData(QStringLiteral("image/jpeg"), "JPG"); },
         true,
         true,
         true,
         {{"image", {}, "JPG", QStringLiteral("chrome")}}},
        {"textOff", [](auto& p, const QString&) { p.setClipboardText(QStringLiteral("t")); }, true, true, false, {}},
        {"otherImageThroughTheHost",
         [](auto& p, const QString&) { p.setClipboardData(QStringLiteral("image/tiff"), "TIFF"); },
         true,
         true,
         true,
         {{"image", {}, "png of TIFF", QStringLiteral("chrome")}}},
        {"otherImageOff",
         [](auto& p, const QString&) { p.setClipboardData(QStringLiteral("image/tiff"), "TIFF"); },
         true,
         false,
         true,
         {}},
        {"emptyText", [](auto& p, const QString&) { p.setClipboardText(QString()); }, true, true, true, {}},
    };
    for (const Case& c : cases) {
        // The desk is shared by all cases, so captures of the case before would otherwise count
        // here.
        desk.captures.clear();
        desk.preferences.captureFilesEnabled = c.files;
        desk.preferences.captureImagesEnabled = c.images;
        desk.preferences.captureTextEnabled = c.text;
        c.put(platform, file);
        change();
        EXPECT_EQ(desk.captures, c.expected) << c.name;
    }
}

TEST_F(CaptureRoadTest, AHostWithoutAClipboardCapturesNothing)
{
    platform.setClipboardText(QStringLiteral("unreachable"));
    // The text is in place, so the empty result comes from the unreachable clipboard and not from
    // an empty one.
    platform.clipboardWorks = false;
    change();
    EXPECT_TRUE(desk.captures.isEmpty());
}

} // namespace

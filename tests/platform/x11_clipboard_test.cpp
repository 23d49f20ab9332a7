/*
 * Passes clipboard content between the bridge and a second X client, the xclip program, so reads
 * and writes cross a real X server in both directions. A foreign write is waited for through the
 * bridge's sequence number, because news of a new owner reaches this process some time after the
 * tool starts. A foreign read asks for one target and compares what xclip prints with what the
 * bridge was told to offer.
 */
#include "platform/x11/x11_platform_bridge.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include "x11_test_support.h" // last: it tames Xlib's macros

using namespace vemba;
using namespace vemba::testing;

namespace {

class X11Clipboard : public ::testing::Test {
  protected:
    void SetUp() override
    {
        VEMBA_REQUIRE_X11();
        // xclip plays the other program in all four tests, so without it the skip keeps each body
        // from running.
        if (!haveTool("xclip"))
            GTEST_SKIP() << "needs xclip";
    }

    // Another program takes the clipboard; answers once this process has seen it.
    bool foreignWrite(const QByteArray& bytes, const QString& target = "UTF8_STRING")
    {
        // Taken before xclip starts: read afterwards, the number could already include the change,
        // and the wait would run out its 5 seconds.
        const qint64 before = bridge.clipboardSequence();
        runTool("xclip", {"-selection", "clipboard", "-t", target, "-i"}, bytes);
        return QTest::qWaitFor([&] { return bridge.clipboardSequence() != before; }, 5000);
    }
    static QByteArray foreignRead(const QString& target)
    {
        return runTool("xclip", {"-selection", "clipboard", "-o", "-t", target});
    }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    X11PlatformBridge bridge{scheduler, X11PlatformOptions{}};
};

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST_F(X11Clipboard, ReadsWhatAnotherProgramCopiedAndCountsEachChange)
{
    const qint64 start = bridge.clipboardSequence();
    EXPECT_GT(start, 0);

    ASSERT_TRUE(foreignWrite("hello from xclip"));
    EXPECT_EQ(bridge.clipboardText(), QString("hello from xclip"));
    EXPECT_FALSE(bridge.clipboardShouldBeIgnored());
    EXPECT_TRUE(bridge.clipboardFilePaths().isEmpty());

    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(200, 10, 10));
    const QByteArray png = pngOf(image);
    ASSERT_TRUE(foreignWrite(png, "image/png"));
    // The bytes come through untouched, and a type that was not offered gives nothing instead of a
    // conversion.
    EXPECT_EQ(bridge.clipboardData("image/png"), png);
    EXPECT_FALSE(bridge.clipboardData("image/jpeg"));
    // Only the size is compared below, as encoding the picture again may give different bytes.
    const auto reencoded = bridge.clipboardImageAsPng();
    ASSERT_TRUE(reencoded);
    EXPECT_EQ(QImage::fromData(*reencoded, "PNG").size(), QSize(3, 2));
    EXPECT_FALSE(bridge.clipboardText());

    ASSERT_TRUE(
        foreignWrite("file:///tmp/a%20b.txt\r\nfile:///tmp/c.png\r\nhttps://example.org/x\r\n", "text/uri-list"));
    EXPECT_EQ(bridge.clipboardFilePaths(), (QStringList{"/tmp/a b.txt", "/tmp/c.png"}));
    // With at least one step for each of the three foreign writes, a start of 5 ends at 8 or more,
    // which is above 7.
    EXPECT_GT(bridge.clipboardSequence(), start + 2);
}

TEST_F(X11Clipboard, OwnWritesAndSecretsAreIgnoredOthersAreNot)
{
    ASSERT_TRUE(bridge.writeTextToClipboard("mine"));
    EXPECT_TRUE(bridge.clipboardShouldBeIgnored());
    // Ignoring own content concerns the bridge's side alone; other programs still get the text.
    EXPECT_EQ(foreignRead("UTF8_STRING"), "mine");

    ASSERT_TRUE(foreignWrite("theirs"));
    EXPECT_FALSE(bridge.clipboardShouldBeIgnored());

    // A password manager's copy carries the hint.
    ASSERT_TRUE(foreignWrite("secret", X11PlatformBridge::kPasswordHintFormat));
    EXPECT_TRUE(bridge.clipboardShouldBeIgnored());
}

TEST_F(X11Clipboard, SensitiveWritesCarryTheHintForOtherClipboardManagers)
{
    ASSERT_TRUE(bridge.writeSensitiveTextToClipboard("hunter2"));
    EXPECT_TRUE(foreignRead("TARGETS").contains(X11PlatformBridge::kPasswordHintFormat));
    EXPECT_EQ(foreignRead(X11PlatformBridge::kPasswordHintFormat), "secret");
    EXPECT_EQ(foreignRead("UTF8_STRING"), "hunter2");

    // Marking another program's content offers the same text again with the hint.
    ASSERT_TRUE(foreignWrite("token-123"));
    // xclip loses the clipboard here, so its text has to be fetched before the bridge becomes the
    // owner.
    ASSERT_TRUE(bridge.markClipboardSensitive());
    EXPECT_EQ(foreignRead(X11PlatformBridge::kPasswordHintFormat), "secret");
    EXPECT_EQ(foreignRead("UTF8_STRING"), "token-123");
    EXPECT_EQ(bridge.clipboardText(), QString("token-123"));
}

TEST_F(X11Clipboard, FileReferencesImagesAndClearing)
{
    QTemporaryDir tmp;
    // The test creates no such file, since only a reference is copied. The space makes the URL
    // differ from the path: it ends in report%201.pdf.
    const QString path = tmp.path() + "/report 1.pdf";
    ASSERT_TRUE(bridge.writeFileToClipboard(path));
    EXPECT_EQ(foreignRead("text/uri-list").trimmed(), QUrl::fromLocalFile(path).toEncoded());
    EXPECT_EQ(foreignRead("x-special/gnome-copied-files"), "copy\n" + QUrl::fromLocalFile(path).toEncoded());
    EXPECT_EQ(bridge.clipboardFilePaths(), QStringList{path});

    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QByteArray png = pngOf(image);
    ASSERT_TRUE(bridge.writeDataToClipboard("image/png", png));
    EXPECT_EQ(foreignRead("image/png"), png);

    const qint64 before = bridge.clipboardSequence();
    ASSERT_TRUE(bridge.clearClipboard());
    // Clearing counts as a change too, so code that watches the number learns that the content is
    // gone.
    EXPECT_NE(bridge.clipboardSequence(), before);
    EXPECT_FALSE(bridge.clipboardText());
    EXPECT_TRUE(bridge.clipboardFilePaths().isEmpty());
}

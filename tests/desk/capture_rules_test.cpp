/*
 * Checks the small rules that captures rely on: reading a picture's size from PNG bytes, cutting a
 * preview, and normalising program and device names. They are called directly, with no desk or
 * store behind them. The device label also depends on the process environment, so its test puts
 * COMPUTERNAME back afterwards.
 */
#include "capture_test_support.h"
#include "desk/capture_rules.h"

#include <gtest/gtest.h>

using namespace vemba;
using vemba::testing::pngHeader;

TEST(CaptureRules, PngDimsReadTheHeaderChunk)
{
    const auto dims = pngDims(pngHeader(2560, 1440));
    ASSERT_TRUE(dims);
    EXPECT_EQ(dims->width, 2560);
    EXPECT_EQ(dims->height, 1440);
    EXPECT_EQ(pngDims(pngHeader(0x7FFFFFFFu, 1))->width, 2147483647LL);
    // Dropping one byte cuts into the checksum, the last four bytes of the header, so an
    // incomplete checksum is refused too.
    EXPECT_FALSE(pngDims(pngHeader(1, 1).chopped(1)));
    EXPECT_FALSE(pngDims(QByteArray::fromHex("ffd8ffe0") + QByteArray(40, 'x'))) << "JPEG";
}

TEST(CaptureRules, PngDimsComeOnlyFromAHeaderThatValidates)
{
    QByteArray corrupt = pngHeader(2560, 1440);
    // The signature takes bytes 0 to 7, the chunk length 8 to 11 and the type 12 to 15, so byte 17
    // is the second byte of the width.
    corrupt[17] = char(0xB1); // a flipped byte of the width: the checksum no longer holds
    QByteArray wrongType = pngHeader(10, 10);
    wrongType[12] = 'i';
    const QByteArray cases[] = {
        corrupt,
        wrongType,
        pngHeader(0, 10),
        pngHeader(10, 0),
        pngHeader(0xB13A9E2Cu, 0x6F84A2B7u), // outside what the format allows
        QByteArray::fromHex("8950") + pngHeader(3, 3).mid(2, 6) + QByteArray(40, '\0'),
    };
    for (const QByteArray& bytes : cases)
        EXPECT_FALSE(pngDims(bytes)) << bytes.toHex().toStdString();
}

TEST(CaptureRules, PreviewIsTheFirstNonBlankLineCut)
{
    EXPECT_EQ(capturePreview("\n   \n  hello there  \nsecond"), "hello there");
    EXPECT_EQ(capturePreview(" \n\t\n"), "");
    EXPECT_EQ(capturePreview(QString(200, 'a')), QString(200, 'a'));
    // The mark comes on top of the limit: 201 letters give 200 letters and the ellipsis.
    EXPECT_EQ(capturePreview(QString(201, 'a')), QString(200, 'a') + "…");
}

TEST(CaptureRules, NormExe)
{
    EXPECT_EQ(normExe("  Code.EXE "), "code");
    EXPECT_EQ(normExe("CODE"), "code");
    EXPECT_EQ(normExe(".exe"), "");
    EXPECT_EQ(normExe("exe"), "exe");
}

TEST(CaptureRules, DeviceLabelFallsBackInOrder)
{
    EXPECT_EQ(deviceLabel("  Studio Mac "), "Studio Mac");
    EXPECT_EQ(deviceLabel("Studio\nMac"), "Studio Mac") << "a name stored before is shown as one line too";
    const QByteArray saved = qgetenv("COMPUTERNAME");
    // qgetenv returns an empty array both for an unset and for an empty variable, so this flag
    // decides whether there is anything to restore.
    const bool had = qEnvironmentVariableIsSet("COMPUTERNAME");
    qputenv("COMPUTERNAME", "DESK-7");
    EXPECT_EQ(deviceLabel("   "), "DESK-7");
    qputenv("COMPUTERNAME", "");
    EXPECT_EQ(deviceLabel(""), "") << "a set variable counts whatever it holds";
    qunsetenv("COMPUTERNAME");
    EXPECT_FALSE(deviceLabel("").isEmpty());
    if (had)
        qputenv("COMPUTERNAME", saved);
}

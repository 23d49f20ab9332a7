#include "desk/capture_rules.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

QByteArray pngHeader(quint32 w, quint32 h)
{
    QByteArray b = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    for (quint32 v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(char((v >> shift) & 0xff));
    return b;
}

} // namespace

TEST(CaptureRules, PngDimsReadTheHeaderChunk)
{
    const auto dims = pngDims(pngHeader(2560, 1440));
    ASSERT_TRUE(dims);
    EXPECT_EQ(dims->width, 2560);
    EXPECT_EQ(dims->height, 1440);
    EXPECT_EQ(pngDims(pngHeader(0xFFFFFFFFu, 1))->width, 4294967295LL);
    EXPECT_FALSE(pngDims(pngHeader(1, 1).left(23)));
    EXPECT_FALSE(pngDims(QByteArray::fromHex("ffd8ffe0") + QByteArray(40, 'x'))) << "JPEG";
}

TEST(CaptureRules, PreviewIsTheFirstNonBlankLineCut)
{
    EXPECT_EQ(capturePreview("\n   \n  hello there  \nsecond"), "hello there");
    EXPECT_EQ(capturePreview(" \n\t\n"), "");
    EXPECT_EQ(capturePreview(QString(200, 'a')), QString(200, 'a'));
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
    const QByteArray saved = qgetenv("COMPUTERNAME");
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

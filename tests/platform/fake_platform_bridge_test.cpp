/*
 * Checks that the fake bridge counts clipboard changes, marks sensitive text as something to
 * ignore, and answers with empty or false results once its clipboard is switched off.
 */
#include "platform/fake_platform_bridge.h"

#include <gtest/gtest.h>

using namespace vemba;

TEST(FakePlatformBridge, CountsChangesAndFailsLikeAHostWithoutAHandler)
{
    FakePlatformBridge p;
    const qint64 before = p.clipboardSequence();
    p.setClipboardText(QStringLiteral("hi"));
    EXPECT_GT(p.clipboardSequence(), before);
    EXPECT_EQ(p.clipboardText(), QStringLiteral("hi"));
    EXPECT_TRUE(p.writeSensitiveTextToClipboard(QStringLiteral("pw")));
    EXPECT_TRUE(p.clipboardShouldBeIgnored());

    p.clipboardWorks = false;
    // The counter reads 0 here, although the writes above had raised it.
    EXPECT_EQ(p.clipboardSequence(), 0);
    EXPECT_TRUE(p.clipboardFilePaths().isEmpty());
    EXPECT_FALSE(p.clipboardText());
    EXPECT_FALSE(p.clipboardImageAsPng());
    EXPECT_FALSE(p.clearClipboard());
    EXPECT_FALSE(p.writeFileToClipboard(QStringLiteral("/tmp/x")));
}

// The capture road against a controller that refuses to store and files that would
// block: the clipboard change always returns, and the user hears once per outage.
#include "platform/fake_platform_bridge.h"
#include "shell/capture_road.h"
#include "shell_fakes.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

class CaptureFaultsTest : public ::testing::Test {
  protected:
    CaptureFaultsTest()
        : road(platform, desk,
               {[] { return false; }, [](int) {},
                [this](const QString& error, bool first) { failures << qMakePair(error, first); }})
    {
    }

    void copy(const QString& text)
    {
        platform.setClipboardText(text);
        road.onClipboardChanged();
    }

    FakePlatformBridge platform;
    FakeShellDesk desk;
    QList<QPair<QString, bool>> failures;
    CaptureRoad road;
};

} // namespace

TEST_F(CaptureFaultsTest, RefusedCaptureFailsAloneAndTheUserHearsOncePerOutage)
{
    desk.refuseCaptures = QStringLiteral("database or disk is full");
    EXPECT_NO_THROW(copy("first"));
    EXPECT_NO_THROW(copy("second"));
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0], qMakePair(QStringLiteral("database or disk is full"), true));
    EXPECT_FALSE(failures[1].second) << "the notice is not repeated while the cause stays";

    desk.refuseCaptures.reset();
    copy("third");
    EXPECT_EQ(desk.captures.size(), 1);
    desk.refuseCaptures = QStringLiteral("database is locked");
    copy("fourth");
    ASSERT_EQ(failures.size(), 3);
    EXPECT_TRUE(failures[2].second) << "a new outage after a capture went through is told again";
}

TEST_F(CaptureFaultsTest, FileReferencesThatWouldBlockBecomeTheirPath)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A name that looks like a file but reads from a pipe nobody writes to.
    const QString blocking = QStringLiteral("/proc/self/fd/%1").arg(fds[0]);
    platform.setClipboardFiles({blocking});
    road.onClipboardChanged();
    ASSERT_EQ(desk.captures.size(), 1);
    EXPECT_EQ(desk.captures[0].kind, "text");
    EXPECT_EQ(desk.captures[0].text, blocking);
    ::close(fds[0]);
    ::close(fds[1]);
}

namespace {

// A host whose reads answer later, as the X11 one does from its reader thread.
class LateClipboard : public FakePlatformBridge {
  public:
    void readClipboardForCapture(qint64 maxBytes, std::function<void(ClipboardContent)> done) override
    {
        caps << maxBytes;
        pending << std::move(done);
    }
    void answer(ClipboardContent content) { pending.takeFirst()(std::move(content)); }
    QList<std::function<void(ClipboardContent)>> pending;
    QList<qint64> caps;
};

} // namespace

TEST(CaptureRoadLateReads, ContentThatComesLaterIsCapturedThenAndNotAfterTheRoadIsGone)
{
    LateClipboard platform;
    FakeShellDesk desk;
    QList<int> tooLarge;
    auto road = std::make_unique<CaptureRoad>(
        platform, desk, CaptureRoad::Hooks{[] { return false; }, [&](int mb) { tooLarge << mb; }, {}});
    road->onClipboardChanged();
    ASSERT_EQ(platform.pending.size(), 1);
    EXPECT_EQ(platform.caps.first(), qint64(desk.prefs().maxItemMb) * 1'048'576);
    EXPECT_TRUE(desk.captures.isEmpty()) << "nothing is read on the change itself";

    ClipboardContent text;
    text.text = QStringLiteral("late text");
    platform.answer(text);
    ASSERT_EQ(desk.captures.size(), 1);
    EXPECT_EQ(desk.captures[0].text, QStringLiteral("late text"));

    // An owner that stalled past the limit answers nothing: nothing is stored.
    road->onClipboardChanged();
    platform.answer({});
    ClipboardContent over;
    over.tooLarge = true;
    road->onClipboardChanged();
    platform.answer(over);
    EXPECT_EQ(desk.captures.size(), 1);
    EXPECT_EQ(tooLarge, QList<int>{desk.prefs().maxItemMb});

    road->onClipboardChanged();
    road.reset();
    platform.answer(text);
    EXPECT_EQ(desk.captures.size(), 1);
}

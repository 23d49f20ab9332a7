// The capture road against a controller that refuses to store and files that would
// block: the clipboard change always returns, and the user hears once per outage.
#include "platform/fake_platform_bridge.h"
#include "shell/capture_road.h"
#include "shell/hotkey_actions.h"
#include "shell/shell_notices.h"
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

TEST_F(CaptureFaultsTest, CapturesHandedOnThatFailLaterAreToldOncePerOutageToo)
{
    desk.refuseCaptures = QStringLiteral("database or disk is full");
    copy("first");
    // The controller hands the next copies on: they return, and their failures come later.
    desk.refuseCaptures.reset();
    desk.handOn = true;
    copy("second");
    road.failed(QStringLiteral("database or disk is full"));
    copy("third");
    road.failed(QStringLiteral("database or disk is full"));
    ASSERT_EQ(failures.size(), 3);
    EXPECT_TRUE(failures[0].second);
    EXPECT_FALSE(failures[1].second) << "a copy handed on is not known stored";
    EXPECT_FALSE(failures[2].second);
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

    // The save hotkey's reads wait here, in the order asked.
    void readClipboardForSave(qint64, std::function<void(ClipboardContent)> done) override { saves << std::move(done); }
    void answerSave(const std::optional<QString>& text)
    {
        ClipboardContent content;
        content.text = text;
        saves.takeFirst()(content);
    }
    QList<std::function<void(ClipboardContent)>> saves;

    // The host's direct reads can block on a stalled owner: none may come from the hotkey.
    std::optional<QString> clipboardText() override
    {
        ++directReads;
        return FakePlatformBridge::clipboardText();
    }
    std::optional<QByteArray> clipboardData(const QString& type) override
    {
        ++directReads;
        return FakePlatformBridge::clipboardData(type);
    }
    int directReads = 0;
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

namespace {

struct LateSave : ::testing::Test {
    LateSave()
        : scheduler(clock), notices(service, clock),
          actions(std::make_unique<HotkeyActions>(
              platform, hotkeys, desk, notices, scheduler,
              HotkeyActions::Hooks{[](Summon) {}, [] { return false; }, [] {}, [] { return false; },
                                   [this](const AnnotateCapture& c) { opened << c.item.uid; }}))
    {
        platform.frontmost = AppIdentity{QStringLiteral("firefox"), QStringLiteral("firefox")};
    }
    ManualClock clock;
    ManualScheduler scheduler;
    LateClipboard platform;
    FakeGlobalHotkeyService hotkeys;
    FakeShellDesk desk;
    FakeNotificationService service;
    ShellNotices notices;
    QStringList opened;
    std::unique_ptr<HotkeyActions> actions;
};

} // namespace

// The save-to-Vault hotkey reads the clipboard as capture does, off the UI thread: the
// hotkey and the copy poll return at once whatever the owner does, and the run goes on
// when the answers come.
TEST_F(LateSave, TheHotkeyReadsTheClipboardOnlyThroughTheBoundedRead)
{
    platform.setClipboardText(QStringLiteral("copied before"));
    actions->saveAndAnnotate();
    EXPECT_EQ(platform.sentKeys, QStringList({"copyChordSafe"}));
    ASSERT_EQ(platform.saves.size(), 1) << "the text from before is asked for before the copy";
    scheduler.singleShot(60, [this] { platform.setClipboardText(QStringLiteral("the selection")); });
    scheduler.advance(80);
    ASSERT_EQ(platform.saves.size(), 2) << "the copy is read once the clipboard moved";
    EXPECT_TRUE(actions->annotating());
    platform.answerSave(QStringLiteral("copied before"));
    EXPECT_TRUE(desk.annotateCalls.isEmpty());
    platform.answerSave(QStringLiteral("the selection"));
    ASSERT_EQ(desk.annotateCalls.size(), 1);
    EXPECT_EQ(desk.annotateCalls[0].text, QStringLiteral("the selection"));
    EXPECT_EQ(opened, QStringList({"annotated"}));
    EXPECT_FALSE(actions->annotating());
    EXPECT_EQ(platform.directReads, 0);

    // An owner that stalled past the limit answers nothing for the copy: the text from
    // before is saved.
    actions->saveAndAnnotate();
    scheduler.singleShot(40, [this] { platform.setClipboardText(QStringLiteral("stalled")); });
    scheduler.advance(80);
    platform.answerSave(QStringLiteral("copied before"));
    platform.answerSave(std::nullopt);
    ASSERT_EQ(desk.annotateCalls.size(), 2);
    EXPECT_EQ(desk.annotateCalls[1].text, QStringLiteral("copied before"));

    // Nothing copied within the polls: only the read from before is needed.
    actions->saveAndAnnotate();
    scheduler.advance(600);
    ASSERT_EQ(platform.saves.size(), 1);
    platform.answerSave(QStringLiteral("kept"));
    ASSERT_EQ(desk.annotateCalls.size(), 3);
    EXPECT_EQ(desk.annotateCalls[2].text, QStringLiteral("kept"));
    EXPECT_EQ(platform.directReads, 0);

    // Answers after the hotkeys are gone are dropped.
    actions->saveAndAnnotate();
    actions.reset();
    platform.answerSave(QStringLiteral("late"));
    EXPECT_EQ(desk.annotateCalls.size(), 3);
}

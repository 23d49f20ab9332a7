// The shell's roads over the real desk controller on a store in a temporary folder.
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "shell/capture_road.h"
#include "shell/desk_adapter.h"
#include "shell/hotkey_actions.h"
#include "shell/shell_notices.h"
#include "store/vemba_db.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;

namespace {

// Runs the real repo, shell adapter and capture road against a fake platform and a manual clock,
// with the store in a temporary folder. The members' order matters: the clock comes before the
// scheduler and notices built from it, and the road, adapter and repo come last, so they are
// destroyed first.
class DeskAdapter : public ::testing::Test {
  protected:
    DeskAdapter() : scheduler(clock), notices(notifications, clock) {}

    // A test may drop the three objects and call this again. The folder outlives them, so the
    // second call acts as a new start of the app on the same data.
    void load(const QByteArray& prefsJson = {})
    {
        if (!prefsJson.isEmpty()) {
            // The file object ends with this block, which flushes and closes it before the repo
            // reads the folder.
            QFile f(dir.filePath(QStringLiteral("prefs.json")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(prefsJson);
        }
        repo = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);
        repo->load();
        desk = std::make_unique<DeskShellAdapter>(*repo);
        road = std::make_unique<CaptureRoad>(
            platform, *desk, CaptureRoad::Hooks{[] { return false; }, [this](int mb) { notices.tooLarge(mb); }});
    }
    // The road is told of the change by hand here, so setting the fake clipboard alone captures
    // nothing in these tests.
    void copy(const QString& text)
    {
        clock.advanceMs(1000); // items are ordered by whole seconds
        platform.setClipboardText(text);
        road->onClipboardChanged();
    }

    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler;
    FakePlatformBridge platform;
    FakeNotificationService notifications;
    ShellNotices notices;
    std::unique_ptr<LocalDeskRepo> repo;
    std::unique_ptr<DeskShellAdapter> desk;
    std::unique_ptr<CaptureRoad> road;
};

TEST_F(DeskAdapter, ACopiedTextBecomesAnItemTaggedWithItsApp)
{
    load();
    EXPECT_TRUE(desk->isFirstRun());
    int changes = 0;
    const int id = desk->listen([&] { ++changes; });

    // The two strings differ on purpose: the tag expected below is the second one, "chrome", not
    // "Google-chrome".
    platform.frontmost = AppIdentity{QStringLiteral("Google-chrome"), QStringLiteral("chrome")};
    copy(QStringLiteral("https://example.com/docs"));
    const auto newest = desk->nthMostRecent(1);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->content, QStringLiteral("https://example.com/docs"));
    EXPECT_TRUE(newest->tags.contains(QStringLiteral("chrome")));
    EXPECT_EQ(desk->itemByUid(newest->uid)->uid, newest->uid);
    EXPECT_EQ(desk->visibleCount(), 1);
    EXPECT_FALSE(desk->isFirstRun());
    EXPECT_GT(changes, 0);

    desk->unlisten(id);
    // The count is taken after unlisten, so the copy below must leave it exactly where it was.
    const int before = changes;
    copy(QStringLiteral("another"));
    EXPECT_EQ(changes, before);
}

TEST_F(DeskAdapter, AFirstRunPageLeftWithoutAChoiceKeepsItAFirstRunAcrossStarts)
{
    load();
    ASSERT_TRUE(desk->isFirstRun());
    desk->setFirstRunOpen(true);
    // Copied while the page showed, and kept when the app ended.
    copy(QStringLiteral("copied on the first-run page"));
    // Adapter, road and repo are all dropped before the next load, so the open first-run page can
    // only be remembered through the folder.
    desk.reset();
    road.reset();
    repo.reset();
    load();
    EXPECT_TRUE(desk->isFirstRun()) << "the page shows again";
    // The item copied on the page is still in the store, so closing the page turns the answer to
    // false at once, and the next start must agree.
    desk->setFirstRunOpen(false);
    EXPECT_FALSE(desk->isFirstRun()) << "after a choice the items decide";
    desk.reset();
    road.reset();
    repo.reset();
    load();
    EXPECT_FALSE(desk->isFirstRun());
}

TEST_F(DeskAdapter, QuickPasteWritesTheItemWithoutCapturingItAgain)
{
    load();
    copy(QStringLiteral("first"));
    copy(QStringLiteral("second"));
    FakeGlobalHotkeyService hotkeys;
    HotkeyActions actions(platform, hotkeys, *desk, notices, scheduler, {});
    // Positions count from 1 at the newest item: 1 is "second", 2 is "first".
    actions.quickPaste(2);
    EXPECT_EQ(platform.clipboardText(), QStringLiteral("first"));
    EXPECT_EQ(platform.sentKeys, QStringList({"pasteChordSafe"}));

    road->onClipboardChanged(); // the paste's own clipboard change
    // Had the paste been captured as a new copy, "first" would now be the newest item or a third
    // item would exist. The two checks rule out both.
    EXPECT_EQ(desk->nthMostRecent(1)->content, QStringLiteral("second"));
    EXPECT_FALSE(desk->nthMostRecent(3));
}

TEST_F(DeskAdapter, TheControllerReachesTheShellThroughItsCallbacks)
{
    load(R"({"max_item_mb": 1})");
    DeskCallbacks callbacks;
    callbacks.tooLarge = [this](int mb) { notices.tooLarge(mb); };
    callbacks.storeDamaged = [this](const QString& message) { notices.storeDamaged(message); };
    desk->installCallbacks(callbacks);
    // One megabyte is 1,048,576 bytes. This text has 1,048,577 one-byte characters, so it passes
    // the limit by a single byte.
    copy(QString(1'048'577, QLatin1Char('x')));
    // Both the road's hook and the installed callback lead to notices.tooLarge, yet one copy must
    // give one notice.
    ASSERT_EQ(notifications.posted.size(), 1);
    EXPECT_EQ(notifications.posted.first().body, "The limit is 1 MB. You can raise it in Settings.");
    EXPECT_FALSE(desk->nthMostRecent(1));

    // Damage found by the check after start-up is told, with the message naming the file.
    ASSERT_TRUE(repo->onStoreDamaged);
    repo->onStoreDamaged(damagedStoreMessage(QStringLiteral("/data/vembas.db")));
    ASSERT_EQ(notifications.posted.size(), 2);
    EXPECT_EQ(notifications.posted.last().title, "Vemba stopped saving copies");
    EXPECT_TRUE(notifications.posted.last().body.contains("/data/vembas.db"));

    // Installing an empty set must clear the repo's callbacks, not leave the earlier ones in
    // place, since those hold a pointer to the fixture.
    desk->installCallbacks({});
    EXPECT_FALSE(repo->onTooLarge);
    EXPECT_FALSE(repo->onStoreDamaged);
}

TEST_F(DeskAdapter, ShellSettingsAreKept)
{
    load();
    int changes = 0;
    desk->listen([&] { ++changes; });
    desk->markTrayHintShown();
    // The hint flag goes to prefs.json without waking listeners, while the failed hotkeys below do
    // wake them.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(DeskPreferences::readFile(dir.filePath(QStringLiteral("prefs.json"))).trayHintShown);

    desk->setFailedHotkeys({QStringLiteral("quickPaste3")});
    // The same set a second time is no change, so the listener count stays at 1.
    desk->setFailedHotkeys({QStringLiteral("quickPaste3")});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(repo->failedHotkeys(), QSet<QString>({QStringLiteral("quickPaste3")}));

    desk->setForegroundApp(QStringLiteral("slack"));
    EXPECT_EQ(repo->frontmostAppKey, QStringLiteral("slack"));
}

TEST_F(DeskAdapter, SaveAndAnnotateStoresTheTextInTheVault)
{
    load();
    const auto result = desk->captureForAnnotate(std::nullopt, QStringLiteral("terminal"), QStringLiteral("ls -la"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->promoted);
    EXPECT_EQ(result->item.content, QStringLiteral("ls -la"));
    // With neither an image nor a text there is nothing to store, and the result is empty.
    EXPECT_FALSE(desk->captureForAnnotate(std::nullopt, std::nullopt, std::nullopt));
}

} // namespace

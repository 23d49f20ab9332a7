/*
 * These tests cover what the desk keeps on disk and when it removes it: database and blob sizes,
 * clearing the history, retention limits, the save folder, sample items, and pictures read back
 * for the clipboard. They compare the desk's own answers with the store, the blob folder and the
 * preferences file. Items are mostly seeded before the desk starts, while a restart is played by
 * destroying the desk and loading another over the same data. Several tests delete the preferences
 * file first, so that its return would reveal a needless write.
 */
#include "capture_test_support.h"
#include "core/error.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class StorageTest : public CaptureTest {
  protected:
    Json savedPrefs() const { return parseJson(readFile("prefs.json")).value_or(Json()); }
};

} // namespace

TEST_F(StorageTest, SizesCountTheDatabaseFilesAndTheBlobFolder)
{
    LocalDeskRepo& d = start();
    qint64 expected = 0;
    // SQLite in write-ahead mode keeps data in two side files next to the database. QFileInfo
    // gives size 0 for a file that does not exist, so the sum holds whether or not they are there.
    for (const char* suffix : {"", "-wal", "-shm"})
        expected += QFileInfo(path(QStringLiteral("vembas.db") + suffix)).size();
    EXPECT_EQ(d.dbBytes(), expected);
    EXPECT_GT(d.dbBytes(), 0);
    putBlob(uuidV4(), QByteArray(1000, 'a'));
    putBlob(uuidV4(), QByteArray(24, 'b'));
    // The blobs add up to 1000 + 24 = 1024 bytes; the subfolder must add nothing to that.
    QDir().mkpath(path("blobs/sub"));
    EXPECT_EQ(d.localBlobBytes(), 1024);
    EXPECT_EQ(d.dataDirPath(), path(""));
}

TEST_F(StorageTest, ClearingTheHistoryKeepsTheVaultAndSharedBlobs)
{
    // One blob is used by a vault item and a history item, the other by a history item alone.
    // Clearing may delete the second but must leave the first, or the vault photo would lose its
    // picture.
    const QString shared = uuidV4(), own = uuidV4();
    Vemba vaultPhoto = blobItem("v", 100, Kind::photo, shared);
    vaultPhoto.promoted = true;
    seed({vaultPhoto, blobItem("h1", 200, Kind::photo, shared), blobItem("h2", 300, Kind::file, own)});
    putBlob(shared, "shared");
    putBlob(own, "own");
    LocalDeskRepo& d = start();
    d.captureText(QStringLiteral("last words"));
    // The three are h1, h2 and the captured text; the promoted photo is not counted.
    EXPECT_EQ(d.historyCount(), 3);

    const int before = notifications;
    EXPECT_EQ(d.clearHistory(), 3);
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(d.historyCount(), 0);
    EXPECT_EQ(uidsOf(d.all()), QStringList{"v"});
    EXPECT_EQ(blobFiles(), QStringList{shared});
    // Clearing must also forget the last captured text, or this repeat would be turned away as a
    // duplicate.
    EXPECT_TRUE(d.captureText(QStringLiteral("last words"))) << "the text on the clipboard is captured again";

    // Only the Vault (and the new text) left: a second clear with only the Vault keeps
    // the dedupe memory and does not notify.
    EXPECT_EQ(d.clearHistory(), 1);
    const int quiet = notifications;
    EXPECT_EQ(d.clearHistory(), 0);
    EXPECT_EQ(notifications, quiet);
}

TEST_F(StorageTest, RetentionSettingsClampAndPruneWhileSyncIsOff)
{
    LocalDeskRepo& d = start();
    // The count is clamped to between 10 and 10,000, so 5 becomes 10 and 20,000 becomes 10,000.
    d.setRetainCount(5);
    EXPECT_EQ(d.prefs().retainCount, 10);
    d.setRetainCount(20'000);
    EXPECT_EQ(savedPrefs()["retain_count"], 10'000);
    d.setRetainCount(std::nullopt);
    // No limit is saved by leaving the key out, not by writing a null.
    EXPECT_FALSE(savedPrefs().contains("retain_count"));

    const qint64 day = 86'400;
    // The two ages, 31 and 29 days, lie on either side of the 30-day limit, so pruning must take
    // exactly one.
    seed({textItem("old", nowSecs() - 31 * day, "old"), textItem("new", nowSecs() - 29 * day, "new")});
    turnSyncOn();
    d.setRetainDays(30);
    EXPECT_EQ(savedPrefs()["retain_days"], 30);
    EXPECT_EQ(rows().size(), 2) << "sync on: stored only";
    // Giving up the master key turns sync off. The next call repeats the value 30 and still
    // prunes, so the setter must not return early when nothing changed.
    d.syncPart().holdMasterKey(std::nullopt);
    const int before = notifications;
    d.setRetainDays(30);
    EXPECT_EQ(uidsOf(rows()), QStringList{"new"});
    EXPECT_GE(notifications, before + 1);

    // Zero or negative days would reach into the future and empty the history.
    d.setRetainDays(0);
    d.setRetainDays(-3);
    // Unlike the item count, a day count below one is ignored and not clamped, so the earlier 30
    // stays.
    EXPECT_EQ(d.prefs().retainDays, 30);
    EXPECT_EQ(uidsOf(rows()), QStringList{"new"});
    d.setRetainDays(std::nullopt);
    EXPECT_FALSE(savedPrefs().contains("retain_days"));
}

TEST_F(StorageTest, TheSaveFolderIsTrimmedAndBlankMeansNone)
{
    LocalDeskRepo& d = start();
    d.setSaveDir(QStringLiteral("  /home/me/Saved "));
    EXPECT_EQ(d.saveDir(), QStringLiteral("/home/me/Saved"));
    EXPECT_EQ(savedPrefs()["save_dir"], "/home/me/Saved");
    d.setSaveDir(QStringLiteral("   "));
    // A blank path clears the folder set before and does not keep it.
    EXPECT_FALSE(d.saveDir());
    EXPECT_FALSE(savedPrefs().contains("save_dir"));
}

TEST_F(StorageTest, DemoItemsAreSeededIntoAnEmptyStoreAndPurgedForAnAccount)
{
    LocalDeskRepo& d = start();
    d.seedDemoIfEmpty();
    ASSERT_EQ(d.demoUids().size(), 5);
    EXPECT_TRUE(d.isDemo());
    const QList<Vemba> items = d.all();
    EXPECT_EQ(items.size(), 5);
    EXPECT_TRUE(row(d.demoUids()[1]).isSecret());
    EXPECT_EQ(row(d.demoUids()[0]).content,
              QStringLiteral("Ship list: OAuth sign-in, polished onboarding, demo mode. \u2713"));

    d.seedDemoIfEmpty();
    EXPECT_EQ(d.all().size(), 5) << "not empty: nothing seeded";

    d.captureText(QStringLiteral("mine"));
    d.setAccountSessionBound(true);
    // The binding alone ends the demo; purgeDemoSeed has not been called yet.
    EXPECT_FALSE(d.isDemo());
    const int before = notifications;
    d.purgeDemoSeed();
    EXPECT_EQ(notifications, before) << "the binding notifies";
    // Six items were stored, five samples and one captured. The purge goes by the recorded sample
    // uids, so the captured one stays.
    EXPECT_EQ(d.all().size(), 1);
    EXPECT_TRUE(d.demoUids().isEmpty());

    d.dismissDemoNudge();
    QFile::remove(path("prefs.json"));
    d.dismissDemoNudge();
    EXPECT_TRUE(d.prefs().demoNudgeDismissed);
    EXPECT_FALSE(QFile::exists(path("prefs.json"))) << "the second dismissal writes nothing";
}

TEST_F(StorageTest, ADemoTheAppEndedInGoesOnAfterARestartUntilTheUserLeavesIt)
{
    LocalDeskRepo& d = start();
    d.seedDemoIfEmpty();
    const QStringList samples = d.demoUids();
    ASSERT_EQ(samples.size(), 5);
    // The later time puts the captured text first in all(), which is how its uid is found below.
    advanceSecs(5);
    ASSERT_TRUE(d.captureText(QStringLiteral("mine, copied during the demo")));
    const QString mine = d.all().first().uid;
    // This delete goes through the test's own store handle, so the running desk is not told and
    // the saved sample list still names all five.
    peek->deleteItem(samples[4]);

    // The app ends while the demo runs, and starts again.
    desk.reset();
    // The reset ended the desk that d refers to, so d must not be used from here on. The new desk
    // reads the saved sample uids and drops the one whose row is gone.
    LocalDeskRepo& again = loadDesk();
    EXPECT_TRUE(again.isDemo()) << "the samples are still told apart from the user's copy";
    EXPECT_EQ(again.demoUids(), samples.mid(0, 4)) << "a sample deleted meanwhile is no longer part of it";

    again.leaveDemo();
    EXPECT_EQ(uidsOf(again.all()), QStringList{mine});
    // Leaving also removes the saved list; otherwise the next start could take up the demo again.
    EXPECT_FALSE(savedPrefs().contains("demo_uids"));

    desk.reset();
    LocalDeskRepo& third = loadDesk();
    EXPECT_FALSE(third.isDemo());
    EXPECT_EQ(uidsOf(third.all()), QStringList{mine});
}

TEST_F(StorageTest, APictureThatCannotReachTheClipboardFailsToTheCaller)
{
    const QString key = uuidV4();
    Vemba photo = blobItem("p", 100, Kind::photo, key);
    photo.mime = QStringLiteral("image/png");
    seed({photo});
    putBlob(key, pngBytes(2, 2));
    LocalDeskRepo& d = start();

    platform.clipboardWorks = false;
    EXPECT_THROW(d.putOnClipboard(photo), VembaError);
    // The clipboard has to work again, so that the failures below can come only from the picture
    // file.
    platform.clipboardWorks = true;

    ASSERT_TRUE(QFile::remove(blobPath(key)));
    // On Linux this link opens like a normal file, but reading from its start fails because
    // nothing is mapped at address zero. That tests a failed read apart from a missing file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), blobPath(key))); // every read fails
    EXPECT_THROW(d.putOnClipboard(photo), VembaError);
    EXPECT_TRUE(clipboardText().isEmpty()) << "the picture's name is not pasted instead";

    // A picture that is not on this device (and no sync to fetch it from) fails the same way.
    ASSERT_TRUE(QFile::remove(blobPath(key)));
    // Removing the blob path deletes the link and not its target, which leaves no local file at
    // all.
    EXPECT_THROW(d.putOnClipboard(photo), VembaError);
    EXPECT_TRUE(clipboardText().isEmpty());
}

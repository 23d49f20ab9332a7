/*
 * Starts the controller on data folders in different states and checks what loading makes of them:
 * the store, the settings, the older list file, vectors, uploaded blob keys and periodic work. A
 * test writes files or rows first, `loadDesk` then creates and loads the controller, and `store()`
 * looks into the database beside it. Where a second start matters, `desk.reset()` destroys the
 * first controller and the next one loads the same folder.
 */
#include "core/uuid.h"
#include "desk_test_support.h"

#include "desk/item_json.h"

#include <QDir>

using namespace vemba;
using namespace vemba::testing;

namespace {

class DeskLoadingTest : public DeskTest {};

// Joins the elements as raw text, so a test can put in values that no item would serialise to.
QByteArray legacyList(const QList<QByteArray>& elements)
{
    return '[' + elements.join(',') + ']';
}

QByteArray itemJson(const Vemba& v)
{
    return dumpJsonBytes(v.toJson());
}

} // namespace

TEST_F(DeskLoadingTest, FirstStartInAnEmptyFolder)
{
    // Starts as off, so the check below sees the load turn it on; with no settings file the
    // default applies.
    platform.loginItem = false;
    LocalDeskRepo& d = loadDesk();
    EXPECT_TRUE(d.storeOpen());
    EXPECT_TRUE(QFile::exists(path("vembas.db")));
    EXPECT_FALSE(QFile::exists(path("prefs.json"))); // reading the defaults writes nothing
    EXPECT_TRUE(platform.loginItem);                 // registered as a login item
    EXPECT_TRUE(d.visible().isEmpty());
    EXPECT_EQ(d.matchCount(), 0);
    EXPECT_FALSE(d.hasMore());
    EXPECT_EQ(dumpJson(d.prefs().toJson()), dumpJson(DeskPreferences().toJson()));
}

TEST_F(DeskLoadingTest, LoginItemFollowsTheSetting)
{
    writeFile("prefs.json", R"({"launch_at_login":false})");
    platform.loginItem = true;
    loadDesk();
    EXPECT_FALSE(platform.loginItem);
}

TEST_F(DeskLoadingTest, DataFolderComesFromTheEnvironmentWhenNoneIsGiven)
{
    const QString folder = path("from-env/nested");
    qputenv("VEMBA_DATA_DIR", folder.toUtf8());
    LocalDeskRepo d(platform, {}, clock, &scheduler);
    // The folder is read in the constructor, so the variable can go before `load()`. Left set, it
    // would reach later tests in the same process.
    qunsetenv("VEMBA_DATA_DIR");
    EXPECT_EQ(d.dataDir(), folder);
    EXPECT_TRUE(QDir(folder).exists());
    d.load();
    EXPECT_TRUE(QFile::exists(folder + "/vembas.db"));
}

TEST_F(DeskLoadingTest, StoreThatCannotOpenFailsTheLoadBeforeAnyLaterStep)
{
    // SQLite cannot open a folder as a database, which makes the open fail without damaging a
    // file.
    ASSERT_TRUE(QDir().mkpath(path("vembas.db"))); // a folder where the database belongs
    writeFile(LocalDeskRepo::legacyListName(), legacyList({itemJson(textItem("a", 1, "x"))}));
    EXPECT_THROW(makeDesk().load(), VembaError);
    EXPECT_FALSE(desk->storeOpen());
    // Nothing was scheduled and the older list keeps its name, so a later start can still import
    // it.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_TRUE(QFile::exists(path(LocalDeskRepo::legacyListName())));
}

TEST_F(DeskLoadingTest, PartlyWrongAndNewerSettingsAreReadAndSavedBackInOrder)
{
    // "show_tray" has a string where a bool belongs, and two keys follow it, so a reader that
    // stopped at the first wrong value would miss them.
    writeFile("prefs.json", R"({"from_a_newer_version":[1,2],"popup_size":"standard","feature_reminders":true,)"
                            R"("show_tray":"no","capture_text":false,"custom_tags":["kept"]})");
    LocalDeskRepo& d = loadDesk();
    EXPECT_EQ(d.prefs().popupSize, PopupSize::standard);
    EXPECT_TRUE(d.reminders());
    EXPECT_TRUE(d.prefs().showTray);            // the wrong-typed key keeps its default
    EXPECT_FALSE(d.prefs().captureTextEnabled); // and the keys after it are still read
    EXPECT_EQ(d.customTags(), QStringList({"kept"}));

    // Changing a setting writes the whole file. It then equals `toJson()` byte for byte: the
    // unknown key is gone and "show_tray" has its default again.
    d.addCustomTag("work");
    DeskPreferences expected;
    expected.popupSize = PopupSize::standard;
    expected.reminders = true;
    expected.captureTextEnabled = false;
    expected.customTags = {"kept", "work"};
    EXPECT_EQ(readFile("prefs.json"), dumpJsonBytes(expected.toJson()));
}

TEST_F(DeskLoadingTest, LegacyListImportSkipsAMalformedElementAndRenamesTheFile)
{
    Vemba first = textItem("first", 10, "one");
    Vemba photo = textItem("photo", 20, "");
    photo.content.reset();
    photo.kind = Kind::photo;
    photo.blobKey = uuidV4();
    // Same as the photo, but no file is written for its key, so only this row may be reported as
    // lacking its blob.
    Vemba missing = photo;
    missing.uid = "missing";
    missing.createdAt = 30;
    missing.blobKey = uuidV4();
    ASSERT_TRUE(QDir().mkpath(path("blobs")));
    writeFile("blobs/" + *photo.blobKey, "png bytes");
    // Two of the five elements are no items: a bare number, and an object whose uid is a number.
    // The other three go in, and the file is renamed all the same.
    writeFile(LocalDeskRepo::legacyListName(),
              legacyList({itemJson(first), "42", R"({"uid":5,"created_at":1})", itemJson(photo), itemJson(missing)}));

    LocalDeskRepo& d = loadDesk();
    EXPECT_EQ(uidsOf(d.visible()), QStringList({"missing", "photo", "first"}));
    EXPECT_FALSE(QFile::exists(path(LocalDeskRepo::legacyListName())));
    EXPECT_TRUE(QFile::exists(path(LocalDeskRepo::legacyListName() + ".imported")));
    // The blob flag follows the blob file on disk.
    const QList<BlobRow> missingBlobs = store()->photosMissingBlob(10);
    ASSERT_EQ(missingBlobs.size(), 1);
    EXPECT_EQ(missingBlobs[0].uid, "missing");

    // The next start finds nothing to import.
    desk.reset();
    // A second list under the old name. The store now has three rows, so it is neither read nor
    // renamed.
    writeFile(LocalDeskRepo::legacyListName(), legacyList({itemJson(textItem("late", 40, "x"))}));
    EXPECT_EQ(loadDesk().matchCount(), 3);
    EXPECT_TRUE(QFile::exists(path(LocalDeskRepo::legacyListName())));
}

TEST_F(DeskLoadingTest, LegacyListIsLeftAloneUnlessTheStoreIsEmpty)
{
    seed({textItem("kept", 1, "x")});
    writeFile(LocalDeskRepo::legacyListName(), legacyList({itemJson(textItem("old", 2, "y"))}));
    EXPECT_EQ(uidsOf(loadDesk().visible()), QStringList({"kept"}));
    EXPECT_TRUE(QFile::exists(path(LocalDeskRepo::legacyListName())));
}

TEST_F(DeskLoadingTest, HeldItemsDoNotCountForTheLegacyImport)
{
    seed({textItem("held", 1, "x")});
    // The only row is now held, and the store counts as empty for the import: the list goes in and
    // the held item stays out of view.
    store()->holdOldest(1);
    writeFile(LocalDeskRepo::legacyListName(), legacyList({itemJson(textItem("old", 2, "y"))}));
    EXPECT_EQ(uidsOf(loadDesk().visible()), QStringList({"old"}));
}

TEST_F(DeskLoadingTest, LegacyListThatIsNotAListStaysInPlace)
{
    // Valid JSON, but an object and not an array. It is not renamed, as nothing was taken from it.
    writeFile(LocalDeskRepo::legacyListName(), R"({"uid":"a","created_at":1})");
    EXPECT_TRUE(loadDesk().visible().isEmpty());
    EXPECT_TRUE(QFile::exists(path(LocalDeskRepo::legacyListName())));
}

TEST_F(DeskLoadingTest, VectorsLoadPerItemInChunkOrder)
{
    seed({textItem("a", 1, "x")});
    store()->upsertVectors("a", {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}});
    // There is no item "b"; vectors are loaded by uid whether or not a row exists.
    store()->upsertVectors("b", {{7.0}});
    LocalDeskRepo& d = loadDesk();
    // In memory each component is rounded to 8 bits.
    ASSERT_EQ(d.vectors().value("a").size(), 3);
    // The last of three chunks, so a load that lost the chunk order would give other numbers here.
    // The tolerance takes up the rounding.
    const QList<float> third = d.vectors().value("a")[2];
    ASSERT_EQ(third.size(), 2);
    EXPECT_NEAR(third[0], 5.0f, 0.05f);
    EXPECT_NEAR(third[1], 6.0f, 0.05f);
    ASSERT_EQ(d.vectors().value("b").size(), 1);
    EXPECT_EQ(d.vectors().value("b")[0].size(), 1);
    EXPECT_NEAR(d.vectors().value("b")[0][0], 7.0f, 0.05f);
}

TEST_F(DeskLoadingTest, LegacyMergeOfferCountHoldsTheOldestItemsOnce)
{
    seed({textItem("a", 1, "x"), textItem("b", 2, "x"), textItem("c", 3, "x")});
    // Holds the two oldest items, a and b, and leaves c in view. The key is then dropped from the
    // settings, so that a later start does not hold more.
    writeFile("prefs.json", R"({"merge_offer_count":2})");
    LocalDeskRepo& d = loadDesk();
    EXPECT_EQ(d.mergeOfferCount(), 2);
    EXPECT_EQ(uidsOf(d.visible()), QStringList({"c"}));
    EXPECT_FALSE(readFile("prefs.json").contains("merge_offer_count"));

    desk.reset();
    // The key is put back by hand. The two held rows stay two, and the dismissed flag brings the
    // offer down to 0 although rows are still held.
    writeFile("prefs.json", R"({"merge_offer_count":1,"merge_offer_dismissed":true})");
    LocalDeskRepo& again = loadDesk();
    EXPECT_EQ(store()->countHeld(), 2); // rows already held: nothing more is held
    EXPECT_EQ(again.mergeOfferCount(), 0);
}

TEST_F(DeskLoadingTest, UploadedBlobKeysAreRead)
{
    // The number is skipped and the strings are kept; a file that is not JSON gives an empty set
    // and does not stop the load.
    writeFile("uploaded.json", R"(["k1","k2",3])");
    EXPECT_EQ(loadDesk().syncPart().uploadedBlobKeys(), QSet<QString>({"k1", "k2"}));
    desk.reset();
    writeFile("uploaded.json", "not json");
    EXPECT_TRUE(loadDesk().syncPart().uploadedBlobKeys().isEmpty());
}

TEST_F(DeskLoadingTest, PeriodicWorkIsScheduledAndCancelledWithTheController)
{
    loadDesk();
    // Kept as a baseline, so the test does not depend on how many periodic jobs there are, only on
    // reminders adding one.
    const int withoutReminders = scheduler.pendingCount();
    EXPECT_GT(withoutReminders, 0);
    desk.reset();
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(50'000'000); // nothing left to run against a destroyed controller

    writeFile("prefs.json", R"({"feature_reminders":true})");
    loadDesk();
    EXPECT_EQ(scheduler.pendingCount(), withoutReminders + 1);
}

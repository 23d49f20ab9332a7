/*
 * Drives a desk repo through its capture calls and checks what ends up in the store, the blob
 * folder and the window's list. A test seeds rows and blob files if it needs them, starts the desk
 * with changed preferences, copies something, then looks at rows(), only(), peek and blobFiles()
 * as well as the returned value. Much of the behaviour hangs on what the desk remembers between
 * calls: the last text and the last binary it saw, which decide whether a copy is a repeat. The
 * clock is moved by hand, so a changed createdAt shows that a row was touched. Retention runs as
 * part of a capture, so those tests prune by copying one more text.
 */
#include "capture_test_support.h"
#include "desk/capture_rules.h"
#include "model/file_types.h"
#include "search/heuristic_tags.h"
#include "store/content_hash.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kAwsSample = QStringLiteral("AKIAQWRTZH3KBVCLMJ8U");

} // namespace

// ---- Text ----

TEST_F(CaptureTest, TextKeepsLeadingBlanksDropsTrailingOnesAndIgnoresARepeat)
{
    // The blanks around the device name are there to show that it is trimmed before it goes into
    // the item.
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.deviceName = " Studio "; });
    EXPECT_TRUE(d.captureText("  hello world  \n"));
    const Vemba v = only();
    EXPECT_TRUE(isUuidV4(v.uid));
    EXPECT_EQ(v.content, "  hello world");
    EXPECT_EQ(v.preview, "hello world");
    EXPECT_EQ(v.kind, Kind::string);
    EXPECT_EQ(v.source, Source::clipboard);
    EXPECT_FALSE(v.promoted);
    // Two leading blanks plus the 11 characters of "hello world" make 13, so the size is counted
    // after the trailing blanks and the newline are gone.
    EXPECT_EQ(v.byteSize, 13);
    EXPECT_EQ(v.device, "Studio");
    EXPECT_EQ(v.createdAt, nowSecs());
    EXPECT_EQ(v.updatedAt, nowSecs());
    EXPECT_FALSE(v.blobKey);
    EXPECT_EQ(d.visible().size(), 1) << "the window is refreshed";

    // The repeat lacks the trailing blanks of the first copy, so the comparison must use the
    // trimmed text. The clock moves first, because otherwise a touched row would still show the
    // same createdAt.
    const int before = notifications;
    advanceSecs(5);
    EXPECT_FALSE(d.captureText("  hello world"));
    EXPECT_EQ(only().createdAt, v.createdAt) << "a repeat is not even touched";
    EXPECT_EQ(notifications, before);
}

// Blank input must not replace the remembered last text. If it did, the second "A" would count as
// a stored text copied again and its createdAt would move forward by five seconds.
TEST_F(CaptureTest, BlankTextIsNeverCapturedAndLeavesTheMemoryAlone)
{
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText("A"));
    const qint64 first = nowSecs();
    advanceSecs(5);
    EXPECT_FALSE(d.captureText("  \n\t "));
    EXPECT_FALSE(d.captureText(""));
    EXPECT_FALSE(d.captureText("A"));
    EXPECT_EQ(only().createdAt, first) << "A was still the last text seen";
}

TEST_F(CaptureTest, CopyingAStoredTextAgainMovesItToTheTopAndCountsAUse)
{
    // "B" has to come in between, since "A" straight after "A" is dropped without touching the
    // row. The result is false even though the row changes: true stands for a new row, not for any
    // effect.
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText("A"));
    advanceSecs(1);
    ASSERT_TRUE(d.captureText("B"));
    advanceSecs(1);
    EXPECT_FALSE(d.captureText("A"));
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(d.visible().first().content, "A");
    EXPECT_EQ(d.visible().first().createdAt, nowSecs());
    // An entry for the uid means that a use was recorded for it, next to the new createdAt.
    EXPECT_EQ(peek->useFactors({d.visible().first().uid}, nowSecs()).size(), 1);
}

TEST_F(CaptureTest, TheSizeCapCountsUtf8Bytes)
{
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.maxItemMb = 1; });
    // One megabyte here is 1,048,576 bytes, and a text of exactly that size is still accepted.
    EXPECT_TRUE(d.captureText(QString(1'048'576, u'a')));
    // The accented letter takes two bytes in UTF-8, so this text is 1,048,575 + 2 = 1,048,577
    // bytes, one over the cap. Counted in QString characters it would be 1,048,576 and would pass.
    EXPECT_FALSE(d.captureText(QString(1'048'575, u'b') + QStringLiteral("é")));
    EXPECT_EQ(tooLarge, QList<int>({1}));
    EXPECT_EQ(rows().size(), 1);
    // The refused text is remembered: the same copy again stays quiet.
    EXPECT_FALSE(d.captureText(QString(1'048'575, u'b') + QStringLiteral("é")));
    EXPECT_EQ(tooLarge, QList<int>({1}));
}

TEST_F(CaptureTest, HotkeyAndAutoVaultCapturesGoToTheVault)
{
    // Either the hotkey or the autoVault preference is enough to promote a capture. The source is
    // stored as given in each case, so a promoted item can still say clipboard.
    const struct {
        bool autoVault;
        Source source;
        bool promoted;
    } cases[] = {
        {false, Source::clipboard, false},
        {false, Source::hotkey, true},
        {true, Source::clipboard, true},
    };
    for (const auto& c : cases) {
        // Each case needs an empty database. With the row of the previous case still there, "note"
        // would be a known text and captureText would answer false. The desk and peek are let go
        // before their file is removed.
        desk.reset();
        peek.reset();
        QFile::remove(path("vembas.db"));
        LocalDeskRepo& d = start([&](DeskPreferences& p) { p.autoVault = c.autoVault; });
        ASSERT_TRUE(d.captureText("note", c.source));
        EXPECT_EQ(only().promoted, c.promoted) << c.autoVault << " " << sourceName(c.source).toStdString();
        EXPECT_EQ(only().source, c.source);
    }
}

TEST_F(CaptureTest, TagsComeFromTheTaggerThenTheSourceApp)
{
    LocalDeskRepo& d = start();
    const QString link = "https://example.com/page";
    ASSERT_TRUE(d.captureText(link, Source::clipboard, QStringLiteral("chrome")));
    // The order matters to this comparison: the tagger's tags come first and the source app is
    // appended after them.
    EXPECT_EQ(only().tags, detectTags(link) + QStringList{"chrome"});

    const QString plain = "some words";
    ASSERT_TRUE(d.captureText(plain, Source::clipboard, detectTags(link).value(0, "url")));
    const Vemba second = d.visible().first();
    EXPECT_EQ(second.tags.count(detectTags(link).value(0, "url")), 1) << "an app tag is listed once";
}

TEST_F(CaptureTest, SecretsAreTaggedWhileMaskingIsOn)
{
    const QString secret = kAwsSample + "  · a key";
    if (!detectTags(secret).contains("secret"))
        GTEST_SKIP() << "the heuristic tagger in this build does not detect secrets";
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText(secret));
    EXPECT_TRUE(only().isSecret());

    // The same text must be new again for the second desk, so the database is removed together
    // with the first desk.
    desk.reset();
    peek.reset();
    QFile::remove(path("vembas.db"));
    LocalDeskRepo& unmasked = start([](DeskPreferences& p) { p.maskSecrets = false; });
    ASSERT_TRUE(unmasked.captureText(secret));
    // The preference decides at capture time whether the item is marked: the same text was a
    // secret for the first desk and is an ordinary item here.
    EXPECT_FALSE(only().isSecret());
}

TEST_F(CaptureTest, NothingIsCapturedBeforeTheStoreIsOpen)
{
    // makeDesk() leaves the desk unloaded, unlike start(). Capture calls that arrive this early
    // answer false or an empty result instead of throwing.
    LocalDeskRepo& d = makeDesk();
    EXPECT_FALSE(d.captureText("text"));
    EXPECT_FALSE(d.captureImage(pngBytes(1, 1)));
    EXPECT_FALSE(d.captureFile("/tmp/a.txt", "x"));
    EXPECT_FALSE(d.captureForAnnotate(std::nullopt, std::nullopt, QStringLiteral("t")));
}

// ---- Images and files ----

TEST_F(CaptureTest, APngGetsItsSizeTagsAndBlob)
{
    LocalDeskRepo& d = start();
    const QByteArray png = pngBytes(2560, 1440);
    ASSERT_TRUE(d.captureImage(png, QStringLiteral("slack")));
    const Vemba v = only();
    EXPECT_EQ(v.kind, Kind::photo);
    EXPECT_EQ(v.mime, "image/png");
    // The width and height come out of the PNG data itself, as nothing else passed to captureImage
    // holds them.
    EXPECT_EQ(v.preview, "Screenshot · 2560 × 1440");
    EXPECT_EQ(v.tags, QStringList({"photo", "screenshot", "slack"}));
    EXPECT_EQ(v.byteSize, png.size());
    ASSERT_TRUE(v.blobKey && isUuidV4(*v.blobKey));
    // The blob has a key of its own, separate from the item's uid, and its file is found through
    // that key.
    EXPECT_NE(v.blobKey, v.uid);
    EXPECT_EQ(blob_folder::readFile(blobPath(*v.blobKey)), png);
    EXPECT_TRUE(peek->photosMissingBlob(10).isEmpty()) << "stored with its blob";
}

TEST_F(CaptureTest, DataThatIsNotPngIsAnImageAndJpegKeepsItsType)
{
    // Without PNG data there are no dimensions to show, so the preview is plain and the screenshot
    // tag is left out. The picture is stored all the same.
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureImage(jpegBytes()));
    const Vemba v = only();
    EXPECT_EQ(v.preview, "Image");
    EXPECT_EQ(v.tags, QStringList({"photo"}));
    EXPECT_EQ(v.mime, "image/jpeg");
}

TEST_F(CaptureTest, ThePictureCopiedAgainRightAwayIsOneItemAfterAnotherIsTwo)
{
    // Just the latest picture is remembered. The second a is dropped, b takes its place in the
    // memory, and the third a is then stored as a new row, giving a, b, a. Text differs here: a
    // stored text copied again moves its old row up.
    LocalDeskRepo& d = start();
    const QByteArray a = pngBytes(10, 10, "first"), b = pngBytes(20, 20, "second");
    EXPECT_TRUE(d.captureImage(a));
    EXPECT_FALSE(d.captureImage(a));
    EXPECT_TRUE(d.captureImage(b));
    EXPECT_TRUE(d.captureImage(a));
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(CaptureTest, EqualSampledHashesAreConfirmedByTheWholeContent)
{
    LocalDeskRepo& d = start();
    // 6,400 bytes: every 100th byte is sampled, so byte 50 is never looked at.
    QByteArray first(6'400, 'x');
    QByteArray second = first;
    second[50] = 'y';
    // This guards the test itself. If the two hashes differed, the captures below would pass
    // without the full comparison ever being needed.
    ASSERT_EQ(sampledHash(first), sampledHash(second));

    EXPECT_TRUE(d.captureFile("/home/me/one.bin", first));
    EXPECT_TRUE(d.captureFile("/home/me/two.bin", second)) << "different content of one length is not a duplicate";
    EXPECT_FALSE(d.captureFile("/home/me/two.bin", second));
    // The last bytes seen are those of second, so first is no repeat any more and is stored again,
    // now as a picture. Together with the two files that makes three rows.
    EXPECT_TRUE(d.captureImage(first));
    EXPECT_FALSE(d.captureImage(first));
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(CaptureTest, TooLargeBinariesAreRefusedOnce)
{
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.maxItemMb = 1; });
    // One byte over the cap of 1,048,576; the last line of the test shows that the cap itself is
    // still allowed.
    const QByteArray big(1'048'577, 'z');
    EXPECT_FALSE(d.captureImage(big));
    EXPECT_FALSE(d.captureFile("/x/big.iso", big));
    // Pictures and files share one memory of the last bytes, and a refusal is remembered too. The
    // same bytes offered as a file are therefore turned down without a second entry in tooLarge.
    EXPECT_EQ(tooLarge, QList<int>({1}));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_TRUE(d.captureImage(QByteArray(1'048'576, 'z')));
}

TEST_F(CaptureTest, ABlobThatCannotBeWrittenStoresNothing)
{
    // An ordinary file under the name of the blob folder makes every blob write fail. No row may
    // be left behind then, as it would name a blob that does not exist.
    writeFile("blobs", "a file where the blob folder should be");
    LocalDeskRepo& d = start();
    // The failure carries its cause, for the notice and the log.
    EXPECT_THROW(d.captureImage(pngBytes(1, 1)), VembaError);
    EXPECT_THROW(d.captureFile("/a/b.txt", "bytes"), VembaError);
    EXPECT_TRUE(rows().isEmpty());
    // The failed bytes were never stored, so the next copy tries again.
    QFile::remove(path("blobs"));
    EXPECT_TRUE(d.captureImage(pngBytes(1, 1)));
}

TEST_F(CaptureTest, FilesAreNamedAfterTheLastPieceOfTheirPath)
{
    LocalDeskRepo& d = start();
    // Both slash styles separate pieces, whatever platform the test runs on, and they may be
    // mixed: "mixed/dir\photo.PNG" is cut at the backslash, the last separator. Blanks and letter
    // case in the name are kept.
    const struct {
        QString path, name;
    } cases[] = {
        {"/home/me/Report Final.pdf", "Report Final.pdf"},
        {"C:\\Users\\me\\notes.txt", "notes.txt"},
        {"mixed/dir\\photo.PNG", "photo.PNG"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The clock moves so that the new item is the first visible one, and the counter gives
        // each file different bytes so that it is not taken for a repeat.
        advanceSecs(1);
        ASSERT_TRUE(d.captureFile(c.path, QByteArray("content ") + QByteArray::number(++n)));
        const Vemba v = d.visible().first();
        EXPECT_EQ(v.kind, Kind::file);
        EXPECT_EQ(v.filename, c.name);
        EXPECT_EQ(v.preview, c.name);
        EXPECT_EQ(v.tags, fileTypeChips(c.name));
        EXPECT_FALSE(v.mime);
        EXPECT_TRUE(QFile::exists(blobPath(*v.blobKey)));
    }
}

// ---- Retention ----

TEST_F(CaptureTest, RetentionByCountDropsTheOldestHistoryItemWithItsFilesAndVectors)
{
    // The history holds "old" at 100 and nine texts from 200 to 1000, ten in all. The new capture
    // makes eleven, one over retainCount, so the oldest goes. The vault item at 50 is older still,
    // but it is neither counted nor dropped.
    const QString oldKey = uuidV4(), attachmentId = uuidV4(), vaultKey = uuidV4();
    Vemba oldPhoto = textItem("old", 100, "");
    oldPhoto.content.reset();
    oldPhoto.kind = Kind::photo;
    oldPhoto.blobKey = oldKey;
    Vemba vault = textItem("vault", 50, "kept");
    vault.promoted = true;
    vault.blobKey = vaultKey;
    QList<Vemba> items = {oldPhoto, vault};
    for (int i = 1; i <= 9; ++i)
        items << textItem(QStringLiteral("mid%1").arg(i), 100 + i * 100, QStringLiteral("text %1").arg(i));
    seed(items);
    store()->upsertVectors("old", {{1.0, 2.0}});
    // Two files belong to the old photo: one under the key with a .png ending and an attachment
    // copy under the key plus an id. Pruning has to remove both, not just a file named by the bare
    // key.
    putBlob(oldKey + ".png", "old photo");
    putBlob(oldKey + "." + attachmentId, "copy");
    putBlob(vaultKey, "vault file");

    LocalDeskRepo& d = start([](DeskPreferences& p) { p.retainCount = 10; });
    ASSERT_TRUE(d.vectors().contains("old"));
    ASSERT_TRUE(d.captureText("newest"));
    QStringList uids;
    for (const Vemba& v : rows())
        uids << v.uid;
    // Ten history items and the vault item.
    EXPECT_EQ(uids.size(), 11);
    EXPECT_FALSE(uids.contains("old"));
    EXPECT_TRUE(uids.contains("vault"));
    EXPECT_EQ(blobFiles(), QStringList({vaultKey}));
    EXPECT_FALSE(d.vectors().contains("old"));
    EXPECT_EQ(peek->pendingCount(), 0) << "no remote delete for a pruned item";
}

TEST_F(CaptureTest, PruningAHistoryItemKeepsABlobAVaultItemStillUses)
{
    // Both rows name the same blob. The new text makes eleven history items, so "history" at 100
    // is pruned, but its file must stay because the vault row still refers to it.
    const QString shared = uuidV4();
    Vemba history = textItem("history", 100, "");
    history.content.reset();
    history.kind = Kind::photo;
    history.blobKey = shared;
    Vemba vault = history;
    vault.uid = "vault";
    vault.promoted = true;
    QList<Vemba> items = {history, vault};
    for (int i = 1; i <= 9; ++i)
        items << textItem(QStringLiteral("later%1").arg(i), 100 + i, QStringLiteral("text %1").arg(i));
    seed(items);
    putBlob(shared, "shared picture");

    LocalDeskRepo& d = start([](DeskPreferences& p) { p.retainCount = 10; });
    ASSERT_TRUE(d.captureText("newer"));
    EXPECT_FALSE(peek->getByUid("history"));
    EXPECT_TRUE(peek->getByUid("vault"));
    EXPECT_EQ(blobFiles(), QStringList({shared}));
}

TEST_F(CaptureTest, RetentionByAgeLeavesTheVaultAndWaitsWhileSyncIsOn)
{
    // A day is 86,400 seconds. With a limit of 30 days the item of 31 days is due and the one of
    // 29 days is not. The vault item is 40 days old and stays whatever its age.
    const qint64 t = clock.nowSecs();
    Vemba oldVault = textItem("old-vault", t - 40 * 86'400, "vault");
    oldVault.promoted = true;
    seed({textItem("old", t - 31 * 86'400, "old"), textItem("recent", t - 29 * 86'400, "recent"), oldVault});

    LocalDeskRepo& d = start([](DeskPreferences& p) { p.retainDays = 30; });
    turnSyncOn();
    ASSERT_TRUE(d.captureText("synced"));
    EXPECT_EQ(rows().size(), 4) << "nothing is pruned while sync is on";

    // Taking the master key away ends sync for this desk, and the next capture then does the
    // pruning that was held back.
    d.syncPart().holdMasterKey(std::nullopt);
    ASSERT_TRUE(d.captureText("offline"));
    QStringList uids;
    for (const Vemba& v : rows())
        uids << v.uid;
    EXPECT_FALSE(uids.contains("old"));
    EXPECT_TRUE(uids.contains("recent"));
    EXPECT_TRUE(uids.contains("old-vault"));
}

TEST_F(CaptureTest, RetentionRemovesItsItemsInOneTransaction)
{
    // Eleven items plus the new one are two over the limit of ten, so h1 and h2, the oldest, are
    // both due in the same run.
    QList<Vemba> items;
    for (int i = 1; i <= 11; ++i)
        items << textItem(QStringLiteral("h%1").arg(i), i, QStringLiteral("text %1").arg(i));
    seed(items);
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.retainCount = 10; });
    sql::Status status;
    sql::Connection raw = sql::Connection::open(path("vembas.db"), &status);
    // The trigger is set over a second connection and makes the database refuse to delete h1,
    // which fails the pruning halfway.
    ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse BEFORE DELETE ON vembas WHEN OLD.uid = 'h1' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
    // h2 goes before h1 fails: both must still be there.
    EXPECT_THROW(d.captureText("newest"), StoreError);
    // Eleven seeded rows plus "newest": the failed pruning is rolled back, but the capture before
    // it stays stored.
    EXPECT_EQ(rows().size(), 12);
}

// ---- Blocklist ----

TEST_F(CaptureTest, BlocklistKeysAreNormalisedAndSaved)
{
    LocalDeskRepo& d = start();
    // A key is trimmed, put in lower case and loses its .exe ending, so "  Code.EXE " becomes
    // "code". The list is written to prefs.json at once.
    d.addCaptureBlock("  Code.EXE ");
    d.addCaptureBlock("slack");
    EXPECT_EQ(d.captureBlocklist(), QStringList({"code", "slack"}));
    EXPECT_EQ(DeskPreferences::readFile(path("prefs.json")).captureBlocklist, QStringList({"code", "slack"}));

    // A key that is already listed, a blank one and the removal of an unlisted one change nothing,
    // so nobody is notified.
    const int before = notifications;
    d.addCaptureBlock("code");
    d.addCaptureBlock("  ");
    d.removeCaptureBlock("teams");
    EXPECT_EQ(notifications, before);

    // Removal normalises its argument in the same way, otherwise "CODE" would not find "code".
    d.removeCaptureBlock("CODE");
    EXPECT_EQ(d.captureBlocklist(), QStringList({"slack"}));
    EXPECT_EQ(DeskPreferences::readFile(path("prefs.json")).captureBlocklist, QStringList({"slack"}));
}

// ---- Save and annotate ----

TEST_F(CaptureTest, AnnotatingANewTextCapturesItIntoTheVault)
{
    LocalDeskRepo& d = start();
    // The arguments are the picture, the source app and the text, each optional. The text loses
    // its trailing blanks as in captureText.
    const auto target = d.captureForAnnotate(std::nullopt, QStringLiteral("slack"), QStringLiteral("idea  \n"));
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->promoted);
    EXPECT_EQ(target->item.content, "idea");
    EXPECT_EQ(target->item.source, Source::hotkey);
    EXPECT_TRUE(target->item.tags.contains("slack"));
    EXPECT_TRUE(only().promoted);

    // Blank text and no input at all both give an empty result, so a caller has to test the target
    // before using it.
    EXPECT_FALSE(d.captureForAnnotate(std::nullopt, std::nullopt, QStringLiteral(" \n ")));
    EXPECT_FALSE(d.captureForAnnotate(std::nullopt, std::nullopt, std::nullopt));
}

TEST_F(CaptureTest, AnnotatingAStoredTextTouchesAndPromotesIt)
{
    // The text is found by its content, so the stored row is moved to the present and promoted
    // instead of a second one being added.
    seed({textItem("stored", 100, "known text")});
    LocalDeskRepo& d = start();
    const auto target = d.captureForAnnotate(std::nullopt, std::nullopt, QStringLiteral("known text"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->item.uid, "stored");
    EXPECT_TRUE(target->promoted);
    EXPECT_EQ(row("stored").createdAt, nowSecs());
    EXPECT_EQ(rows().size(), 1);
    // It is now the last text seen: copying it does not capture it.
    EXPECT_FALSE(d.captureText("known text"));
}

TEST_F(CaptureTest, AnnotatingTheLastSeenTextOfADeletedItemAnswersNothing)
{
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText("gone soon"));
    // The deleted text is still the last one seen, so it counts as a repeat, yet there is no row
    // left to hand back. The answer is empty and the deleted item is not brought back.
    d.deleteItem(only());
    EXPECT_FALSE(d.captureForAnnotate(std::nullopt, std::nullopt, QStringLiteral("gone soon")));
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(CaptureTest, AnnotatingAPictureReusesTheItemItBelongsTo)
{
    LocalDeskRepo& d = start();
    const QByteArray png = pngBytes(4, 4);
    ASSERT_TRUE(d.captureImage(png));
    const QString uid = only().uid;
    // captureImage would refuse these bytes as a repeat. Here the repeat leads to the existing
    // item, which is promoted, and the row count stays at one.
    const auto again = d.captureForAnnotate(png, std::nullopt, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->item.uid, uid);
    EXPECT_TRUE(again->promoted);
    EXPECT_EQ(rows().size(), 1);

    const auto fresh = d.captureForAnnotate(pngBytes(8, 8), QStringLiteral("slack"), std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->item.uid, uid);
    EXPECT_EQ(fresh->item.tags, QStringList({"photo", "screenshot", "slack"}));
    EXPECT_EQ(rows().size(), 2);
}

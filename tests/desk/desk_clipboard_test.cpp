/*
 * Checks what happens when the desk itself writes to the clipboard: which data goes on, and what
 * the desk remembers so that its own write is not captured as a new item. The fake platform holds
 * the clipboard, and the scheduler and clock are moved by hand, so the timed removal of secrets
 * runs without waiting. The later tests cover the uses that feed the ranking and the two calls
 * that pick an item by recency.
 */
#include "capture_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// Starts from a text item and clears its content, so that the blob key is the one way to the
// picture's data.
Vemba photoItem(const QString& uid, qint64 at, const QString& key, const QString& mime = "image/png")
{
    Vemba v = textItem(uid, at, "");
    v.content.reset();
    v.kind = Kind::photo;
    v.mime = mime;
    v.blobKey = key;
    return v;
}

// Builds on photoItem, then drops the mime type, since a file is described by its name. The name
// may be absent.
Vemba fileItem(const QString& uid, qint64 at, const QString& key, const std::optional<QString>& name)
{
    Vemba v = photoItem(uid, at, key);
    v.kind = Kind::file;
    v.mime.reset();
    v.filename = name;
    return v;
}

// Has to equal the delay the desk uses: the tests step to one millisecond before it and then onto
// it.
constexpr qint64 kScrubMs = 30'000;

} // namespace

TEST_F(CaptureTest, APastedTextIsNotCapturedAgain)
{
    seed({textItem("t", 100, "pasted text")});
    LocalDeskRepo& d = start();
    d.putOnClipboard(row("t"));
    EXPECT_EQ(clipboardText(), "pasted text");
    EXPECT_TRUE(platform.sensitive) << "written as sensitive content";
    advanceSecs(10);
    EXPECT_FALSE(d.captureText("pasted text"));
    EXPECT_EQ(row("t").createdAt, 100) << "not even touched";
}

TEST_F(CaptureTest, APastedPhotoGoesOnAsPictureDataAndIsRecognisedAfterwards)
{
    const QString png = uuidV4(), jpg = uuidV4();
    seed({photoItem("p", 100, png), photoItem("j", 90, jpg, "image/jpeg")});
    // Between them the two photos cover both ways a blob may be named, with an ending and by the
    // bare key.
    putBlob(png + ".png", pngBytes(3, 3)); // stored under the older name
    putBlob(jpg, jpegBytes());
    LocalDeskRepo& d = start();

    d.putOnClipboard(row("j"));
    EXPECT_EQ(platform.clipboard.value("image/jpeg"), jpegBytes());

    d.putOnClipboard(row("p"));
    // The JPEG from the paste before must be gone, so a new paste replaces the whole clipboard
    // instead of adding a format to it.
    EXPECT_EQ(platform.clipboard.keys(), QStringList({"image/png"}));
    EXPECT_EQ(platform.clipboard.value("image/png"), pngBytes(3, 3));
    EXPECT_TRUE(platform.sensitive);
    EXPECT_FALSE(d.captureImage(pngBytes(3, 3)));
    // The paste also ties the bytes to "p", so annotating the same picture finds that row instead
    // of storing a third.
    const auto target = d.captureForAnnotate(pngBytes(3, 3), std::nullopt, std::nullopt);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->item.uid, "p");
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(CaptureTest, APhotoWithoutItsBlobLeavesTheClipboardAlone)
{
    seed({photoItem("p", 100, uuidV4())});
    LocalDeskRepo& d = start();
    platform.setClipboardText("before");
    // The caller is told the picture could not be had, and nothing else is put on instead.
    EXPECT_THROW(d.putOnClipboard(row("p")), VembaError);
    EXPECT_EQ(clipboardText(), "before");
}

TEST_F(CaptureTest, AFileGoesOnAsAPrivateCopyUnderASafeName)
{
    const QString k1 = uuidV4(), k2 = uuidV4();
    // The first name tries to climb out of the copy folder; its last piece is kept, and the copy
    // stays in copies/. Both items then end up with the same copy name, which the second paste
    // overwrites.
    seed({fileItem("f1", 100, k1, "../../report.pdf"), fileItem("f2", 90, k2, "report.pdf")});
    putBlob(k1, "first content");
    putBlob(k2, "second content");
    LocalDeskRepo& d = start();

    d.putOnClipboard(row("f1"));
    const QString copy = path("copies/report.pdf");
    EXPECT_EQ(platform.filePaths, QStringList({copy}));
    EXPECT_EQ(blob_folder::readFile(copy), QByteArray("first content"));
    EXPECT_FALSE(d.captureFile(copy, "first content")) << "the app's own write";

    d.putOnClipboard(row("f2"));
    EXPECT_EQ(platform.filePaths, QStringList({copy}));
    EXPECT_EQ(blob_folder::readFile(copy), QByteArray("second content")) << "the latest content wins";
}

TEST_F(CaptureTest, AFileFallsBackToItsNameAsTextOnlyWhenItIsHere)
{
    const QString key = uuidV4();
    seed({fileItem("missing", 100, uuidV4(), "gone.txt"), fileItem("blocked", 90, key, "x.txt")});
    // Only "blocked" has its bytes here, which is what separates the two outcomes below.
    putBlob(key, "bytes");
    LocalDeskRepo& d = start();
    platform.setClipboardText("before");

    // A file that is not here: the caller is told, and its name is not pasted for it.
    EXPECT_THROW(d.putOnClipboard(row("missing")), VembaError);
    EXPECT_EQ(clipboardText(), "before");

    // A copy folder that is not ours: the file name goes on as text instead.
    writeFile("not-a-folder", "x");
    d.setClipboardCopyFolder(path("not-a-folder"));
    d.putOnClipboard(row("blocked"));
    EXPECT_EQ(clipboardText(), "x.txt");
}

TEST_F(CaptureTest, ASecretIsScrubbedAfterThirtySecondsIfStillThere)
{
    seed({taggedItem("s", 100, "hunter2", {"secret"}), textItem("plain", 90, "plain")});
    LocalDeskRepo& d = start();

    d.putOnClipboard(row("s"));
    scheduler.advance(kScrubMs - 1);
    EXPECT_EQ(clipboardText(), "hunter2");
    scheduler.advance(1);
    EXPECT_TRUE(platform.clipboard.isEmpty());

    // Something copied meanwhile is the user's: it stays.
    d.putOnClipboard(row("s"));
    scheduler.advance(10'000);
    platform.setClipboardText("mine");
    // The first 10,000 ms plus these 30,000 go well past the deadline, so the scrub had its chance
    // and left the clipboard alone.
    scheduler.advance(kScrubMs);
    EXPECT_EQ(clipboardText(), "mine");

    // Another paste cancels the pending scrub; a plain item arms none.
    d.putOnClipboard(row("s"));
    d.putOnClipboard(row("plain"));
    EXPECT_EQ(armedTimers(), 0);
    scheduler.advance(kScrubMs);
    EXPECT_EQ(clipboardText(), "plain");
}

TEST_F(CaptureTest, TheScrubNeedsTheSettingAndAWorkingChangeCount)
{
    seed({taggedItem("s", 100, "hunter2", {"secret"})});
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.clearSecretClipboard = false; });
    d.putOnClipboard(row("s"));
    EXPECT_EQ(armedTimers(), 0);

    // The database is kept this time, so the second desk still finds "s".
    desk.reset();
    LocalDeskRepo& on = start();
    // Without a usable change count the desk could not tell its own write from a later copy by the
    // user, so it arms no timer at all.
    platform.clipboardWorks = false; // the host answers 0 for the change count
    on.putOnClipboard(row("s"));
    EXPECT_EQ(armedTimers(), 0);
}

TEST_F(CaptureTest, PlainTextWritesArmTheScrubOnlyWhenSensitive)
{
    LocalDeskRepo& d = start();
    // The flag decides, not the look of the text: this key-like string arms nothing without it. It
    // is still remembered as the desk's own write.
    d.putTextOnClipboard("AKIAQWRTZH3KBVCLMJ8U");
    EXPECT_EQ(armedTimers(), 0);
    EXPECT_FALSE(d.captureText("AKIAQWRTZH3KBVCLMJ8U"));
    d.putTextOnClipboard("token", true);
    EXPECT_EQ(armedTimers(), 1);
    scheduler.advance(kScrubMs);
    EXPECT_TRUE(platform.clipboard.isEmpty());
}

TEST_F(CaptureTest, PastingTeachesTheRankingMemoryOnlyWhenItIsOn)
{
    seed({taggedItem("a", 100, "invoice text", {"url", "chrome"})});
    LocalDeskRepo& d = start();
    d.setQuery("invoice march", Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    d.frontmostAppKey = "code";
    d.putOnClipboard(row("a"));
    const qint64 t = nowSecs();
    // One use gives 1 + 0.25 / 6, about 1.042. The query word shared with the paste multiplies
    // that by 1 + 0.25 / 4, giving about 1.107. The clock has not moved since the paste, so the
    // use has not aged.
    EXPECT_DOUBLE_EQ(peek->useFactors({"a"}, t).value("a"), 1 + 0.25 / 6);
    EXPECT_DOUBLE_EQ(peek->rankFactors({"a"}, t, "invoice").value("a"), (1 + 0.25 / 6) * (1 + 0.25 / 4));
    // The app in front at the paste was "code", so asking for the same app ranks the item above
    // its plain use factor.
    EXPECT_GT(peek->rankFactors({"a"}, t, "", QStringLiteral("code")).value("a"), 1 + 0.25 / 6);

    desk.reset();
    peek.reset();
    QFile::remove(path("vembas.db"));
    seed({taggedItem("b", 100, "other", {})});
    LocalDeskRepo& off = start([](DeskPreferences& p) { p.personalRank = false; });
    off.putOnClipboard(row("b"));
    EXPECT_TRUE(peek->rankFactors({"b"}, nowSecs(), "").isEmpty());
}

TEST_F(CaptureTest, NthMostRecentCountsFromTheNewest)
{
    seed({textItem("1", 10, "a"), textItem("2", 20, "b"), textItem("3", 30, "c"), textItem("4", 40, "d"),
          textItem("5", 50, "e")});
    LocalDeskRepo& d = start();
    // Positions start at 1. Both 0 and one past the five items give an empty result.
    EXPECT_FALSE(d.nthMostRecent(0));
    EXPECT_FALSE(d.nthMostRecent(6));
    EXPECT_EQ(d.nthMostRecent(1)->uid, "5");
    EXPECT_EQ(d.nthMostRecent(5)->uid, "1");
}

TEST_F(CaptureTest, PromoteLastMovesTheNewestItemIntoTheVault)
{
    LocalDeskRepo& d = start();
    EXPECT_FALSE(d.promoteLast());

    // The newest item is already in the vault. It is still the one chosen: its updatedAt moves and
    // a push is queued, while the older history item is not promoted in its place.
    Vemba kept = textItem("kept", 100, "already kept");
    kept.promoted = true;
    seed({textItem("older", 50, "older"), kept});
    turnSyncOn();
    advanceSecs(3);
    EXPECT_TRUE(d.promoteLast());
    EXPECT_EQ(row("kept").updatedAt, nowSecs());
    EXPECT_TRUE(row("kept").promoted);
    EXPECT_EQ(peek->pendingOps(), (QList<PendingOp>{{"push", nowSecs(), "kept"}}));
    EXPECT_FALSE(row("older").promoted);
}

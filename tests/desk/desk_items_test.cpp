/*
 * Exercises edits to items already in the store: promoting, deleting and restoring, changing
 * metadata and text, adding and removing attachments, and writing new notes. A test seeds the rows
 * and blob files it needs, starts the controller, calls it, and then looks at the outcome from
 * outside: `row` and `peek` read the store, `blobFiles` lists the blob folder. Row and files are
 * checked together because many of these edits change both. Time stamps are compared exactly with
 * `nowSecs()`, so a test calls `advanceSecs` where two edits must be told apart by time.
 */
#include "capture_test_support.h"
#include "model/bundle.h"
#include "model/file_types.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// The key is taken as given, with no check of its form, so a test can also pass one that is no
// uuid.
Vemba photoItem(const QString& uid, qint64 at, const QString& key)
{
    Vemba v = textItem(uid, at, "");
    // An empty string would still count as a text; the reset leaves the item with none, as its
    // data is the blob.
    v.content.reset();
    v.kind = Kind::photo;
    v.mime = "image/png";
    v.blobKey = key;
    return v;
}

FileToAttach file(const QString& name, const QByteArray& bytes, const QString& mime = "text/plain")
{
    return FileToAttach{name, mime, bytes};
}

// Fixture around a note whose attachments differ in both length and bytes, so that a wrong offset
// or a wrong order in a repacked bundle shows up in the bytes compared.
class ItemEditTest : public CaptureTest {
  protected:
    // A note with three attachments, its bundle and their unpacked copies on disk.
    Vemba seedNote()
    {
        Vemba note = textItem("note", 100, "my note");
        note.blobKey = uuidV4();
        // The sizes must match the bytes packed below. The bundle is the plain bytes one after
        // another, so the sizes alone say where each file lies: a.txt at 0 to 3, b.png at 3 to 7,
        // c.bin at 7 to 12.
        note.attachments = {Attachment{uuidV4(), "a.txt", "text/plain", 3},
                            Attachment{uuidV4(), "b.png", "image/png", 4},
                            Attachment{uuidV4(), "c.bin", std::nullopt, 5}};
        seed({note});
        putBlob(*note.blobKey, packBundle({"aaa", "bbbb", "ccccc"}));
        // An unpacked copy is named by the blob key, a dot and the attachment id. Its bytes differ
        // from the bundle's on purpose: a read that gives "copy" came from this file and not from
        // the bundle.
        for (const Attachment& a : note.attachments)
            putBlob(*note.blobKey + "." + a.id, "copy");
        return note;
    }

    QByteArray attachmentBytes(LocalDeskRepo& d, const Vemba& item, const QString& id)
    {
        const auto p = d.attachmentPath(item, id);
        return p ? blob_folder::readFile(*p).value_or(QByteArray()) : QByteArray("<none>");
    }
};

} // namespace

// ---- Promote, delete, restore ----

TEST_F(ItemEditTest, PromoteStampsTheItemAndQueuesItWhileSyncIsOn)
{
    seed({textItem("a", 100, "text")});
    LocalDeskRepo& d = start();
    d.promote(row("a"), true);
    EXPECT_TRUE(row("a").promoted);
    EXPECT_EQ(row("a").updatedAt, nowSecs());
    EXPECT_EQ(peek->pendingCount(), 0);

    turnSyncOn();
    // Moves the clock so that the queued push can only match the time of the second edit, not the
    // first.
    advanceSecs(1);
    d.promote(row("a"), false);
    EXPECT_FALSE(row("a").promoted);
    EXPECT_EQ(peek->pendingOps(), (QList<PendingOp>{{"push", nowSecs(), "a"}}));
}

TEST_F(ItemEditTest, DeleteAndUndoBringBackAPhotoStoredUnderTheOlderName)
{
    const QString key = uuidV4();
    seed({photoItem("p", 100, key)});
    // The file carries an extension while the item's key does not, so both path lookups below have
    // to find it under key + ".png".
    putBlob(key + ".png", "picture");
    LocalDeskRepo& d = start();
    d.syncPart().forgetUploadedBlob(key);
    const Vemba item = row("p");
    EXPECT_EQ(d.cachedBlobPath(item), blobPath(key + ".png"));
    EXPECT_EQ(d.localImagePath(item), blobPath(key + ".png"));

    turnSyncOn();
    // Must come before the delete, which removes the file: these bytes are all that the restore
    // has to write the blob from.
    const auto snapshot = d.snapshotBlob(item);
    ASSERT_EQ(snapshot, QByteArray("picture"));
    d.deleteItem(item);
    EXPECT_FALSE(peek->getByUid("p"));
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_TRUE(peek->hasPendingDelete("p"));

    advanceSecs(4);
    d.restore(item, snapshot);
    const Vemba back = row("p");
    EXPECT_EQ(back.updatedAt, nowSecs());
    EXPECT_EQ(blobFiles(), QStringList({key})) << "restored under the plain name";
    // The restore takes the waiting delete out of the queue and leaves one push in its place; with
    // both queued, the item could be deleted elsewhere after it came back here.
    EXPECT_FALSE(peek->hasPendingDelete("p"));
    EXPECT_EQ(peek->pendingOps(), (QList<PendingOp>{{"push", nowSecs(), "p"}}));
    EXPECT_FALSE(d.syncPart().uploadedBlobKeys().contains(key));
    // The row is again marked as having its blob, so it is not listed among the photos that lack
    // one.
    EXPECT_TRUE(peek->photosMissingBlob(10).isEmpty());
}

TEST_F(ItemEditTest, DeletingAnItemKeepsABlobAnotherItemStillUses)
{
    const QString shared = uuidV4();
    // One user of the blob is in the Vault and the other is not, so the check for remaining users
    // has to look at both kinds. The file goes only with the second delete.
    Vemba vault = photoItem("vault", 90, shared);
    vault.promoted = true;
    seed({photoItem("history", 100, shared), vault});
    putBlob(shared, "shared");
    LocalDeskRepo& d = start();
    d.deleteItem(row("history"));
    EXPECT_EQ(blobFiles(), QStringList({shared}));
    d.deleteItem(row("vault"));
    EXPECT_TRUE(blobFiles().isEmpty());
}

TEST_F(ItemEditTest, AForeignBlobKeyNeverReachesOutsideTheBlobFolder)
{
    writeFile("victim", "keep me");
    // Seen from the blob folder, this key leads to the file written above in the data folder.
    // Reading, finding a path, deleting and writing are then each tried with it.
    Vemba bad = photoItem("bad", 100, "../victim");
    seed({bad});
    LocalDeskRepo& d = start();
    EXPECT_FALSE(d.snapshotBlob(bad));
    EXPECT_FALSE(d.localImagePath(bad));
    d.deleteItem(bad);
    d.restore(bad, QByteArray("overwrite"));
    EXPECT_EQ(readFile("victim"), QByteArray("keep me"));
}

// ---- Metadata and text ----

TEST_F(ItemEditTest, ASecretsTextNeverChangesButItsOtherFieldsDo)
{
    Vemba secret = taggedItem("s", 100, "hunter2", {"secret"});
    secret.title = "old";
    seed({secret});
    LocalDeskRepo& d = start();
    // After the item come user tags, title, note, machine tags and text. The empty list asks for
    // every machine tag to go, and the last argument for a new text; for a secret both are ignored
    // while the other fields are stored.
    d.updateMeta(row("s"), {"work"}, QStringLiteral("new title"), QStringLiteral("a note"), QStringList{},
                 QStringLiteral("changed"));
    const Vemba after = row("s");
    EXPECT_EQ(after.content, "hunter2");
    EXPECT_EQ(after.preview, secret.preview);
    EXPECT_EQ(after.byteSize, secret.byteSize);
    EXPECT_EQ(after.title, "new title");
    EXPECT_EQ(after.note, "a note");
    EXPECT_EQ(after.userTags, QStringList({"work"}));
    EXPECT_EQ(after.tags, QStringList({"secret"})) << "the user cannot remove it";
}

TEST_F(ItemEditTest, ATextEditRederivesOnlyTheTaggersOwnTags)
{
    seed({taggedItem("a", 100, "https://example.com", {"url", "jwt", "chrome"})});
    LocalDeskRepo& d = start();
    // No machine tag list is given here, so the tags change only through the new text. It is no
    // link, so "url" goes; "jwt" and "chrome" stay although nothing in the text supports them.
    d.updateMeta(row("a"), {}, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("now plain prose\nline two"));
    const Vemba after = row("a");
    EXPECT_EQ(after.content, "now plain prose\nline two");
    EXPECT_EQ(after.preview, "now plain prose");
    // 15 bytes for the first line, 1 for the line break and 8 for the second line. The preview is
    // the first line alone.
    EXPECT_EQ(after.byteSize, 24);
    EXPECT_EQ(after.tags, QStringList({"jwt", "chrome"}));
}

TEST_F(ItemEditTest, AMachineTagTheUserRemovedStaysAwayUntilAddedBack)
{
    seed({taggedItem("a", 100, "https://example.com", {"url"})});
    LocalDeskRepo& d = start();
    // An empty list is an edit that removes "url", unlike nullopt, which leaves the tags alone.
    // The removal is remembered per item.
    d.updateMeta(row("a"), {}, std::nullopt, std::nullopt, QStringList{}, std::nullopt);
    EXPECT_EQ(peek->suppressedTags("a"), QStringList({"url"}));
    EXPECT_TRUE(row("a").tags.isEmpty());

    // A new text has its tags derived afresh, and this one is a link again; only the remembered
    // removal keeps "url" away.
    d.updateMeta(row("a"), {}, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("https://other.example"));
    EXPECT_TRUE(row("a").tags.isEmpty()) << "still a link, still not tagged";

    // Naming the tag in the list lifts the removal as well as setting the tag.
    d.updateMeta(row("a"), {}, std::nullopt, std::nullopt, QStringList{"url"}, std::nullopt);
    EXPECT_TRUE(peek->suppressedTags("a").isEmpty());
    EXPECT_EQ(row("a").tags, QStringList({"url"}));
}

TEST_F(ItemEditTest, TagsAddedWhileTheEditorWasOpenSurvive)
{
    seed({taggedItem("a", 100, "text", {"chrome"})});
    LocalDeskRepo& d = start();
    // The copy the editor works from, taken before the analysis writes its tag; `updateMeta` gets
    // this older copy and not the current row.
    const Vemba opened = row("a");
    seed({taggedItem("a", 100, "text", {"chrome", "invoice"})}); // the analysis adds a tag
    // The opened copy had "chrome", the user's list has "chrome" and "mine", the store by now has
    // "chrome" and "invoice". As "invoice" was not in the opened copy, its absence from the list
    // is no removal: it is appended and not suppressed.
    d.updateMeta(opened, {}, std::nullopt, std::nullopt, QStringList{"chrome", "mine"}, std::nullopt);
    EXPECT_EQ(row("a").tags, QStringList({"chrome", "mine", "invoice"}));
    EXPECT_TRUE(peek->suppressedTags("a").isEmpty());
}

TEST_F(ItemEditTest, OnlyRealChangesResetTheAnalysis)
{
    Vemba a = textItem("a", 100, "text");
    a.title = "title";
    a.note = "note";
    seed({a});
    LocalDeskRepo& d = start();
    // The cases run in order on one row, each on what the last one left. The unchanged title and
    // note must come first, while the row still holds them. A blank text counts as no change, but
    // an empty title does count.
    const struct {
        std::optional<QString> title, note, content;
        bool reset;
    } cases[] = {
        {"title", "note", std::nullopt, false},      {std::nullopt, std::nullopt, "text", false},
        {std::nullopt, std::nullopt, "   ", false},  {"", std::nullopt, std::nullopt, true},
        {std::nullopt, "other", std::nullopt, true}, {std::nullopt, std::nullopt, "new text", true},
    };
    for (const auto& c : cases) {
        // Put back to 3 before each case, since a reset in one case would otherwise hide the
        // result of the next.
        peek->setEnrichLevel("a", 3);
        d.updateMeta(row("a"), {}, c.title, c.note, std::nullopt, c.content);
        EXPECT_EQ(peek->enrichLevelOf("a"), c.reset ? 0 : 3)
            << c.title.value_or("-").toStdString() << "/" << c.note.value_or("-").toStdString() << "/"
            << c.content.value_or("-").toStdString();
    }
    EXPECT_EQ(row("a").title, "") << "an empty title replaces the stored one";
}

// ---- Attachments ----

TEST_F(ItemEditTest, RemovingOneAttachmentRepacksTheOthersUnderANewKey)
{
    const Vemba note = seedNote();
    LocalDeskRepo& d = start();
    d.syncPart().forgetUploadedBlob(*note.blobKey);
    ASSERT_EQ(d.updateAttachments(row("note"), {}, {note.attachments[1].id}), AttachmentEditResult::ok);

    const Vemba after = row("note");
    ASSERT_TRUE(after.blobKey);
    // A changed set of files is written as a new bundle under a new key rather than over the old
    // one.
    EXPECT_NE(after.blobKey, note.blobKey);
    ASSERT_EQ(after.attachments.size(), 2);
    EXPECT_EQ(after.attachments[0], note.attachments[0]);
    EXPECT_EQ(after.attachments[1], note.attachments[2]);
    // 3 + 5, the attachments left. The 7 bytes of the note's text are not counted while it has
    // files.
    EXPECT_EQ(after.byteSize, 8);
    EXPECT_EQ(blob_folder::readFile(blobPath(*after.blobKey)), QByteArray("aaaccccc"));
    QStringList expected = {*after.blobKey, *after.blobKey + "." + note.attachments[0].id,
                            *after.blobKey + "." + note.attachments[2].id};
    expected.sort();
    EXPECT_EQ(blobFiles(), expected) << "the old bundle and its three copies are gone";
    // The seeded copies held "copy", so these bytes show that the new copies were cut from the
    // bundle and not renamed.
    EXPECT_EQ(attachmentBytes(d, after, note.attachments[2].id), QByteArray("ccccc"));
}

TEST_F(ItemEditTest, AddingFilesAppendsThemWithFreshIds)
{
    const Vemba note = seedNote();
    LocalDeskRepo& d = start();
    ASSERT_EQ(d.updateAttachments(row("note"), {file("d.md", "dd")}, {}), AttachmentEditResult::ok);
    const Vemba after = row("note");
    ASSERT_EQ(after.attachments.size(), 4);
    EXPECT_TRUE(isUuidV4(after.attachments[3].id));
    EXPECT_EQ(after.attachments[3].name, "d.md");
    EXPECT_EQ(after.attachments[3].size, 2);
    // The new file goes to the end, so the old ones keep their places and "dd" lies at 12 to 14.
    EXPECT_EQ(blob_folder::readFile(blobPath(*after.blobKey)), QByteArray("aaabbbbcccccdd"));
    EXPECT_EQ(attachmentBytes(d, after, after.attachments[3].id), QByteArray("dd"));
}

TEST_F(ItemEditTest, RemovingEveryAttachmentLeavesTheTextAlone)
{
    const Vemba note = seedNote();
    LocalDeskRepo& d = start();
    QSet<QString> all;
    for (const Attachment& a : note.attachments)
        all << a.id;
    ASSERT_EQ(d.updateAttachments(row("note"), {}, all), AttachmentEditResult::ok);
    const Vemba after = row("note");
    EXPECT_FALSE(after.blobKey);
    EXPECT_TRUE(after.attachments.isEmpty());
    // With no files left the size is that of the text again: "my note" has 7 bytes.
    EXPECT_EQ(after.byteSize, 7);
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_EQ(peek->photosMissingBlob(10).size(), 0);
}

TEST_F(ItemEditTest, AttachmentEditsThatCannotBeDoneChangeNothing)
{
    const Vemba note = seedNote();
    Vemba photo = photoItem("photo", 90, uuidV4());
    seed({photo});
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.maxItemMb = 1; });
    const QStringList filesBefore = blobFiles();

    // The file is exactly 1 MB, 1,048,576 bytes. With the note's 12 bytes the total is 1,048,588,
    // so the limit covers the files already there as well as the new one.
    EXPECT_EQ(d.updateAttachments(row("note"), {file("big", QByteArray(1'048'576, 'x'))}, {}),
              AttachmentEditResult::tooLarge);
    EXPECT_EQ(d.updateAttachments(row("photo"), {file("x", "x")}, {}), AttachmentEditResult::unsupported);
    // An edit that adds and removes nothing succeeds without repacking, so the key stays the same.
    EXPECT_EQ(d.updateAttachments(row("note"), {}, {}), AttachmentEditResult::ok);
    EXPECT_EQ(row("note").blobKey, note.blobKey);
    EXPECT_EQ(blobFiles(), filesBefore);

    QFile::remove(blobPath(*note.blobKey));
    EXPECT_EQ(d.updateAttachments(row("note"), {file("x", "x")}, {}), AttachmentEditResult::bundleUnavailable);
    // Five bytes where the attachment sizes add up to 12: a bundle of the wrong length is refused
    // just like a missing one, before the row is touched.
    putBlob(*note.blobKey, "short");
    EXPECT_EQ(d.updateAttachments(row("note"), {file("x", "x")}, {}), AttachmentEditResult::bundleUnavailable);
    EXPECT_EQ(row("note").attachments, note.attachments);

    desk.reset();
    // This controller was made but not loaded, so it has no open store to edit.
    EXPECT_EQ(makeDesk().updateAttachments(note, {file("x", "x")}, {}), AttachmentEditResult::unsupported);
}

// ---- Notes ----

TEST_F(ItemEditTest, CreateNote)
{
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.maxItemMb = 1; });
    EXPECT_FALSE(d.createNote("  \n", {}, false, std::nullopt, {}));
    // One byte over the limit of 1,048,576. Neither refused note leaves a row.
    EXPECT_FALSE(d.createNote("", {file("big", QByteArray(1'048'577, 'x'))}, false, std::nullopt, {}));
    EXPECT_TRUE(rows().isEmpty());

    // A blank text is enough when there is a file. Blank text and title are stored as none, the
    // preview falls back to the file name, and the size is the file's 9 bytes.
    ASSERT_TRUE(
        d.createNote(" \n", {file("scan.pdf", "pdf bytes", "application/pdf")}, false, QStringLiteral("  "), {"work"}));
    const Vemba withFile = only();
    EXPECT_FALSE(withFile.content);
    EXPECT_FALSE(withFile.title);
    EXPECT_EQ(withFile.preview, "scan.pdf");
    EXPECT_EQ(withFile.source, Source::upload);
    EXPECT_EQ(withFile.userTags, QStringList({"work"}));
    EXPECT_EQ(withFile.byteSize, 9);
    EXPECT_TRUE(withFile.tags.isEmpty());
    ASSERT_EQ(withFile.attachments.size(), 1);
    EXPECT_EQ(withFile.attachments[0].mime, "application/pdf");
    EXPECT_EQ(attachmentBytes(d, withFile, withFile.attachments[0].id), QByteArray("pdf bytes"));
    EXPECT_TRUE(QFile::exists(blobPath(*withFile.blobKey + "." + withFile.attachments[0].id))) << "unpacked at once";

    // Makes the next note the newer one, so that it comes first in the list below.
    advanceSecs(1);
    // 24 characters more than the 1 MB limit allows for files. The two spaces added to it are
    // trimmed off again.
    const QString longText = QString(1'048'600, u'n');
    ASSERT_TRUE(d.createNote(longText + "  ", {}, true, QStringLiteral(" Title "), {}));
    // The list row carries only the start of so long a text; the item holds it whole.
    const Vemba textOnly = d.whole(d.visible().first());
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of a million
    // characters.
    EXPECT_TRUE(textOnly.content == longText) << "a note without files has no size limit";
    EXPECT_EQ(textOnly.title, "Title");
    EXPECT_TRUE(textOnly.promoted);
    EXPECT_FALSE(textOnly.blobKey);
}

TEST_F(ItemEditTest, AnAttachmentPictureShowsTheItem)
{
    if (!isDisplayableImageFile(QStringLiteral("shot.png"), QStringLiteral("image/png")))
        GTEST_SKIP() << "the file-type table in this build does not know pictures yet";
    Vemba note = textItem("n", 100, "with picture");
    note.blobKey = uuidV4();
    note.attachments = {Attachment{uuidV4(), "shot.png", "image/png", 3}};
    seed({note});
    // A bundle of one file is just that file's bytes, so it needs no packing here. No unpacked
    // copy is put beside it.
    putBlob(*note.blobKey, "png");
    LocalDeskRepo& d = start();
    const auto shown = d.localImagePath(row("n"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(blob_folder::readFile(*shown), QByteArray("png"));
}

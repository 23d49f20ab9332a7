/*
 * Exercises the folder of blob files on a real temporary directory: deleting by key, refusing
 * names that are not UUIDs, and unpacking a bundle into one file per attachment. The tests plant
 * files by name, call one operation and compare the whole folder listing, so a file wrongly
 * removed or left over shows up as well as the expected change.
 */
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "model/bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// The members are built in order: the temporary directory must come before the blob folder that
// takes its path. Both are new for each test.
class BlobFolderTest : public ::testing::Test {
  protected:
    void put(const QString& name, const QByteArray& bytes = "x")
    {
        // Writes by path and not through writeBlob, which refuses keys that are not UUIDs, so
        // tests can plant foreign names such as notes.txt.
        ASSERT_TRUE(blob_folder::writeFile(blobs.dir() + "/" + name, bytes));
    }
    QStringList files() const
    {
        // Hidden files are listed too, so a stray dot file would fail the comparisons.
        QStringList names = QDir(blobs.dir()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    QTemporaryDir tmp;
    BlobFiles blobs{tmp.path()};
    const QString k1 = uuidV4(), k2 = uuidV4(), id1 = uuidV4(), id2 = uuidV4();
};

} // namespace

TEST_F(BlobFolderTest, DeletingOneKeyTakesItsDerivedFilesOnly)
{
    put(k1);
    put(k1 + ".png");
    put(k1 + "." + id1);
    put(k2);
    put(k2 + "." + id2);
    blob_folder::deleteFiles(blobs, k1);
    QStringList expected{k2, k2 + "." + id2};
    expected.sort();
    EXPECT_EQ(files(), expected);
}

TEST_F(BlobFolderTest, BulkDeletionTakesEveryListedKeyInOnePass)
{
    const QString k3 = uuidV4();
    put(k1);
    put(k1 + "." + id1);
    put(k2 + ".png");
    put(k3);
    put("notes.txt");
    // The key k2 has only a derived file, which must go even with no plain blob beside it.
    blob_folder::deleteFilesBulk(blobs, {k1, k2, "notes"});
    QStringList expected{k3, "notes.txt"};
    expected.sort();
    EXPECT_EQ(files(), expected) << "only UUID keys name blob files";
}

TEST_F(BlobFolderTest, KeysAndIdsOfForeignShapeNeverReachTheDisk)
{
    QFile outside(tmp.filePath("victim"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("keep");
    outside.close();

    const QString escaping = "../victim";
    EXPECT_FALSE(blobs.pathIfExists(escaping));
    blob_folder::deleteFiles(blobs, escaping);
    blob_folder::deleteFilesBulk(blobs, {"..", escaping});
    EXPECT_TRUE(QFile::exists(tmp.filePath("victim")));

    EXPECT_FALSE(blob_folder::writeBlob(blobs, escaping, "evil"));
    EXPECT_FALSE(blob_folder::writeBlob(blobs, "plain-name", "evil"));
    EXPECT_TRUE(files().isEmpty());

    // The file exists, so the refusal below comes from the shape of the id and not from a missing
    // file.
    put(k1 + ".x");
    EXPECT_FALSE(blob_folder::attachmentCachePath(blobs, k1, "x")) << "attachment ids are UUIDs too";
    EXPECT_FALSE(blob_folder::attachmentCachePath(blobs, "../" + k1, id1));
}

TEST_F(BlobFolderTest, UnpackingWritesTheMissingCopiesOutOfTheBundle)
{
    Vemba note;
    note.uid = uuidV4();
    note.blobKey = k1;
    note.attachments = {Attachment{id1, "a.txt", std::nullopt, 3}, Attachment{"../../evil", "e", std::nullopt, 2},
                        Attachment{id2, "b.bin", std::nullopt, 4}};
    // Parts match attachments by position: "1234" is third and belongs to id2. The refused second
    // entry must still use up its two bytes, or id2 would get the wrong ones.
    ASSERT_TRUE(blob_folder::writeBlob(blobs, k1, packBundle({"abc", "zz", "1234"})));
    put(k1 + "." + id1, "old"); // an existing copy is left alone

    blob_folder::unpackBundle(blobs, note);
    EXPECT_EQ(blob_folder::readFile(*blob_folder::attachmentCachePath(blobs, k1, id2)), QByteArray("1234"));
    EXPECT_EQ(blob_folder::readFile(*blob_folder::attachmentCachePath(blobs, k1, id1)), QByteArray("old"));
    EXPECT_EQ(files().size(), 3);
    EXPECT_FALSE(QFile::exists(tmp.filePath("evil")));
}

TEST_F(BlobFolderTest, TruncatedBundleUnpacksWhatItHolds)
{
    Vemba note;
    note.blobKey = k1;
    note.attachments = {Attachment{id1, "a", std::nullopt, 3}, Attachment{id2, "b", std::nullopt, 4}};
    // The attachments claim 3 + 4 = 7 bytes but the blob holds 5. The first gets "abc"; the two
    // bytes left are short of 4, so the second gets no file.
    ASSERT_TRUE(blob_folder::writeBlob(blobs, k1, "abc12"));
    blob_folder::unpackBundle(blobs, note);
    EXPECT_TRUE(blob_folder::attachmentCachePath(blobs, k1, id1));
    EXPECT_FALSE(blob_folder::attachmentCachePath(blobs, k1, id2));
}

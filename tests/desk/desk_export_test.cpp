/*
 * Checks that a vault written to a folder can be read back by another desk without loss, and that
 * secrets stay out unless they are asked for. An export is a folder with vault.json and a blobs
 * folder beside it; import reads the items and brings in the blob files they name. The round trips
 * use a second desk on its own temporary data folder, so nothing can be found there that did not
 * come through the export. The last tests feed import entries and files made by hand.
 */
#include "backup_test_support.h"
#include "model/bundle.h"

#include <sys/stat.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Gives the nine permission bits, or -1 if the path cannot be read, so a missing file can't match
// an expected mode.
int modeOf(const QString& p)
{
    struct stat st {};
    return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Turns the outcome into text that can be compared: the message of a VembaError, or an empty
// string if the import went through. Any other exception passes on and fails the test.
QString importError(LocalDeskRepo& d, const QString& folder)
{
    try {
        d.importVault(folder);
    }
    catch (const VembaError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST_F(BackupTest, ExportThenImportIntoAnEmptyDataFolderGivesTheSameItemsAndBytes)
{
    const Seeded s = seedThree();
    // A note whose two attachments live in one bundle blob, and 26 more texts so that
    // progress is reported part-way.
    const QString bundleKey = uuidV4();
    Vemba note = textItem(uuidV4(), 1'699'000'100, QStringLiteral("note with files"));
    // The sizes 3 and 2 match the parts "aaa" and "bb" packed below, in the same order. The order
    // counts, because the second attachment is expected to get the second part.
    note.attachments = {Attachment{uuidV4(), QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3},
                        Attachment{uuidV4(), QStringLiteral("b.bin"), std::nullopt, 2}};
    note.blobKey = bundleKey;
    const QByteArray bundle = packBundle({QByteArray("aaa"), QByteArray("bb")});
    QList<Vemba> texts;
    for (int i = 0; i < 26; ++i)
        texts << textItem(uuidV4(), 1'600'000'000 + i, QStringLiteral("text %1").arg(i));
    seed(texts);
    store()->upsert(note, true);
    putBlob(bundleKey, bundle);

    LocalDeskRepo& d = startBacked();
    QList<QPair<int, int>> progress;
    const auto written = d.exportVault(folder("exports"), false, [&](int a, int b) { progress << qMakePair(a, b); });
    // Three seeded items, 26 texts and the note make 30. The two blobs are the photo and the
    // bundle, which counts once although it holds two attachments.
    EXPECT_EQ(written.items, 30);
    EXPECT_EQ(written.blobs, 2);
    // The folder name goes down to the minute, so two exports within one minute share a folder.
    EXPECT_EQ(written.path, folder("exports") + "/vemba-export-" +
                                QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toString("yyyyMMdd-HHmm"));
    // Progress is reported after 25 items and again at the end, which is why the test needs more
    // than 25.
    EXPECT_EQ(progress, (QList<QPair<int, int>>{{25, 30}, {30, 30}}));
    // Folders and files are open to their owner alone, whatever the blobs hold.
    EXPECT_EQ(modeOf(written.path), 0700);
    EXPECT_EQ(modeOf(written.path + "/blobs"), 0700);
    EXPECT_EQ(modeOf(written.path + "/vault.json"), 0600);
    EXPECT_EQ(modeOf(written.path + "/blobs/" + s.photoKey), 0600);
    const Json doc = *parseJson(fileBytes(written.path + "/vault.json"));
    // Keys are gathered in document order, so this checks the order in which they are written as
    // well as their names.
    QStringList keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys << fromStd(it.key());
    EXPECT_EQ(keys, (QStringList{"version", "exported_at", "device", "items"}));
    // The list is taken now because d refers to the desk that is dropped next.
    const QList<Vemba> before = d.all();

    // A new data folder.
    desk.reset();
    peek.reset();
    QTemporaryDir other;
    HeldRerankDesk fresh(platform, other.path(), clock, &scheduler);
    fresh.load();
    const auto counts = fresh.importVault(written.path);
    EXPECT_EQ(counts.imported, 30);
    EXPECT_EQ(counts.blobs, 2);
    EXPECT_EQ(counts.failed + counts.skipped, 0);
    const QList<Vemba> after = fresh.all();
    ASSERT_EQ(after.size(), before.size());
    // Comparing by position also checks that the items come back in the same order, and toJson
    // covers the fields in one go.
    for (qsizetype i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].toJson(), before[i].toJson());
    EXPECT_EQ(fileBytes(other.filePath("blobs/" + s.photoKey)), s.photoBytes);
    EXPECT_EQ(fileBytes(other.filePath("blobs/" + bundleKey)), bundle);
    // The bundle is kept whole under its key, and each part gets a copy named by the key, a dot
    // and the attachment's id.
    EXPECT_EQ(fileBytes(other.filePath("blobs/" + bundleKey + "." + note.attachments[1].id)), QByteArray("bb"));

    const auto again = fresh.importVault(written.path);
    // Items whose uid is already there are skipped, so importing the same folder twice adds
    // nothing.
    EXPECT_EQ(again.skipped, 30);
    EXPECT_EQ(again.imported, 0);
}

TEST_F(BackupTest, SecretsAreLeftOutUnlessAskedFor)
{
    const QString key = uuidV4();
    Vemba secret = blobItem(uuidV4(), 1'699'000'000, Kind::file, key);
    secret.tags = {QStringLiteral("secret")};
    secret.content = QStringLiteral("AKIA key text");
    secret.preview = QStringLiteral("AKIA");
    store()->upsert(secret, true);
    putBlob(key, "secret file");
    LocalDeskRepo& d = startBacked();

    const auto redacted = d.exportVault(folder("plain"), false);
    const Json item = (*parseJson(fileBytes(redacted.path + "/vault.json")))["items"][0];
    EXPECT_FALSE(item.contains("content"));
    EXPECT_FALSE(item.contains("preview"));
    // The redacted entry keeps its blob key although the file itself is left out, so the key alone
    // does not prove that the bytes were exported.
    EXPECT_EQ(item["blob_key"], toStd(key));
    // The redacted mark is appended last, and uid stays the first key.
    EXPECT_EQ(item.back(), true);
    EXPECT_EQ(item.items().begin().key(), "uid");
    EXPECT_TRUE(item["redacted"].get<bool>());
    EXPECT_EQ(redacted.blobs, 0);
    EXPECT_FALSE(QFile::exists(redacted.path + "/blobs/" + key));

    const auto whole = d.exportVault(folder("whole"), true);
    const Json full = (*parseJson(fileBytes(whole.path + "/vault.json")))["items"][0];
    EXPECT_EQ(full, secret.toJson());
    EXPECT_EQ(fileBytes(whole.path + "/blobs/" + key), QByteArray("secret file"));

    QTemporaryDir other;
    HeldRerankDesk fresh(platform, other.path(), clock, &scheduler);
    fresh.load();
    // A redacted entry still imports as an item. It has no content, and with no file behind its
    // key there is no path to open.
    EXPECT_EQ(fresh.importVault(redacted.path).imported, 1);
    const Vemba back = fresh.all().value(0);
    EXPECT_FALSE(back.content);
    EXPECT_FALSE(fresh.cachedBlobPath(back));
}

TEST_F(BackupTest, AnExportWithoutSecretsInTheMinuteOfOneWithThemKeepsNoneOfThem)
{
    const QString secretKey = uuidV4(), plainKey = uuidV4();
    Vemba secret = blobItem(uuidV4(), 1'699'000'000, Kind::file, secretKey);
    secret.tags = {QStringLiteral("secret")};
    Vemba plain = blobItem(uuidV4(), 1'699'000'010, Kind::file, plainKey);
    store()->upsert(secret, true);
    store()->upsert(plain, true);
    putBlob(secretKey, "private key file");
    putBlob(plainKey, "holiday notes");
    LocalDeskRepo& d = startBacked();
    // A file of the user's in the folder is not the export's to remove.
    QDir().mkpath(folder("share"));

    // The first export puts the secret's file into the folder that the second one will reuse.
    // Without a cleanup that file would remain beside a vault.json that leaves secrets out.
    const auto whole = d.exportVault(folder("share"), true);
    ASSERT_EQ(fileBytes(whole.path + "/blobs/" + secretKey), QByteArray("private key file"));
    writeFile("share/" + QFileInfo(whole.path).fileName() + "/blobs/README.txt", "mine");
    const auto redacted = d.exportVault(folder("share"), false);
    ASSERT_EQ(redacted.path, whole.path) << "the same minute names the same folder";

    const QStringList left = filesIn(redacted.path + "/blobs");
    // The listing is compared as a set, since the order of files in a folder does not matter here.
    EXPECT_EQ(QSet<QString>(left.begin(), left.end()), (QSet<QString>{plainKey, QStringLiteral("README.txt")}));
    EXPECT_EQ(fileBytes(redacted.path + "/blobs/" + plainKey), QByteArray("holiday notes"));
    EXPECT_EQ(redacted.blobs, 1);
}

TEST_F(BackupTest, ImportReadsEntriesLeniently)
{
    LocalDeskRepo& d = startBacked();
    const QString dir = folder("handmade");
    QDir().mkpath(dir + "/blobs");
    const QString withFile = uuidV4(), noFile = uuidV4();
    QFile blob(dir + "/blobs/" + withFile);
    ASSERT_TRUE(blob.open(QIODevice::WriteOnly));
    blob.write("file bytes");
    blob.close();
    // Entries are judged one by one, so a bad one does not stop the rest. a, c and d are taken.
    // The other five fail on a uid that is a number, a blob key that is a path, a tag that is not
    // text, a missing created_at and a null entry.
    const Json items = Json::parse(QStringLiteral(R"([
        {"uid":"a","created_at":100.9,"kind":"image","source":"sync"},
        {"uid":5,"created_at":1},
        {"uid":"c","created_at":3,"kind":"file","blob_key":"%1"},
        {"uid":"d","created_at":4,"kind":"file","blob_key":"%2"},
        {"uid":"e","created_at":5,"blob_key":"../../../etc/passwd"},
        {"uid":"f","created_at":6,"tags":["ok",7]},
        {"uid":"g"},
        null
    ])")
                                       .arg(withFile, noFile)
                                       .toStdString());
    writeFile("handmade/vault.json", dumpJsonBytes(Json{{"version", 1}, {"items", items}}));

    const auto counts = d.importVault(dir);
    EXPECT_EQ(counts.imported, 3);
    EXPECT_EQ(counts.failed, 5);
    // "d" counts as imported although its file is not in the folder; just the file of "c" is
    // copied.
    EXPECT_EQ(counts.blobs, 1);
    const Vemba a = row("a");
    // The fraction is cut off, so 100.9 becomes 100, and updatedAt takes the value of createdAt
    // when it is not given. The kind "image" is read as other and the source "sync" as api.
    EXPECT_EQ(a.createdAt, 100);
    EXPECT_EQ(a.updatedAt, 100);
    EXPECT_EQ(a.kind, Kind::other);
    EXPECT_EQ(a.source, Source::api);
    EXPECT_EQ(fileBytes(blobPath(withFile)), QByteArray("file bytes"));
    EXPECT_FALSE(d.cachedBlobPath(row("d")));
    EXPECT_FALSE(QFile::exists(path("etc/passwd")));
}

TEST_F(BackupTest, ImportExplainsAFolderItCannotUse)
{
    LocalDeskRepo& d = startBacked();
    QDir().mkpath(path("imports"));
    EXPECT_EQ(importError(d, path("imports")), QStringLiteral("No vault.json in that folder. Pick a Vemba export."));
    // The cases show which message wins. Text that does not parse and a top level that is not an
    // object both count as damaged. Version 2 is reported as newer even with a valid item list,
    // while a missing version or items that are not a list mean it is not an export.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1,2]", "Couldn't read vault.json. The export looks damaged."},
        {"{not json", "Couldn't read vault.json. The export looks damaged."},
        {R"({"version":2,"items":[]})", "This export came from a newer version of Vemba."},
        {R"({"version":1})", "vault.json doesn't look like a Vemba export."},
        {R"({"items":[]})", "vault.json doesn't look like a Vemba export."},
        {R"({"version":1,"items":{}})", "vault.json doesn't look like a Vemba export."},
    };
    for (const auto& c : cases) {
        writeFile("imports/vault.json", c.text);
        EXPECT_EQ(importError(d, path("imports")), QString::fromUtf8(c.message)) << c.text;
    }
    desk.reset();
    // The folder still holds the last bad vault.json, so this message also shows that the desk
    // checks whether it is loaded before it complains about the file.
    EXPECT_EQ(importError(makeDesk(), path("imports")), QStringLiteral("Vault not loaded yet."));
}

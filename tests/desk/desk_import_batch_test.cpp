// Restores and folder imports read and write their entries in batches, all of them in one
// transaction. These tests hold the batched road to what one entry at a time gives: the
// same items, blob files, tags, search rows, sync queue and counts, on a backup with
// repeated uids, a blob shared by two items, Vault items, missing blobs, malformed entries
// and an item the store already has; when the store refuses one item's row, only that item
// fails. A restore cut off (the process killed, the store failing part way) leaves the
// store as it was; one that ended leaves every item with its search rows.
#include "backup/backup_file.h"
#include "backup_test_support.h"
#include "model/bundle.h"
#include "store/sqlite.h"

#include <QMap>

using namespace vemba;
using namespace vemba::testing;

namespace {

struct StoreSeen {
    LocalDeskRepo::ImportCounts counts;
    QList<Json> items;
    QMap<QString, QByteArray> blobFiles;
    TagFrequencies tags;
    QStringList found; // uids a full-text query finds, newest first
    int pending = 0;
    QList<QPair<int, int>> progress;
};

// The store's files as a process killed (kill -9) at this moment leaves them: what was
// written to them stays, what the process held in memory is gone. The copy opens with a
// fresh shared-memory index, made from the log as after such a kill.
QString keptAsKilled(const QString& dataDir, const QString& into)
{
    QDir().mkpath(into);
    for (const QString& name : {QStringLiteral("vembas.db"), QStringLiteral("vembas.db-wal")}) {
        QFile::remove(into + u'/' + name);
        if (QFileInfo::exists(dataDir + u'/' + name))
            EXPECT_TRUE(QFile::copy(dataDir + u'/' + name, into + u'/' + name));
    }
    return into + QStringLiteral("/vembas.db");
}

// What a store file holds: its items' uids, and those a full-text query finds.
struct Held {
    QStringList uids;
    QStringList found;
};

Held heldIn(const QString& db)
{
    const auto store = VembaDb::open(db);
    Held held;
    for (const Vemba& v : store->allRows())
        held.uids << v.uid;
    held.uids.sort();
    held.found = uidsOf(store->queryPage(QStringLiteral("restored"), Scope::all, 100, false, {}, {}, false));
    return held;
}

void expectSame(const StoreSeen& a, const StoreSeen& b)
{
    EXPECT_EQ(a.counts.imported, b.counts.imported);
    EXPECT_EQ(a.counts.skipped, b.counts.skipped);
    EXPECT_EQ(a.counts.failed, b.counts.failed);
    EXPECT_EQ(a.counts.blobs, b.counts.blobs);
    EXPECT_EQ(a.items, b.items);
    EXPECT_EQ(a.blobFiles, b.blobFiles);
    EXPECT_EQ(a.tags.machine, b.tags.machine);
    EXPECT_EQ(a.tags.user, b.tags.user);
    EXPECT_EQ(a.found, b.found);
    EXPECT_EQ(a.pending, b.pending);
    EXPECT_EQ(a.progress, b.progress);
}

} // namespace

class ImportBatchTest : public BackupTest {
  protected:
    // 64 entries: texts with machine and user tags (every third in the Vault), files with
    // their blob in the backup, files whose blob is not there, two items on one blob, a
    // note with its attachment bundle, a uid given twice, an item the store already
    // holds, and two malformed entries.
    void SetUp() override
    {
        wrap = BackupCrypto::createWrap(pass);
        Json items = Json::array();
        QMap<QString, QByteArray> records;
        for (int i = 0; i < 40; ++i) {
            Vemba v = taggedItem(uuidV4(), 1'600'000'000 + i, QStringLiteral("restored words %1").arg(i),
                                 {QStringLiteral("kind%1").arg(i % 4)});
            v.userTags = {QStringLiteral("mine%1").arg(i % 3)};
            v.promoted = i % 3 == 0;
            items.push_back(v.toJson());
        }
        for (int i = 0; i < 10; ++i) {
            Vemba v = blobItem(uuidV4(), 1'650'000'000 + i, Kind::file, uuidV4());
            v.filename = QStringLiteral("report-%1.bin").arg(i);
            v.promoted = i % 2 == 0;
            items.push_back(v.toJson());
            if (i % 3 != 2) // every third blob is missing from the backup
                records[*v.blobKey] = QByteArray("file bytes ") + QByteArray::number(i);
        }
        const QString shared = uuidV4();
        records[shared] = "shared bytes";
        for (int i = 0; i < 2; ++i)
            items.push_back(blobItem(uuidV4(), 1'660'000'000 + i, Kind::photo, shared).toJson());
        Vemba note = textItem(uuidV4(), 1'670'000'000, QStringLiteral("note with files"));
        note.attachments = {Attachment{uuidV4(), QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3},
                            Attachment{uuidV4(), QStringLiteral("b.bin"), std::nullopt, 2}};
        note.blobKey = uuidV4();
        records[*note.blobKey] = packBundle({QByteArray("aaa"), QByteArray("bb")});
        items.push_back(note.toJson());
        Vemba twice = textItem(uuidV4(), 1'680'000'000, QStringLiteral("first of two"));
        items.push_back(twice.toJson());
        twice.content = QStringLiteral("second of two");
        items.push_back(twice.toJson());
        present = textItem(uuidV4(), 1'690'000'000, QStringLiteral("already here"));
        items.push_back(present.toJson());
        items.push_back(Json{{"uid", 7}, {"created_at", 1}});
        items.push_back("not an object");
        for (int i = 0; i < 5; ++i)
            items.push_back(textItem(uuidV4(), 1'695'000'000 + i, QStringLiteral("tail %1").arg(i)).toJson());
        entries = int(items.size());

        file = path("fixture.vembavault");
        auto w = BackupFileWriter::create(file, wrap.backupKey, Json{{"v", 1}, {"wrap", wrap.wrap}});
        w->writeManifest(Json{{"version", 1}, {"items", items}});
        for (auto it = records.begin(); it != records.end(); ++it)
            w->writeBlob(it.key(), it.value());
        w->close();
    }

    // A fresh data folder holding `present`, restored into with the given batch size.
    // `before` runs on that folder's store before the controller opens it.
    StoreSeen restore(int batch, bool syncOn, const std::function<void(const QString& db)>& before = {})
    {
        QTemporaryDir dir;
        VembaDb::open(dir.filePath("vembas.db"))->upsert(present);
        if (before)
            before(dir.filePath("vembas.db"));
        HeldRerankDesk d(platform, dir.path(), clock, &scheduler);
        d.load();
        d.setKeyStore(&keys);
        d.setImportBatch(batch);
        if (syncOn)
            d.syncPart().holdMasterKey(QByteArray(32, 'k'));
        StoreSeen seen;
        seen.counts =
            d.importSealedBackup(file, pass, [&](int done, int total) { seen.progress << qMakePair(done, total); });
        for (const Vemba& v : d.all())
            seen.items << v.toJson();
        for (const QFileInfo& f : QDir(dir.filePath("blobs")).entryInfoList(QDir::Files))
            seen.blobFiles[f.fileName()] = fileBytes(f.absoluteFilePath());
        seen.tags = d.tagFrequencies();
        const auto db = VembaDb::open(dir.filePath("vembas.db"));
        seen.found = uidsOf(db->queryPage(QStringLiteral("restored"), Scope::all, 100, false, {}, {}, false));
        seen.pending = db->pendingCount();
        return seen;
    }

    BackupCrypto::NewWrap wrap;
    QString file;
    Vemba present;
    int entries = 0;
};

TEST_F(ImportBatchTest, BatchedRestoreGivesTheStoreThatOneEntryAtATimeGives)
{
    startBacked();
    for (const bool syncOn : {false, true}) {
        SCOPED_TRACE(syncOn ? "sync on" : "sync off");
        const StoreSeen single = restore(1, syncOn);
        // What the fixture holds, so that the comparison is not between two empty stores.
        EXPECT_EQ(single.counts.imported, 40 + 10 + 2 + 1 + 1 + 5);
        EXPECT_EQ(single.counts.skipped, 2); // the repeat and the item already here
        EXPECT_EQ(single.counts.failed, 2);
        EXPECT_EQ(single.counts.blobs, 7 + 1 + 1); // the shared blob counts once
        EXPECT_EQ(single.found.size(), 40);
        EXPECT_EQ(single.tags.user.value("mine0"), 14);
        EXPECT_EQ(single.pending, syncOn ? single.counts.imported : 0);
        EXPECT_EQ(single.progress.last(), qMakePair(entries, entries));
        for (const int batch : {7, 25, LocalDeskRepo::defaultImportBatch}) {
            SCOPED_TRACE(batch);
            expectSame(restore(batch, syncOn), single);
        }
    }
}

TEST_F(ImportBatchTest, AnItemTheStoreRefusesFailsAloneAndTheRestOfItsBatchIsKept)
{
    startBacked();
    const Json manifestItem = [&] {
        auto r = BackupFileReader::open(file, pass);
        return r->manifest()["items"][size_t(44)]; // a file item in the middle of a batch of 25
    }();
    const QString refused = fromStd(manifestItem["uid"].get<std::string>());
    const auto refuse = [&](const QString& db) {
        sql::Status status;
        sql::Connection raw = sql::Connection::open(db, &status);
        ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON vembas WHEN NEW.uid = '%1' "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .arg(refused))
                        .ok());
    };
    const StoreSeen single = restore(1, false, refuse);
    EXPECT_EQ(single.counts.failed, 3);
    const StoreSeen batched = restore(25, false, refuse);
    expectSame(batched, single);
    QStringList uids;
    for (const Json& item : batched.items)
        uids << fromStd(item["uid"].get<std::string>());
    EXPECT_FALSE(uids.contains(refused));
    EXPECT_EQ(uids.size(), 1 + single.counts.imported);
}

TEST_F(ImportBatchTest, AnItemWhoseBlobFileCannotBeWrittenFailsAloneWhileTheOtherFilesGoIn)
{
    // Batches write their blob files beside the reading; a file that cannot be placed (a
    // folder stands on its name) fails its item as it does one entry at a time.
    startBacked();
    const Json fileItem = [&] {
        auto r = BackupFileReader::open(file, pass);
        return r->manifest()["items"][size_t(40)]; // the first file item; its blob is in the backup
    }();
    const QString key = fromStd(fileItem["blob_key"].get<std::string>());
    const QString uid = fromStd(fileItem["uid"].get<std::string>());
    const auto block = [&](const QString& db) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(db).absolutePath() + QStringLiteral("/blobs/") + key));
    };
    const StoreSeen single = restore(1, false, block);
    EXPECT_EQ(single.counts.failed, 3);
    EXPECT_EQ(single.counts.blobs, 7 + 1 + 1 - 1);
    for (const int batch : {25, LocalDeskRepo::defaultImportBatch}) {
        SCOPED_TRACE(batch);
        const StoreSeen batched = restore(batch, false, block);
        expectSame(batched, single);
        for (const Json& item : batched.items)
            EXPECT_NE(fromStd(item["uid"].get<std::string>()), uid);
    }
}

TEST_F(ImportBatchTest, FolderImportIsBatchedTheSameWay)
{
    // The fixture restored item by item, exported, and imported again in batches and
    // one at a time into two more folders.
    LocalDeskRepo& d = startBacked();
    d.setImportBatch(1);
    d.importSealedBackup(file, pass);
    const auto written = d.exportVault(folder("exports"), true);
    auto importInto = [&](int batch) {
        QTemporaryDir dir;
        HeldRerankDesk other(platform, dir.path(), clock, &scheduler);
        other.load();
        other.setImportBatch(batch);
        StoreSeen seen;
        seen.counts = other.importVault(written.path);
        for (const Vemba& v : other.all())
            seen.items << v.toJson();
        for (const QFileInfo& f : QDir(dir.filePath("blobs")).entryInfoList(QDir::Files))
            seen.blobFiles[f.fileName()] = fileBytes(f.absoluteFilePath());
        seen.tags = other.tagFrequencies();
        return seen;
    };
    const StoreSeen single = importInto(1);
    EXPECT_EQ(single.counts.imported, written.items);
    expectSame(importInto(LocalDeskRepo::defaultImportBatch), single);
}

TEST_F(ImportBatchTest, ARestoreCutOffLeavesTheStoreAsItWasAndOneThatEndedLeavesItWhole)
{
    startBacked();
    // The progress callback is called every 25 entries while they are read, and with
    // (n, n) once every entry is written.
    struct Cut {
        const char* when;
        int batch;
        std::function<bool(int done, int total)> at;
    };
    const QList<Cut> cuts{
        {"while the first entries are read, before any write", LocalDeskRepo::defaultImportBatch,
         [](int done, int) { return done == 25; }},
        {"part way through the writes (seven batches written)", 7, [](int done, int) { return done == 50; }},
        {"every entry written, before the end", 7, [](int done, int total) { return done == total; }},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.when);
        QTemporaryDir dir;
        VembaDb::open(dir.filePath("vembas.db"))->upsert(present);
        HeldRerankDesk d(platform, dir.path(), clock, &scheduler);
        d.load();
        d.setKeyStore(&keys);
        d.setImportBatch(cut.batch);
        const Held before = heldIn(keptAsKilled(dir.path(), dir.filePath("before")));
        QString killed;
        const auto counts = d.importSealedBackup(file, pass, [&](int done, int total) {
            if (killed.isEmpty() && cut.at(done, total))
                killed = keptAsKilled(dir.path(), dir.filePath("killed"));
        });
        ASSERT_FALSE(killed.isEmpty());
        const Held cutOff = heldIn(killed);
        EXPECT_EQ(cutOff.uids, before.uids) << "the store as it was, nothing of the restore";
        EXPECT_EQ(cutOff.found, QStringList());

        const Held ended = heldIn(keptAsKilled(dir.path(), dir.filePath("ended")));
        EXPECT_EQ(ended.uids.size(), 1 + counts.imported);
        EXPECT_EQ(ended.found.size(), 40) << "every restored text is found";
    }
}

TEST_F(ImportBatchTest, AStoreThatFailsPartWayKeepsNothingOfTheRestore)
{
    // The queued push of one item is refused after its row and search rows went in: a
    // failure of the store that a single item cannot be taken back from (as a disk that
    // fills up part way). The restore fails, the store is as it was and no file it placed
    // stays behind.
    startBacked();
    const Json manifestItem = [&] {
        auto r = BackupFileReader::open(file, pass);
        return r->manifest()["items"][size_t(20)];
    }();
    const QString refused = fromStd(manifestItem["uid"].get<std::string>());
    QTemporaryDir dir;
    VembaDb::open(dir.filePath("vembas.db"))->upsert(present);
    {
        sql::Status status;
        sql::Connection raw = sql::Connection::open(dir.filePath("vembas.db"), &status);
        ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON pending_ops WHEN NEW.uid = '%1' "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .arg(refused))
                        .ok());
    }
    HeldRerankDesk d(platform, dir.path(), clock, &scheduler);
    d.load();
    d.setKeyStore(&keys);
    d.syncPart().holdMasterKey(QByteArray(32, 'k'));
    EXPECT_THROW(d.importSealedBackup(file, pass), VembaError);
    const Held after = heldIn(keptAsKilled(dir.path(), dir.filePath("after")));
    EXPECT_EQ(after.uids, QStringList{present.uid});
    EXPECT_EQ(after.found, QStringList());
    EXPECT_EQ(VembaDb::open(dir.filePath("vembas.db"))->pendingCount(), 0);
    EXPECT_EQ(QDir(dir.filePath("blobs")).entryList(QDir::Files), QStringList());
}

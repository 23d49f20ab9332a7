/*
 * Runs sealed backups through their whole life: setup, manual and weekly runs, restore and
 * pruning. Setup turns a passphrase into a wrapped key, which goes into the preferences and the
 * file header, and a backup key that later runs take from the key store. A restore needs only the
 * file and the passphrase. The tests move a fake clock, which decides file names and when a backup
 * is due, and then advance the scheduler to let waiting checks run.
 */
#include "backup/backup_file.h"
#include "backup_test_support.h"
#include "vault/backup_crypto.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// The name a backup made now gets.
QString backupName(qint64 ms)
{
    // The name uses local time and stops at the minute, so two backups made within one minute get
    // the same name.
    return QStringLiteral("vemba-backup-") + QDateTime::fromMSecsSinceEpoch(ms).toString("yyyyMMdd-HHmm") +
           QStringLiteral(".vembavault");
}

} // namespace

TEST_F(BackupTest, SetupWritesAFirstBackupOfEveryItemAndTheBlobsThatAreHere)
{
    const Seeded s = seedThree();
    LocalDeskRepo& d = startBacked();
    const int before = notifications;
    // The spaces around the folder must be trimmed before it is saved; the preference is compared
    // with the plain path below.
    EXPECT_EQ(d.setupBackup(QStringLiteral("  ") + folder() + QStringLiteral(" "), pass), std::nullopt);
    EXPECT_GT(notifications, before);

    const QString name = backupName(clock.nowMs());
    EXPECT_EQ(filesIn(folder()), QStringList{name}) << "no temporary file stays behind";
    EXPECT_EQ(d.prefs().backupDir, folder());
    EXPECT_TRUE(d.prefs().autoBackup);
    EXPECT_EQ(d.prefs().lastBackupAt, nowSecs());
    // Two of the three items have a blob, but only the photo's is on disk. The missing one is
    // counted in the summary and does not make the backup fail.
    EXPECT_EQ(d.prefs().lastBackupSummary, QStringLiteral("3 items, 1 files \u00b7 1 not on this device"));
    EXPECT_FALSE(d.backupMessage());
    EXPECT_TRUE(keys.getBackupKey().value);
    const Json saved = *parseJson(readFile("prefs.json"));
    EXPECT_EQ(saved["backup_wrap"], *d.prefs().backupWrap);
    EXPECT_EQ(saved["last_backup_summary"], "3 items, 1 files \u00b7 1 not on this device");

    auto r = BackupFileReader::open(folder() + "/" + name, pass);
    QStringList headerKeys;
    for (auto it = r->header().begin(); it != r->header().end(); ++it)
        headerKeys << fromStd(it.key());
    // The keys are compared in the order they were written; sorted by name, "v" would come after
    // "device".
    EXPECT_EQ(headerKeys, (QStringList{"v", "created_at", "device", "wrap"}));
    EXPECT_EQ(r->header()["created_at"],
              toStd(QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toUTC().toString(Qt::ISODateWithMs)));
    const Json& m = r->manifest();
    EXPECT_EQ(m["version"], 1);
    EXPECT_EQ(m["exported_at"], r->header()["created_at"]);
    ASSERT_EQ(m["items"].size(), 3u);
    // The item whose blob is missing still has its entry in the manifest, while the list of blob
    // names below leaves its key out.
    EXPECT_EQ(m["items"][0]["uid"], toStd(s.gone.uid)); // newest first, blob or not
    EXPECT_EQ(m["items"][2], s.text.toJson());
    EXPECT_EQ(r->names(), QStringList{s.photoKey});
    EXPECT_EQ(r->blob(s.photoKey), s.photoBytes);
}

TEST_F(BackupTest, RestoreMergesIntoAStoreThatAlreadyHoldsItems)
{
    const Seeded s = seedThree();
    LocalDeskRepo& d = startBacked();
    ASSERT_EQ(d.setupBackup(folder(), pass), std::nullopt);
    const QString file = folder() + "/" + backupName(clock.nowMs());
    // The copy lies outside the data folder, which is removed below, and its random name keeps
    // parallel runs apart.
    const QString elsewhere = QDir::tempPath() + "/vemba-restore-" + uuidV4() + ".vembavault";
    ASSERT_TRUE(QFile::copy(file, elsewhere));

    // A new data folder that already has the text item (older, changed) and one of its own.
    desk.reset();
    // Both connections to the store, the desk's and this one, are closed before their folder is
    // deleted.
    peek.reset();
    ASSERT_TRUE(QDir(path("")).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path("")));
    Vemba local = s.text;
    local.content = QStringLiteral("changed here");
    // Older than the backed-up version, yet the local text is expected to stay: an item whose uid
    // is already in the store is skipped, not merged by date.
    local.updatedAt = s.text.updatedAt - 100;
    seed({local, textItem(uuidV4(), 1'600'000'000, QStringLiteral("mine"))});
    LocalDeskRepo& fresh = startBacked();
    // Sync has to be on before the import, since the queue is checked for the restored items
    // afterwards.
    turnSyncOn();
    QList<QPair<int, int>> progress;
    const auto counts =
        fresh.importSealedBackup(elsewhere, pass, [&](int done, int total) { progress << qMakePair(done, total); });
    // The photo and the item without its blob come in; the text is skipped. The local item "mine"
    // is not in the file and counts nowhere.
    EXPECT_EQ(counts.imported, 2);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(counts.blobs, 1);
    EXPECT_EQ(progress, (QList<QPair<int, int>>{{3, 3}}));
    EXPECT_EQ(row(s.text.uid).content, QStringLiteral("changed here"));
    EXPECT_EQ(fileBytes(blobPath(s.photoKey)), s.photoBytes);
    EXPECT_EQ(row(s.photo.uid).toJson(), s.photo.toJson());
    EXPECT_EQ(row(s.gone.uid).toJson(), s.gone.toJson());
    // Two, not four: the skipped text and the item "mine" are not queued.
    EXPECT_EQ(peek->pendingCount(), 2) << "a restore while sync is on queues its items";

    const auto again = fresh.importSealedBackup(elsewhere, pass);
    QFile::remove(elsewhere);
    EXPECT_EQ(again.imported, 0);
    // All three are now present, so a second restore of the same file changes nothing.
    EXPECT_EQ(again.skipped, 3);
}

// Of the six entries one is sound. The others have a number as uid, a blob key that is a path, an
// attachment id that is a path, a damaged blob, and no object at all, which makes the five
// failures.
TEST_F(BackupTest, RestoreCountsBadEntriesAsFailedAndGoesOn)
{
    LocalDeskRepo& d = startBacked();
    const auto created = BackupCrypto::createWrap(pass);
    const QString good = uuidV4(), flipped = uuidV4();
    auto entry = [](const QString& uid, std::optional<QString> key, qint64 at) {
        Json e = Json{{"uid", toStd(uid)}, {"created_at", at}, {"kind", "file"}};
        if (key)
            e["blob_key"] = toStd(*key);
        return e;
    };
    Json items = Json::array();
    items.push_back(entry(uuidV4(), good, 30));
    items.push_back(Json{{"uid", 12}, {"created_at", 1}});
    items.push_back(entry(uuidV4(), QStringLiteral("../../escape"), 20));
    // Its own blob is not in the file either, but that alone does not fail an item, as the restore
    // test above shows; the attachment id does.
    Json withBadAttachment = entry(uuidV4(), uuidV4(), 15);
    withBadAttachment["attachments"] = Json::array({Json{{"id", "../x"}, {"name", "a"}, {"size", 1}}});
    items.push_back(withBadAttachment);
    items.push_back(entry(uuidV4(), flipped, 10));
    items.push_back("not an object");
    const QString file = path("crafted.vembavault");
    {
        // The header carries the wrap, so the import can get this same key back from the
        // passphrase.
        auto w = BackupFileWriter::create(file, created.backupKey, Json{{"v", 1}, {"wrap", created.wrap}});
        w->writeManifest(Json{{"version", 1}, {"items", items}});
        w->writeBlob(good, "good bytes");
        // Written last on purpose: the byte changed below, near the end of the file, then belongs
        // to this blob and leaves "good" readable.
        w->writeBlob(flipped, "flipped bytes");
        w->close();
    }
    QByteArray bytes = fileBytes(file);
    bytes[bytes.size() - 5] = char(bytes[bytes.size() - 5] ^ 1);
    writeFile("crafted.vembavault", bytes);

    const auto counts = d.importSealedBackup(file, pass);
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(counts.failed, 5);
    EXPECT_EQ(counts.blobs, 1);
    EXPECT_EQ(fileBytes(blobPath(good)), QByteArray("good bytes"));
    EXPECT_EQ(blobFiles(), QStringList{good}) << "nothing written for a refused key";
}

TEST_F(BackupTest, RestoreRefusesWhatItCannotOpen)
{
    seedThree();
    LocalDeskRepo& d = startBacked();
    ASSERT_EQ(d.setupBackup(folder(), pass), std::nullopt);
    const QString file = folder() + "/" + backupName(clock.nowMs());
    EXPECT_THROW(d.importSealedBackup(file, QStringLiteral("wrong")), BackupWrongPassphrase);

    const auto created = BackupCrypto::createWrap(pass);
    // Gives the error's message, or an empty string when the import went through, so a missing
    // error also fails the comparisons.
    auto message = [&](const QString& p) {
        try {
            d.importSealedBackup(p, pass);
        }
        catch (const VembaError& e) {
            return e.message();
        }
        return QString();
    };
    // An unknown version, no items and no version: each file opens with the right key, and it is
    // the manifest that is refused.
    for (const Json& manifest :
         {Json{{"version", 2}, {"items", Json::array()}}, Json{{"version", 1}}, Json{{"items", Json::array()}}}) {
        auto w = BackupFileWriter::create(path("v.vembavault"), created.backupKey, Json{{"wrap", created.wrap}});
        w->writeManifest(manifest);
        w->close();
        EXPECT_EQ(message(path("v.vembavault")), BackupFormatException::unreadableVault()) << dumpJson(manifest);
    }
    writeFile("plain.txt", "hello there, not a backup");
    EXPECT_EQ(message(path("plain.txt")), BackupFormatException::notABackup());

    desk.reset();
    // This desk is made but not loaded. The file and passphrase are good, so the refusal can only
    // come from the missing load.
    LocalDeskRepo& unloaded = makeDesk();
    try {
        unloaded.importSealedBackup(file, pass);
        ADD_FAILURE();
    }
    catch (const VembaError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Vault not loaded yet."));
    }
}

// Takes away one thing a run needs after another: the setup, the folder setting, the folder
// itself, the key, and at last a readable blob. The order matters, because later checks compare
// with the time and summary of earlier runs.
TEST_F(BackupTest, RunsReportWhyNothingWasWritten)
{
    seedThree();
    LocalDeskRepo& d = startBacked();
    EXPECT_EQ(d.runBackupNow(), QStringLiteral("Backups aren't set up yet. Set a backup passphrase in Settings."));

    ASSERT_EQ(d.setupBackup(folder(), pass), std::nullopt);
    const qint64 firstAt = d.prefs().lastBackupAt;
    const QString summary = d.prefs().lastBackupSummary;

    d.setBackupDir(QStringLiteral("   "));
    // A blank folder removes the setting from the file instead of storing an empty string.
    EXPECT_FALSE(parseJson(readFile("prefs.json"))->contains("backup_dir"));
    EXPECT_EQ(d.runBackupNow(), QStringLiteral("No backup folder is set. Pick one in Settings."));

    d.setBackupDir(path("not-there"));
    const QString missing = QStringLiteral("Backup folder is missing. Pick a new one in Settings.");
    EXPECT_EQ(d.runBackupNow(), missing);
    EXPECT_EQ(d.backupMessage(), missing);

    d.setBackupDir(folder());
    // Without the key in the key store a run cannot seal anything, so backups pause until the
    // passphrase unwraps the key again.
    keys.deleteSlot(QStringLiteral("vemba.backup.bk"));
    const QString paused = QStringLiteral("Backups are paused. Enter your backup passphrase to resume.");
    EXPECT_EQ(d.runBackupNow(), paused);
    EXPECT_TRUE(d.backupPaused());
    EXPECT_EQ(d.backupMessage(), paused);
    EXPECT_FALSE(d.reauthorizeBackup(QStringLiteral("wrong")));
    EXPECT_TRUE(d.backupPaused());

    // A week on, the right passphrase resumes and the weekly check writes at once.
    advanceSecs(604'800);
    EXPECT_TRUE(d.reauthorizeBackup(pass));
    EXPECT_FALSE(d.backupPaused());
    EXPECT_FALSE(d.backupMessage());
    // The check waits in the scheduler; advancing by zero runs what is already due.
    scheduler.advance(0);
    EXPECT_EQ(d.prefs().lastBackupAt, nowSecs());
    EXPECT_EQ(filesIn(folder()).size(), 2);

    // A failing run keeps the last good state and the good file of the same minute.
    const QStringList good = filesIn(folder());
    // The clock has not moved since the weekly run, so the failing run aims at the same file name.
    // Comparing the bytes shows that the good file was not overwritten on the way.
    const QByteArray goodBytes = fileBytes(folder() + "/" + good.last());
    const Seeded more = seedThree(1'699'500'000);
    // A blob file that is there but cannot be read (every read of it fails with EIO).
    ASSERT_TRUE(QFile::remove(blobPath(more.photoKey)));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), blobPath(more.photoKey)));
    const auto failed = d.runBackupNow();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->startsWith(QStringLiteral("Backup failed: "))) << failed->toStdString();
    EXPECT_EQ(d.backupMessage(), failed);
    EXPECT_EQ(filesIn(folder()), good);
    EXPECT_EQ(fileBytes(folder() + "/" + good.last()), goodBytes);
    EXPECT_NE(d.prefs().lastBackupAt, firstAt);
    // Still the summary for three items: the three seeded since then are in no finished backup.
    EXPECT_EQ(d.prefs().lastBackupSummary, summary);
}

TEST_F(BackupTest, WeeklyBackupsRunFromSevenDaysOn)
{
    seedThree();
    LocalDeskRepo& d = startBacked();
    ASSERT_EQ(d.setupBackup(folder(), pass), std::nullopt);
    const qint64 first = d.prefs().lastBackupAt;

    // One second short of seven days (7 × 86,400 = 604,800), so the check that follows must find
    // nothing due.
    advanceSecs(604'799);
    d.setAutoBackup(true);
    scheduler.advance(0);
    EXPECT_EQ(d.prefs().lastBackupAt, first);

    advanceSecs(1);
    // The seven days are now complete, which leaves the switch as the only reason for no backup.
    d.setAutoBackup(false);
    EXPECT_EQ((*parseJson(readFile("prefs.json")))["auto_backup"], false);
    scheduler.advance(0);
    EXPECT_EQ(d.prefs().lastBackupAt, first) << "weekly backups are off";
    EXPECT_EQ(d.runBackupNow(), std::nullopt) << "a manual run works either way";
    EXPECT_EQ(d.prefs().lastBackupAt, nowSecs());

    d.setAutoBackup(true);
    advanceSecs(604'800);
    scheduler.advance(43'200'000); // the twelve-hourly check
    EXPECT_EQ(d.prefs().lastBackupAt, nowSecs() - 43'200);
}

TEST_F(BackupTest, PruningKeepsTheNewestFourAndRemovesLegacyFolders)
{
    const QString dir = folder();
    // Something inside the folder makes sure that it is removed with its contents, not only when
    // empty.
    QDir().mkpath(dir + "/vemba-backup-20240101-0900/inner");
    // Age is read from the name, not from the file's own time: 20241231-2359 is created after four
    // newer names and still goes, together with 20250101-0900. The name ending in .old has the
    // oldest date but does not match, so it is neither counted nor removed.
    for (const char* name : {"vemba-backup-20250101-0900.vembavault", "vemba-backup-20250102-0900.vembavault",
                             "vemba-backup-20250103-0900.vembavault", "vemba-backup-20250104-0900.vembavault",
                             "vemba-backup-20241231-2359.vembavault", "vemba-backup-20250105-0000.vembavault",
                             "vemba-backup-20200101-0000.vembavault.old", "notes.txt"}) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    LocalDeskRepo::pruneBackups(dir);
    // Folders are listed too, so the old backup folder would show up here if it were still there.
    EXPECT_EQ(filesIn(dir, QDir::Files | QDir::Dirs),
              (QStringList{"notes.txt", "vemba-backup-20200101-0000.vembavault.old",
                           "vemba-backup-20250102-0900.vembavault", "vemba-backup-20250103-0900.vembavault",
                           "vemba-backup-20250104-0900.vembavault", "vemba-backup-20250105-0000.vembavault"}));
    LocalDeskRepo::pruneBackups(path("no such folder")); // never fails
}

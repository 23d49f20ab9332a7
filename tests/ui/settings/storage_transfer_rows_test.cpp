// The export and import rows against the real controller on a temporary store, with the
// pickers answered by a fake.
#include "await_task.h"
#include "backup_test_support.h"
#include "ui/settings/logic/transfer_rows.h"

#include <sys/stat.h>

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

namespace {

// Answers only the permission bits, so a directory whose st_mode is 040700 compares equal to 0700.
// A path that can't be read gives -1, which no masked mode can equal, so a missing file fails the
// comparison.
int modeOf(const QString& p)
{
    // The word struct is needed here because the function stat hides the type of the same name.
    struct stat st {};
    return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class TransferRowsTest : public BackupTest {
  protected:
    // Builds the rows on the first call and hands back the same object afterwards. Since *desk is
    // dereferenced at that first call, startBacked() has to come before it, and a test that resets
    // desk must do so before calling rows(), or the rows would stay bound to the old one.
    TransferRows& rows()
    {
        if (!m_rows) {
            m_rows = std::make_unique<TransferRows>(*desk, chooser, [this](const QString& f) { revealed << f; });
            m_rows->onChanged = [this] { ++rebuilds; };
            // The three texts are joined into one entry, so an exact match on a single row's text
            // works only while the other two rows have nothing to say.
            m_rows->onStatus = [this] { statuses << m_rows->exportStatus().text + m_rows->importStatus().text +
                                                      m_rows->restoreStatus().text; };
        }
        return *m_rows;
    }

    // A store with three items and a backup of it in the backups folder; answers the file.
    QString backupOfThree()
    {
        // Seeding comes before the controller starts, so the three items are already in the store
        // when the backup is set up.
        seedThree();
        LocalDeskRepo& d = startBacked();
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(d.setupBackup(folder(), pass), std::nullopt);
        // With no file in the folder, value(0) gives an empty string, and the answer is then the
        // folder path with a trailing slash.
        return folder() + "/" + filesIn(folder()).value(0);
    }

    FakeFileChooser chooser;
    std::unique_ptr<TransferRows> m_rows;
    int rebuilds = 0;
    QStringList statuses;
    QStringList revealed;
};

} // namespace

TEST_F(TransferRowsTest, ExportWritesRedactedUnlessSecretsAreIncludedAndOffersTheFolder)
{
    const Seeded s = seedThree();
    const QString key = uuidV4();
    // One item that can leak in two ways: its content would show up in vault.json and its blob
    // under blobs/. Both are checked after each kind of export where they apply.
    Vemba secret = blobItem(uuidV4(), 1'699'500'000, Kind::file, key);
    secret.tags = {QStringLiteral("secret")};
    secret.content = QStringLiteral("hunter2");
    store()->upsert(secret, true);
    putBlob(key, "secret file");
    QList<Vemba> texts;
    // Thirty texts, the three seeded items and the secret make 34, enough for the progress text to
    // pass through "25 / 34" before the end.
    for (int i = 0; i < 30; ++i)
        texts << textItem(uuidV4(), 1'600'000'000 + i, QStringLiteral("text %1").arg(i));
    seed(texts);
    startBacked();
    TransferRows& r = rows();

    // A cancelled pick changes nothing.
    chooser.answers = {std::nullopt};
    r.pickExportDir();
    EXPECT_FALSE(r.exportPanelShown());

    chooser.answers = {folder("plain")};
    r.pickExportDir();
    ASSERT_TRUE(r.exportPanelShown());
    EXPECT_EQ(r.exportTarget(), "To: " + folder("plain"));
    EXPECT_FALSE(r.includeSecrets());
    EXPECT_TRUE(chooser.asked.last().folder);
    awaitTask(r.runExport());
    EXPECT_FALSE(r.exportPanelShown());
    // The secret still counts among the 34 items, but its blob is left out, so the seeded photo is
    // the one file.
    EXPECT_EQ(r.exportStatus().text, QStringLiteral("Exported 34 items (1 files)"));
    EXPECT_FALSE(r.exportStatus().busy);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Exporting\u2026 25 / 34")));
    // Fatal, because the next line dereferences the optional path.
    ASSERT_TRUE(r.openFolderShown());
    const QString plain = *r.lastExportPath();
    EXPECT_EQ(modeOf(plain), 0700);
    EXPECT_EQ(modeOf(plain + "/vault.json"), 0600);
    EXPECT_FALSE(QFile::exists(plain + "/blobs/" + key));
    EXPECT_FALSE(fileBytes(plain + "/vault.json").contains("hunter2"));
    r.openExportFolder();
    EXPECT_EQ(revealed, QStringList{plain});

    // Picking a new folder hides "Open folder" until that export ends.
    chooser.answers = {folder("whole")};
    r.pickExportDir();
    EXPECT_FALSE(r.openFolderShown());
    EXPECT_TRUE(r.exportStatus().text.isEmpty());
    // The choice was off until now, so one toggle turns it on for the second export.
    r.toggleIncludeSecrets();
    awaitTask(r.runExport());
    // The item count stays at 34 and the file count goes from 1 to 2, as the secret's blob now
    // joins the photo.
    EXPECT_EQ(r.exportStatus().text, QStringLiteral("Exported 34 items (2 files)"));
    EXPECT_TRUE(r.includeSecrets()) << "kept while the window lives";
    EXPECT_EQ(fileBytes(*r.lastExportPath() + "/blobs/" + key), QByteArray("secret file"));
    EXPECT_EQ(fileBytes(*r.lastExportPath() + "/blobs/" + s.photoKey), s.photoBytes);
    EXPECT_EQ(modeOf(*r.lastExportPath() + "/blobs/" + key), 0600);
}

TEST_F(TransferRowsTest, ImportingTheSameFolderTwiceSaysTheItemsAreAlreadyPresent)
{
    seedThree();
    LocalDeskRepo& d = startBacked();
    QTemporaryDir elsewhere;
    // The export goes to a directory of its own, so it outlives the wipe of the store below. The
    // path is copied out before desk is reset.
    const QString exported = d.exportVault(elsewhere.path(), true).path;
    // The old store's objects are let go before its directory is removed, and startBacked() then
    // begins on an empty one.
    desk.reset();
    peek.reset();
    ASSERT_TRUE(QDir(path("")).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path("")));
    startBacked();
    TransferRows& r = rows();

    // One answer for each of the next two picks.
    chooser.answers = {exported, exported};
    r.pickImportDir();
    ASSERT_TRUE(r.importPanelShown());
    EXPECT_EQ(r.importSource(), "From: " + exported);
    awaitTask(r.runImport());
    EXPECT_EQ(r.importStatus().text, QStringLiteral("Imported 3 items (1 files)"));
    EXPECT_FALSE(r.importStatus().failed);
    EXPECT_TRUE(r.importButtonsEnabled());
    r.pickImportDir();
    awaitTask(r.runImport());
    EXPECT_EQ(r.importStatus().text, QStringLiteral("Imported 0 items (0 files) \u00b7 3 already present"));

    // The store's own directory stands in for a folder that is no export, as it holds no
    // vault.json.
    chooser.answers = {path("")};
    r.pickImportDir();
    awaitTask(r.runImport());
    EXPECT_EQ(r.importStatus().text,
              QStringLiteral("Import failed: No vault.json in that folder. Pick a Vemba export."));
    EXPECT_TRUE(r.importStatus().failed);
}

TEST_F(TransferRowsTest, RestoreAsksAgainAfterAWrongPassphraseAndKeepsWhatWasTyped)
{
    const QString file = backupOfThree();
    desk.reset();
    peek.reset();
    // The copy lies outside the store, so the wipe can't take it, and the uuid keeps runs apart.
    // Nothing deletes it automatically, hence the remove at the end of the test.
    const QString elsewhere = QDir::tempPath() + "/vemba-pane-restore-" + uuidV4() + ".vembavault";
    ASSERT_TRUE(QFile::copy(file, elsewhere));
    ASSERT_TRUE(QDir(path("")).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path("")));
    startBacked();
    TransferRows& r = rows();

    chooser.answers = {elsewhere};
    r.pickRestoreFile();
    EXPECT_EQ(chooser.asked.last().extension, QStringLiteral("vembavault"));
    EXPECT_FALSE(chooser.asked.last().folder);
    ASSERT_TRUE(r.restorePanelShown());
    EXPECT_EQ(r.restoreSource(), "From: " + elsewhere);

    // Empty: asked for, and the controller is not called.
    awaitTask(r.runRestore());
    EXPECT_EQ(r.restoreStatus().text, QStringLiteral("Enter the backup passphrase."));
    EXPECT_TRUE(r.restoreStatus().failed);
    EXPECT_TRUE(r.restorePanelShown());
    EXPECT_TRUE(desk->all().isEmpty());

    // The trailing space matters: the field must hand back exactly what was typed, not a trimmed
    // form.
    r.setRestorePassphrase(QStringLiteral("not it "));
    // Busy, with both import buttons off and the panel closed, before the key
    // derivation starts on its thread.
    bool busySeen = false;
    // Replaces the fixture's handler for the rest of the test, so these checks also run during the
    // later restores. The busySeen flag shows that the busy state was really observed; without it
    // the checks could pass by never running.
    r.onChanged = [&] {
        if (r.restoreStatus().busy) {
            busySeen = true;
            EXPECT_EQ(r.restoreStatus().text, QStringLiteral("Restoring\u2026"));
            EXPECT_FALSE(r.importButtonsEnabled());
            EXPECT_FALSE(r.restorePanelShown());
        }
    };
    awaitTask(r.runRestore());
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(r.restoreStatus().text, QStringLiteral("Wrong backup passphrase."));
    EXPECT_TRUE(r.restoreStatus().failed) << "drawn with the error mark, not the success check";
    EXPECT_TRUE(r.restorePanelShown());
    EXPECT_EQ(r.restorePassphrase(), QStringLiteral("not it "));
    EXPECT_TRUE(r.importButtonsEnabled());

    // No new pick here: after a wrong passphrase the chosen file is kept, and only the passphrase
    // is entered again.
    r.setRestorePassphrase(pass);
    awaitTask(r.runRestore());
    EXPECT_EQ(r.restoreStatus().text, QStringLiteral("Restored 3 items (1 files)"));
    EXPECT_FALSE(r.restoreStatus().failed);
    EXPECT_TRUE(r.restorePassphrase().isEmpty());
    EXPECT_FALSE(r.restorePanelShown());
    EXPECT_EQ(desk->all().size(), 3);

    chooser.answers = {elsewhere};
    r.pickRestoreFile();
    r.setRestorePassphrase(pass);
    awaitTask(r.runRestore());
    EXPECT_EQ(r.restoreStatus().text, QStringLiteral("Restored 0 items (0 files) \u00b7 3 already present"));

    // Anything else that fails ends in the status line with the panel closed.
    writeFile("not-a-backup.vembavault", "plain text");
    chooser.answers = {path("not-a-backup.vembavault")};
    r.pickRestoreFile();
    r.setRestorePassphrase(pass);
    awaitTask(r.runRestore());
    EXPECT_EQ(r.restoreStatus().text, QStringLiteral("Restore failed: That doesn't look like a Vemba backup file."));
    EXPECT_FALSE(r.restorePanelShown());
    QFile::remove(elsewhere);
}

TEST_F(TransferRowsTest, ResultTextsAddWhatWasSkippedAndWhatCouldNotBeRead)
{
    // Counts are given in the order files, unreadable, items, already present. So {2, 1, 5, 1200}
    // reads as 5 items, 2 files, 1200 present and 1 unreadable. A zero in either of the last two
    // parts drops that part, while items and files are always written, and 1200 gets no digit
    // grouping.
    const struct {
        LocalDeskRepo::ImportCounts counts;
        const char* text;
    } cases[] = {
        {{1, 0, 2, 0}, "Restored 2 items (1 files)"},
        {{0, 0, 0, 4}, "Restored 0 items (0 files) \u00b7 4 already present"},
        {{0, 3, 5, 0}, "Restored 5 items (0 files) \u00b7 3 unreadable"},
        {{2, 1, 5, 1200}, "Restored 5 items (2 files) \u00b7 1200 already present \u00b7 1 unreadable"},
    };
    // The expected texts are narrow strings with a non-ASCII dot, so they are decoded as UTF-8
    // before comparing.
    for (const auto& c : cases)
        EXPECT_EQ(TransferRows::resultText(QStringLiteral("Restored"), c.counts), QString::fromUtf8(c.text));
}

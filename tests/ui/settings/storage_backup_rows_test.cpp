// The automatic-backup rows in each state (never set up, setup panel, on, running,
// paused, failed, off with a key) against the real controller on a temporary store.
#include "await_task.h"
#include "backup_test_support.h"
#include "model/display.h"
#include "ui/settings/logic/backup_rows.h"

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

namespace {

// Holds one BackupRows and its fake chooser for a test. The order is startBacked() first, then
// rows(), then the steps a user would take, with the state read back through now().
class BackupRowsTest : public BackupTest {
  protected:
    // Made on first use, because the controller is dereferenced here and must have been started by
    // then. Later calls return the same object, so an open panel or typed passphrase is still
    // there.
    BackupRows& rows()
    {
        if (!m_rows) {
            m_rows = std::make_unique<BackupRows>(*desk, chooser);
            m_rows->onChanged = [this] { ++rebuilds; };
        }
        return *m_rows;
    }
    // Takes a new reading of the controller at each call. After a change, call it again: a
    // Readings kept from before still describes the old state.
    BackupRows::Readings now() const { return BackupRows::Readings::of(*desk); }

    // Setup through the panel with a folder and a matching passphrase.
    void setUpThroughPanel(const QString& dir)
    {
        BackupRows& r = rows();
        r.toggle();
        // Queued before changeSetupDir(), which is the call that asks the chooser.
        chooser.answers = {dir};
        r.changeSetupDir();
        r.setPassphrase(pass);
        r.setRepeat(pass);
        // Waits for the whole setup, the first backup included. A failed backup shows in
        // setupError() instead of stopping the helper.
        awaitTask(r.confirmSetup());
    }

    FakeFileChooser chooser;
    // Declared after the chooser it refers to, so it is destroyed first.
    std::unique_ptr<BackupRows> m_rows;
    int rebuilds = 0;
};

} // namespace

TEST_F(BackupRowsTest, NeverSetUpOpensTheSetupPanelOnTheDocumentsFolderAndCancelLeavesItOff)
{
    startBacked();
    BackupRows& r = rows();
    EXPECT_FALSE(BackupRows::backupsOn(now()));
    EXPECT_FALSE(r.detailsShown(now()));
    // With no backup key set up, the switch opens the panel instead of turning anything on, which
    // is why the cancel below leaves nothing behind.
    r.toggle();
    ASSERT_TRUE(r.setupOpen());
    // Must hold before the lines below dereference the optional.
    ASSERT_TRUE(BackupRows::defaultFolder());
    EXPECT_TRUE(BackupRows::defaultFolder()->endsWith(QStringLiteral("/Vemba Backups")));
    EXPECT_EQ(r.setupDir(), BackupRows::defaultFolder());
    EXPECT_EQ(r.setupTarget(), "To: " + *BackupRows::defaultFolder());
    EXPECT_EQ(BackupRows::passphraseHint(now()), QStringLiteral("Backup passphrase"));
    EXPECT_EQ(r.confirmLabel(now()), QStringLiteral("Turn on"));
    EXPECT_TRUE(r.passphrase().isEmpty());
    r.cancelSetup();
    EXPECT_FALSE(r.setupOpen());
    EXPECT_FALSE(BackupRows::backupsOn(now()));
    EXPECT_FALSE(desk->prefs().backupWrap);
}

TEST_F(BackupRowsTest, SetupRefusesAnEmptyOrUnrepeatedPassphraseAndStoresNothing)
{
    startBacked();
    BackupRows& r = rows();
    r.openSetup();
    // An empty passphrase is reported before a mismatch, so "" with "x" still asks for one. The
    // comparison is exact: a trailing space or a capital letter makes the two differ.
    const struct {
        const char* pass;
        const char* repeat;
        const char* error;
    } cases[] = {
        {"", "", "Choose a backup passphrase."},
        {"", "x", "Choose a backup passphrase."},
        {"same words", "same words ", "Passphrases don't match."},
        {"same words", "Same words", "Passphrases don't match."},
    };
    for (const auto& c : cases) {
        // The panel stays open from case to case, so both fields are overwritten each time.
        r.setPassphrase(QString::fromUtf8(c.pass));
        r.setRepeat(QString::fromUtf8(c.repeat));
        awaitTask(r.confirmSetup());
        EXPECT_EQ(r.setupError(), QString::fromUtf8(c.error));
        EXPECT_TRUE(r.setupOpen());
        EXPECT_FALSE(r.setupBusy());
        EXPECT_FALSE(desk->prefs().backupWrap);
    }
}

TEST_F(BackupRowsTest, ASetupWritesTheFirstBackupAndTheDetailsShowIt)
{
    seedThree();
    startBacked();
    BackupRows& r = rows();
    r.toggle();
    chooser.answers = {folder()};
    r.changeSetupDir();
    r.setPassphrase(pass);
    r.setRepeat(pass);
    // The rows show themselves busy before the key derivation starts on its thread.
    QStringList labels;
    // Takes the place of the counting callback set in rows() and notes the button's label at each
    // reported change.
    r.onChanged = [&] { labels << r.confirmLabel(now()); };
    awaitTask(r.confirmSetup());
    // The first report must already show the busy label. value(0) gives an empty string when
    // nothing was reported, so the check then fails without reading past the end.
    EXPECT_EQ(labels.value(0), QStringLiteral("Backing up\u2026"));
    EXPECT_FALSE(r.setupBusy());
    EXPECT_FALSE(r.setupOpen());
    EXPECT_EQ(r.backupMsg(), QStringLiteral("Backed up."));
    EXPECT_TRUE(r.passphrase().isEmpty());
    EXPECT_TRUE(r.repeat().isEmpty());
    ASSERT_TRUE(r.detailsShown(now()));
    EXPECT_EQ(BackupRows::folderText(now().backupDir), folder());
    // The counts come from what seedThree() stored: three items, one file written and one that is
    // not on this device. The word "files" stays plural even for one.
    const BackupRows::LastLine line = BackupRows::lastLine(now());
    EXPECT_FALSE(line.problem);
    EXPECT_EQ(line.text, QStringLiteral("Last backed up ") + formatCaptureDate(nowSecs()) +
                             QStringLiteral(" \u00b7 3 items, 1 files \u00b7 1 not on this device"));
    EXPECT_EQ(filesIn(folder()).size(), 1);

    // Back up now: busy while it runs, then its answer.
    advanceSecs(120);
    // A QCoro task starts at once and runs up to its first wait. Holding it instead of awaiting it
    // lets the busy label and the disabled button be seen before it ends.
    QCoro::Task<> running = r.runBackupNow();
    EXPECT_EQ(r.backupNowLabel(), QStringLiteral("Backing up\u2026"));
    EXPECT_FALSE(r.backupNowEnabled());
    awaitTask(std::move(running));
    EXPECT_EQ(r.backupNowLabel(), QStringLiteral("Back up now"));
    EXPECT_EQ(r.backupMsg(), QStringLiteral("Backed up."));
    EXPECT_EQ(filesIn(folder()).size(), 2);

    // Off keeps the key; on again asks for nothing.
    r.toggle();
    EXPECT_FALSE(BackupRows::backupsOn(now()));
    EXPECT_FALSE(r.detailsShown(now()));
    EXPECT_TRUE(desk->prefs().backupWrap);
    r.toggle();
    EXPECT_FALSE(r.setupOpen());
    EXPECT_TRUE(r.detailsShown(now()));

    // The link opens the panel for a new passphrase.
    r.openSetup();
    // Since a key exists now, the same panel words itself as a change of passphrase and starts on
    // the folder in use, not on the default one.
    EXPECT_EQ(BackupRows::passphraseHint(now()), QStringLiteral("New backup passphrase"));
    EXPECT_EQ(r.confirmLabel(now()), QStringLiteral("Change passphrase"));
    EXPECT_EQ(r.setupDir(), folder());
    EXPECT_FALSE(r.detailsShown(now())) << "details are hidden while the panel is open";
}

TEST_F(BackupRowsTest, AMissingKeyPausesBackupsUntilTheRightPassphraseResumesThem)
{
    startBacked();
    setUpThroughPanel(folder());
    BackupRows& r = rows();
    // Setup leaves exactly one slot, so deleting the first one takes away the backup key.
    ASSERT_EQ(keys.slotNames().size(), 1);
    keys.deleteSlot(keys.slotNames().first());

    advanceSecs(120);
    awaitTask(r.runBackupNow());
    // The problem stands in the last-backup line; the result line does not say it twice.
    EXPECT_TRUE(r.backupMsg().isEmpty()) << r.backupMsg().toStdString();
    EXPECT_FALSE(r.backupMsgFailed());
    ASSERT_TRUE(r.reauthShown(now()));
    const BackupRows::LastLine line = BackupRows::lastLine(now());
    EXPECT_TRUE(line.problem);
    EXPECT_EQ(line.text, QStringLiteral("Backups are paused. Enter your backup passphrase to resume."));

    r.setReauthPassphrase(QStringLiteral("wrong"));
    QStringList labels;
    // Label and enabled state go into one string, so comparing the first entry proves that the
    // button was already disabled while the check ran.
    r.onChanged = [&] { labels << r.resumeLabel() + (r.resumeEnabled() ? "" : " (disabled)"); };
    awaitTask(r.resume());
    EXPECT_EQ(labels.value(0), QStringLiteral("Checking\u2026 (disabled)"));
    EXPECT_EQ(r.backupMsg(), QStringLiteral("Wrong backup passphrase."));
    EXPECT_TRUE(r.backupMsgFailed());
    EXPECT_TRUE(r.reauthShown(now()));
    // A refused passphrase stays in its field to be corrected; an accepted one is cleared, as
    // checked below.
    EXPECT_EQ(r.reauthPassphrase(), QStringLiteral("wrong"));

    r.setReauthPassphrase(pass);
    awaitTask(r.resume());
    EXPECT_EQ(r.backupMsg(), QStringLiteral("Backups resumed."));
    EXPECT_FALSE(r.backupMsgFailed());
    EXPECT_TRUE(r.reauthPassphrase().isEmpty());
    EXPECT_FALSE(r.reauthShown(now()));
    EXPECT_FALSE(BackupRows::lastLine(now()).problem);
    // Runs without asking again, which shows that the key is back and not just the message gone.
    awaitTask(r.runBackupNow());
    EXPECT_EQ(r.backupMsg(), QStringLiteral("Backed up."));
}

TEST_F(BackupRowsTest, ASetupWhoseFirstBackupFailsStaysSetUpAndShowsTheProblem)
{
    startBacked();
    // A plain file where a folder would have to be: nothing can be created below it, so the first
    // backup fails although the key has been set up.
    writeFile("a-file", "not a folder");
    setUpThroughPanel(path("a-file/backups"));
    BackupRows& r = rows();
    EXPECT_TRUE(r.setupOpen());
    EXPECT_EQ(r.setupError(), QStringLiteral("Backup folder is missing. Pick a new one in Settings."));
    r.cancelSetup();
    // Cancel closes the panel but does not undo the setup, so the details appear and carry the
    // same problem as the panel did.
    ASSERT_TRUE(r.detailsShown(now()));
    EXPECT_EQ(BackupRows::lastLine(now()).text, r.setupError());
    EXPECT_TRUE(BackupRows::lastLine(now()).problem);

    // A new folder (a picker answers only folders that exist) and Back up now clear it.
    ASSERT_TRUE(QDir().mkpath(folder()));
    chooser.answers = {folder()};
    r.changeBackupDir();
    EXPECT_EQ(now().backupDir, folder());
    awaitTask(r.runBackupNow());
    EXPECT_EQ(r.backupMsg(), QStringLiteral("Backed up."));
    EXPECT_FALSE(BackupRows::lastLine(now()).problem);
}

TEST_F(BackupRowsTest, TheLastBackupLineForEachReading)
{
    // Filled by hand, without a controller. Each field added changes the line: the time replaces
    // "never", the summary is appended to the date, and a problem hides both.
    BackupRows::Readings r;
    EXPECT_EQ(BackupRows::lastLine(r).text, QStringLiteral("Last backed up: never"));
    r.lastBackupAt = 1'700'000'000;
    EXPECT_EQ(BackupRows::lastLine(r).text, QStringLiteral("Last backed up ") + formatCaptureDate(r.lastBackupAt));
    r.lastBackupSummary = QStringLiteral("3 items, 1 files");
    EXPECT_EQ(BackupRows::lastLine(r).text,
              QStringLiteral("Last backed up ") + formatCaptureDate(r.lastBackupAt) + " \u00b7 3 items, 1 files");
    r.problem = QStringLiteral("Backup failed: disk full");
    EXPECT_EQ(BackupRows::lastLine(r).text, QStringLiteral("Backup failed: disk full"));
    EXPECT_TRUE(BackupRows::lastLine(r).problem);
    EXPECT_EQ(BackupRows::folderText(std::nullopt), QStringLiteral("No folder chosen"));
}

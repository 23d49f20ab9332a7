// The automatic-backup rows against the real Secret Service (a private one that
// scripts/with-keyring.sh starts for this program, never the user's keyring) and the
// real key derivation: a backup whose key left the keychain pauses, and Resume with the
// backup passphrase puts the key back.
#include "await_task.h"
#include "capture_test_support.h"
#include "ui/settings/logic/backup_rows.h"
#include "vault/crypto_labels.h"
#include "vault/keychain_key_store.h"

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

TEST_F(CaptureTest, AKeyRemovedFromTheKeychainPausesBackupsAndResumePutsItBack)
{
    if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
        GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh.";
    QTemporaryDir backups;
    const QString pass = QStringLiteral("seven horses drink quietly");
    KeychainKeyStore keychain;
    LocalDeskRepo& d = start();
    d.setKeyStore(&keychain);
    ASSERT_TRUE(d.captureText(QStringLiteral("kept through a pause")));
    FakeFileChooser chooser;
    BackupRows rows(d, chooser);

    rows.openSetup();
    chooser.answers = {backups.path()};
    rows.changeSetupDir();
    rows.setPassphrase(pass);
    rows.setRepeat(pass);
    awaitTask(rows.confirmSetup());
    ASSERT_EQ(rows.backupMsg(), QStringLiteral("Backed up.")) << rows.setupError().toStdString();
    ASSERT_TRUE(keychain.getBackupKey().value);

    ASSERT_FALSE(keychain.deleteSlot(QLatin1String(labels::kBackupKeySlot)).error);
    advanceSecs(120);
    awaitTask(rows.runBackupNow());
    const BackupRows::Readings paused = BackupRows::Readings::of(d);
    EXPECT_TRUE(rows.reauthShown(paused));
    EXPECT_TRUE(BackupRows::lastLine(paused).problem);

    rows.setReauthPassphrase(QStringLiteral("not it"));
    awaitTask(rows.resume());
    EXPECT_EQ(rows.backupMsg(), QStringLiteral("Wrong backup passphrase."));
    EXPECT_FALSE(keychain.getBackupKey().value);
    rows.setReauthPassphrase(pass);
    awaitTask(rows.resume());
    EXPECT_EQ(rows.backupMsg(), QStringLiteral("Backups resumed."));
    EXPECT_TRUE(keychain.getBackupKey().value);
    EXPECT_FALSE(rows.reauthShown(BackupRows::Readings::of(d)));
    advanceSecs(120);
    awaitTask(rows.runBackupNow());
    EXPECT_EQ(rows.backupMsg(), QStringLiteral("Backed up."));
}

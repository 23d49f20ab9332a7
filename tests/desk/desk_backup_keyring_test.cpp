// A backup made as a user's data would make it: the backup key goes through the real
// Secret Service (a private one that scripts/with-keyring.sh starts for this program,
// never the user's own keyring) and the passphrase through the real key derivation.
#include "capture_test_support.h"
#include "vault/keychain_key_store.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class BackupKeyringTest : public CaptureTest {
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh (needs dbus-run-session "
                            "and gnome-keyring-daemon).";
    }

    static QByteArray bytesOf(const QString& p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(BackupKeyringTest, ABackupRestoresIntoANewDataFolder)
{
    QTemporaryDir backups;
    const QString pass = QStringLiteral("seven horses drink quietly");
    QList<Vemba> before;
    QHash<QString, QByteArray> blobs;
    {
        LocalDeskRepo& d = start();
        ASSERT_TRUE(d.captureText(QStringLiteral("remember the milk")));
        advanceSecs(5);
        ASSERT_TRUE(d.captureImage(pngBytes(640, 480, QByteArray(5000, 'x'))));
        advanceSecs(5);
        ASSERT_TRUE(d.captureFile(QStringLiteral("/home/me/report.pdf"), QByteArray("%PDF-1.7 report body")));
        ASSERT_EQ(d.setupBackup(backups.path(), pass), std::nullopt);
        EXPECT_EQ(d.prefs().lastBackupSummary, QStringLiteral("3 items, 2 files"));
        // The key went to the keyring: a second run reads it back from there.
        advanceSecs(120);
        ASSERT_EQ(d.runBackupNow(), std::nullopt);
        EXPECT_FALSE(d.backupPaused());
        before = d.all();
        for (const Vemba& v : before)
            if (const auto p = d.cachedBlobPath(v))
                blobs.insert(*v.blobKey, bytesOf(*p));
    }
    ASSERT_EQ(blobs.size(), 2);
    desk.reset();
    peek.reset();
    ASSERT_TRUE(QDir(path("")).removeRecursively());

    const QStringList files = QDir(backups.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    QTemporaryDir fresh;
    HeldRerankDesk restored(platform, fresh.path(), clock, &scheduler);
    restored.load();
    const auto counts = restored.importSealedBackup(backups.path() + "/" + files.last(), pass);
    EXPECT_EQ(counts.imported, 3);
    EXPECT_EQ(counts.blobs, 2);
    EXPECT_EQ(counts.failed + counts.skipped, 0);
    const QList<Vemba> after = restored.all();
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].toJson(), before[i].toJson());
        if (after[i].blobKey) {
            const auto p = restored.cachedBlobPath(after[i]);
            ASSERT_TRUE(p);
            EXPECT_EQ(bytesOf(*p), blobs.value(*after[i].blobKey));
        }
    }
}

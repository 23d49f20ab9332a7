// Export folders and backups that list one uid more than once: the first entry that can be
// read is the one taken, even when an earlier entry of that uid cannot be.
#include "backup/backup_file.h"
#include "backup_test_support.h"
#include "vault/backup_crypto.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// Entries share one created_at unless told otherwise, so time cannot decide which entry of a uid
// wins, just their order in the list.
Json textEntry(const QString& uid, const QString& content, qint64 at = 100)
{
    return Json{{"uid", toStd(uid)}, {"created_at", at}, {"kind", "string"}, {"content", toStd(content)}};
}

} // namespace

TEST_F(BackupTest, AUidListedAgainAfterAnEntryThatFailsIsTakenFromItsFirstReadableEntry)
{
    // The lowest cap, 1 MB, keeps the oversized entries below small.
    LocalDeskRepo& d = startBacked([](DeskPreferences& p) { p.maxItemMb = 1; });
    // The key seals each backup file and the wrap goes into its header, so one pair serves all the
    // sealed runs.
    const auto created = BackupCrypto::createWrap(pass);
    // The uid and content are valid; it is the text in place of a number in created_at that makes
    // the entry fail.
    const auto unreadable = [](const QString& uid) {
        Json e = textEntry(uid, QStringLiteral("broken copy"));
        e["created_at"] = "yesterday";
        return e;
    };
    // One character over 1,048,576, and each is a single byte in UTF-8, so the content passes the
    // cap by one byte.
    const auto overTheCap = [](const QString& uid) {
        return textEntry(uid, QString(1'048'576 + 1, QLatin1Char('t')));
    };
    // Returns a function, because the uid is not known until a run starts. The text is captured by
    // value, as it must outlive this call.
    const auto good = [](const QString& text) { return [text](const QString& uid) { return textEntry(uid, text); }; };

    // Entries that fail before the first readable one count as failed. Once the uid is taken,
    // later entries count as skipped whether or not they could be read: the last case has a broken
    // second entry, yet expects 0 failed and 2 skipped.
    const struct {
        const char* name;
        std::vector<std::function<Json(const QString&)>> entries; // all of one uid
        QString kept;                                          // the text the uid ends with
        int imported, failed, skipped;
    } cases[] = {
        {"a broken entry first", {unreadable, good("good copy")}, QStringLiteral("good copy"), 1, 1, 0},
        {"an entry over the cap first",
         {overTheCap, good("good copy"), good("later copy")},
         QStringLiteral("good copy"),
         1,
         1,
         1},
        {"two failing entries first", {unreadable, overTheCap, good("third copy")}, QStringLiteral("third copy"), 1, 2, 0},
        {"a good entry first",
         {good("first copy"), unreadable, good("later copy")},
         QStringLiteral("first copy"),
         1,
         0,
         2},
    };
    for (const bool sealed : {false, true}) {
        for (const auto& c : cases) {
            // One entry per batch, and all in one: the rule holds however the entries are split.
            for (const int batch : {1, 1000}) {
                SCOPED_TRACE(std::string(c.name) + (sealed ? ", sealed backup" : ", export folder") + ", batch " +
                             std::to_string(batch));
                // All runs import into the same desk, so each needs a new uid; a reused one would
                // already be stored.
                const QString uid = uuidV4();
                Json items = Json::array();
                for (const auto& entry : c.entries)
                    items.push_back(entry(uid));
                // An unrelated item at the end shows that a failing entry does not stop the
                // import, and accounts for the extra one in the imported count below.
                items.push_back(textEntry(uuidV4(), QStringLiteral("another item")));
                d.setImportBatch(batch);
                LocalDeskRepo::ImportCounts counts;
                if (sealed) {
                    const QString file = path("repeats.vembavault");
                    auto w = BackupFileWriter::create(file, created.backupKey, Json{{"v", 1}, {"wrap", created.wrap}});
                    w->writeManifest(Json{{"version", 1}, {"items", items}});
                    // Closed before the import opens the same path, so that the backup is
                    // complete.
                    w->close();
                    counts = d.importSealedBackup(file, pass);
                }
                else {
                    QDir().mkpath(path("export"));
                    writeFile("export/vault.json", dumpJsonBytes(Json{{"version", 1}, {"items", items}}));
                    counts = d.importVault(path("export"));
                }
                EXPECT_EQ(row(uid).content, c.kept);
                EXPECT_EQ(counts.imported, c.imported + 1);
                EXPECT_EQ(counts.failed, c.failed);
                EXPECT_EQ(counts.skipped, c.skipped);
            }
        }
    }
}

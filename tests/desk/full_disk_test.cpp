// Writes that run out of room part-way: an export, a backup and the copy a file is opened
// from each fail with the cause, never as "Unknown error" and never as a success. The
// process's file size limit stands in for a full disk: the write that crosses it comes
// back short, as on a disk that fills up, and the next one fails.
#include "backup_test_support.h"
#include "model/item_files.h"
#include "support/file_size_limit.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

QString failureOf(const std::function<void()>& step)
{
    try {
        step();
    }
    catch (const VembaError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

const QString kNoRoom = noRoomText();

} // namespace

TEST_F(BackupTest, WritesThatRunOutOfRoomFailWithTheirCause)
{
    LocalDeskRepo& d = startBacked();
    Vemba big = blobItem(uuidV4(), 1'699'000'000, Kind::file, uuidV4());
    big.filename = QStringLiteral("big.bin");
    Vemba small = blobItem(uuidV4(), 1'699'000'010, Kind::file, uuidV4());
    small.filename = QStringLiteral("small.txt");
    peek->upsert(big, true);
    peek->upsert(small, true);
    putBlob(*big.blobKey, QByteArray(600'000, 'b'));
    putBlob(*small.blobKey, QByteArray(10'000, 's'));
    ASSERT_FALSE(d.setupBackup(folder(), pass)) << "the first backup fits";
    const QStringList backups = filesIn(folder());

    {
        const FileSizeLimit limit(200'000);
        EXPECT_EQ(failureOf([&] { d.exportVault(path("exports"), true, {}); }), kNoRoom);

        EXPECT_EQ(d.runBackupNow(), QStringLiteral("Backup failed: ") + kNoRoom);
        EXPECT_EQ(filesIn(folder()), backups) << "the earlier backup stays and nothing half-written is left";
    }
    {
        // A file small enough to wait in the write buffer meets the full disk only when
        // the buffer goes out: no copy is opened then.
        const FileSizeLimit limit(4'000);
        ItemFileEnv env;
        env.tempDir = path("tmp");
        bool launched = false;
        env.launch = [&](const QString&, const QStringList&) { return launched = true; };
        EXPECT_EQ(failureOf([&] { openVembaExternally(d, small, env); }), kNoRoom);
        EXPECT_FALSE(launched);
    }
}

TEST_F(BackupTest, APictureOrFileCopiedOnAFullDiskFailsWithItsCauseAndIsStoredOnceThereIsRoom)
{
    LocalDeskRepo& d = startBacked();
    struct Case {
        const char* what;
        QByteArray bytes;
        std::function<bool(const QByteArray&)> copy;
    };
    const QList<Case> cases = {
        {"picture", pngBytes(40, 30, QByteArray(300'000, 'p')),
         [&](const QByteArray& bytes) { return d.captureImage(bytes, std::nullopt); }},
        {"file", QByteArray(300'000, 'f'),
         [&](const QByteArray& bytes) { return d.captureFile(path("report.bin"), bytes); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype rowsBefore = rows().size();
        const QStringList filesBefore = blobFiles();
        {
            const FileSizeLimit limit(100'000);
            // The road of a copy shows this text in its notice and writes it to the log.
            EXPECT_EQ(failureOf([&] { c.copy(c.bytes); }),
                      QStringLiteral("The copied bytes could not be written to the data folder: ") + kNoRoom);
        }
        EXPECT_EQ(rows().size(), rowsBefore) << "no item without its bytes";
        EXPECT_EQ(blobFiles(), filesBefore) << "nothing half-written is left";
        EXPECT_TRUE(c.copy(c.bytes)) << "the same copy made again once there is room is stored";
        EXPECT_EQ(rows().size(), rowsBefore + 1);
    }
}

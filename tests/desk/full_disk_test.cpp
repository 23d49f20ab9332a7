// Writes that run out of room part-way: an export, a backup and the copy a file is opened
// from each fail with the cause, never as "Unknown error" and never as a success. The
// process's file size limit stands in for a full disk: the write that crosses it comes
// back short, as on a disk that fills up, and the next one fails.
#include "backup_test_support.h"
#include "model/item_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Files of this process can grow to `bytes` and no further while it lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = SIG_DFL;
};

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

const QString kNoRoom = QString::fromLocal8Bit(std::strerror(EFBIG));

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

// What every connection to the store gets: files only the user can read, and a wait
// for another process's lock instead of an instant "database is locked".
#include "store/vemba_db.h"
#include "store_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace vemba;
using namespace vemba::testing;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 07777;
    return st.st_mode & 0777;
}

} // namespace

TEST(StoreConnection, StoreFilesAreTheOwnersAloneEvenUnderAWideUmask)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("vembas.db");
    const mode_t old = ::umask(022);
    {
        auto db = VembaDb::open(path);
        db->upsert(textItem("a", 1, "captured text"));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(path + "-wal"), 0600u);
        EXPECT_EQ(modeOf(path + "-shm"), 0600u);
    }
    // A store an older version left readable by others is narrowed on the next open.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    {
        auto db = VembaDb::open(path);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(db->getByUid("a")->content, "captured text");
    }
    ::umask(old);
}

TEST(StoreConnection, EveryConnectionWaitsForAnotherWritersLock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("vembas.db");
    auto db = VembaDb::open(path);
    sql::Status status;
    sql::Connection other = sql::Connection::open(path, &status);
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.exec("COMMIT");
    });
    EXPECT_NO_THROW(db->upsert(textItem("b", 2, "written after the wait")));
    release.join();
    EXPECT_TRUE(db->getByUid("b"));
}

// What every connection to the store gets: files only the user can read, and a wait
// for another process's lock instead of an instant "database is locked".
#include "store/sqlite.h"
#include "store/vemba_db.h"
#include "store_test_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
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

// A transaction opened inside another one (a batch of writes, each with its own
// all-or-nothing step) undoes only its own writes when it fails, and the outer one
// still commits once.
TEST(StoreConnection, AFailedInnerTransactionUndoesOnlyItsOwnWrites)
{
    QTemporaryDir dir;
    sql::Status status;
    sql::Connection db = sql::Connection::open(dir.filePath("t.db"), &status);
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER)").ok());
    const auto count = [&] {
        sql::Statement st = db.prepare("SELECT count(*) FROM t");
        return st.step() == sql::Statement::Step::row ? st.int64(0) : -1;
    };
    const sql::Status outer = db.transaction([&] {
        EXPECT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok());
        const sql::Status inner = db.transaction([&] {
            EXPECT_TRUE(db.exec("INSERT INTO t VALUES (2)").ok());
            return db.exec("INSERT INTO missing VALUES (3)");
        });
        EXPECT_FALSE(inner.ok());
        EXPECT_THROW(db.transaction([&] {
            EXPECT_TRUE(db.exec("INSERT INTO t VALUES (4)").ok());
            throw std::runtime_error("refused");
        }),
                     std::runtime_error);
        return db.exec("INSERT INTO t VALUES (5)");
    });
    EXPECT_TRUE(outer.ok());
    EXPECT_EQ(count(), 2) << "rows 1 and 5 only";
    // A failed outer transaction still undoes everything, the inner commits included.
    EXPECT_FALSE(db.transaction([&] {
                       db.transaction([&] { return db.exec("INSERT INTO t VALUES (6)"); });
                       return db.exec("INSERT INTO missing VALUES (7)");
                   }).ok());
    EXPECT_EQ(count(), 2);
}

// Another process's writer: this test program run again with the file named in the
// environment (a forked copy would share this process's idea of the file's locks).
TEST(StoreConnectionOtherProcess, WritesAndCloses)
{
    const QByteArray path = qgetenv("VEMBA_OTHER_PROCESS_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "run by OpeningAnotherConnectionKeepsThisProcesssLocksOnTheFile";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.constData(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
}

TEST(StoreConnection, OpeningAnotherConnectionKeepsThisProcesssLocksOnTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("vembas.db");
    auto db = VembaDb::open(path);
    db->upsert(textItem("a", 1, "kept in the journal"));
    ASSERT_TRUE(QFile::exists(path + "-wal"));
    // Every opening (the store's worker opens the file for each job) makes the files
    // owner-only; that must not let go of the locks the first connection holds.
    VembaDb::open(path).reset();

    // Another process writes and closes. Were this process's locks gone, it would take
    // itself for the file's last user and delete the journal under the open connection.
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEMBA_OTHER_PROCESS_DB"), path);
    other.setProcessEnvironment(env);
    other.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=StoreConnectionOtherProcess.WritesAndCloses")});
    ASSERT_TRUE(other.waitForFinished(20'000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAll().toStdString();
    EXPECT_TRUE(QFile::exists(path + "-wal"));
}

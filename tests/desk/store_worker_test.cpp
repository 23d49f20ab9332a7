// The store's worker told to go while a long job runs: the jobs queued behind that one
// are written before its thread ends, so nothing handed to it is lost at quit. A write
// lock another connection holds then is waited out once for all of them, and each is
// still tried; what cannot be written is logged.
#include "desk/store_worker.h"
#include "store/store_test_support.h"
#include "store/vemba_db.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Another process's connection to the store, holding its write lock until released.
class LockHolder {
  public:
    explicit LockHolder(const QString& path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~LockHolder()
    {
        release();
        sqlite3_close(m_db);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    void release()
    {
        if (std::exchange(m_held, false)) {
            EXPECT_EQ(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        }
    }

  private:
    sqlite3* m_db = nullptr;
    bool m_held = true;
};

QStringList warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings << message;
}

// The write of item "u<n>" queued on the worker as the app's writes are, counted in
// `tried` when it is given.
void postQueuedWrite(StoreWorker& worker, int n, std::atomic<int>* tried = nullptr)
{
    const StoreWorker* w = &worker;
    worker.post(
        [n, w, tried](VembaDb& db) {
            if (tried)
                ++*tried;
            writeOnWorker(db, *w, [&] {
                db.upsert(textItem(QStringLiteral("u%1").arg(n), 100 + n, QStringLiteral("queued")));
            });
        },
        {});
}

// A copy large enough that its write leaves a log of many megabytes.
QString largeCopyText()
{
    return QStringLiteral("many words of a very large copy ").repeated(400'000);
}

// Stores it as item "big" on the worker and waits for the answer.
void storeBigOnWorker(StoreWorker& worker, const QString& text)
{
    bool answered = false;
    worker.post([&](VembaDb& db) { db.upsert(textItem(QStringLiteral("big"), 100, text)); },
                [&](const std::optional<QString>& error) {
                    EXPECT_FALSE(error);
                    answered = true;
                });
    // Only a guard against a hang: a busy machine takes minutes over a write this size.
    QDeadlineTimer limit(600'000);
    while (!answered && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(answered);
}

} // namespace

// A store file with its schema, made before the worker's first job, and the worker's owner.
class ThreadStoreWorker : public ::testing::Test {
  protected:
    void SetUp() override { VembaDb::open(path); }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vembas.db"));
    QObject owner;
};

TEST_F(ThreadStoreWorker, JobsQueuedBehindTheOneUnderWayAreWrittenWhenItIsDestroyed)
{
    std::unique_ptr<StoreWorker> worker = threadStoreWorker(path, &owner);

    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    worker->post(
        [&](VembaDb& db) {
            started = true;
            while (!release)
                std::this_thread::yield();
            db.upsert(textItem(QStringLiteral("u1"), 100, QStringLiteral("under way")));
        },
        {});
    // The first job runs on the worker's thread before the next are posted: they queue
    // behind it there.
    while (!started)
        std::this_thread::yield();
    for (int n = 2; n <= 4; ++n)
        worker->post(
            [n](VembaDb& db) { db.upsert(textItem(QStringLiteral("u%1").arg(n), 100 + n, QStringLiteral("queued"))); },
            {});
    release = true;

    worker.reset();

    EXPECT_EQ(uidsOf(VembaDb::open(path)->allRows()).join(QLatin1Char(' ')), QStringLiteral("u4 u3 u2 u1"));
}

// The lock is let go while the worker goes, right after the first write met it: that
// write and those queued behind it are all written, none given up for the first's wait.
TEST_F(ThreadStoreWorker, WritesQueuedBehindOneThatMetALockAtStopAreWrittenWhenItIsLetGo)
{
    std::unique_ptr<StoreWorker> worker = threadStoreWorker(path, &owner);
    const StoreWorker* w = worker.get();
    LockHolder other(path);

    std::atomic<bool> waiting{false};
    std::atomic<bool> metAtStop{false};
    worker->post(
        [&](VembaDb& db) {
            writeOnWorker(db, *w, [&] {
                try {
                    db.upsert(textItem(QStringLiteral("u1"), 101, QStringLiteral("waiting")));
                }
                catch (const StoreError& e) {
                    if (e.isBusy() && w->stopping())
                        metAtStop = true;
                    waiting = true;
                    throw;
                }
            });
        },
        {});
    for (int n = 2; n <= 4; ++n)
        postQueuedWrite(*worker, n);
    while (!waiting)
        std::this_thread::yield();
    std::thread letGo([&] {
        while (!metAtStop)
            std::this_thread::yield();
        other.release();
    });

    worker.reset();
    letGo.join();

    EXPECT_EQ(uidsOf(VembaDb::open(path)->allRows()).join(QLatin1Char(' ')), QStringLiteral("u4 u3 u2 u1"));
}

// A lock kept through the whole wait: every write still queued is tried, fails without
// waiting again, and is logged, since its answer no longer reaches anyone.
TEST_F(ThreadStoreWorker, WritesALockKeptThroughTheQuitStopsAreEachLogged)
{
    std::unique_ptr<StoreWorker> worker = threadStoreWorker(path, &owner, 0);
    LockHolder other(path);
    std::atomic<int> tried{0};
    for (int n = 1; n <= 3; ++n)
        postQueuedWrite(*worker, n, &tried);

    warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepWarnings);
    worker.reset();
    qInstallMessageHandler(before);
    other.release();

    EXPECT_EQ(tried, 3);
    EXPECT_EQ(warnings.size(), 3) << warnings.join(QLatin1Char('\n')).toStdString();
    for (const QString& warning : warnings)
        EXPECT_TRUE(warning.contains(QStringLiteral("could not be saved"))) << warning.toStdString();
    EXPECT_TRUE(VembaDb::open(path)->allRows().isEmpty());
}

// A large write on the worker leaves its log folded into the file and cut back, not a log
// of its size beside the store for good.
TEST_F(ThreadStoreWorker, ALargeWritesLogIsCutBackAfterIt)
{
    // The app's own connection stays open, so closing the worker's does not remove the log.
    const std::unique_ptr<VembaDb> app = VembaDb::open(path);
    std::unique_ptr<StoreWorker> worker = threadStoreWorker(path, &owner);
    const QString text = largeCopyText();
    ASSERT_NO_FATAL_FAILURE(storeBigOnWorker(*worker, text));
    EXPECT_LE(QFileInfo(path + QStringLiteral("-wal")).size(), VembaDb::kLogKeepBytes);
    EXPECT_EQ(app->getByUid(QStringLiteral("big"))->content, text);
}

// A reader on the snapshot before a large write keeps the log from being cut back right
// after it; once the reader is done, the log is cut back without another write.
TEST_F(ThreadStoreWorker, ALargeWritesLogIsCutBackOnceAReaderHoldingItBackIsDone)
{
    const std::unique_ptr<VembaDb> app = VembaDb::open(path);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &reader), SQLITE_OK);
    auto closeReader = qScopeGuard([&] { sqlite3_close(reader); });
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM vembas;", nullptr, nullptr, nullptr), SQLITE_OK);

    std::unique_ptr<StoreWorker> worker = threadStoreWorker(path, &owner);
    const QString text = largeCopyText();
    ASSERT_NO_FATAL_FAILURE(storeBigOnWorker(*worker, text));
    const QString log = path + QStringLiteral("-wal");
    // The reader's snapshot still needs the log.
    EXPECT_GT(QFileInfo(log).size(), VembaDb::kLogKeepBytes);

    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    QDeadlineTimer cut(30'000);
    while (QFileInfo(log).size() > VembaDb::kLogKeepBytes && !cut.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_LE(QFileInfo(log).size(), VembaDb::kLogKeepBytes);
    EXPECT_EQ(app->getByUid(QStringLiteral("big"))->content, text);
}

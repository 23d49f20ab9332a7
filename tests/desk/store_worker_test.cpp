// The store's worker told to go while a long job runs: the jobs queued behind that one
// are written before its thread ends, so nothing handed to it is lost at quit.
#include "desk/store_worker.h"
#include "store/store_test_support.h"
#include "store/vemba_db.h"

#include <QObject>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vemba;
using namespace vemba::testing;

TEST(ThreadStoreWorker, JobsQueuedBehindTheOneUnderWayAreWrittenWhenItIsDestroyed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vembas.db"));
    VembaDb::open(path); // the schema, before the worker's first job
    QObject owner;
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

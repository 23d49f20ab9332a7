// Another process holds the store's write lock while the engine's answers come back:
// the analysis writes nothing on the controller's thread, its writes wait on the store's
// worker in order, and every copy's vectors, record, tags and level are stored once the
// lock is released.
#include "desk/held_store_worker.h"
#include "desk/exclusive_holder.h"
#include "jobs_test_support.h"
#include "store/vemba_db.h"

#include <sqlite3.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

TEST_F(JobsTest, AnswersUnderAnotherProcesssWriteLockAreStoredByTheWorkerOnceItIsReleased)
{
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "file");
    fakeFile("serve_reply", R"({"vemba_tags":["served"],"label_tags":["Money"],"caption":"A caption",)"
                            R"("embeddings":{"text":{"vector":[0.6,0.8]}}})");
    writeFile(QStringLiteral("prefs.json"), R"({"rich_captions":true})");
    QList<Vemba> copies;
    for (int i = 0; i < 6; ++i)
        copies << textItem(QStringLiteral("c%1").arg(i), 1000 + i, QStringLiteral("copy number %1").arg(i));
    seed(copies);
    loadDesk();
    auto held = std::make_unique<HeldStoreWorker>(path(QStringLiteral("vembas.db")));
    HeldStoreWorker* worker = held.get();
    desk->setStoreWorker(std::move(held));

    ExclusiveHolder other(path(QStringLiteral("vembas.db")));
    ASSERT_TRUE(other.held);
    bool done = false;
    desk->analysis()->enrichCycle([&] { done = true; });
    // The first answer's write met the lock and went to the worker: this thread went on.
    ASSERT_TRUE(waitUntil([&] { return worker->pending() > 0 || done; }));
    ASSERT_GT(worker->pending(), 0);
    EXPECT_FALSE(done) << "the cycle goes on once the worker has written";
    auto peek = store();
    for (const Vemba& copy : copies) {
        EXPECT_EQ(levelOf(copy.uid), 0) << "nothing is written while the lock is held";
        EXPECT_FALSE(peek->aiRecord(copy.uid));
    }
    EXPECT_TRUE(peek->allVectors().isEmpty());
    EXPECT_TRUE(desk->vectors().isEmpty()) << "the meaning search takes vectors once they are stored";
    other.release();

    // Every later write of the cycle follows on the worker, in order, until it ends.
    while (!done) {
        ASSERT_TRUE(waitUntil([&] { return worker->pending() > 0 || done; }));
        while (worker->pending() > 0)
            worker->runNext();
    }
    for (const Vemba& copy : copies) {
        EXPECT_EQ(levelOf(copy.uid), 3) << copy.uid.toStdString();
        const auto record = peek->aiRecord(copy.uid);
        ASSERT_TRUE(record) << copy.uid.toStdString();
        EXPECT_EQ(record->title, "A caption");
        const Vemba stored = *peek->getByUid(copy.uid);
        EXPECT_TRUE(stored.tags.contains(QStringLiteral("served")));
        EXPECT_EQ(stored.title, "A caption");
        EXPECT_TRUE(sameVectors(desk->vectors().value(copy.uid), {{0.6f, 0.8f}})) << copy.uid.toStdString();
    }
    EXPECT_EQ(peek->allVectors().size(), copies.size());
}

} // namespace

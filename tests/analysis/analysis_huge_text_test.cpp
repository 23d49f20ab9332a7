// A very large text's analysis merges by the same rules as a small one's, but the
// item is read whole and rewritten only on the store's worker, never on the
// controller's thread, and edits made meanwhile survive the rewrite. The log either
// write leaves beside the store is cut back after it.
#include "desk/held_store_worker.h"
#include "jobs_test_support.h"

#include <QFileInfo>

using namespace vemba;
using namespace vemba::testing;

namespace {

struct HugeCase {
    const char* name;
    qsizetype chars;
    bool worker;
};

class HugeTextMerge : public JobsTest, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(HugeTextMerge, MergesLikeASmallTextWithTheWriteOnTheWorker)
{
    const HugeCase c = GetParam();
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "file");
    fakeFile("serve_reply", R"({"vemba_tags":["served","hiking"],"label_tags":["Money"],"caption":"A caption",)"
                            R"("embeddings":{"text":{"vector":[0.6,0.8]}}})");
    writeFile(QStringLiteral("prefs.json"), R"({"rich_captions":true})");
    const QString start = QStringLiteral("budget for the trip\n");
    QString big = start;
    while (big.size() < c.chars)
        big += QStringLiteral("line %1 of the travel notes\n").arg(big.size());
    Vemba small = textItem(QStringLiteral("small"), 1000, start);
    Vemba huge = textItem(QStringLiteral("huge"), 1001, big);
    for (Vemba* v : {&small, &huge}) {
        v->promoted = true;
        v->tags = {QStringLiteral("note")};
    }
    seed({small, huge});
    for (const QString uid : {QStringLiteral("small"), QStringLiteral("huge")})
        store()->setSuppressedTags(uid, {QStringLiteral("Hiking")});
    loadDesk();
    // Before the whole-file check after start-up has passed every write goes to the worker;
    // after it, only the huge text's rewrite does.
    scheduler.advance(1'000);
    ASSERT_TRUE(waitUntil([&] { return desk->storeChecked(); }));
    HeldStoreWorker* worker = nullptr;
    if (c.worker) {
        auto held = std::make_unique<HeldStoreWorker>(path(QStringLiteral("vembas.db")));
        worker = held.get();
        desk->setStoreWorker(std::move(held));
    }

    bool done = false;
    desk->analysis()->enrichCycle([&] { done = true; });
    if (worker) {
        ASSERT_TRUE(waitUntil([&] { return worker->pending() == 1 || done; }));
        ASSERT_EQ(worker->pending(), 1) << "the huge text's rewrite is the worker's";
        EXPECT_FALSE(done) << "the cycle waits for the worker's answer";
        // Nothing was written on this thread, and an edit made meanwhile is kept.
        auto db = store();
        Vemba now = *db->getByUid(QStringLiteral("huge"));
        EXPECT_EQ(now.tags, QStringList{"note"});
        EXPECT_FALSE(now.title);
        now.tags << QStringLiteral("mine");
        db->upsert(now, false, false);
        worker->runNext();
        EXPECT_EQ(worker->pending(), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return done; }));

    const Vemba s = *store()->getByUid(QStringLiteral("small"));
    const Vemba h = *store()->getByUid(QStringLiteral("huge"));
    EXPECT_TRUE(s.tags.contains(QStringLiteral("served")));
    EXPECT_TRUE(s.tags.contains(QStringLiteral("finance")));
    EXPECT_FALSE(s.tags.contains(QStringLiteral("hiking"), Qt::CaseInsensitive));
    EXPECT_EQ(s.title, "A caption");
    QStringList expected = s.tags;
    if (worker)
        expected.insert(1, QStringLiteral("mine"));
    EXPECT_EQ(h.tags, expected);
    EXPECT_EQ(h.title, s.title);
    EXPECT_EQ(h.content, big) << "the text is written back whole";
    EXPECT_FALSE(h.contentCut);
    EXPECT_EQ(levelOf(QStringLiteral("huge")), levelOf(QStringLiteral("small")));
    EXPECT_EQ(store()->aiRecord(QStringLiteral("huge"))->tags, store()->aiRecord(QStringLiteral("small"))->tags);
    EXPECT_TRUE(sameVectors(desk->vectors().value(QStringLiteral("huge")), {{0.6f, 0.8f}}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeTextMerge,
                         ::testing::Values(HugeCase{"AtTheWorkerThreshold", kStoreWorkerTextChars + 8, true},
                                           HugeCase{"ReadCut", kStoreWorkerTextChars * 4, true},
                                           HugeCase{"WithoutAWorker", kStoreWorkerTextChars * 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// What the engine answers: nothing new (only the level is written), or a new tag (the
// item is written again whole).
struct LogCase {
    const char* name;
    const char* reply;
};

class HugeTextLog : public JobsTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(HugeTextLog, TheLogTheAnalysisWriteLeavesIsCutBack)
{
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "file");
    fakeFile("serve_reply", GetParam().reply);
    QString big;
    while (big.size() < 12 * 1024 * 1024)
        big += QStringLiteral("line %1 of a very long copied page\n").arg(big.size());
    seed({textItem(QStringLiteral("huge"), 1000, big)});
    const QString db = path(QStringLiteral("vembas.db"));
    const QString log = db + QStringLiteral("-wal");
    ASSERT_TRUE(VembaDb::shrinkLogOf(db));
    loadDesk();
    desk->setStoreWorker(threadStoreWorker(db, desk.get()));

    ASSERT_NO_FATAL_FAILURE(cycle());
    EXPECT_GT(levelOf(QStringLiteral("huge")), 0);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(log).size() <= VembaDb::kLogKeepBytes; }, 60'000))
        << QFileInfo(log).size();
    EXPECT_EQ(store()->getByUid(QStringLiteral("huge"))->content, big);
}

INSTANTIATE_TEST_SUITE_P(Replies, HugeTextLog,
                         ::testing::Values(LogCase{"NothingNew", R"({"vemba_tags":[]})"},
                                           LogCase{"ANewTag", R"({"vemba_tags":["served"]})"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

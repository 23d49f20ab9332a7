/*
 * Covers the store's bookkeeping for synchronisation: operations waiting to be sent, refusals that
 * came back, and items held under an account name. An operation is queued with a uid, a kind and a
 * time; an acceptance or refusal takes it out of the queue, and a refusal leaves a rejection that
 * queuing the same kind again clears. Deleting an item updates the same records in one
 * transaction. The tests start from an empty store, and some set held_by directly through the raw
 * connection.
 */
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class SyncTest : public StoreFileTest {
  protected:
    void SetUp() override { db = openStore(); }

    // coalesce is needed because || with NULL gives NULL, which would lose the uid of a free row.
    QStringList heldBy() { return rawColumn("SELECT uid || '=' || coalesce(held_by, '-') FROM vembas ORDER BY uid"); }

    std::unique_ptr<VembaDb> db;
};

TEST_F(SyncTest, QueuingTwiceKeepsOneRowWithTheLastTime)
{
    db->queueOpInTxn("a", kOpPush, 50);
    // uid and op form the key, so this replaces the time 50 with 20: the last call wins, not the
    // later time. The delete gets its own row, and 20 sorts before 30.
    db->queueOpInTxn("a", kOpPush, 20);
    db->queueOpInTxn("a", kOpDelete, 30);
    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"push", 20, "a"}, {"delete", 30, "a"}}));
    EXPECT_EQ(db->pendingCount(), 2);
    EXPECT_TRUE(db->hasPendingDelete("a"));
    EXPECT_FALSE(db->hasPendingDelete("b"));

    db->clearOpsForUid("a");
    EXPECT_EQ(db->pendingCount(), 0);
}

TEST_F(SyncTest, QueuingClearsOnlyTheRejectionOfTheSameKind)
{
    db->recordOpRefused("a", kOpPush, 413, 10);
    db->recordOpRefused("a", kOpDelete, 403, 20);
    db->queueOpInTxn("a", kOpPush, 30);
    EXPECT_EQ(db->allRejections(), (QList<SyncRejectionRow>{{"delete", 20, 403, "a"}}));

    // clearOpsForUid leaves rejections alone.
    db->clearOpsForUid("a");
    EXPECT_EQ(db->rejectionCount(), 1);
}

TEST_F(SyncTest, PendingOpsAnswersTheHundredOldest)
{
    // Times fall from 1000 to 851 as the rows go in, so neither insertion order nor a newest-first
    // answer could pass: the hundred oldest are 851 to 950.
    for (int i = 0; i < 150; ++i)
        db->queueOpInTxn(QStringLiteral("u%1").arg(i), kOpPush, 1000 - i);
    const QList<PendingOp> ops = db->pendingOps();
    ASSERT_EQ(ops.size(), 100);
    EXPECT_EQ(ops.first().queuedAt, 851);
    EXPECT_EQ(ops.last().queuedAt, 950);
    EXPECT_TRUE(std::is_sorted(ops.begin(), ops.end(),
                               [](const PendingOp& a, const PendingOp& b) { return a.queuedAt < b.queuedAt; }));
}

TEST_F(SyncTest, EngineVerdictsSettleQueuedOperations)
{
    db->queueOpInTxn("a", kOpPush, 10);
    db->queueOpInTxn("b", kOpPush, 11);
    db->recordOpRefused("a", kOpPush, 413, 12);
    db->recordOpRefused("a", kOpPush, 409, 14); // the latest refusal overwrites
    db->recordOpAccepted("b", kOpPush);

    EXPECT_EQ(db->pendingCount(), 0);
    EXPECT_EQ(db->rejectionFor("a"), (SyncRejection{"push", 14, 409}));
    EXPECT_EQ(db->rejectionCount(), 1);
    // In these tests syncStateFor answers 0 for nothing outstanding, 1 for queued and 2 for
    // refused.
    EXPECT_EQ(db->syncStateFor("a"), 2);
    EXPECT_EQ(db->syncStateFor("b"), 0);

    db->clearSyncRejection("a", kOpPush);
    EXPECT_EQ(db->syncStateFor("a"), 0);
}

TEST_F(SyncTest, SyncStatePrefersQueuedOverRejected)
{
    // Queuing a push leaves a refused delete in place, so both records exist and the queued one
    // decides the state.
    db->recordOpRefused("a", kOpDelete, 500, 5);
    db->queueOpInTxn("a", kOpPush, 6);
    EXPECT_EQ(db->syncStateFor("a"), 1);
}

TEST_F(SyncTest, RejectionForAnswersTheNewestOfBothKinds)
{
    db->recordOpRefused("a", kOpPush, 413, 10);
    db->recordOpRefused("a", kOpDelete, 403, 20);
    db->recordOpRefused("b", kOpPush, 500, 15);
    EXPECT_EQ(db->rejectionFor("a"), (SyncRejection{"delete", 20, 403}));
    EXPECT_FALSE(db->rejectionFor("c").has_value());
    // Newest first, so the limit of 2 cuts off a's push refusal from time 10.
    EXPECT_EQ(db->allRejections(2), (QList<SyncRejectionRow>{{"delete", 20, 403, "a"}, {"push", 15, 500, "b"}}));
}

TEST_F(SyncTest, DeleteAndQueueReplacesPushWithDelete)
{
    db->upsert(textItem("a", 10, "going"), false, true);
    db->recordOpRefused("a", kOpDelete, 500, 11);
    // Planted by hand so that the zero counts below prove a removal rather than tables that were
    // empty from the start.
    rawExec("INSERT INTO vectors (uid, dim, vec) VALUES ('a', 1, x'00000000')");
    rawExec("INSERT INTO query_memory (term, uid, count, last_at) VALUES ('go', 'a', 1, 1)");

    db->deleteAndQueue("a", 40, /*queueDelete=*/true);

    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"delete", 40, "a"}}));
    EXPECT_EQ(db->rejectionCount(), 0);
    EXPECT_FALSE(db->getByUid("a").has_value());
    for (const char* table : {"vembas_fts", "vembas_tri", "vectors", "query_memory"})
        EXPECT_EQ(rawInt(QStringLiteral("SELECT count(*) FROM %1").arg(table)), 0) << table;
}

TEST_F(SyncTest, DeleteAndQueueWithoutFlagKeepsAnEarlierDelete)
{
    db->upsert(textItem("a", 10, "held one"));
    rawExec("UPDATE vembas SET held_by = 'acct' WHERE uid = 'a'");
    db->queueOpInTxn("a", kOpDelete, 5);
    db->recordOpRefused("a", kOpPush, 413, 6);

    db->deleteAndQueue("a", 40, /*queueDelete=*/false);

    // The older delete keeps its time 5: without the flag, the call neither queues a delete at 40
    // nor withdraws one already waiting.
    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"delete", 5, "a"}}));
    EXPECT_EQ(db->rejectionCount(), 0);
    EXPECT_FALSE(db->getByUid("a").has_value()); // a held row is deleted like any other
}

TEST_F(SyncTest, DeleteAndQueueRollsBackOnFailure)
{
    db->upsert(textItem("a", 10, "stays"), false, true);
    rawExec("CREATE TRIGGER no_delete BEFORE DELETE ON vembas BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(db->deleteAndQueue("a", 40, true), StoreError);
    // The push was queued by upsert() and carries the item's time, 10. Finding it again shows that
    // the queue and the item roll back together.
    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"push", 10, "a"}}));
    EXPECT_TRUE(db->getByUid("a").has_value());
}

TEST_F(SyncTest, ClearAllPendingSyncTouchesOnlyTheBookkeeping)
{
    db->upsert(blobItem("a", 1, Kind::photo, "ka"), /*haveBlob=*/true, /*queuePush=*/true);
    rawExec("UPDATE vembas SET held_by = 'acct' WHERE uid = 'a'");
    db->recordOpRefused("b", kOpDelete, 500, 2);
    rawExec("INSERT INTO ai_records (uid, ai_at, ai_level, pushed) VALUES ('a', 1, 3, 0), ('b', 1, 1, 1)");

    db->clearAllPendingSync();

    EXPECT_EQ(db->pendingCount(), 0);
    EXPECT_EQ(db->rejectionCount(), 0);
    EXPECT_EQ(rawInt("SELECT count(*) FROM ai_records WHERE pushed = 0"), 0);
    // Joins both columns into one value: 'acct' and 1 give "acct1", so the hold and the blob flag
    // are both shown to survive.
    EXPECT_EQ(rawColumn("SELECT held_by || have_blob FROM vembas"), QStringList{"acct1"});
}

TEST_F(SyncTest, UpdatedAtOfSeesHeldRows)
{
    // Creation time 10 and update time 12 differ so that an answer taken from the wrong column
    // would show.
    db->upsert(textItem("a", 10, "x").copyWith({.updatedAt = 12}));
    rawExec("UPDATE vembas SET held_by = 'acct'");
    EXPECT_EQ(db->updatedAtOf("a"), 12);
    EXPECT_FALSE(db->updatedAtOf("b").has_value());
}

TEST_F(SyncTest, HoldingAndReleasing)
{
    for (const char* uid : {"a", "b", "c", "d"})
        db->upsert(textItem(uid, 10, uid)); // equal times: storage order decides
    rawExec("UPDATE vembas SET held_by = 'acct-x' WHERE uid = 'd'");

    EXPECT_EQ(db->holdOldest(0), 0);
    // SQLite reads a negative LIMIT as no limit, so a count passed straight through to one would
    // hold the whole store here.
    EXPECT_EQ(db->holdOldest(-3), 0);
    EXPECT_EQ(db->holdOldest(2), 2);
    EXPECT_EQ(heldBy(), (QStringList{"a=previous-account", "b=previous-account", "c=-", "d=acct-x"}));
    // Just c is still free, so asking for 5 answers 1; d keeps its own account name.
    EXPECT_EQ(db->holdOldest(5), 1);
    EXPECT_EQ(db->countHeld(), 4);

    EXPECT_EQ(db->releaseHeld("nobody"), 0);
    EXPECT_EQ(db->releaseHeld("previous-account"), 3);
    EXPECT_EQ(db->holdAll("acct-y"), 3);
    EXPECT_EQ(heldBy(), (QStringList{"a=acct-y", "b=acct-y", "c=acct-y", "d=acct-x"}));
    EXPECT_EQ(db->releaseAllHeld(), 4);
    EXPECT_EQ(db->countHeld(), 0);
}

TEST_F(SyncTest, HeldRowsAndBlobLists)
{
    db->upsert(textItem("text", 30, "no blob"));
    db->upsert(blobItem("photo", 20, Kind::photo, "kp"));
    db->upsert(blobItem("file", 10, Kind::file, "kf"));
    db->upsert(blobItem("local", 5, Kind::photo, "kl"), /*haveBlob=*/true);
    db->upsert(blobItem("held-photo", 1, Kind::photo, "kh"));
    rawExec("UPDATE vembas SET held_by = 'acct' WHERE uid IN ('text', 'held-photo')");

    EXPECT_EQ(db->heldRows(), (QList<BlobRow>{{std::nullopt, "text"}, {"kh", "held-photo"}}));
    EXPECT_EQ(db->allWithBlob(),
              (QList<BlobRow>{{"kp", "photo"}, {"kf", "file"}, {"kl", "local"}, {"kh", "held-photo"}}));
    // Four rows drop out, each for its own reason: text has no blob, file is not a photo, local
    // has its blob already, and held-photo is held.
    EXPECT_EQ(db->photosMissingBlob(10), (QList<BlobRow>{{"kp", "photo"}}));

    db->markBlobLocal("photo");
    EXPECT_TRUE(db->photosMissingBlob(10).isEmpty());
    db->markBlobMissing("local");
    EXPECT_EQ(db->photosMissingBlob(10), (QList<BlobRow>{{"kl", "local"}}));
    EXPECT_EQ(db->photosMissingBlob(0).size(), 0);
}

} // namespace

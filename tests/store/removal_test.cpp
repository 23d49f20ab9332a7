/*
 * Checks bulk deletion in the store: one call removes several items, answers the blob keys that
 * have lost their last user, and queues remote deletes if asked to. SetUp builds rows that share
 * keys in different ways; the tests act through `db` and read most results through the fixture's
 * second, raw connection.
 */
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class BulkRemovalTest : public StoreFileTest {
  protected:
    void SetUp() override
    {
        db = openStore();
        db->upsert(blobItem("h1", 10, Kind::photo, "k-shared"));
        Vemba kept = blobItem("v1", 11, Kind::photo, "k-shared");
        kept.promoted = true;
        db->upsert(kept);
        db->upsert(blobItem("h2", 12, Kind::file, "k-own"));
        db->upsert(textItem("h3", 13, "plain"));
        db->upsert(blobItem("h4", 14, Kind::file, "k-held"));
        db->upsert(blobItem("h5", 15, Kind::file, "k-held"));
        rawExec("UPDATE vembas SET held_by = 'old-account' WHERE uid = 'h5'");
    }
    QStringList uids() { return rawColumn("SELECT uid FROM vembas ORDER BY uid"); }

    std::unique_ptr<VembaDb> db;
};

} // namespace

TEST_F(BulkRemovalTest, AnswersOnlyTheKeysNoRemainingRowUses)
{
    db->queueOpInTxn("h2", kOpPush, 5);
    // k-shared survives through v1 and k-held through the held row h5, so of the three keys
    // touched just k-own is left without a row. The unknown uid "nope" is passed over without an
    // error.
    const QSet<QString> unused = db->deleteManyAndQueue({"h1", "h2", "h3", "h4", "nope"}, 99, false);
    EXPECT_EQ(unused, QSet<QString>({"k-own"}));
    EXPECT_EQ(uids(), QStringList({"h5", "v1"}));
    EXPECT_EQ(db->pendingCount(), 0) << "a removed item's push is dropped and no delete is queued";
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts"), 2);
    EXPECT_FALSE(db->blobKeyInUse("k-own"));
    EXPECT_TRUE(db->blobKeyInUse("k-shared"));
    EXPECT_TRUE(db->blobKeyInUse("k-held")) << "held rows count";
}

TEST_F(BulkRemovalTest, QueuesRemoteDeletesWhenAsked)
{
    db->deleteManyAndQueue({"h2", "h3"}, 99, true);
    EXPECT_EQ(db->pendingOps(), (QList<PendingOp>{{"delete", 99, "h2"}, {"delete", 99, "h3"}}));
}

TEST_F(BulkRemovalTest, AFailureHalfwayRemovesNothing)
{
    // The trigger refuses the third uid of the list, so h1 and h2 still being there shows that one
    // transaction covers the whole call.
    rawExec("CREATE TRIGGER refuse BEFORE DELETE ON vembas WHEN OLD.uid = 'h3' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(db->deleteManyAndQueue({"h1", "h2", "h3"}, 99, true), StoreError);
    EXPECT_EQ(uids(), QStringList({"h1", "h2", "h3", "h4", "h5", "v1"}));
    EXPECT_EQ(db->pendingCount(), 0);
}

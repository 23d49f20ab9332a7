/*
 * Checks how the store keeps chunk vectors and the tag vocabulary. The fixture opens a store
 * before each test, and the tests write through the calls of VembaDb, then compare what those
 * return or what raw SQL reads from the tables. Raw SQL also brings about states such as a held
 * item or a cut-off blob. The tag tests go from counted emissions to provisional tags and
 * representatives, and end with a merge that rewrites items and their index rows.
 */
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class VectorStoreTest : public StoreFileTest {
  protected:
    void SetUp() override { db = openStore(); }
    std::unique_ptr<VembaDb> db;
};

} // namespace

TEST_F(VectorStoreTest, UpsertReplacesAllChunksAsLittleEndianFloats)
{
    // The position in the outer list becomes the chunk number, and three floats of four bytes give
    // the length 12.
    db->upsertVectors("a", {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
    EXPECT_EQ(rawColumn("SELECT chunk || ':' || dim || ':' || length(vec) FROM vectors ORDER BY chunk"),
              QStringList({"0:3:12", "1:3:12"}));
    EXPECT_EQ(rawColumn("SELECT hex(vec) FROM vectors WHERE chunk = 0"),
              QStringList({"0000803F0000004000004040"})); // 1.0f, 2.0f, 3.0f little-endian

    // One chunk replaces two here, so the single row found below shows that the old chunk 1 was
    // removed and not just chunk 0 overwritten.
    db->upsertVectors("a", {{0.1}});
    db->upsertVectors("a", {}); // nothing to write keeps what is there
    const QList<VectorRow> rows = db->allVectors();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].chunk, 0);
    EXPECT_EQ(rows[0].vec, QList<float>({0.1f}));
    // Widened back to double, 0.1f is about 0.1000000015, so the loss from storing 32-bit floats
    // stays visible.
    EXPECT_NE(double(rows[0].vec[0]), 0.1);
}

TEST_F(VectorStoreTest, AllVectorsInUidThenChunkOrderIncludingHeldRows)
{
    // b is written before a, so the order expected below cannot come from the order of insertion.
    db->upsertVectors("b", {{1}, {2}, {3}});
    db->upsertVectors("a", {{9}});
    db->upsert(textItem("b", 1, "x"));
    // Only b has an item, now held, while a has vectors and no item at all; the rows of both are
    // still listed.
    rawExec("UPDATE vembas SET held_by = 'x'");
    QStringList order;
    for (const VectorRow& r : db->allVectors())
        order << QStringLiteral("%1%2=%3").arg(r.uid).arg(r.chunk).arg(r.vec.value(0));
    EXPECT_EQ(order, QStringList({"a0=9", "b0=1", "b1=2", "b2=3"}));

    // Two bytes cannot hold a four-byte float, and one such blob makes the whole read throw.
    rawExec("UPDATE vectors SET vec = x'0000' WHERE uid = 'a'");
    EXPECT_THROW(db->allVectors(), StoreError);
}

TEST_F(VectorStoreTest, NeedingVectorsAreAnalysedItemsWithTextAndNoVectors)
{
    for (int i = 0; i < 10; ++i)
        db->upsert(textItem(QStringLiteral("i%1").arg(i), i, "text"));
    db->upsert(textItem("blank", 20, "   "));
    // Has the same text as the i items but gets no enrich level below, which alone keeps it out of
    // the result.
    db->upsert(textItem("shallow", 21, "text"));
    db->upsert(textItem("done", 22, "text"));
    for (int i = 0; i < 10; ++i)
        db->setEnrichLevel(QStringLiteral("i%1").arg(i), 3);
    db->setEnrichLevel("blank", 3);
    db->setEnrichLevel("done", 3);
    db->upsertVectors("done", {{1}});
    rawExec("UPDATE vembas SET held_by = 'x' WHERE uid = 'i9'");
    // With i9 held, the call returns eight of the nine other i items, from the highest number
    // given to textItem downwards, and i0 is left out.
    EXPECT_EQ(uidsOf(db->needingVectors()), QStringList({"i8", "i7", "i6", "i5", "i4", "i3", "i2", "i1"}));
}

TEST_F(VectorStoreTest, EmissionsCountGroupsAndProvisionalTags)
{
    // Repeats within one call count singly: a reaches 2 and b 1. Without a canonical entry each
    // tag stands for itself.
    db->recordTagEmissions({"a", "a", "b"}, {}, {{"a", {0.5, 0.25}}});
    // A known tag emitted again with another canonical tag or vector only counts up.
    db->recordTagEmissions({"b"}, {{"b", "a"}}, {{"b", {1.0}}});
    const QList<TagVocabRow> all = db->tagVocabAll();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], (TagVocabRow{"a", 2, {0.5, 0.25}}));
    EXPECT_EQ(all[1], (TagVocabRow{"b", 2, {}}));
    EXPECT_EQ(rawColumn("SELECT canonical FROM tag_vocab ORDER BY tag"), QStringList({"a", "b"}));
    EXPECT_EQ(dumpJson(all[0].toJson()), R"({"tag":"a","count":2,"vec":[0.5,0.25]})");

    db->recordTagEmissions({"c"}, {}, {});
    EXPECT_EQ(db->provisionalTags(), QSet<QString>({"c"}));
    db->recordTagEmissions({"c"}, {}, {});
    EXPECT_TRUE(db->provisionalTags().isEmpty());

    // A group of two single emissions is not provisional; its representative sums it.
    db->recordTagEmissions({"x", "y"}, {{"y", "x"}}, {{"x", {3.0}}});
    EXPECT_FALSE(db->provisionalTags().contains("x"));
    QList<TagVocabRow> reps = db->tagVocabReps();
    EXPECT_EQ(reps.last(), (TagVocabRow{"x", 2, {3.0}}));
    // x has 1 + 2 emissions and y has 1 + 1, so the representative shows 5. This call names no
    // canonical tag, yet y still counts towards x from its first emission.
    db->recordTagEmissions({"x", "x", "y"}, {}, {});
    reps = db->tagVocabReps();
    EXPECT_EQ(reps.last(), (TagVocabRow{"x", 5, {3.0}}));
    EXPECT_EQ(reps.size(), 4); // a, b, c, x: y is not a representative

    // A group whose representative has no row still counts by its canonical value.
    db->recordTagEmissions({"orphan"}, {{"orphan", "ghost"}}, {});
    EXPECT_TRUE(db->provisionalTags().contains("ghost"));
}

TEST_F(VectorStoreTest, ReconcileRewritesMachineTagsAndRebuildsTheIndex)
{
    db->recordTagEmissions({"x", "y"}, {}, {});
    Vemba both = textItem("both", 1, "alpha");
    both.tags = {"y", "x"};
    both.userTags = {"keep"};
    Vemba twice = textItem("twice", 2, "beta");
    twice.tags = {"x", "x"};
    Vemba held = textItem("held", 3, "gamma");
    held.tags = {"y"};
    db->upsert(both);
    db->upsert(twice);
    db->upsert(held);
    rawExec("UPDATE vembas SET held_by = 'x' WHERE uid = 'held'");

    EXPECT_EQ(db->applyTagReconcile({{"x", "x"}}), 0);
    // The result matches the items whose tags change, both and held. In both, y and x merge into a
    // single x, while twice has no tag to rename and keeps its duplicate. User tags stay as they
    // were, and being held does not exempt an item.
    EXPECT_EQ(db->applyTagReconcile({{"y", "x"}, {"x", "x"}}), 2);
    EXPECT_EQ(rawColumn("SELECT uid || '=' || tags || '/' || user_tags FROM vembas ORDER BY uid"),
              QStringList({R"(both=["x"]/["keep"])", R"(held=["x"]/[])", R"(twice=["x","x"]/[])"}));
    EXPECT_EQ(rawColumn("SELECT tag || '>' || canonical FROM tag_vocab ORDER BY tag"), QStringList({"x>x", "y>x"}));
    // The index rows were written afresh from the new tags.
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE tags MATCH 'y'"), QStringList());
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE tags MATCH 'x' ORDER BY uid"),
              QStringList({"both", "held", "twice"}));
}

/*
 * Checks how remembered uses and picks become ranking factors. Three kinds of memory feed
 * rankFactors: a decaying use count on the item row, picks per query term, and picks per app for
 * an item and its tags. The tests record events at chosen times, read the tables back as short
 * text rows, and compare the factors with values worked out by hand. An item whose factor would be
 * exactly 1 is left out of the result.
 */
#include "search/personal_rank.h"
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr qint64 kDay = 86'400;
constexpr qint64 kT0 = 1'700'000'000;

class RankingMemoryTest : public StoreFileTest {
  protected:
    void SetUp() override
    {
        db = openStore();
        for (const char* uid : {"a", "b", "c"})
            db->upsert(textItem(uid, kT0, QStringLiteral("text %1").arg(uid)));
    }

    double useCount(const QString& uid)
    {
        return rawColumn("SELECT use_count FROM vembas WHERE uid = ?", uid).value(0).toDouble();
    }
    // Rows read term/uid=count and are sorted as text; counts are real numbers, so one pick shows
    // as 1.0.
    QStringList queryRows()
    {
        return rawColumn("SELECT term || '/' || uid || '=' || count FROM query_memory ORDER BY 1");
    }
    QStringList contextRows()
    {
        return rawColumn("SELECT app || '/' || kind || '/' || key || '=' || count FROM context_memory ORDER BY 1");
    }

    std::unique_ptr<VembaDb> db;
};

} // namespace

TEST_F(RankingMemoryTest, UsesAddOneToTheDecayedCount)
{
    db->recordUse("a", kT0);
    EXPECT_EQ(useCount("a"), 1);
    EXPECT_EQ(rawInt("SELECT last_used_at FROM vembas WHERE uid = 'a'"), kT0);

    // Thirty days halve the earlier count: 1 × 0.5 + 1 = 1.5.
    db->recordUse("a", kT0 + 30 * kDay);
    EXPECT_NEAR(useCount("a"), 1.5, 1e-9);

    db->recordUse("b", kT0);
    db->recordUse("b", kT0);
    EXPECT_EQ(useCount("b"), 2);

    // A use dated before the last one neither shrinks nor grows the old count, so 1 + 1 = 2, and
    // the earlier time is stored.
    db->recordUse("c", kT0 + 100);
    db->recordUse("c", kT0) /* clock set back */;
    EXPECT_EQ(useCount("c"), 2);
    EXPECT_EQ(rawInt("SELECT last_used_at FROM vembas WHERE uid = 'c'"), kT0);

    db->recordUse("missing", kT0);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas"), 3);
}

TEST_F(RankingMemoryTest, UseFactorOfOneFreshUse)
{
    db->recordUse("a", kT0);
    const auto f = db->rankFactors({"a", "b"}, kT0, "");
    // A count of 1 earns 1/6 of the 0.25 weight.
    EXPECT_DOUBLE_EQ(f.value("a"), 1 + 0.25 / 6);
    EXPECT_FALSE(f.contains("b"));
}

TEST(RankingMemoryTerms, KeepsPlainWordsOfTwoOrMoreCharacters)
{
    // Words with a filter prefix in either case or a leading minus are dropped, as are single
    // characters. Common words such as "the" go only when another term remains, so "the of" keeps
    // both. The first six terms are kept, in lower case and without quotes.
    const struct {
        QString query;
        QStringList terms;
    } cases[] = {
        {"tag:work invoice", {"invoice"}},
        {"Kind:photo IS:secret has:link beach", {"beach"}},
        {"a b invoice x", {"invoice"}},
        {"one two three four five six seven", {"one", "two", "three", "four", "five", "six"}},
        {"the of", {"the", "of"}},
        {"the invoice of march", {"invoice", "march"}},
        {"-draft report", {"report"}},
        {"\"Hello World\" (x*y)", {"hello", "world"}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VembaDb::memoryTerms(c.query), c.terms) << c.query.toStdString();
}

TEST_F(RankingMemoryTest, QueryPicksSumOverTheQueryTermsAndForgetAfter240Days)
{
    db->recordQueryPick("tag:work invoice march", "a", kT0);
    db->recordQueryPick("invoice", "a", kT0);
    EXPECT_EQ(queryRows(), QStringList({"invoice/a=2.0", "march/a=1.0"}));

    const auto f = db->rankFactors({"a", "b"}, kT0, "march invoice");
    // invoice was picked twice and march once, so the sum is 3 and the share 3/6; word order plays
    // no part.
    EXPECT_DOUBLE_EQ(f.value("a"), 1 + 0.25 * 3 / 6);
    EXPECT_FALSE(f.contains("b"));

    // A row untouched for more than 240 days goes at the next query pick.
    db->recordQueryPick("other words", "b", kT0 + 241 * kDay);
    EXPECT_EQ(queryRows(), QStringList({"other/b=1.0", "words/b=1.0"}));
}

TEST_F(RankingMemoryTest, ContextPicksBumpTheItemAndItsFirstFourTags)
{
    // The limit of four applies before case folding merges duplicates: URL, b, c and url are
    // taken, url counts 2, and e does not move up into the freed place.
    db->recordContextPick("code", "a", {"URL", "b", "c", "url", "e", "f"}, kT0);
    EXPECT_EQ(contextRows(), QStringList({"code/tag/b=1.0", "code/tag/c=1.0", "code/tag/url=2.0", "code/uid/a=1.0"}));

    db->recordContextPick("mail", "b", {}, kT0 + 241 * kDay);
    EXPECT_EQ(contextRows(), QStringList({"mail/uid/b=1.0"}));
}

TEST_F(RankingMemoryTest, ContextFactorsCombineTheItemAndItsTags)
{
    Vemba tagged = textItem("b", kT0, "text b");
    tagged.tags = {"url"};
    tagged.userTags = {"URL", "work"};
    db->upsert(tagged);
    // The tags come from the caller, not from the stored item: a has none, yet url is remembered
    // for code.
    db->recordContextPick("code", "a", {"url"}, kT0);

    const auto f = db->rankFactors({"a", "b", "c"}, kT0, "", QStringLiteral("code"));
    // a: item picked once (1 + 0.15 × 1/4); it carries no tag.
    EXPECT_DOUBLE_EQ(f.value("a"), 1 + 0.15 / 4);
    // b: "url" counts once per list it stands in (weight 1 each), s = 2.
    EXPECT_DOUBLE_EQ(f.value("b"), 1 + 0.08 * 2 / 7);
    EXPECT_FALSE(f.contains("c"));
    EXPECT_TRUE(db->rankFactors({"a"}, kT0, "", QStringLiteral("other")).isEmpty());
}

TEST_F(RankingMemoryTest, AllFactorsTogetherAreCappedAndNeutralOnesChangeNothing)
{
    Vemba tagged = textItem("a", kT0, "text a");
    tagged.tags = {"t1", "t2", "t3", "t4"};
    db->upsert(tagged);
    // Recording at one fixed time avoids decay, so the use count climbs to 2000 and the combined
    // factor reaches its cap of 1.5.
    for (int i = 0; i < 2000; ++i) {
        db->recordUse("a", kT0);
        db->recordContextPick("app", "a", tagged.tags, kT0);
    }
    db->recordQueryPick("alpha", "a", kT0);
    rawExec("UPDATE query_memory SET count = 100000");
    EXPECT_DOUBLE_EQ(db->rankFactors({"a"}, kT0, "alpha", QStringLiteral("app")).value("a"), 1.5);

    // A remembered pick whose count is 0 gives a factor of exactly 1.0: no entry.
    db->recordQueryPick("beta", "b", kT0);
    rawExec("UPDATE query_memory SET count = 0 WHERE uid = 'b'");
    EXPECT_FALSE(db->rankFactors({"b"}, kT0, "beta").contains("b"));
}

TEST_F(RankingMemoryTest, EmptyCandidateListNeverTouchesTheStore)
{
    // With the store disposed of first, both empty answers have to come from the empty list alone.
    db->dispose();
    EXPECT_TRUE(db->rankFactors({}, kT0, "x", QStringLiteral("app")).isEmpty());
    EXPECT_TRUE(db->useFactors({}, kT0).isEmpty());
}

TEST_F(RankingMemoryTest, ClearingForgetsEverything)
{
    db->recordUse("a", kT0);
    db->recordQueryPick("invoice", "a", kT0);
    db->recordContextPick("app", "a", {"x"}, kT0);
    db->clearPersonalMemory();
    EXPECT_TRUE(queryRows().isEmpty());
    EXPECT_TRUE(contextRows().isEmpty());
    // DISTINCT gives a single row only if all three items were reset; coalesce is needed because
    // joining text with NULL yields NULL.
    EXPECT_EQ(rawColumn("SELECT DISTINCT use_count || '/' || coalesce(last_used_at, 'null') FROM vembas"),
              QStringList({"0.0/null"}));
}

TEST_F(RankingMemoryTest, APickThatFailsHalfwayLeavesNothing)
{
    // ABORT undoes only the failing statement, so a row already written for alpha would stay
    // unless the whole pick is rolled back as one unit.
    rawExec("CREATE TRIGGER refuse BEFORE INSERT ON query_memory WHEN NEW.term = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(db->recordQueryPick("alpha boom", "a", kT0), StoreError);
    EXPECT_TRUE(queryRows().isEmpty());

    rawExec("CREATE TRIGGER refuse2 BEFORE INSERT ON context_memory WHEN NEW.kind = 'tag' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(db->recordContextPick("app", "a", {"x"}, kT0), StoreError);
    EXPECT_TRUE(contextRows().isEmpty());
}

TEST_F(RankingMemoryTest, DeletingAnItemDropsItsPicks)
{
    db->recordQueryPick("invoice", "a", kT0);
    db->recordContextPick("app", "a", {"x"}, kT0);
    db->deleteAndQueue("a", kT0, false);
    EXPECT_TRUE(queryRows().isEmpty());
    // Tag rows are kept per app, not per item, so x outlives a.
    EXPECT_EQ(contextRows(), QStringList({"app/tag/x=1.0"}));
}

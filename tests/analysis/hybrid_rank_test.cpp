// The re-rank's lists and fusion on a fixed corpus: the store's candidate lists, the
// meaning and tag-expansion lists, snippet pins, and the fused order.
#include "analysis/analysis_jobs.h"
#include "analysis_test_support.h"
#include "desk/desk_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// An item gets weight / (60 + rank) from each list it stands in, ranks counted from 1, and the
// sums decide the order. In the first case a has 2/61 ≈ 0.033 and b has 2/62 + 1/61 ≈ 0.049.
TEST(RrfFuse, ScoresTiesBoostsAndFactors)
{
    // a = 2/61, b = 2/62 + 1/61: b first.
    EXPECT_EQ(VembaDb::rrfFuse({{"a", "b"}, {"b"}}, std::nullopt, std::nullopt, {2.0, 1.0}), (QStringList{"b", "a"}));
    // Both items head a list and no weights are given, so they tie. The uid then decides, not the
    // order of the lists: x comes before y.
    EXPECT_EQ(VembaDb::rrfFuse({{"y"}, {"x"}}, std::nullopt, std::nullopt, {}), (QStringList{"x", "y"}));
    // b: 1/62 × 1.05 passes a's 1/61; z, in no list, is not added.
    EXPECT_EQ(VembaDb::rrfFuse({{"a", "b"}}, QSet<QString>{"b", "z"}, std::nullopt, {1.0}), (QStringList{"b", "a"}));
    // A factor of 1.0 changes nothing: a keeps 1/61 ≈ 0.0164 against b's 1/62 ≈ 0.0161.
    EXPECT_EQ(VembaDb::rrfFuse({{"a", "b"}}, std::nullopt, QHash<QString, double>{{"a", 1.0}}, {1.0}),
              (QStringList{"a", "b"}));
    // A boost and a factor may fall on the same item. As with the boosts, a factor for an item in
    // no list, here q, does not bring it into the result.
    EXPECT_EQ(VembaDb::rrfFuse({{"a", "b"}}, QSet<QString>{"b"}, QHash<QString, double>{{"b", 1.5}, {"q", 2.0}}, {1.0}),
              (QStringList{"b", "a"}));
}

// Six items dated 100 to 600, so that a date range can cut between any two. Four are ordinary
// items, two are snippets; the analysis has no engine unless a test sets one.
class HybridTest : public DeskTest {
  protected:
    void SetUp() override
    {
        // Everything is written to the store before loadDesk(), so the desk starts from the full
        // corpus.
        seed({taggedItem("a1", 100, "quarterly invoice for consulting", {"finance"}),
              taggedItem("a2", 200, "invoices archive", {"finance"}),
              taggedItem("a3", 300, "hiking boots and tent", {"outdoors"}),
              taggedItem("a4", 400, "café menu crème brûlée", {}), taggedItem("s1", 500, "Best regards, Ann", {}),
              taggedItem("s2", 600, "Signature block long", {})});
        auto db = store();
        // The two snippets are seeded as plain items and then changed as copies; the title with
        // its slash and the snippet tag reach the store with the upsert.
        Vemba sig = *db->getByUid(QStringLiteral("s1"));
        sig.title = QStringLiteral("/sig");
        sig.userTags = {QStringLiteral("snippet")};
        db->upsert(sig);
        Vemba longer = *db->getByUid(QStringLiteral("s2"));
        longer.title = QStringLiteral("/signature");
        longer.userTags = {QStringLiteral("snippet")};
        db->upsert(longer);
        // Two chunks for one item, pointing almost at right angles to each other, so a test can
        // tell the best chunk from the first one.
        db->upsertVectors(QStringLiteral("a3"), {{0.0, 1.0}, {0.9, 0.1}});
        db->upsertVectors(QStringLiteral("a4"), {{0.37, 0.0}});
        db->upsertVectors(QStringLiteral("a2"), {{0.5, 0.5, 0.5}}); // another model's length
        loadDesk();
    }
};

TEST_F(HybridTest, LexicalListsOfTheStore)
{
    auto db = store();
    const QStringList fts = db->ftsCandidates(QStringLiteral("invoice"), Scope::all, std::nullopt, std::nullopt);
    // Compared as sets: which items match is fixed here, their rank is not. The word invoice also
    // finds invoices in a2.
    EXPECT_EQ(QSet<QString>(fts.cbegin(), fts.cend()), (QSet<QString>{"a1", "a2"}));
    // Two characters do not make a trigram, so the list is empty. From three on it finds pieces
    // inside a word, such as voic in invoice, and ignores case for accented letters too.
    EXPECT_TRUE(db->trigramCandidates(QStringLiteral("ab"), Scope::all, 50, std::nullopt, std::nullopt).isEmpty());
    EXPECT_TRUE(db->trigramCandidates(QStringLiteral("voic"), Scope::all, 50, std::nullopt, std::nullopt)
                    .contains(QStringLiteral("a1")));
    EXPECT_EQ(db->trigramCandidates(QStringLiteral("CRÈME"), Scope::all, 50, std::nullopt, std::nullopt),
              QStringList{"a4"});
    // In quotes, finance is not taken as a wish for the tag, although two items carry it.
    EXPECT_TRUE(
        db->tagIntentCandidates(QStringLiteral("\"finance\""), Scope::all, std::nullopt, std::nullopt).isEmpty());
    // Without bounds the list passes through unchanged, even with the unknown uid zz. With 150 to
    // 350 a1 (100) drops out and the rest keep the order they were given in.
    EXPECT_EQ(db->filterByDate({"zz", "a1"}, std::nullopt, std::nullopt), (QStringList{"zz", "a1"}));
    EXPECT_EQ(db->filterByDate({"a3", "a1", "a2"}, 150, 350), (QStringList{"a3", "a2"}));
    // Newest first: a3 (300) before a1 (100). A uid the store does not know is dropped.
    EXPECT_EQ(db->byRecency({"a1", "nope", "a3"}), (QStringList{"a3", "a1"}));
    // A blank query and one that matches nothing both give no list at all, which callers must tell
    // apart from an empty list.
    EXPECT_FALSE(db->lexicalHybridUids(QStringLiteral("  "), Scope::all, std::nullopt, std::nullopt, 0));
    EXPECT_FALSE(db->lexicalHybridUids(QStringLiteral("zzzqqq"), Scope::all, std::nullopt, std::nullopt, 0));
}

TEST_F(HybridTest, TheMeaningListTakesEachItemsBestChunkAboveTheCut)
{
    AnalysisJobs& jobs = *desk->analysis();
    // a3's second chunk scores 0.9; a4 scores 0.37, below 0.38; a2's vector has
    // another length and is ignored.
    EXPECT_EQ(jobs.cosineTopK({1.0, 0.0}, std::nullopt), QStringList{"a3"});
    // The set limits which items are scored and does not lower the cut. The score is the plain dot
    // product: scaled to length one, a4's [0.37, 0] would score 1 and pass.
    EXPECT_TRUE(jobs.cosineTopK({1.0, 0.0}, QSet<QString>{"a4"}).isEmpty());
}

TEST_F(HybridTest, TagExpansionTakesAtMostTwoCloseTags)
{
    AnalysisJobs& jobs = *desk->analysis();
    auto db = store();
    // Both tag vectors lie along the query [1, 0], so best and second are themselves the scores of
    // finance and outdoors.
    auto tags = [&](double best, double second) {
        jobs.parseTagVectors(*parseJson(QStringLiteral(R"({"dim":2,"tags":[{"tag":"finance","vec":[%1,0]},)"
                                                       R"({"tag":"outdoors","vec":[%2,0]}]})")
                                            .arg(best)
                                            .arg(second)
                                            .toUtf8()));
        return jobs.tagExpansion({1.0, 0.0}, *db, false);
    };
    // The items come tag by tag, the closer tag first, and newest first within a tag: a2 (200), a1
    // (100), then a3, although a3 is the newest. Beside 0.50 a second tag at 0.45 is taken and one
    // at 0.43 is not.
    EXPECT_EQ(tags(0.50, 0.45), (QStringList{"a2", "a1", "a3"}));
    EXPECT_EQ(tags(0.50, 0.43), (QStringList{"a2", "a1"}));
    // 0.39 would pass the meaning list's cut of 0.38 but is too weak for a tag.
    EXPECT_TRUE(tags(0.39, 0.2).isEmpty());
    EXPECT_FALSE(jobs.tagVectorsRefreshing());
    // Tag vectors of another dimension: no expansion, and the refresh is not started
    // twice (there is no engine here, so it ends at once).
    EXPECT_TRUE(jobs.tagExpansion({1.0, 0.0, 0.0}, *db, false).isEmpty());
}

TEST_F(HybridTest, SnippetsArePinnedExactFirstThenByLength)
{
    auto db = store();
    EXPECT_EQ(AnalysisJobs::triggerNorm(QStringLiteral("  /Sig ")), "sig");
    // The query sig equals the trigger of s1 and begins that of s2, so both are pinned, the exact
    // one first. signa begins only /signature. In the vault scope neither is found.
    EXPECT_EQ(AnalysisJobs::snippetPins(*db, QStringLiteral("sig"), Scope::all), (QStringList{"s1", "s2"}));
    EXPECT_EQ(AnalysisJobs::snippetPins(*db, QStringLiteral("signa"), Scope::all), (QStringList{"s2"}));
    EXPECT_TRUE(AnalysisJobs::snippetPins(*db, QStringLiteral("sig"), Scope::vault).isEmpty());
}

TEST_F(HybridTest, WithoutAnEngineTheLexicalListsAreFusedAndPinsComeFirst)
{
    // The outer optional says that the callback ran, the inner one whether it brought a list.
    // There is no wait here: without an engine the answer must be there when hybridRanked returns.
    std::optional<std::optional<QStringList>> ranked;
    desk->analysis()->hybridRanked(QStringLiteral("invoice"), {}, [&](std::optional<QStringList> r) { ranked = r; });
    ASSERT_TRUE(ranked && *ranked);
    EXPECT_EQ(QSet<QString>((*ranked)->cbegin(), (*ranked)->cend()), (QSet<QString>{"a1", "a2"}));
    EXPECT_FALSE((*ranked)->contains(QStringLiteral("a3")));

    ranked.reset();
    desk->analysis()->hybridRanked(QStringLiteral("sig"), {}, [&](std::optional<QStringList> r) { ranked = r; });
    ASSERT_TRUE(ranked && *ranked);
    // Only the first two places are fixed, since the pins lead and the fused lists follow.
    EXPECT_EQ((*ranked)->mid(0, 2), (QStringList{"s1", "s2"}));

    // A date range drops the pins, and its lists keep to the range.
    ranked.reset();
    desk->analysis()->hybridRanked(QStringLiteral("sig"), {Scope::all, 550, 10'000, std::nullopt},
                                   [&](std::optional<QStringList> r) { ranked = r; });
    ASSERT_TRUE(ranked && *ranked);
    // s1 is dated 500 and falls before the range; s2 at 600 lies inside it and is found by its
    // text.
    EXPECT_EQ(**ranked, QStringList{"s2"});
}

TEST_F(HybridTest, TheEnginesQueryVectorBringsInItemsFoundByMeaning)
{
    QTemporaryDir fake;
    qputenv("FAKE_MULL_DIR", fake.path().toUtf8());
    desk->analysis()->setEngine(std::make_unique<MullSidecar>(QStringLiteral(FAKE_MULL), scheduler));
    // The stand-in answers [length, 1]: for "tent" that is [4, 1], closest to a3's
    // first chunk [0, 1] and second [0.9, 0.1].
    std::optional<std::optional<QStringList>> ranked;
    desk->analysis()->hybridRanked(QStringLiteral("camping gear"), {},
                                   [&](std::optional<QStringList> r) { ranked = r; });
    // With an engine the vector comes from another process, so the result arrives later and has to
    // be waited for.
    ASSERT_TRUE(waitUntil([&] { return ranked.has_value(); }));
    ASSERT_TRUE(*ranked);
    EXPECT_TRUE((*ranked)->contains(QStringLiteral("a3")));
}

} // namespace

// What compose hands over on Create, decided without pixels.
#include "repo_fixture.h"
#include "ui/dialogs/logic/compose_model.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// The in-memory repository with a small size budget.
class SmallRepo : public MemoryRepo {
  public:
    using MemoryRepo::MemoryRepo;
    // This is 102400 bytes, small enough for a few in-memory files to reach and overstep.
    qint64 maxItemBytes() const override { return 100 * 1024; }
};

class ComposeModelTest : public RepoTest {};

} // namespace

// Blank text counts as no text when deciding whether a note can be made, yet it is handed over
// unchanged once a file makes the note worth creating.
TEST(ComposeModel, CreateIsInertWithoutTextOrFilesAndHandsOverWhatWasTyped)
{
    MemoryRepo repo;
    ComposeModel m(repo);
    m.body = QStringLiteral("   \n ");
    EXPECT_FALSE(m.canCreate());
    EXPECT_FALSE(m.create());
    // The pick carries a name and bytes but no type, which is why the attachment's mime comes out
    // empty below.
    m.addPicked({PickedFile{QStringLiteral("a.txt"), QByteArray("abc")}});
    ASSERT_TRUE(m.canCreate());
    m.title = QStringLiteral("   ");
    ComposeResult r = *m.create();
    EXPECT_EQ(r.text, QStringLiteral("   \n ")) << "the text goes as typed";
    EXPECT_FALSE(r.title) << "a blank title is none";
    EXPECT_FALSE(r.attachments.first().mime);

    // The title is trimmed on the way out, so the spaces around the trigger are gone from the
    // result.
    m.title = QStringLiteral(" ;welcome ");
    m.snippet = true;
    EXPECT_EQ(m.headerTitle(), QStringLiteral("New snippet"));
    EXPECT_EQ(m.titleLabel(), QStringLiteral("Trigger label (e.g. ;welcome)"));
    // Tags are normalised on entry: trimmed, lower-cased and joined with a hyphen, so "  My Tag "
    // is stored as my-tag.
    ASSERT_TRUE(m.enterTag(QStringLiteral("  My Tag ")));
    r = *m.create();
    EXPECT_EQ(r.title, QStringLiteral(";welcome"));
    EXPECT_EQ(r.tags, QStringList({"my-tag", "snippet"}));
    // The snippet tag can come from the mode or from a typed chip. With both present the result
    // still holds it once.
    ASSERT_TRUE(m.enterTag(QStringLiteral("snippet")));
    EXPECT_FALSE(m.enterTag(QStringLiteral("my-tag"))) << "an existing chip adds nothing";
    EXPECT_EQ(m.create()->tags, QStringList({"my-tag", "snippet"})) << "no second snippet";
    // The typed chip has to go as well as the mode, or the tag would stay in the result.
    m.removeTag(QStringLiteral("snippet"));
    m.snippet = false;
    EXPECT_EQ(m.create()->tags, QStringList({"my-tag"}));
}

// Files are weighed one by one against what has already been taken, and the notice tells about the
// latest pick.
TEST(ComposeModel, PicksAccumulateAgainstTheBudget)
{
    SmallRepo repo;
    ComposeModel m(repo);
    const qint64 k = 1024;
    // 60 KB fits; 60 + 50 = 110 KB is over, so the second file is skipped; 60 + 30 = 90 KB fits
    // again. One file that is too large does not stop those after it.
    m.addPicked({PickedFile{QStringLiteral("60"), QByteArray(60 * k, 'a')},
                 PickedFile{QStringLiteral("50"), QByteArray(50 * k, 'b')},
                 PickedFile{QStringLiteral("30"), QByteArray(30 * k, 'c')}});
    ASSERT_EQ(m.attachments().size(), 2);
    EXPECT_EQ(m.attachBytes(), 90 * k);
    EXPECT_EQ(m.notice(), QStringLiteral("1 file skipped, over the 100 KB limit"));
    m.addPicked({PickedFile{QStringLiteral("10"), QByteArray(10 * k, 'd')}});
    EXPECT_EQ(m.attachBytes(), 100 * k) << "a file that meets the budget exactly is taken";
    EXPECT_FALSE(m.notice()) << "a pick that fits clears the notice";
    // A file without bytes counts as skipped under the same wording, and one more byte on a full
    // budget is too much, which makes two.
    m.addPicked(
        {PickedFile{QStringLiteral("unread"), std::nullopt}, PickedFile{QStringLiteral("1"), QByteArray(1, 'e')}});
    EXPECT_EQ(m.notice(), QStringLiteral("2 files skipped, over the 100 KB limit"));
    m.removeAttachment(0);
    EXPECT_FALSE(m.notice());
    m.pickFailed(QStringLiteral("no portal"));
    EXPECT_EQ(m.notice(), QStringLiteral("Couldn\u2019t open the file picker: no portal"));
}

TEST_P(ComposeModelTest, SuggestsTheFirstTwentyUserTagsAndTheRepositoryTakesTheNote)
{
    QList<Vemba> items;
    // Each item brings one tag, t00 to t24. The two-digit padding makes the order by name the same
    // as the order by number.
    for (int i = 0; i < 25; ++i) {
        Vemba v = textVemba(QStringLiteral("i%1").arg(i), QStringLiteral("item %1").arg(i));
        v.userTags = {QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))};
        items << v;
    }
    VembaRepo& r = make(items);
    ComposeModel m(r);
    QStringList s = m.suggestions();
    ASSERT_EQ(s.size(), 20);
    // Taking t00 removes it from the list, so the twenty places now run from t01 to t20.
    m.takeSuggestion(s.first());
    EXPECT_EQ(m.suggestions().last(), QStringLiteral("t20")) << "the 21st takes the freed place";

    m.body = QStringLiteral("a new note");
    m.title = QStringLiteral("Fresh");
    m.toVault = true;
    // The result is passed field by field to the repository, as the popup would do it, to show
    // that both sides agree on what a valid note is.
    const ComposeResult c = *m.create();
    ASSERT_TRUE(r.createNote(c.text, c.attachments, c.toVault, c.title, c.tags));
    bool found = false;
    for (const Vemba& v : storedAll())
        if (v.content == QStringLiteral("a new note")) {
            found = true;
            EXPECT_EQ(v.title, QStringLiteral("Fresh"));
            EXPECT_TRUE(v.promoted);
            EXPECT_EQ(v.userTags, QStringList({"t00"}));
        }
    EXPECT_TRUE(found);
    EXPECT_FALSE(r.createNote(QStringLiteral("  "), {}, false, std::nullopt, {})) << "an empty note is refused";
}

INSTANTIATE_TEST_SUITE_P(Repos, ComposeModelTest, ::testing::Values(RepoKind::memory, RepoKind::desk), repoName);

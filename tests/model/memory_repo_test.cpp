/*
 * Exercises MemoryRepo through a fixture that loads its demo items before each test, and
 * retagInPlace() directly on a plain list. A test changes the repo by query, edit, delete or tag
 * call, then reads the result back through visible(), which is sorted and paged, or all(), which
 * shows storage order. Time comes from a manual clock, so stamps can be compared exactly. Steps
 * inside a test build on each other: later expectations count on the earlier changes.
 */
#include "model/memory_repo.h"
#include "platform/fake_platform_bridge.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

QStringList uids(const QList<Vemba>& list)
{
    QStringList out;
    for (const Vemba& v : list)
        out << v.uid;
    return out;
}

// Returns a reference to one static item shared by all calls, so the next call overwrites what an
// earlier one returned. Callers that need the item later copy it into a value, as the tests do
// with two, five and seven. A missing uid fails the test but does not stop it.
const Vemba& byUid(const MemoryRepo& repo, const QString& uid)
{
    static Vemba none;
    for (const Vemba& v : repo.all())
        if (v.uid == uid) {
            none = v;
            return none;
        }
    ADD_FAILURE() << "no item " << uid.toStdString();
    return none;
}

class MemoryRepoTest : public ::testing::Test {
  protected:
    // A new fixture is built for every test, so load() fills a fresh repo and no edit leaks into
    // the next test.
    void SetUp() override { repo.load(); }
    ManualClock clock{1'700'000'000'000};
    FakePlatformBridge bridge;
    // Declared after clock and bridge because it is built from both: members are constructed in
    // this order and destroyed in reverse.
    MemoryRepo repo{&bridge, clock};
};

} // namespace

TEST_F(MemoryRepoTest, DemoItemsListNewestFirstAndVaultScope)
{
    // "10" stands between "7" and "8", which shows that the order comes from the times and not
    // from the uids.
    EXPECT_EQ(uids(repo.visible()), (QStringList{"1", "2", "3", "4", "5", "6", "7", "10", "8", "9"}));
    EXPECT_EQ(repo.matchCount(), 10);
    EXPECT_FALSE(repo.hasMore());
    EXPECT_EQ(byUid(repo, "1").createdAt, clock.nowSecs() - 120);

    // With an empty query there is nothing to rank, so relevance falls back to newest first: "4"
    // before "9".
    repo.setQuery(QString(), Scope::vault, std::nullopt, std::nullopt, SortMode::relevance);
    EXPECT_EQ(uids(repo.visible()), (QStringList{"4", "9"}));
    repo.setQuery(QStringLiteral("kubectl"), Scope::all, std::nullopt, std::nullopt, SortMode::oldest);
    EXPECT_EQ(uids(repo.visible()), (QStringList{"4"}));
}

TEST_F(MemoryRepoTest, PagingFollowsTheListAfterEveryChange)
{
    QList<Vemba> many;
    for (int i = 0; i < 51; ++i) {
        Vemba v;
        v.uid = QString::number(i);
        v.createdAt = i;
        many << v;
    }
    // 51 items are one more than a page of 50, the smallest list for which hasMore() is true.
    repo.setItems(many);
    EXPECT_EQ(repo.visible().size(), 50);
    EXPECT_TRUE(repo.hasMore());
    repo.loadMore();
    EXPECT_EQ(repo.visible().size(), 51);
    EXPECT_FALSE(repo.hasMore());

    // many[50] has the highest createdAt, so it was first in the list. Without it "49" moves up.
    repo.deleteItem(many[50]);
    EXPECT_EQ(repo.matchCount(), 50);
    EXPECT_EQ(repo.visible().first().uid, "49");
    // loadMore() had raised the limit, and a new query puts it back to 50.
    repo.setQuery(QString(), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    EXPECT_EQ(repo.queryWindow().limit(), 50);
}

TEST_F(MemoryRepoTest, DeleteRestoreAndPromote)
{
    const Vemba two = byUid(repo, "2");
    repo.deleteItem(two);
    EXPECT_FALSE(uids(repo.visible()).contains("2"));
    repo.restore(two, std::nullopt);
    // restore() appends to storage, while visible() sorts again by time. That is why the item is
    // last here but second below.
    EXPECT_EQ(repo.all().last().uid, "2");
    EXPECT_EQ(uids(repo.visible()).indexOf("2"), 1); // still in time order
    // Restoring a uid that is already present adds no second copy, so the size stays 10.
    repo.restore(two, std::nullopt);
    EXPECT_EQ(repo.all().size(), 10);

    // Time moves on 5 s first, so updatedAt matches only if promote() stamps the item with the
    // current time.
    clock.advanceMs(5000);
    repo.promote(two, true);
    EXPECT_TRUE(byUid(repo, "2").promoted);
    EXPECT_EQ(byUid(repo, "2").updatedAt, clock.nowSecs());
}

TEST_F(MemoryRepoTest, UpdateMetaKeepsASecretsText)
{
    const Vemba five = byUid(repo, "5");
    // Title and text arrive in the same call, yet for this item only the title is taken over.
    repo.updateMeta(five, {}, QStringLiteral("Key"), std::nullopt, std::nullopt, QStringLiteral("leaked"));
    EXPECT_EQ(byUid(repo, "5").title, "Key");
    EXPECT_EQ(byUid(repo, "5").content, five.content);

    const Vemba seven = byUid(repo, "7");
    // The counterpart: the same text argument does replace the content of item 7, so the refusal
    // above depends on the item.
    repo.updateMeta(seven, {QStringLiteral("ops")}, std::nullopt, QStringLiteral("n"), std::nullopt,
                    QStringLiteral("new text"));
    EXPECT_EQ(byUid(repo, "7").content, "new text");
    EXPECT_EQ(byUid(repo, "7").userTags, QStringList{"ops"});
}

TEST_F(MemoryRepoTest, TagsRenameDeleteCountAndCustom)
{
    // The result counts changed items, and the new name takes the old one's place in the list,
    // ahead of "deploy".
    EXPECT_EQ(repo.renameTag(QStringLiteral("ops"), QStringLiteral("infra"), true), 1);
    EXPECT_EQ(byUid(repo, "4").userTags, (QStringList{"infra", "deploy"}));
    EXPECT_EQ(repo.renameTag(QStringLiteral("secret"), QStringLiteral("x"), false), 0);
    EXPECT_EQ(repo.deleteTag(QStringLiteral("deploy"), true), 1);
    EXPECT_EQ(byUid(repo, "4").userTags, QStringList{"infra"});

    // A name that no item carries is left out of the map instead of being listed with 0, as "none"
    // shows. With true only user tags count, so "secret" disappears below.
    const QMap<QString, int> counts =
        repo.tagCounts({QStringLiteral("secret"), QStringLiteral("infra"), QStringLiteral("none")}, false);
    EXPECT_EQ(counts, (QMap<QString, int>{{"secret", 1}, {"infra", 1}}));
    EXPECT_EQ(repo.tagCounts({QStringLiteral("secret")}, true), (QMap<QString, int>{}));

    repo.addCustomTag(QStringLiteral("later"));
    repo.addCustomTag(QString());
    // The default of -1 tells a missing key from a count of 0: a custom tag is listed even while
    // no item uses it.
    EXPECT_EQ(repo.tagFrequencies().user.value("later", -1), 0);
    EXPECT_EQ(repo.tagFrequencies().machine.value("secret"), 1);
    repo.deleteTag(QStringLiteral("later"), false);
    EXPECT_FALSE(repo.customTags().contains("later"));
}

TEST(RetagInPlace, MergesDuplicatesAndDrops)
{
    Vemba v;
    v.uid = "a";
    v.userTags = {"x", "y", "z"};
    QList<Vemba> items{v};
    // Renaming "x" to "y" where "y" already exists merges the two, so x, y, z becomes y, z. The
    // result is 1 because it counts items, not tags. A nullopt target removes the tag.
    EXPECT_EQ(retagInPlace(items, "x", QStringLiteral("y"), true), 1);
    EXPECT_EQ(items[0].userTags, (QStringList{"y", "z"}));
    EXPECT_EQ(retagInPlace(items, "z", std::nullopt, true), 1);
    EXPECT_EQ(items[0].userTags, QStringList{"y"});
    EXPECT_EQ(retagInPlace(items, "Y", std::nullopt, true), 0); // exact match only
}

TEST_F(MemoryRepoTest, ClipboardAndShare)
{
    repo.putOnClipboard(byUid(repo, "6")); // no content: the file name
    EXPECT_EQ(bridge.clipboardText(), "q3-forecast-regional-breakdown-FINAL-v4.xlsx");
    EXPECT_FALSE(repo.blobBytes(byUid(repo, "3")));
    // FAIL() records the failure and returns without throwing, so the handler sees only what the
    // share call or its task threw.
    try {
        vemba::testing::awaitTask(repo.createShare(byUid(repo, "1"), false, std::chrono::hours(1)));
        FAIL() << "share must fail";
    }
    catch (const ShareException& e) {
        EXPECT_EQ(e.message(), "sharing not available on this repo");
    }
}

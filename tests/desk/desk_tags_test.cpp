/*
 * Checks how the desk controller counts, renames and deletes machine tags and user tags, and how
 * it keeps the list of custom tags in prefs.json. Each test starts from two seeded items, writes
 * prefs.json first if it needs one, and then loads the controller, which reads both. Results are
 * checked through the controller's answers, the file on disk, a second database connection and the
 * count of change notifications. The last test holds the store worker's jobs back, to tell what
 * happens at once from what waits for the worker.
 */
#include "desk_test_support.h"
#include "held_store_worker.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class DeskTagsTest : public DeskTest {
  protected:
    void SetUp() override
    {
        // Both items carry "url", but only a has "secret" and the user tag, and only b is
        // promoted, so each count below tells which items were taken.
        Vemba a = taggedItem("a", 1, "alpha", {"url", "secret"});
        a.userTags = {"Project"};
        Vemba b = taggedItem("b", 2, "beta", {"url"});
        b.promoted = true;
        seed({a, b});
    }
};

} // namespace

TEST_F(DeskTagsTest, BeforeLoadingEverythingAnswersEmpty)
{
    // The store already holds two items, so the empty answers come from load() not having run.
    HeldRerankDesk& d = makeDesk();
    EXPECT_EQ(d.addReminder("a", 1), std::nullopt);
    EXPECT_TRUE(d.remindersFor("a").isEmpty());
    EXPECT_TRUE(d.tagCounts({"url"}, false).isEmpty());
    EXPECT_EQ(d.renameTag("url", "link", false), 0);
    EXPECT_EQ(d.deleteTag("url", false), 0);
    EXPECT_TRUE(d.tagFrequencies().machine.isEmpty());
    EXPECT_TRUE(d.visible().isEmpty());
}

TEST_F(DeskTagsTest, CountsAndFrequenciesWithCustomTags)
{
    writeFile("prefs.json", R"({"custom_tags":["later","Project"]})");
    LocalDeskRepo& d = loadDesk();
    // Matching ignores case, the answer is keyed by the spelling asked for, and a name without
    // items is left out rather than given as 0.
    EXPECT_EQ(d.tagCounts({"URL", "secret", "nothing", "project"}, false),
              (QMap<QString, int>{{"URL", 2}, {"secret", 1}, {"project", 1}}));
    // With true only promoted items count: b has "url", and "secret" is only on a.
    EXPECT_EQ(d.tagCounts({"url", "secret"}, true), (QMap<QString, int>{{"url", 1}}));

    const TagFrequencies all = d.tagFrequencies();
    EXPECT_EQ(all.machine, (QMap<QString, int>{{"secret", 1}, {"url", 2}}));
    // A custom tag that no item carries is still listed, with 0.
    EXPECT_EQ(all.user, (QMap<QString, int>{{"Project", 1}, {"later", 0}}));
    EXPECT_EQ(d.tagFrequencies(true).user, (QMap<QString, int>{{"Project", 0}, {"later", 0}}));
}

TEST_F(DeskTagsTest, AddCustomTagNormalisesAndSavesOnlyNewNames)
{
    LocalDeskRepo& d = loadDesk();
    d.addCustomTag("  Client   Work\tItems ");
    EXPECT_EQ(d.customTags(), QStringList({"client-work-items"}));
    EXPECT_TRUE(readFile("prefs.json").contains(R"("custom_tags":["client-work-items"])"));

    // With the file gone, any save would create it again, so its absence below proves that nothing
    // was written.
    QFile::remove(path("prefs.json"));
    const int before = notifications;
    d.addCustomTag("client work items");
    d.addCustomTag("   ");
    EXPECT_EQ(notifications, before);
    EXPECT_FALSE(QFile::exists(path("prefs.json")));
}

TEST_F(DeskTagsTest, TheSecretMachineTagIsGuarded)
{
    LocalDeskRepo& d = loadDesk();
    const int before = notifications;
    EXPECT_EQ(d.renameTag("secret", "private", false), 0);
    // Renaming another tag to the guarded name is refused too, in any case.
    EXPECT_EQ(d.renameTag("url", "Secret", false), 0);
    EXPECT_EQ(d.deleteTag("SECRET", false), 0);
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(d.tagCounts({"secret", "url"}, false), (QMap<QString, int>{{"secret", 1}, {"url", 2}}));

    // User tags have no such guard.
    EXPECT_EQ(d.renameTag("Project", "secret", true), 1);
    EXPECT_EQ(d.deleteTag("secret", true), 1);
    EXPECT_EQ(notifications, before + 2);
}

TEST_F(DeskTagsTest, RenameAndDeleteKeepTheCustomListAndRefreshTheWindow)
{
    writeFile("prefs.json", R"({"custom_tags":["Project","b","c"]})");
    LocalDeskRepo& d = loadDesk();
    EXPECT_EQ(d.renameTag("Project", "Client Work", true), 1); // not normalised here
    // The new name goes to the end of the list, not to the old one's place.
    EXPECT_EQ(d.customTags(), QStringList({"b", "c", "Client Work"}));
    EXPECT_EQ(d.visible().last().userTags, QStringList({"Client Work"}));
    EXPECT_EQ(DeskPreferences::readFile(path("prefs.json")).customTags, QStringList({"b", "c", "Client Work"}));

    // No item carries "b", hence 0, yet it still leaves the custom list.
    EXPECT_EQ(d.deleteTag("b", true), 0);
    EXPECT_EQ(d.customTags(), QStringList({"c", "Client Work"}));
    EXPECT_EQ(d.renameTag("url", "link", false), 2);
    EXPECT_EQ(d.visible().first().tags, QStringList({"link"}));
    EXPECT_EQ(d.customTags(), QStringList({"c", "Client Work"})); // machine tags leave it alone
}

TEST_F(DeskTagsTest, ATagOnThousandsOfItemsIsRewrittenOnTheStoreWorker)
{
    QList<Vemba> many;
    for (int i = 0; i < 2100; ++i) {
        Vemba v = taggedItem(QStringLiteral("m%1").arg(i), 10 + i, QStringLiteral("note %1").arg(i), {"draft"});
        v.userTags = {"bulk"};
        many << v;
    }
    seed(many);
    writeFile("prefs.json", R"({"custom_tags":["bulk"]})");
    LocalDeskRepo& d = loadDesk();
    auto held = std::make_unique<HeldStoreWorker>(path("vembas.db"));
    // Taken before the move: the controller owns the worker from then on, and the test still needs
    // to run its jobs.
    HeldStoreWorker& worker = *held;
    d.setStoreWorker(std::move(held));
    const int before = notifications;

    // The controller's thread only counts the items; the answer stands for what the worker changes.
    EXPECT_EQ(d.renameTag("bulk", "batch", true), 2100);
    EXPECT_EQ(d.deleteTag("draft", false), 2100);
    ASSERT_EQ(worker.pending(), 2);
    EXPECT_EQ(store()->countTag("bulk", false), 2100);
    EXPECT_EQ(d.customTags(), QStringList{"bulk"});
    EXPECT_EQ(notifications, before);

    // Jobs run in the order they were handed over; the custom list and the notification follow the
    // rename's own job.
    worker.runNext();
    EXPECT_EQ(store()->countTag("batch", false), 2100);
    EXPECT_EQ(store()->countTag("bulk", false), 0);
    EXPECT_EQ(d.customTags(), QStringList{"batch"});
    EXPECT_EQ(DeskPreferences::readFile(path("prefs.json")).customTags, QStringList{"batch"});
    EXPECT_EQ(notifications, before + 1);
    worker.runNext();
    EXPECT_EQ(store()->countTag("draft", false), 0);
    EXPECT_EQ(notifications, before + 2);

    // A tag on a few items is still rewritten at once, once the whole-file check after
    // start-up has passed (before it, every write goes to the worker).
    scheduler.advance(1'000);
    ASSERT_TRUE(d.storeChecked());
    EXPECT_EQ(d.renameTag("url", "link", false), 2);
    EXPECT_EQ(worker.pending(), 0);
    EXPECT_EQ(store()->countTag("link", false), 2);
}

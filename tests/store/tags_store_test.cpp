/*
 * Runs tag counts, renames and deletions, and then reminders, against a store opened afresh for
 * each test. Items go in through the store, while raw SQL reads the columns back and makes states
 * such as held or malformed rows. For a rename or deletion the boolean picks user tags over
 * machine tags; for counts it limits the result to promoted items.
 */
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class TagStoreTest : public StoreFileTest {
  protected:
    void SetUp() override { db = openStore(); }

    // Each call takes the next m_time, so items get rising, distinct creation times in the order
    // they are put.
    void put(const QString& uid, const QStringList& tags, const QStringList& userTags = {}, bool promoted = false)
    {
        Vemba v = textItem(uid, ++m_time, QStringLiteral("text of ") + uid);
        v.tags = tags;
        v.userTags = userTags;
        v.promoted = promoted;
        db->upsert(v);
    }

    QString column(const QString& name, const QString& uid)
    {
        // A column name cannot be a bound parameter, so it is spliced into the statement; pass
        // only fixed names here. The uid is bound. With no matching row the result is an empty
        // string, while a NULL column reads as "<null>".
        return rawColumn(QStringLiteral("SELECT %1 FROM vembas WHERE uid = ?").arg(name), uid).value(0);
    }

    std::unique_ptr<VembaDb> db;
    qint64 m_time = 0;
};

} // namespace

TEST_F(TagStoreTest, FrequenciesPerVisibleRow)
{
    put("a", {"url", "work"});
    put("b", {"work"}, {"Work"}, true);
    put("c", {"work", "work"}, {}, true);
    put("held", {"url"}, {"Work"}, true);
    rawExec("UPDATE vembas SET held_by = 'acct' WHERE uid = 'held'");

    // Repeats within one item count each time: "work" is 1 in a, 1 in b and 2 in c, making 4. The
    // held row adds nothing, so "url" stays at 1.
    TagFrequencies all = db->tagFrequencies(false);
    EXPECT_EQ(all.machine, (QMap<QString, int>{{"url", 1}, {"work", 4}}));
    EXPECT_EQ(all.user, (QMap<QString, int>{{"Work", 1}}));
    TagFrequencies vault = db->tagFrequencies(true);
    EXPECT_EQ(vault.machine, (QMap<QString, int>{{"work", 3}}));
}

TEST_F(TagStoreTest, CountTagMatchesWholeTagsOnly)
{
    put("home", {"homework"});
    put("axb", {"axb"});
    put("ab", {"a_b"});
    put("work", {}, {"Work"}, true);
    put("pct", {"100%"});
    // "homework" does not count; the one match is the user tag "Work", found whatever its case.
    EXPECT_EQ(db->countTag("work", false), 1);
    EXPECT_EQ(db->countTag("WORK", true), 1);
    // Underscore and percent are wildcards in an SQL LIKE pattern, yet here they must stand for
    // themselves: "a_b" must not count "axb" as well.
    EXPECT_EQ(db->countTag("a_b", false), 1);
    EXPECT_EQ(db->countTag("100%", false), 1);
    EXPECT_EQ(db->countTag("10", false), 0);
    EXPECT_EQ(db->countTag("url", false), 0);
}

TEST_F(TagStoreTest, RenameKeepsPlaceCollapsesDuplicatesAndSuppresses)
{
    put("u", {}, {"foo", "Bar", "bar"});
    // "foo" matches "Foo" and becomes "bar" in first place. The old "bar" is then an exact repeat
    // and goes, while "Bar" differs in case and stays. User tags leave no suppression behind.
    EXPECT_EQ(db->renameTag("Foo", "bar", true), 1);
    EXPECT_EQ(column("user_tags", "u"), R"(["bar","Bar"])");
    EXPECT_EQ(column("suppressed_tags", "u"), "<null>");

    put("m", {"url", "code"});
    // A change of case alone suppresses nothing; the rename to "link" below does, because the old
    // machine tag is then gone from the item.
    EXPECT_EQ(db->renameTag("url", "URL", false), 1);
    EXPECT_EQ(column("tags", "m"), R"(["URL","code"])");
    EXPECT_EQ(column("suppressed_tags", "m"), "<null>");
    EXPECT_EQ(db->renameTag("url", "link", false), 1);
    EXPECT_EQ(column("tags", "m"), R"(["link","code"])");
    EXPECT_EQ(column("suppressed_tags", "m"), R"(["url"])");
    EXPECT_EQ(db->renameTag("code", "", false), 1);
    EXPECT_EQ(column("tags", "m"), R"(["link"])");
    EXPECT_EQ(column("suppressed_tags", "m"), R"(["url","code"])");
    // The index follows the rename.
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE tags MATCH 'link'"), QStringList({"m"}));

    // A wildcard widens the candidates but never the rewrite.
    put("w", {"axb"});
    EXPECT_EQ(db->renameTag("a_b", "z", false), 0);
    EXPECT_EQ(column("tags", "w"), R"(["axb"])");
}

TEST_F(TagStoreTest, DeleteRemovesEveryCaseAndKeepsOtherDuplicates)
{
    put("d", {"Work", "x", "x"});
    put("user", {}, {"work"});
    // The result counts changed items. The item with the user tag "work" is untouched, since each
    // call rewrites one column only.
    EXPECT_EQ(db->deleteTag("work", false), 1);
    EXPECT_EQ(column("tags", "d"), R"(["x","x"])");
    EXPECT_EQ(column("suppressed_tags", "d"), R"(["work"])");
    EXPECT_EQ(column("user_tags", "user"), R"(["work"])");
    EXPECT_EQ(db->deleteTag("WORK", true), 1);
    EXPECT_EQ(column("user_tags", "user"), "[]");
}

TEST_F(TagStoreTest, MalformedAndHeldRowsAreNeverRewritten)
{
    put("bad", {});
    // The closing bracket is missing, so the column holds invalid JSON; it must come back byte for
    // byte.
    rawExec(R"(UPDATE vembas SET tags = '["work"' WHERE uid = 'bad')");
    put("held", {"work"});
    rawExec("UPDATE vembas SET held_by = 'acct' WHERE uid = 'held'");
    EXPECT_EQ(db->deleteTag("work", false), 0);
    EXPECT_EQ(db->renameTag("work", "job", false), 0);
    EXPECT_EQ(column("tags", "bad"), R"(["work")");
    EXPECT_EQ(column("tags", "held"), R"(["work"])");
    EXPECT_EQ(db->tagFrequencies(false).machine, (QMap<QString, int>{}));
}

TEST_F(TagStoreTest, RemindersDueFireOnce)
{
    const qint64 first = db->addReminder("item", 2000);
    const qint64 second = db->addReminder("item", 1000);
    const qint64 other = db->addReminder("other", 5000);
    EXPECT_NE(first, second);
    QList<Reminder> listed = db->remindersFor("item");
    ASSERT_EQ(listed.size(), 2);
    // Added second but due first, so it leads the list: reminders come in order of due time, not
    // of insertion.
    EXPECT_EQ(listed[0], (Reminder{second, "item", 1000, std::nullopt}));
    EXPECT_EQ(listed[1].id, first);

    QList<Reminder> due = db->dueReminders(2000); // due exactly at now counts
    ASSERT_EQ(due.size(), 2);
    EXPECT_EQ(due[0].id, second);
    for (const Reminder& r : due)
        db->markReminderFired(r.id);
    EXPECT_TRUE(db->dueReminders(4000).isEmpty());
    EXPECT_TRUE(db->remindersFor("item").isEmpty());

    db->clearReminder(other);
    // Clearing an id that does not exist does no harm.
    db->clearReminder(424242);
    EXPECT_TRUE(db->dueReminders(9000).isEmpty());
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM reminders"), 2); // fired rows stay until cleared
}

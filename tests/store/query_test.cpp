/*
 * Checks which stored items a text query returns and in what order. Before each test the fixture
 * fills a store with five items whose timestamps run from 10 to 50, then marks the last as held,
 * which takes it out of the results. The tests go through page(), which returns the uids of one
 * page and, at the default limit, also checks countMatching against the same filters.
 */
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class QueryTest : public StoreFileTest {
  protected:
    void SetUp() override
    {
        db = openStore();
        db->upsert(textItem("old", 10, "Coffee order for the team"));
        db->upsert(textItem("mid", 20, "Pay 50% upfront").copyWith({.promoted = true}));
        // Only the file name is given the word here, so finding this item shows that file names
        // are searched too.
        Vemba file = blobItem("file", 30, Kind::file, "kf");
        file.filename = "COFFEE-beans.csv";
        db->upsert(file);
        db->upsert(textItem("new", 40, "coffee at 500 degrees").copyWith({.promoted = true}));
        db->upsert(textItem("held", 50, "coffee for the old account"));
        // With the newest timestamp and a matching text, this item would come first if held items
        // were not filtered out.
        rawExec("UPDATE vembas SET held_by = 'acct' WHERE uid = 'held'");
    }

    QStringList page(const QString& query, Scope scope = Scope::all, std::optional<qint64> from = std::nullopt,
                     std::optional<qint64> to = std::nullopt, bool oldestFirst = false, int limit = 50)
    {
        QStringList uids;
        for (const Vemba& v : db->queryPage(query, scope, limit, false, from, to, oldestFirst))
            uids << v.uid;
        // Every page here is smaller than the limit, so the count is the page's size.
        if (limit == 50) {
            EXPECT_EQ(db->countMatching(query, scope, from, to), uids.size()) << query.toStdString();
        }
        return uids;
    }

    std::unique_ptr<VembaDb> db;
};

TEST_F(QueryTest, MatchesTextCaseInsensitivelyNewestFirst)
{
    EXPECT_EQ(page(""), (QStringList{"new", "file", "mid", "old"}));
    EXPECT_EQ(page("  COFFEE "), (QStringList{"new", "file", "old"}));
    EXPECT_EQ(page("coffee", Scope::all, std::nullopt, std::nullopt, /*oldestFirst=*/true),
              (QStringList{"old", "file", "new"}));
    EXPECT_EQ(page("nothing like this"), QStringList{});
}

TEST_F(QueryTest, HonoursScopeDateRangeAndLimit)
{
    EXPECT_EQ(page("coffee", Scope::vault), QStringList{"new"});
    // The start is included and the end is not: 20 brings in mid, 40 leaves out new.
    EXPECT_EQ(page("", Scope::all, 20, 40), (QStringList{"file", "mid"}));
    EXPECT_EQ(page("", Scope::all, std::nullopt, 20), QStringList{"old"});
    EXPECT_EQ(page("", Scope::all, std::nullopt, std::nullopt, false, 2), (QStringList{"new", "file"}));
    EXPECT_EQ(db->countMatching("", Scope::all, std::nullopt, std::nullopt), 4);
}

TEST_F(QueryTest, WildcardsInTheTextAreLiteral)
{
    // As a wildcard, 50% would also match the 500 in new.
    EXPECT_EQ(page("50%"), QStringList{"mid"});
    EXPECT_EQ(page("c_ffee"), QStringList{});
    EXPECT_EQ(page("' OR 1=1 --"), QStringList{});
}

} // namespace

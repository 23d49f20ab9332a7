/*
 * Checks filterVembas(), which picks and sorts items for one query, and QueryWindow, which keeps a
 * query and a page limit over a source it calls for its items. The filter tests compare lists of
 * uids, so each expectation covers both the matches and their order. Unless a test says otherwise,
 * the order is newest first and the scope is everything.
 */
#include "model/query_window.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

Vemba item(const QString& uid, qint64 createdAt, const QString& content = {}, const QStringList& tags = {},
           bool promoted = false)
{
    Vemba v;
    v.uid = uid;
    v.createdAt = createdAt;
    v.updatedAt = createdAt;
    // Empty content leaves the optional unset, which is not the same as a present but empty text.
    if (!content.isEmpty())
        v.content = content;
    v.tags = tags;
    v.promoted = promoted;
    return v;
}

QStringList uids(const QList<Vemba>& list)
{
    QStringList out;
    for (const Vemba& v : list)
        out << v.uid;
    return out;
}

QStringList filter(const QList<Vemba>& items, const QString& q, Scope scope = Scope::all,
                   std::optional<qint64> from = std::nullopt, std::optional<qint64> to = std::nullopt,
                   SortMode sort = SortMode::newest)
{
    return uids(filterVembas(items, q, scope, from, to, sort));
}

} // namespace

TEST(FilterVembas, TagTermsWordsAndCase)
{
    // The content is just "x", so a match on "fig" can come only from the file name.
    Vemba cfg = item("cfg", 5, "x");
    cfg.filename = "app.config";
    Vemba secret = item("sec", 4, "hunter2", {"secret"});
    secret.userTags = {"Passwords"};
    // The times 1 to 5 fix the newest-first order as cfg, sec, u, c, j. That is why "TAG:CO" below
    // yields "c" before "j".
    const QList<Vemba> items = {
        item("j", 1, "{ }", {"json", "code"}),
        item("c", 2, "fn main", {"code"}),
        item("u", 3, "see https://x.y", {"url"}),
        cfg,
        secret,
    };
    // Tag terms only: no word test runs.
    EXPECT_EQ(filter(items, "tag:json tag:code"), QStringList({"j"}));
    // A tag term matches inside a tag, and the query is lower-cased first.
    EXPECT_EQ(filter(items, "TAG:CO"), QStringList({"c", "j"}));
    // Words match inside words; every word must match.
    EXPECT_EQ(filter(items, "fig"), QStringList({"cfg"}));
    EXPECT_EQ(filter(items, "fn MAIN"), QStringList({"c"}));
    EXPECT_EQ(filter(items, "fn nothing"), QStringList());
    // Display tags are item text; "secret" itself is not a display tag.
    EXPECT_EQ(filter(items, "passwords"), QStringList({"sec"}));
    // The content of "u" does not contain "url", so the plain word matches through the item's tag.
    EXPECT_EQ(filter(items, "url tag:url"), QStringList({"u"}));
    // Blanks filter nothing.
    EXPECT_EQ(filter(items, "   ").size(), items.size());
}

TEST(FilterVembas, ScopeDatesAndOrder)
{
    const QList<Vemba> items = {
        item("a", 100, "a", {}, true),
        item("b", 200, "b"),
        item("c", 300, "c", {}, true),
        item("d", 400, "d"),
    };
    // The start is inclusive and the end exclusive: 200 to 400 keeps b (200) and c (300) but not d
    // (400).
    EXPECT_EQ(filter(items, "", Scope::all, 200, 400), QStringList({"c", "b"}));
    // Equal bounds therefore make an empty range, even for the item at exactly 200.
    EXPECT_EQ(filter(items, "", Scope::all, 200, 200), QStringList());
    // The vault scope keeps the promoted items, here a and c.
    EXPECT_EQ(filter(items, "", Scope::vault, std::nullopt, std::nullopt, SortMode::oldest), QStringList({"a", "c"}));
    EXPECT_EQ(filter(items, "", Scope::all, std::nullopt, std::nullopt, SortMode::relevance),
              QStringList({"d", "c", "b", "a"}));
}

TEST(QueryWindow, PagesBy50AndReadsTheSourceAfresh)
{
    QList<Vemba> items;
    for (int i = 0; i < 50; ++i)
        items << item(QString::number(i), i, "x");
    // The lambda captures the list by reference, so the window sees later additions without being
    // told. The list has to outlive the window.
    QueryWindow window([&] { return items; });

    EXPECT_EQ(window.matchCount(), 50);
    EXPECT_FALSE(window.hasMore());
    items << item("50", 50, "x");
    // 51 matches against a limit of 50.
    EXPECT_TRUE(window.hasMore());
    EXPECT_EQ(window.visible().size(), 50);
    EXPECT_EQ(window.visible().first().uid, QStringLiteral("50"));

    // loadMore() returns the new limit, not the number of items shown: 100, while only 51 exist.
    EXPECT_EQ(window.loadMore(), 100);
    EXPECT_EQ(window.visible().size(), 51);
    EXPECT_FALSE(window.hasMore());
    // Raising past the end still raises; a new query brings the page back to 50.
    EXPECT_EQ(window.loadMore(), 150);
    window.setQuery("x", Scope::all, std::nullopt, std::nullopt, SortMode::oldest);
    EXPECT_EQ(window.limit(), 50);
    EXPECT_EQ(window.visible().first().uid, QStringLiteral("0"));
    EXPECT_TRUE(window.hasMore());
}

/*
 * These tests check how a search over stored items is ordered, paged and re-ranked. A query first
 * shows the store's own order, one page of 50 at a time; a plain-text query may also request a
 * re-rank, which the test desk holds until a test answers it by calling done. That answer then
 * pins both the order and the set of matches until the next query. A test seeds the store before
 * the desk loads or the query runs, and reads the results through visible, matchCount and the
 * shared notification counter.
 */
#include "desk_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class DeskQueryTest : public DeskTest {
  protected:
    // n items "i000".. with the given content, one second apart, oldest first.
    void seedMany(int n, const QString& content = QStringLiteral("note"))
    {
        QList<Vemba> items;
        // Padding to three digits makes uid order equal time order, so i119 is the newest of 120
        // and i000 the oldest.
        for (int i = 0; i < n; ++i)
            items << textItem(QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0')), 1000 + i, content);
        seed(items);
    }

    void query(const QString& text, SortMode sort = SortMode::relevance)
    {
        desk->setQuery(text, Scope::all, std::nullopt, std::nullopt, sort);
    }
};

} // namespace

TEST_F(DeskQueryTest, PagesOfFiftyGrowOnLoadMore)
{
    seedMany(120);
    LocalDeskRepo& d = loadDesk();
    EXPECT_EQ(d.visible().size(), 50);
    EXPECT_EQ(d.visible().first().uid, "i119");
    EXPECT_EQ(d.matchCount(), 120);
    EXPECT_TRUE(d.hasMore());

    d.loadMore();
    EXPECT_EQ(d.visible().size(), 100);
    d.loadMore();
    EXPECT_EQ(d.visible().size(), 120);
    EXPECT_FALSE(d.hasMore());
    const int before = notifications;
    d.loadMore(); // nothing more: no change, no notification
    EXPECT_EQ(notifications, before);

    // A new query goes back to the first page, although 120 rows were showing, and notifies once.
    query("", SortMode::oldest);
    EXPECT_EQ(d.visible().size(), 50);
    EXPECT_EQ(d.visible().first().uid, "i000");
    EXPECT_EQ(notifications, before + 1);

    // The upper bound is exclusive: times are 1000 + i, so 1100 to 1110 matches i100 to i109, ten
    // items, with i109 the newest.
    desk->setQuery("", Scope::all, 1100, 1110, SortMode::newest);
    EXPECT_EQ(d.matchCount(), 10);
    EXPECT_EQ(d.visible().first().uid, "i109");
}

TEST_F(DeskQueryTest, AStaleRerankAnswerIsDropped)
{
    seedMany(5);
    HeldRerankDesk& d = loadDesk();
    query("note");
    const QStringList storeOrder = uidsOf(d.visible());
    ASSERT_EQ(storeOrder.size(), 5);
    // The trailing space still starts a second request, whose text arrives trimmed.
    query("note "); // a newer query while the first re-rank still runs
    ASSERT_EQ(d.reranks.size(), 2);
    EXPECT_EQ(d.reranks[1].text, "note");

    const int before = notifications;
    d.reranks[0].done(QStringList{"i001", "i003"});
    EXPECT_EQ(uidsOf(d.visible()), storeOrder);
    EXPECT_EQ(notifications, before);

    // The answer filters as well as orders: the two uids it leaves out disappear, so five matches
    // become three.
    d.reranks[1].done(QStringList{"i002", "i004", "i000"});
    EXPECT_EQ(uidsOf(d.visible()), QStringList({"i002", "i004", "i000"}));
    EXPECT_EQ(d.matchCount(), 3);
    EXPECT_EQ(notifications, before + 1);

    // An answer of nothing keeps the store's order.
    query("note");
    d.reranks.last().done(std::nullopt);
    EXPECT_EQ(uidsOf(d.visible()), storeOrder);
}

TEST_F(DeskQueryTest, RerankRunsOnlyForPlainTextQueries)
{
    loadDesk();
    // Length is judged after trimming: "  ab  " has six characters but counts as two, one short of
    // the three that "abc" has. Filter words count in either case and in any position, and a minus
    // sign counts where it starts a word, so "well-known" is still plain text.
    const struct {
        const char* text;
        SortMode sort;
        bool reranks;
    } cases[] = {
        {"ab", SortMode::relevance, false},
        {"  ab  ", SortMode::relevance, false},
        {"abc", SortMode::relevance, true},
        {"abc", SortMode::newest, false},
        {"abc", SortMode::oldest, false},
        {"abc tag:work", SortMode::relevance, false},
        {"TAG:Work abc", SortMode::relevance, false},
        {"kind:photo", SortMode::relevance, false},
        {"abc is:secret", SortMode::relevance, false},
        {"has:link abc", SortMode::relevance, false},
        {"abc -draft", SortMode::relevance, false},
        {"-draft", SortMode::relevance, false},
        {"well-known", SortMode::relevance, true},
        {"mankind:x", SortMode::relevance, true}, // "kind:" only at the start of a word
    };
    for (const auto& c : cases) {
        // Requests pile up in this list, so without the clear one from an earlier case would count
        // for this one.
        desk->reranks.clear();
        query(QString::fromUtf8(c.text), c.sort);
        EXPECT_EQ(!desk->reranks.isEmpty(), c.reranks) << c.text;
        if (!desk->reranks.isEmpty()) {
            EXPECT_EQ(desk->reranks[0].text, QString::fromUtf8(c.text).trimmed());
        }
    }
}

TEST_F(DeskQueryTest, RerankIsSkippedAboveOneHundredFiftyMatches)
{
    seedMany(150);
    HeldRerankDesk& d = loadDesk();
    query("note");
    EXPECT_EQ(d.reranks.size(), 1);
    // The 151st match crosses the limit, which includes 150. The list was not cleared, so a size
    // of still 1 means that the second query added no request.
    seed({textItem("extra", 5000, "note")});
    query("note");
    EXPECT_EQ(d.matchCount(), 151);
    EXPECT_EQ(d.reranks.size(), 1);
}

TEST_F(DeskQueryTest, PinnedOrderDropsDeletedItemsAndPagesOnItsOwn)
{
    seedMany(60);
    HeldRerankDesk& d = loadDesk();
    query("note");
    QStringList ranked;
    for (int i = 0; i < 60; ++i)
        ranked << QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0')); // oldest first: not the store's order
    d.reranks[0].done(ranked);
    EXPECT_EQ(d.visible().first().uid, "i000");
    EXPECT_EQ(d.matchCount(), 60);
    EXPECT_TRUE(d.hasMore());

    // The delete goes straight to the store, so the desk has to be told to read its window again.
    // The pinned list shrinks from 60 to 59 and the page fills up to 50 again.
    store()->deleteItem("i001");
    d.refreshWindow();
    EXPECT_EQ(d.matchCount(), 59);
    EXPECT_EQ(d.visible().size(), 50);
    EXPECT_EQ(uidsOf(d.visible()).mid(0, 3), QStringList({"i000", "i002", "i003"}));

    // An item captured after the re-rank waits for the next query.
    seed({textItem("new", 9000, "note")});
    // The page grows by 50 to 100 but ends at the 59 pinned items still stored.
    d.loadMore();
    EXPECT_EQ(d.visible().size(), 59);
    EXPECT_EQ(d.visible().last().uid, "i059");
    EXPECT_FALSE(uidsOf(d.visible()).contains("new"));
    // The new query drops the pinned order. Its own re-rank is unanswered, so the store's order
    // shows, led by the item with time 9000.
    query("note");
    EXPECT_EQ(d.visible().first().uid, "new");
}

TEST_F(DeskQueryTest, LoadMoreDuringAPendingRerankKeepsTheRaisedPage)
{
    seedMany(120);
    HeldRerankDesk& d = loadDesk();
    query("note"); // 120 matches: at most 150, so the re-rank runs
    ASSERT_EQ(d.reranks.size(), 1);
    d.loadMore();
    QStringList ranked;
    for (int i = 0; i < 120; ++i)
        ranked << QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0'));
    d.reranks[0].done(ranked);
    // The late answer changes the order but must not reset the page to 50: loadMore had raised it
    // to 100 of the 120 matches.
    EXPECT_EQ(d.visible().size(), 100);
    EXPECT_EQ(d.visible().first().uid, "i000");
}

// The window's query and the re-rank off the UI thread: a newer query supersedes an older
// one, whose answer is dropped; the previous list stands until the newer answer comes; a
// capture does not wait for the window; the whole-file check after start-up reports
// damage; and the lists of items whose text was never read come from the reader too.
#include "analysis/analysis_jobs.h"
#include "desk/store_reader.h"
#include "desk_test_support.h"
#include "held_store_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <atomic>
#include <thread>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The controller with the window's queries held until the test answers them (from the
// store as it stands then), in any order, as queries on another thread would finish.
class HeldWindowDesk : public HeldRerankDesk {
  public:
    using HeldRerankDesk::HeldRerankDesk;
    bool hold = false;
    struct Request {
        WindowQuery query;
        std::function<void(WindowAnswer)> done;
    };
    QList<Request> windows;

    void answer(int i, VembaDb& db)
    {
        const WindowQuery& q = windows[i].query;
        QueryWindowPage page = db.queryWindow(q.text, q.scope, q.limit, q.byRelevance, q.from, q.to, q.oldestFirst);
        windows[i].done({page.items, page.count});
    }

  protected:
    void queryWindow(const WindowQuery& query, std::function<void(WindowAnswer)> done) override
    {
        if (hold)
            windows << Request{query, std::move(done)};
        else
            LocalDeskRepo::queryWindow(query, std::move(done));
    }
};

class DeskWindowTest : public DeskTest {
  protected:
    HeldWindowDesk& loadHeld()
    {
        held = std::make_unique<HeldWindowDesk>(platform, m_dir.path(), clock, &scheduler);
        QObject::connect(held.get(), &LocalDeskRepo::changed, [this] { ++notifications; });
        held->load();
        return *held;
    }
    void query(LocalDeskRepo& d, const QString& text)
    {
        d.setQuery(text, Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    }
    template <typename Pred> static bool settle(Pred done) { return settleEvents(done); }

    // 300 items: two in three "meeting notes", the rest "budget".
    void seedMeetingsAndBudgets()
    {
        QList<Vemba> items;
        for (int i = 0; i < 300; ++i)
            items << textItem(QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0')), 1000 + i,
                              i % 3 ? QStringLiteral("meeting notes %1").arg(i) : QStringLiteral("budget %1").arg(i));
        seed(items);
    }

    // 120 items: half "apple pie number", half "apples and pies", which re-rank apart.
    void seedApples()
    {
        QList<Vemba> items;
        for (int i = 0; i < 120; ++i)
            items << textItem(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')), 1000 + i,
                              i % 2 ? QStringLiteral("apple pie number %1").arg(i)
                                    : QStringLiteral("apples and pies %1").arg(i));
        seed(items);
    }

    // 300 items, with garbage over a few leaf pages of the item rows, which opening does
    // not read.
    void seedWithDamagedItemPages()
    {
        QList<Vemba> items;
        for (int i = 0; i < 300; ++i)
            items << textItem(QStringLiteral("u%1").arg(i, 4, 10, QLatin1Char('0')), 1000 + i,
                              QString(400, QChar(u'a' + i % 26)));
        seed(items);
        sql::Status status;
        sql::Connection raw = sql::Connection::open(path("vembas.db"), &status);
        sql::Statement st = raw.prepare(QStringLiteral(
            "SELECT pageno FROM dbstat WHERE name = 'vembas' AND pagetype = 'leaf' ORDER BY pageno LIMIT 3 OFFSET 4"));
        QList<qint64> pages;
        while (st.step() == sql::Statement::Step::row)
            pages << st.int64(0);
        ASSERT_EQ(pages.size(), 3);
        st = sql::Statement();
        raw.close();
        QByteArray bytes = readFile("vembas.db");
        const int pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
        for (qint64 page : pages)
            for (qsizetype i = (page - 1) * pageSize; i < page * pageSize; ++i)
                bytes[i] = char(i * 7 + 3);
        writeFile("vembas.db", bytes);
    }

    // The controller itself, its re-rank not held back, with its background reader, once
    // the first page of `items` has come.
    LocalDeskRepo& loadReading(int items)
    {
        reading = std::make_unique<LocalDeskRepo>(platform, m_dir.path(), clock, &scheduler);
        reading->setBackgroundReads(true);
        reading->load();
        EXPECT_TRUE(settle([&] { return reading->matchCount() == items; }));
        return *reading;
    }

    std::unique_ptr<HeldWindowDesk> held;
    std::unique_ptr<LocalDeskRepo> reading;
};

TEST_F(DeskWindowTest, ASupersededAnswerIsDroppedAndThePreviousListStandsMeanwhile)
{
    seed({textItem("a1", 100, "apple pie"), textItem("a2", 200, "apple tart"), textItem("b1", 300, "banana")});
    HeldWindowDesk& d = loadHeld();
    auto db = store();
    const QStringList everything = uidsOf(d.visible());
    ASSERT_EQ(everything.size(), 3);

    d.hold = true;
    query(d, "apple");
    query(d, "banana");
    ASSERT_EQ(d.windows.size(), 2);
    // Both still running: the previous list stands.
    EXPECT_EQ(uidsOf(d.visible()), everything);

    const int before = notifications;
    d.answer(1, *db);
    EXPECT_EQ(uidsOf(d.visible()), QStringList{"b1"});
    EXPECT_EQ(d.matchCount(), 1);
    EXPECT_EQ(notifications, before + 1);
    // The older query finishing late changes nothing.
    d.answer(0, *db);
    EXPECT_EQ(uidsOf(d.visible()), QStringList{"b1"});
    EXPECT_EQ(notifications, before + 1);

    // A pick right after typing (Enter) waits for the typed query's page without
    // reading it here, and goes on once it has come.
    query(d, "apple");
    int settled = 0;
    d.settleWindow([&] {
        ++settled;
        EXPECT_EQ(uidsOf(d.visible()), QStringList({"a2", "a1"}));
    });
    EXPECT_EQ(settled, 0);
    EXPECT_EQ(uidsOf(d.visible()), QStringList{"b1"});
    d.answer(2, *db);
    EXPECT_EQ(settled, 1);
    d.windows.clear();
    d.reranks.clear();
    EXPECT_EQ(uidsOf(d.visible()), QStringList({"a2", "a1"}));

    // The re-rank of a query waits for its count, and a superseded query's never starts.
    query(d, "apple pie");
    query(d, "apple tart");
    d.answer(0, *db);
    EXPECT_TRUE(d.reranks.isEmpty());
    d.answer(1, *db);
    ASSERT_EQ(d.reranks.size(), 1);
    EXPECT_EQ(d.reranks[0].text, "apple tart");
}

// The same query set again while its page is read waits for that read; another query, or
// a change of the store, reads again.
TEST_F(DeskWindowTest, AQuerySetAgainWhileItsPageIsReadWaitsForThatRead)
{
    seed({textItem("a1", 100, "apple pie"), textItem("b1", 300, "banana")});
    HeldWindowDesk& d = loadHeld();
    auto db = store();
    d.hold = true;
    query(d, "apple");
    query(d, "apple");
    ASSERT_EQ(d.windows.size(), 1);
    query(d, "banana");
    query(d, "apple");
    ASSERT_EQ(d.windows.size(), 3);
    EXPECT_EQ(d.windows[2].query.text, "apple");
    int picked = 0;
    d.settleWindow([&] { ++picked; });
    d.answer(2, *db);
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(uidsOf(d.visible()), QStringList{"a1"});

    // A write while the read runs reads the list again, and the same query set after it
    // waits for that newer read.
    query(d, "pie");
    ASSERT_EQ(d.windows.size(), 4);
    EXPECT_TRUE(d.captureText("pie crust"));
    ASSERT_EQ(d.windows.size(), 5);
    query(d, "pie");
    ASSERT_EQ(d.windows.size(), 5);
    d.answer(3, *db);
    EXPECT_EQ(uidsOf(d.visible()), QStringList{"a1"});
    d.answer(4, *db);
    EXPECT_EQ(d.matchCount(), 2);
}

// Whatever supersedes the read a pick waits for, the newest read answers the pick, once;
// a pick asked of a controller that is gone never runs.
TEST_F(DeskWindowTest, APickWaitsForTheNewestWindowReadAndNeverOutlivesTheController)
{
    seed({textItem("a1", 100, "apple pie"), textItem("b1", 300, "banana")});
    HeldWindowDesk& d = loadHeld();
    auto db = store();
    d.hold = true;
    query(d, "apple");
    QStringList picked;
    auto pick = [&] { picked << uidsOf(d.visible()).join(u','); };
    d.settleWindow(pick);
    // A capture reads the window again: the first read's answer is dropped, not the pick.
    EXPECT_TRUE(d.captureText("apple crumble"));
    const QString apples =
        uidsOf(db->queryWindow(QStringLiteral("apple"), Scope::all, 50, true, std::nullopt, std::nullopt, false).items)
            .join(u',');
    ASSERT_EQ(apples.count(u','), 1);
    ASSERT_EQ(d.windows.size(), 2);
    d.settleWindow(pick);
    d.answer(0, *db);
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_EQ(uidsOf(d.visible()).size(), 2);
    EXPECT_NE(uidsOf(d.visible()).join(u','), apples);
    d.answer(1, *db);
    EXPECT_EQ(picked, QStringList({apples, apples}));
    // Nothing left to read: a pick goes on at once.
    d.settleWindow(pick);
    EXPECT_EQ(picked.size(), 3);

    // The controller goes while the pick waits; its window's answer comes after it.
    query(d, "banana");
    ASSERT_EQ(d.windows.size(), 3);
    bool ran = false;
    d.settleWindow([&] { ran = true; });
    auto late = d.windows[2].done;
    held.reset();
    late({});
    EXPECT_FALSE(ran);
}

TEST_F(DeskWindowTest, ACaptureWithTheWindowOpenDoesNotWaitForTheWindow)
{
    seed({textItem("a1", 100, "apple pie")});
    HeldWindowDesk& d = loadHeld();
    auto db = store();
    query(d, "apple");
    d.hold = true;
    EXPECT_TRUE(d.captureText("apple crumble"));
    // The item is stored; the window follows when its query answers.
    EXPECT_TRUE(db->uidByContent("apple crumble"));
    EXPECT_EQ(d.visible().size(), 1);
    ASSERT_EQ(d.windows.size(), 1);
    EXPECT_EQ(d.windows[0].query.text, "apple");
    d.answer(0, *db);
    QStringList contents;
    for (const Vemba& v : d.visible())
        contents << *v.content;
    contents.sort();
    EXPECT_EQ(contents, QStringList({"apple crumble", "apple pie"}));
}

TEST_F(DeskWindowTest, TheBackgroundReaderAnswersWhatTheStoreAnswers)
{
    seedMeetingsAndBudgets();
    makeDesk().setBackgroundReads(true);
    desk->load();
    ASSERT_TRUE(settle([&] { return desk->matchCount() == 300; }));

    auto db = store();
    // Typed quickly: only the last query's answer lands.
    for (const QString& text :
         {QStringLiteral("m"), QStringLiteral("me"), QStringLiteral("mee"), QStringLiteral("budget")}) {
        query(*desk, text);
    }
    const QueryWindowPage expected =
        db->queryWindow(QStringLiteral("budget"), Scope::all, 50, true, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(settle([&] { return desk->matchCount() == expected.count; }));
    EXPECT_EQ(uidsOf(desk->visible()), uidsOf(expected.items));

    // The tag counts come from the reader as well, and are a change of their own.
    seed({taggedItem("t1", 5000, "https://example.com", {"url"})});
    desk->refreshWindow();
    EXPECT_TRUE(desk->tagCounts({"url"}, false).isEmpty());
    ASSERT_TRUE(settle([&] { return desk->tagCounts({"url"}, false).value("url") == 1; }));
}

// A window brought up waits for the counts shown beside the list as well, so that its
// first frame holds both; a pick waits for the list alone.
TEST_F(DeskWindowTest, AWindowShownWaitsForTheTagCountsBeingReadAndAPickDoesNot)
{
    seed({taggedItem("t1", 5000, "https://example.com", {"url"}), taggedItem("t2", 5001, "plain words", {"note"})});
    makeDesk().setBackgroundReads(true);
    desk->load();
    ASSERT_TRUE(settle([&] { return desk->matchCount() == 2; }));
    ASSERT_TRUE(settle([&] { return desk->tagCounts({"url", "note"}, false).size() == 2; }));

    seed({taggedItem("t3", 5002, "https://example.org", {"url"})});
    desk->refreshWindow();
    EXPECT_EQ(desk->tagCounts({"url", "note"}, false).value("url"), 1);
    ASSERT_TRUE(desk->tagCountsPending());
    std::optional<int> urlsWhenShown;
    std::optional<int> itemsWhenPicked;
    desk->settleShown([&] { urlsWhenShown = desk->tagCounts({"url", "note"}, false).value("url"); });
    desk->settleWindow([&] { itemsWhenPicked = desk->matchCount(); });
    ASSERT_TRUE(settle([&] { return urlsWhenShown.has_value(); }));
    EXPECT_EQ(urlsWhenShown, 2);
    EXPECT_EQ(itemsWhenPicked, 3);

    // Nothing being read: it goes on at once.
    bool shown = false;
    desk->settleShown([&] { shown = true; });
    EXPECT_TRUE(shown);
}

// The collections' counts of one run stand in the next run's first answer, before any
// read, but only for the very store they were read from; the read that follows still
// corrects them.
TEST_F(DeskWindowTest, TheCountsOfOneRunStandAtTheNextStartOnlyWhileTheStoreIsUnchanged)
{
    const QStringList tags = {"url", "note"};
    const QMap<QString, int> two = {{"url", 1}, {"note", 1}};
    seed({taggedItem("t1", 5000, "https://example.com", {"url"}), taggedItem("t2", 5001, "plain words", {"note"})});
    auto run = [&] {
        makeDesk().setBackgroundReads(true);
        desk->load();
        return desk->tagCounts(tags, false);
    };
    auto settled = [&] {
        EXPECT_TRUE(settle([&] { return !desk->tagCountsPending(); }));
        return desk->tagCounts(tags, false);
    };
    EXPECT_TRUE(run().isEmpty());
    EXPECT_EQ(settled(), two);

    EXPECT_EQ(run(), two);
    EXPECT_TRUE(desk->tagCountsPending());
    EXPECT_EQ(settled(), two);

    // Changes made while the app was not running, as another process or the next sync
    // would make them.
    struct Change {
        const char* name;
        std::function<void(VembaDb&)> make;
        QMap<QString, int> after;
    };
    const QList<Change> changes = {
        {"an item stored", [](VembaDb& db) { db.upsert(taggedItem("t3", 5002, "https://example.org", {"url"})); },
         {{"url", 2}, {"note", 1}}},
        {"an item's tags edited",
         [](VembaDb& db) { db.upsert(taggedItem("t3", 5002, "https://example.org", {"note"})); },
         {{"url", 1}, {"note", 2}}},
        {"an item deleted", [](VembaDb& db) { db.deleteItem("t1"); }, {{"note", 2}}},
        {"the items held", [](VembaDb& db) { db.holdAll("previous-account"); }, {}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        desk.reset();
        change.make(*store());
        EXPECT_TRUE(run().isEmpty());
        EXPECT_EQ(settled(), change.after);
    }

    // Kept counts that are wrong for the store's mark (a file written by hand) stand only
    // until the read.
    store()->releaseAllHeld();
    run();
    EXPECT_EQ(settled(), (QMap<QString, int>{{"note", 2}}));
    desk.reset();
    QByteArray kept = readFile("collection_counts.json");
    ASSERT_TRUE(kept.contains("\"note\":2"));
    writeFile("collection_counts.json", kept.replace("\"note\":2", "\"note\":9"));
    EXPECT_EQ(run().value("note"), 9);
    EXPECT_EQ(settled().value("note"), 2);

    // A damaged file is left aside.
    desk.reset();
    writeFile("collection_counts.json", kept.left(kept.size() / 2));
    EXPECT_TRUE(run().isEmpty());
    EXPECT_EQ(settled(), (QMap<QString, int>{{"note", 2}}));
}

TEST_F(DeskWindowTest, FollowedTagCountsComeFromTheReaderAsAChangeOfTheirOwn)
{
    seed({taggedItem("t1", 5000, "https://example.com", {"url"})});
    makeDesk().setBackgroundReads(true);
    desk->load();
    ASSERT_TRUE(settle([&] { return desk->matchCount() == 1; }));
    // Read at once the first time.
    EXPECT_EQ(desk->followTagFrequencies(false).machine.value("url"), 1);

    // After a change of the store the counts as read stand, not read on this thread,
    // until the reader's come.
    seed({taggedItem("t2", 5001, "https://example.org", {"url", "docs"})});
    desk->refreshWindow();
    const int before = notifications;
    const TagFrequencies standing = desk->followTagFrequencies(false);
    EXPECT_EQ(standing.machine.value("url"), 1);
    EXPECT_FALSE(standing.machine.contains("docs"));
    ASSERT_TRUE(settle([&] { return desk->followTagFrequencies(false).machine.value("url") == 2; }));
    EXPECT_EQ(desk->followTagFrequencies(false).machine.value("docs"), 1);
    EXPECT_GT(notifications, before);
    // Custom tags stand beside the counts read.
    desk->addCustomTag(QStringLiteral("later"));
    EXPECT_EQ(desk->followTagFrequencies(false).user.value("later", -1), 0);
}

TEST_F(DeskWindowTest, APageReadAheadServesItsQueryOnlyWhileNothingCameBetween)
{
    seedMeetingsAndBudgets();
    HeldRerankDesk& d = makeDesk();
    d.setBackgroundReads(true);
    d.load();
    ASSERT_TRUE(settle([&] { return d.matchCount() == 300; }));
    auto db = store();
    // Every read the reader took before this one has answered once its counts come.
    int barriers = 0;
    auto barrier = [&] {
        const QString tag = QStringLiteral("barrier%1").arg(++barriers);
        seed({taggedItem(tag, 10 + barriers, QStringLiteral("-"), {tag})});
        return settle([&] { return d.tagCounts({tag}, false).value(tag) == 1; });
    };
    auto page = [&](const QString& text) {
        return db->queryWindow(text, Scope::all, 50, true, std::nullopt, std::nullopt, false);
    };

    d.queryAhead(QStringLiteral("budget"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    ASSERT_TRUE(barrier());
    const int before = notifications;
    query(d, "budget");
    // Read while the pause ran: the page is there as the query is set.
    const QueryWindowPage budget = page(QStringLiteral("budget"));
    EXPECT_EQ(uidsOf(d.visible()), uidsOf(budget.items));
    EXPECT_EQ(d.matchCount(), budget.count);
    EXPECT_EQ(notifications, before + 1);

    // A capture after the read ahead: the query reads its page anew, capture included.
    d.queryAhead(QStringLiteral("meeting"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    ASSERT_TRUE(barrier());
    EXPECT_TRUE(d.captureText("meeting crumble"));
    query(d, "meeting");
    const QueryWindowPage meeting = page(QStringLiteral("meeting"));
    EXPECT_EQ(meeting.count, 201);
    ASSERT_TRUE(settle([&] { return d.matchCount() == meeting.count; }));
    EXPECT_EQ(uidsOf(d.visible()), uidsOf(meeting.items));

    // A query other than the one read ahead reads its own page.
    d.queryAhead(QStringLiteral("meeting notes"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    query(d, "budget 3");
    const QueryWindowPage other = page(QStringLiteral("budget 3"));
    ASSERT_TRUE(settle([&] { return d.matchCount() == other.count && !d.visible().isEmpty(); }));
    EXPECT_EQ(uidsOf(d.visible()), uidsOf(other.items));
}

TEST_F(DeskWindowTest, TheReRankRunsOnTheReaderAndItsOrderIsTheOneReadHere)
{
    seedApples();
    LocalDeskRepo& d = loadReading(120);

    auto db = store();
    AnalysisJobs::RerankPlan plan;
    plan.query = QStringLiteral("apple pie");
    plan.now = clock.nowSecs();
    const std::optional<QStringList> ranked = AnalysisJobs::rankOn(*db, plan);
    ASSERT_TRUE(ranked);
    ASSERT_GT(ranked->size(), 50);
    // The full-text order alone differs, so the page shows which order landed.
    const QueryWindowPage plain = db->queryWindow(plan.query, Scope::all, 50, true, std::nullopt, std::nullopt, false);
    ASSERT_NE(uidsOf(plain.items), ranked->mid(0, 50));
    query(d, "apple pie");
    // The fused order runs past the page: the pinned order counts it whole.
    ASSERT_TRUE(settle([&] { return d.matchCount() == ranked->size(); }));
    EXPECT_EQ(uidsOf(d.visible()), ranked->mid(0, 50));

    // A newer query cancels the older one's re-rank; only the newest order lands.
    query(d, "apples");
    query(d, "apple pie number");
    plan.query = QStringLiteral("apple pie number");
    const std::optional<QStringList> newest = AnalysisJobs::rankOn(*db, plan);
    ASSERT_TRUE(newest);
    ASSERT_TRUE(settle([&] { return d.matchCount() == newest->size() && uidsOf(d.visible()) == newest->mid(0, 50); }));
}

// The query set after the typing pause drops the re-rank of the query before it: a key
// typed on stops that re-rank at once rather than let it hold the reader the next page
// waits for. The query set again re-ranks as ever.
TEST_F(DeskWindowTest, AKeyTypedOnStopsTheReRankOfTheQueryBefore)
{
    // Reads the next key's page ahead the moment the re-rank is asked.
    class TypingOnDesk : public LocalDeskRepo {
      public:
        using LocalDeskRepo::LocalDeskRepo;
        std::optional<QString> typedOn;
        int reranked = 0;

      protected:
        void hybridRanked(const QString& text, const RerankOf& of,
                          std::function<void(std::optional<QStringList>)> done) override
        {
            // Only the query's own re-rank counts: the key typed on may start one of its own.
            const bool own = of.lane == StoreReader::Lane::rerank;
            LocalDeskRepo::hybridRanked(text, of, [this, own, done](std::optional<QStringList> ranked) {
                reranked += own;
                done(std::move(ranked));
            });
            if (typedOn)
                queryAhead(*std::exchange(typedOn, std::nullopt), Scope::all, std::nullopt, std::nullopt,
                           SortMode::relevance);
        }
    };
    seedApples();
    TypingOnDesk d(platform, m_dir.path(), clock, &scheduler);
    d.setBackgroundReads(true);
    d.load();
    ASSERT_TRUE(settle([&] { return d.matchCount() == 120; }));
    auto db = store();
    const QueryWindowPage plain =
        db->queryWindow(QStringLiteral("apple pie"), Scope::all, 50, true, std::nullopt, std::nullopt, false);
    AnalysisJobs::RerankPlan plan;
    plan.query = QStringLiteral("apple pie");
    plan.now = clock.nowSecs();
    const std::optional<QStringList> ranked = AnalysisJobs::rankOn(*db, plan);
    ASSERT_TRUE(ranked);
    ASSERT_NE(uidsOf(plain.items), ranked->mid(0, 50));

    d.typedOn = QStringLiteral("apple pies");
    query(d, "apple pie");
    ASSERT_TRUE(settle([&] { return d.matchCount() == plain.count && uidsOf(d.visible()) == uidsOf(plain.items); }));
    // Every read the reader took before this one has answered (or was dropped) once its
    // counts come.
    seed({taggedItem(QStringLiteral("barrier"), 10, QStringLiteral("-"), {QStringLiteral("barrier")})});
    ASSERT_TRUE(
        settle([&] { return d.tagCounts({QStringLiteral("barrier")}, false).value(QStringLiteral("barrier")) == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(d.reranked, 0);
    EXPECT_EQ(uidsOf(d.visible()), uidsOf(plain.items));

    query(d, "apple pie");
    ASSERT_TRUE(settle([&] { return d.matchCount() == ranked->size() && uidsOf(d.visible()) == ranked->mid(0, 50); }));
    EXPECT_EQ(d.reranked, 1);
}

// With the reader, a pick never reads the store on this thread: it waits for the reader,
// whether the window reads the query's page, the page read ahead of it, or the re-ranked
// order's page.
TEST_F(DeskWindowTest, WithTheReaderAPickWaitsForTheReadersPage)
{
    seedApples();
    LocalDeskRepo& d = loadReading(120);
    auto db = store();
    auto page = [&](const QString& text) {
        return uidsOf(db->queryWindow(text, Scope::all, 50, true, std::nullopt, std::nullopt, false).items);
    };
    std::optional<QStringList> picked;
    auto pick = [&] { picked = uidsOf(d.visible()); };

    // The page read ahead while the pause ran is still being read as the query comes;
    // the next key's read ahead must not interrupt it, or the pick would wait forever.
    const QStringList before = uidsOf(d.visible());
    d.queryAhead(QStringLiteral("apples"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    query(d, "apples");
    d.queryAhead(QStringLiteral("apples and"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    d.settleWindow(pick);
    EXPECT_FALSE(picked);
    EXPECT_EQ(uidsOf(d.visible()), before);
    ASSERT_TRUE(settle([&] { return picked.has_value(); }));
    EXPECT_EQ(*picked, page(QStringLiteral("apples")));

    // The pick takes the query's own page; the re-rank's order comes after it.
    picked.reset();
    query(d, "apple pie");
    d.settleWindow(pick);
    EXPECT_FALSE(picked);
    ASSERT_TRUE(settle([&] { return picked.has_value(); }));
    EXPECT_EQ(*picked, page(QStringLiteral("apple pie")));
    AnalysisJobs::RerankPlan plan;
    plan.query = QStringLiteral("apple pie");
    plan.now = clock.nowSecs();
    const std::optional<QStringList> ranked = AnalysisJobs::rankOn(*db, plan);
    ASSERT_TRUE(ranked);
    ASSERT_TRUE(settle([&] { return d.matchCount() == ranked->size(); }));

    // The re-ranked window read again after a capture: the pick waits for its page.
    picked.reset();
    ASSERT_TRUE(d.captureText("an unrelated capture"));
    d.settleWindow(pick);
    EXPECT_FALSE(picked);
    ASSERT_TRUE(settle([&] { return picked.has_value(); }));
    EXPECT_EQ(*picked, ranked->mid(0, 50));
}

// The controller noting on which lane each re-rank was asked for.
class LaneNotingDesk : public LocalDeskRepo {
  public:
    using LocalDeskRepo::LocalDeskRepo;
    QList<std::pair<QString, StoreReader::Lane>> reranks;

  protected:
    void hybridRanked(const QString& text, const RerankOf& of,
                      std::function<void(std::optional<QStringList>)> done) override
    {
        reranks << std::pair{text, of.lane};
        LocalDeskRepo::hybridRanked(text, of, std::move(done));
    }
};

// A narrow query's re-rank starts as soon as the page read ahead shows it will be
// wanted; it lands as the query's own order only when nothing shown changed between,
// and otherwise the query re-ranks anew. Broad queries are not re-ranked ahead.
TEST_F(DeskWindowTest, AReRankReadAheadLandsOnlyForItsOwnQueryAndLandsTheSameOrder)
{
    seedApples();
    QList<Vemba> meetings;
    for (int i = 0; i < 160; ++i)
        meetings << textItem(QStringLiteral("m%1").arg(i), 10 + i, QStringLiteral("meeting %1").arg(i));
    seed(meetings);
    LaneNotingDesk d(platform, m_dir.path(), clock, &scheduler);
    d.setBackgroundReads(true);
    d.load();
    ASSERT_TRUE(settle([&] { return d.matchCount() == 280; }));
    auto db = store();
    auto rankedOf = [&](const QString& text) {
        AnalysisJobs::RerankPlan plan;
        plan.query = text;
        plan.now = clock.nowSecs();
        return AnalysisJobs::rankOn(*db, plan);
    };
    auto lands = [&](const std::optional<QStringList>& ranked) {
        return settle(
            [&] { return ranked && d.matchCount() == ranked->size() && uidsOf(d.visible()) == ranked->mid(0, 50); });
    };

    // Read ahead while the pause runs, then the query itself: no second re-rank, and the
    // order the query's own re-rank finds. Narrow words, near matches of misspelt ones
    // (an empty page), and the same query twice.
    for (const QString& text :
         {QStringLiteral("apples"), QStringLiteral("pie number 7"), QStringLiteral("aple pye numbr"),
          QStringLiteral("apple pie"), QStringLiteral("apple pie")}) {
        SCOPED_TRACE(text.toStdString());
        d.reranks.clear();
        d.queryAhead(text, Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
        ASSERT_TRUE(settle([&] { return d.reranks.size() == 1; }));
        EXPECT_EQ(d.reranks[0], std::pair(text, StoreReader::Lane::rerankAhead));
        query(d, text);
        ASSERT_TRUE(lands(rankedOf(text)));
        EXPECT_EQ(d.reranks.size(), 1);
    }
    const std::optional<QStringList> before = rankedOf(QStringLiteral("apple pie"));

    // A capture between the read ahead and the query: re-ranked anew, capture included.
    d.reranks.clear();
    d.queryAhead(QStringLiteral("apple pie"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    ASSERT_TRUE(settle([&] { return d.reranks.size() == 1; }));
    ASSERT_TRUE(d.captureText("apple pie crumble"));
    query(d, "apple pie");
    const std::optional<QStringList> withCapture = rankedOf(QStringLiteral("apple pie"));
    ASSERT_TRUE(withCapture && withCapture != before);
    ASSERT_TRUE(lands(withCapture));
    ASSERT_EQ(d.reranks.size(), 2);
    EXPECT_EQ(d.reranks[1], std::pair(QStringLiteral("apple pie"), StoreReader::Lane::rerank));

    // Typing on: the older text's re-rank read ahead is dropped; the query sent is not
    // the one read ahead last, so it re-ranks itself.
    d.reranks.clear();
    d.queryAhead(QStringLiteral("apples"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    d.queryAhead(QStringLiteral("apple pie numb"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    query(d, "apple pie number");
    ASSERT_TRUE(lands(rankedOf(QStringLiteral("apple pie number"))));
    ASSERT_FALSE(d.reranks.isEmpty());
    EXPECT_EQ(d.reranks.back(), std::pair(QStringLiteral("apple pie number"), StoreReader::Lane::rerank));

    // A query of more matches than a re-rank takes is not re-ranked ahead, nor at all.
    d.reranks.clear();
    d.queryAhead(QStringLiteral("meeting"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    query(d, "meeting");
    ASSERT_TRUE(settle([&] { return d.matchCount() == 160; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.reranks.isEmpty());
}

TEST_F(DeskWindowTest, ACancelledReadNeverAnswersAndTheReaderGoesOn)
{
    seed({textItem("a1", 100, "apple pie")});
    QObject context;
    StoreReader reader(path("vembas.db"), &context);
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false, released = false;
    int answered = 0;
    reader.submit(StoreReader::Lane::rerank, [&](VembaDb&) -> StoreReader::Continuation {
        std::unique_lock lock(mutex);
        started = true;
        wake.notify_all();
        wake.wait(lock, [&] { return released; });
        return [&] { answered += 1; };
    });
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return started; });
    }
    // Cancelled while it runs: whatever it read is dropped.
    reader.cancel(StoreReader::Lane::rerank);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    wake.notify_all();
    reader.submit(StoreReader::Lane::rerank, [&](VembaDb& db) -> StoreReader::Continuation {
        const bool found = db.getByUid(QStringLiteral("a1")).has_value();
        return [&answered, found] { answered += found ? 10 : 100; };
    });
    ASSERT_TRUE(settle([&] { return answered != 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, 10);
}

// A read the user waits for (the window's page, a re-rank) goes before a read of the
// background lanes already under way (which may read every row of a million items): that
// one stops and runs again after it. Background reads do not stop one another.
TEST_F(DeskWindowTest, AReadTheUserWaitsForGoesBeforeABackgroundReadUnderWay)
{
    using Lane = StoreReader::Lane;
    const struct {
        Lane running;
        Lane coming;
        bool yields;
    } cases[] = {{Lane::backlog, Lane::window, true},   {Lane::counts, Lane::ahead, true},
                 {Lane::tags, Lane::rerank, true},      {Lane::backlog, Lane::rerankAhead, true},
                 {Lane::backlog, Lane::counts, false},  {Lane::counts, Lane::tags, false}};
    seed({textItem("a1", 100, "apple pie")});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "running lane " << int(c.running) << ", coming lane " << int(c.coming));
        std::atomic<int> runs{0};
        std::atomic<bool> released{false};
        QStringList answers;
        QObject context;
        StoreReader reader(path("vembas.db"), &context);
        // Reads until the reader stops it (as a statement is interrupted) or the test lets it end.
        reader.submit(c.running, [&](VembaDb& db) -> StoreReader::Continuation {
            if (runs++ == 0) {
                while (!released && !db.stopAsked())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!released)
                    throw StoreError(QStringLiteral("interrupted"), 9);
            }
            return [&] { answers << QStringLiteral("background"); };
        });
        ASSERT_TRUE(settle([&] { return runs.load() == 1; }));
        reader.submit(c.coming, [&](VembaDb& db) -> StoreReader::Continuation {
            const bool found = db.getByUid(QStringLiteral("a1")).has_value();
            return [&answers, found] { answers << (found ? QStringLiteral("coming") : QStringLiteral("nothing")); };
        });
        if (c.yields) {
            ASSERT_TRUE(settle([&] { return answers.size() == 2; }));
            EXPECT_EQ(answers, QStringList({QStringLiteral("coming"), QStringLiteral("background")}));
            EXPECT_EQ(runs.load(), 2) << "run again after the read that went first";
        }
        else {
            // Still under way: nothing answers until it is let end, and then both do.
            QCoreApplication::processEvents();
            EXPECT_EQ(runs.load(), 1);
            released = true;
            ASSERT_TRUE(settle([&] { return answers.size() == 2; }));
            EXPECT_EQ(answers, QStringList({QStringLiteral("background"), QStringLiteral("coming")}));
            EXPECT_EQ(runs.load(), 1);
        }
        released = true;
    }
}

TEST_F(DeskWindowTest, TheWholeFileCheckAfterStartUpReportsDamageAndStopsWrites)
{
    seedWithDamagedItemPages();
    const QByteArray damaged = readFile("vembas.db");

    HeldRerankDesk& d = makeDesk();
    QStringList reported;
    d.onStoreDamaged = [&](const QString& message) { reported << message; };
    d.load();
    EXPECT_TRUE(reported.isEmpty());
    scheduler.advance(1'000);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains("is not a Vemba database or is damaged")) << reported[0].toStdString();
    const QByteArray wal = readFile("vembas.db-wal");
    EXPECT_THROW(d.captureText("written after the damage was found"), StoreError);

    // The store worker opens the file afresh for each job and is told what the check
    // found, rather than reading every page again before it writes.
    auto held = std::make_unique<HeldStoreWorker>(path("vembas.db"));
    HeldStoreWorker& worker = *held;
    d.setStoreWorker(std::move(held));
    QStringList failed;
    d.onCaptureFailed = [&](const QString& error) { failed << error; };
    d.captureText(QString(LocalDeskRepo::backgroundTextChars * 2, u'z') + QStringLiteral(" tail"));
    ASSERT_EQ(worker.pending(), 1);
    worker.runNext();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains("nothing more is written")) << failed[0].toStdString();
    EXPECT_EQ(readFile("vembas.db"), damaged);
    EXPECT_EQ(readFile("vembas.db-wal"), wal);
}

// The worker opens the file afresh for each job. One handed over while the whole-file
// check after start-up runs on its own thread takes what that check finds, rather than
// reading every page a second time beside it (seconds of a core at a million items, while
// the user's first search runs); here the check finds damage, and the job writes nothing.
TEST_F(DeskWindowTest, AWriteHandedToTheWorkerWhileTheWholeFileCheckRunsTakesWhatTheCheckFinds)
{
    seedWithDamagedItemPages();
    if (HasFatalFailure())
        return;
    const QByteArray damaged = readFile("vembas.db");
    LocalDeskRepo& d = makeDesk();
    d.setBackgroundReads(true);
    d.load();
    auto held = std::make_unique<HeldStoreWorker>(path("vembas.db"));
    HeldStoreWorker& worker = *held;
    d.setStoreWorker(std::move(held));
    QStringList failed;
    d.onCaptureFailed = [&](const QString& error) { failed << error; };

    scheduler.advance(1'000); // the check begins on a thread of its own
    ASSERT_FALSE(d.storeChecked());
    d.captureText(QStringLiteral("copied while the check runs"));
    ASSERT_EQ(worker.pending(), 1);
    worker.runNext();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains("nothing more is written")) << failed[0].toStdString();
    EXPECT_EQ(readFile("vembas.db"), damaged);
}

TEST_F(DeskWindowTest, ASoundStoreIsCheckedOnceAfterStartUpAndItsIndexCheckRecorded)
{
    seed({textItem("a", 100, "alpha"), textItem("b", 200, "beta")});
    loadDesk();
    auto recorded = [this] {
        sql::Status status;
        sql::Connection raw = sql::Connection::open(path("vembas.db"), &status);
        sql::Statement st = raw.prepare(QStringLiteral("SELECT count(*) FROM store_checks"));
        return st.step() == sql::Statement::Step::row ? st.int64(0) : 0;
    };
    EXPECT_EQ(recorded(), 0);
    scheduler.advance(1'000);
    EXPECT_EQ(recorded(), 1);
    EXPECT_TRUE(desk->captureText("gamma"));
}

TEST_F(DeskWindowTest, TextsCopiedAndPicksMadeBeforeTheWholeFileCheckAreWrittenByTheWorker)
{
    seed({textItem("a", 100, "alpha"), textItem("b", 200, "beta")});
    loadDesk();
    LocalDeskRepo& d = *desk;
    auto held = std::make_unique<HeldStoreWorker>(path("vembas.db"));
    HeldStoreWorker& worker = *held;
    d.setStoreWorker(std::move(held));
    ASSERT_FALSE(d.storeChecked());

    // Here the first write would read the whole file on this thread before it wrote.
    EXPECT_FALSE(d.captureText("gamma"));
    ASSERT_EQ(worker.pending(), 1);
    worker.runNext();
    EXPECT_FALSE(d.storeChecked()) << "this connection waits for its own check, which also checks the index";
    EXPECT_FALSE(d.captureText("delta"));
    ASSERT_EQ(worker.pending(), 1);
    worker.runNext();

    // A pick is put on the clipboard at once, and its use recorded by the worker.
    const Vemba gamma = *store()->getByUid(store()->uidByContent(QStringLiteral("gamma")).value());
    d.putOnClipboard(gamma);
    EXPECT_EQ(platform.clipboard.value(QStringLiteral("text/plain")), QByteArray("gamma"));
    EXPECT_TRUE(store()->useFactors({gamma.uid}, clock.nowSecs()).isEmpty());
    ASSERT_EQ(worker.pending(), 1);
    worker.runNext();
    EXPECT_FALSE(store()->useFactors({gamma.uid}, clock.nowSecs()).isEmpty());

    // The capture hotkey wants its item at once: written here, the file read first.
    EXPECT_TRUE(d.captureText("zeta", Source::hotkey, std::nullopt));
    EXPECT_EQ(worker.pending(), 0);

    // Once the check has passed, texts are written here again.
    scheduler.advance(1'000);
    ASSERT_TRUE(d.storeChecked());
    EXPECT_TRUE(d.captureText("epsilon"));
    EXPECT_EQ(worker.pending(), 0);
    for (const char* word : {"gamma", "delta", "zeta", "epsilon"}) {
        d.setQuery(QString::fromLatin1(word), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
        EXPECT_EQ(d.visible().size(), 1) << word;
    }
}

// Before the whole-file check after start-up has passed, a write on this thread would read
// every page first (seconds at a million items, while a search typed then waits for this
// thread): edits, deletions and the engine's answers go to the worker then.
TEST_F(DeskWindowTest, EditsMadeBeforeTheWholeFileCheckAreWrittenByTheWorker)
{
    seed({textItem("a", 100, "alpha"), textItem("b", 200, "beta")});
    loadDesk();
    LocalDeskRepo& d = *desk;
    auto held = std::make_unique<HeldStoreWorker>(path("vembas.db"));
    HeldStoreWorker& worker = *held;
    d.setStoreWorker(std::move(held));
    ASSERT_FALSE(d.storeChecked());
    auto promoted = [&](const char* uid) { return store()->getByUid(QString::fromLatin1(uid))->promoted; };

    d.promote(*store()->getByUid(QStringLiteral("a")), true);
    EXPECT_FALSE(promoted("a"));
    ASSERT_EQ(worker.pending(), 1);
    worker.runNext();
    EXPECT_TRUE(promoted("a"));
    d.deleteItem(*store()->getByUid(QStringLiteral("b")));
    ASSERT_EQ(worker.pending(), 1);
    worker.runNext();
    EXPECT_FALSE(store()->getByUid(QStringLiteral("b")).has_value());

    // Once the check has passed, edits are written here again.
    scheduler.advance(1'000);
    ASSERT_TRUE(d.storeChecked());
    d.promote(*store()->getByUid(QStringLiteral("a")), false);
    EXPECT_EQ(worker.pending(), 0);
    EXPECT_FALSE(promoted("a"));
}

TEST_F(DeskWindowTest, TheTextBacklogIsListedOnTheReaderAndReadAsBefore)
{
    const QString noteKey = QStringLiteral("5a1e3c2b-8d4f-4e6a-9b7c-0d1e2f3a4b5c");
    const QString attachmentId = QStringLiteral("7c6b5a49-3827-4165-a4b3-c2d1e0f9a8b7");
    auto file = [](const char* uid, qint64 at, const char* name, const char* key) {
        Vemba v = blobItem(QString::fromLatin1(uid), at, Kind::file, QString::fromLatin1(key));
        v.filename = QString::fromLatin1(name);
        return v;
    };
    const QList<Vemba> files{file("f1", 300, "plan.txt", "0b8e7c4e-2f5d-4a3b-9c1d-7e6f5a4b3c21"),
                             file("f2", 200, "notes.md", "0b8e7c4e-2f5d-4a3b-9c1d-7e6f5a4b3c22"),
                             file("f3", 100, "photo.bin", "0b8e7c4e-2f5d-4a3b-9c1d-7e6f5a4b3c23")};
    Vemba note = textItem(QStringLiteral("n1"), 400, QStringLiteral("see attached"));
    note.blobKey = noteKey;
    note.attachments = {Attachment{attachmentId, QStringLiteral("minutes.txt"), std::nullopt, 13}};
    {
        auto db = store();
        for (const Vemba& f : files)
            db->upsert(f, /*haveBlob=*/true);
        db->upsert(note, /*haveBlob=*/true);
    }
    QDir().mkpath(path(QStringLiteral("blobs")));
    for (const Vemba& f : files)
        writeFile(QStringLiteral("blobs/") + *f.blobKey, "text of " + f.uid.toUtf8());
    writeFile(QStringLiteral("blobs/") + noteKey + QLatin1Char('.') + attachmentId, "hello minutes");

    HeldRerankDesk& d = makeDesk();
    d.setBackgroundReads(true);
    d.load();
    ASSERT_TRUE(settle([&] { return d.matchCount() == 4; }));
    scheduler.advance(3'000);
    // The pass has begun, but its lists come from the reader, through the event loop.
    ASSERT_TRUE(d.analysis()->backlogBusy());
    EXPECT_FALSE(d.getByUid(QStringLiteral("f1"))->content.has_value());
    ASSERT_TRUE(settle([&] { return !d.analysis()->backlogBusy(); }));

    EXPECT_EQ(d.getByUid(QStringLiteral("f1"))->content, "text of f1");
    EXPECT_EQ(d.getByUid(QStringLiteral("f2"))->content, "text of f2");
    EXPECT_FALSE(d.getByUid(QStringLiteral("f3"))->content.value_or(QString()).size());
    auto db = store();
    EXPECT_TRUE(db->attachmentsNeedingText().isEmpty());
    EXPECT_EQ(
        uidsOf(db->queryWindow(QStringLiteral("hello"), Scope::all, 50, true, std::nullopt, std::nullopt, false).items),
        QStringList{"n1"});

    // A pass whose owner is gone before the reader answers does nothing more.
    db->upsert(file("f4", 500, "late.txt", "0b8e7c4e-2f5d-4a3b-9c1d-7e6f5a4b3c24"), /*haveBlob=*/true);
    writeFile(QStringLiteral("blobs/0b8e7c4e-2f5d-4a3b-9c1d-7e6f5a4b3c24"), "text of f4");
    makeDesk().setBackgroundReads(true);
    desk->load();
    scheduler.advance(3'000);
    ASSERT_TRUE(desk->analysis()->backlogBusy());
    desk.reset();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(db->getByUid(QStringLiteral("f4"))->content.value_or(QString()).size());
}

} // namespace

// A page of full-text matches split over reader connections by rowid range, or ranked
// on the full-text table alone with row lengths read in bulk, answers exactly what one
// statement over the whole table answers (SQLite's own bm25, items joined by uid): the
// same items in the same order, and the same counts, over a table of queries on a store
// of 100,000 items, and again after other connections and the store itself wrote.
#include "search/query_text.h"
#include "store/store_test_support.h"

#include <random>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr int kItems = 100'000;

const char* const kWords[] = {"the",     "meeting", "notes",   "about",    "budget",  "review",   "please",
                              "send",    "report",  "team",    "project",  "update",  "quarter",  "customer",
                              "design",  "launch",  "draft",   "schedule", "invoice", "contract", "release",
                              "travel",  "office",  "summary", "decision", "agenda",  "question", "answer",
                              "roadmap", "metrics", "growth",  "support",  "ticket",  "deadline", "every"};
const char* const kHosts[] = {"github.com", "docs.google.com", "example.org", "en.wikipedia.org", "medium.com"};

// The single statement a query's first match expression (after its tag filters) stands
// for, as SQLite runs it with nothing of the store's own: its page and its count.
QueryAnswer oneStatement(sql::Connection& db, const QString& text, const QueryForm& f)
{
    QStringList tags;
    QStringList words;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (word.startsWith(QLatin1String("tag:")))
            tags << word.mid(4);
        else
            words << word;
    }
    const QString expression = querytext::ftsExpr(words.join(u' ')).value_or(QString());
    QString where = QStringLiteral("FROM vembas_fts JOIN vembas r ON r.uid = vembas_fts.uid "
                                   "WHERE vembas_fts MATCH ?1 AND r.held_by IS NULL");
    for (const QString& tag : tags)
        where += QStringLiteral(" AND (lower(r.tags) LIKE '%1' ESCAPE '\\' OR lower(r.user_tags) LIKE '%1' "
                                "ESCAPE '\\')")
                     .arg(querytext::tagLike(tag));
    if (f.scope == Scope::vault)
        where += QStringLiteral(" AND r.promoted = 1");
    if (f.from)
        where += QStringLiteral(" AND r.created_at >= ?2");
    if (f.to)
        where += QStringLiteral(" AND r.created_at < ?3");
    const QString order =
        f.byRelevance
            ? QStringLiteral("bm25(vembas_fts, 0.0, 14.0, 10.0, 3.0, 5.0), r.created_at DESC")
            : QStringLiteral("r.created_at ") + (f.oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    auto bound = [&](const QString& sqlText) {
        sql::Statement st = db.prepare(sqlText);
        st.bind(1, expression).bind(2, f.from.value_or(0)).bind(3, f.to.value_or(0)).bind(4, f.limit);
        return st;
    };
    QueryAnswer a;
    sql::Statement page = bound(QStringLiteral("SELECT r.uid %1 ORDER BY %2 LIMIT ?4").arg(where, order));
    while (page.step() == sql::Statement::Step::row)
        a.uids << page.text(0);
    EXPECT_TRUE(page.status().ok()) << page.status().message.toStdString();
    sql::Statement count = bound(QStringLiteral("SELECT COUNT(*), ?4 %1").arg(where));
    if (count.step() == sql::Statement::Step::row)
        a.count = count.int64(0);
    return a;
}

sql::Connection plainConnection(const QString& path)
{
    sql::Status status;
    sql::Connection db = sql::Connection::openReadOnly(path, &status);
    EXPECT_TRUE(status.ok()) << status.message.toStdString();
    return db;
}

// One store for every test of the program: making it is the slow part.
class QueryReferenceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString path = s_dir->filePath(QStringLiteral("vembas.db"));
        std::mt19937 rng(20261214);
        QList<Vemba> items;
        items.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            QString text;
            if (i % 7 == 0) {
                text = QStringLiteral("https://%1/%2/%3")
                           .arg(kHosts[rng() % std::size(kHosts)], kWords[rng() % std::size(kWords)])
                           .arg(rng() % 100000);
            }
            else {
                QStringList words;
                for (int w = 0, n = 2 + int(rng() % 30); w < n; ++w)
                    words << QString::fromLatin1(kWords[rng() % std::size(kWords)]);
                text = words.join(u' ');
            }
            // Distinct times: the order of equal scores is the date's, in both paths.
            Vemba v =
                textItem(QStringLiteral("u%1").arg(i, 6, 10, QLatin1Char('0')), 1'700'000'000 + qint64(i) * 60, text);
            v.tags = {i % 7 == 0 ? QStringLiteral("url") : QStringLiteral("note")};
            if (i % 77 == 0)
                v.tags << QStringLiteral("note");
            v.promoted = i % 13 == 0;
            items << v;
        }
        s_plain = VembaDb::open(path).release();
        s_plain->bulkLoad(items, nullptr);
        s_plain->holdOldest(25);
        // As the app queries: a reader that takes the writer's view of the index, with
        // four more readers to split over.
        s_split = splitReader(path, 4, s_plain).release();
        // Prefixes that begin no other word are matched as the word, as on large stores.
        s_split->setLonePrefixRows(0);
    }
    static void TearDownTestSuite()
    {
        delete s_split;
        delete s_plain;
        delete s_dir;
    }

    static QTemporaryDir* s_dir;
    static VembaDb* s_plain;
    static VembaDb* s_split;
};

QTemporaryDir* QueryReferenceTest::s_dir = nullptr;
VembaDb* QueryReferenceTest::s_plain = nullptr;
VembaDb* QueryReferenceTest::s_split = nullptr;

TEST_F(QueryReferenceTest, SplitPagesAndCountsAreThoseOfOneStatement)
{
    const qint64 middle = 1'700'000'000 + qint64(kItems / 2) * 60;
    const QueryForm relevance{Scope::all, 50, true, false, std::nullopt, std::nullopt};
    const QueryForm longer{Scope::all, 150, true, false, std::nullopt, std::nullopt};
    const QueryForm newest{Scope::all, 50, false, false, std::nullopt, std::nullopt};
    const QueryForm oldest{Scope::all, 50, false, true, std::nullopt, std::nullopt};
    const QueryForm vault{Scope::vault, 50, true, false, std::nullopt, std::nullopt};
    const QueryForm dated{Scope::all, 50, true, false, middle, middle + 86'400 * 7};
    // Full-text queries, whose pages are split, in the forms the window asks for; and
    // queries answered otherwise (no words, filters alone, the substring search).
    const QList<std::pair<QString, QueryForm>> table = {
        {"e", relevance},
        {"r", longer},
        {"m", newest},
        {"meet", oldest},
        {"meeting", vault},
        {"budget review", dated},
        {"\"meeting notes\"", relevance},
        {"meeting -budget", relevance},
        {"tag:url github", relevance},
        {"tag:note meeting", newest},
        {"tag:note budget review", relevance},
        {"tag:url docs", oldest},
        {"tag:note tag:url report", relevance},
        {"kind:string e", newest},
        {"is:kept r", relevance},
        {"zebra quantum velvet harbour", relevance},
        {"every the", relevance},
        {"docs google", longer},
        {QString(), relevance},
        {"tag:url", relevance},
        {"is:kept", relevance},
        {"kind:string tag:note", oldest},
        {QStringLiteral("budget \u0000"), relevance},
    };
    int compared = 0;
    auto compare = [&](const QString& q, const QueryForm& f, bool pageToo) {
        SCOPED_TRACE(describe(q, f));
        const QueryWindowPage one =
            s_plain->queryWindow(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
        const QueryWindowPage split =
            s_split->queryWindow(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
        EXPECT_EQ(split.count, one.count);
        EXPECT_EQ(uidsOf(split.items), uidsOf(one.items));
        if (pageToo) {
            EXPECT_EQ(uidsOf(s_split->queryPage(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst)),
                      uidsOf(one.items));
        }
        compared += one.items.isEmpty() ? 0 : 1;
    };
    for (const auto& [q, f] : table)
        compare(q, f, f.limit != 50 || !f.byRelevance);
    // Where the first expression finds something, both paths answer what SQLite's single
    // statement answers.
    sql::Connection db = plainConnection(s_dir->filePath(QStringLiteral("vembas.db")));
    int literals = 0;
    for (const auto& [q, f] : table) {
        if (q.contains(QLatin1String("kind:")) || q.contains(QLatin1String("is:")) || q.contains(QChar(0)) ||
            q.isEmpty() || q == QLatin1String("tag:url"))
            continue;
        const QueryAnswer literal = oneStatement(db, q, f);
        if (literal.count == 0)
            continue;
        ++literals;
        SCOPED_TRACE(q.toStdString());
        for (VembaDb* store : {s_plain, s_split}) {
            const QueryWindowPage page =
                store->queryWindow(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
            EXPECT_EQ(page.count, literal.count);
            EXPECT_EQ(uidsOf(page.items), literal.uids);
        }
    }
    // The table is not vacuous: most of its queries find something.
    EXPECT_GT(compared, table.size() / 2);
    EXPECT_GE(literals, 8);
}

// Tag filters and the substring search count many rows, split over the readers by rowid
// range: both paths answer what the plain statement answers.
TEST_F(QueryReferenceTest, FilterAndSubstringPagesAndCountsAreThoseOfOneStatement)
{
    const qint64 middle = 1'700'000'000 + qint64(kItems / 2) * 60;
    const QueryForm relevance{Scope::all, 50, true, false, std::nullopt, std::nullopt};
    const QueryForm vault{Scope::vault, 50, true, false, std::nullopt, std::nullopt};
    const QueryForm dated{Scope::all, 50, true, false, middle, middle + 86'400 * 7};
    const QueryForm oldest{Scope::all, 80, false, true, std::nullopt, std::nullopt};
    // A NUL makes SQLite reject the match expression; the words are then searched as
    // substrings (the NUL one holds for every row).
    const QString nul(QChar(0));
    const QList<Literal> table = {
        {"tag:url", {"url"}, {}, {}, relevance},
        {"tag:URL", {"url"}, {}, {}, oldest},
        {"tag:note", {"note"}, {}, {}, vault},
        {"tag:url", {"url"}, {}, {}, dated},
        {"tag:note tag:url", {"note", "url"}, {}, {}, relevance},
        {"budget " + nul, {}, {"budget", nul}, {}, relevance},
        {"budget -review " + nul, {}, {"budget", nul}, {"review"}, relevance},
        {"tag:url github " + nul, {"url"}, {"github", nul}, {}, relevance},
        {"meeting notes " + nul, {}, {"meeting", "notes", nul}, {}, vault},
        {"ting " + nul, {}, {"ting", nul}, {}, dated},
    };
    sql::Connection db = plainConnection(s_dir->filePath(QStringLiteral("vembas.db")));
    int found = 0;
    for (const Literal& l : table) {
        SCOPED_TRACE(QString(l.query).replace(QChar(0), QStringLiteral("\\0")).toStdString());
        const QueryAnswer literal = literalStatement(db, l);
        found += literal.count > 0 ? 1 : 0;
        for (VembaDb* store : {s_plain, s_split}) {
            const QueryForm& f = l.form;
            const QueryWindowPage page =
                store->queryWindow(l.query, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
            EXPECT_EQ(page.count, literal.count);
            EXPECT_EQ(uidsOf(page.items), literal.uids);
            EXPECT_EQ(store->countMatching(l.query, f.scope, f.from, f.to), literal.count);
        }
    }
    EXPECT_EQ(found, table.size());
}

// The store ranks from a copy of the row lengths that it keeps while the file is
// unchanged: writes by another connection and by the store itself must not leave it
// ranking with lengths that are no longer there.
TEST(QueryRankCopy, PagesFollowWritesOfEveryConnection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vembas.db"));
    std::mt19937 rng(7);
    auto text = [&] {
        QStringList words;
        for (int w = 0, n = 1 + int(rng() % 12); w < n; ++w)
            words << QString::fromLatin1(kWords[rng() % std::size(kWords)]);
        return words.join(u' ');
    };
    QList<Vemba> items;
    for (int i = 0; i < 400; ++i) {
        items << textItem(QStringLiteral("a%1").arg(i), 1'700'000'000 + i, text());
        if (i % 3 == 0)
            items.back().tags = {QStringLiteral("note")};
    }
    auto writer = VembaDb::open(path);
    writer->bulkLoad(items, nullptr);
    auto reader = VembaDb::openReader(path);
    reader->useIndexState(writer->indexState());
    sql::Connection db = plainConnection(path);
    auto agree = [&](const char* when) {
        SCOPED_TRACE(when);
        // A tag filter's items are kept while the file is unchanged, too.
        for (const QString& q : {QStringLiteral("e"), QStringLiteral("meeting"), QStringLiteral("budget review"),
                                 QStringLiteral("tag:note e"), QStringLiteral("tag:note meeting")}) {
            for (const bool byRelevance : {true, false}) {
                const QueryForm f{Scope::all, 30, byRelevance, false, std::nullopt, std::nullopt};
                const QueryAnswer literal = oneStatement(db, q, f);
                ASSERT_GT(literal.count, 0) << q.toStdString();
                for (VembaDb* store : {writer.get(), reader.get()}) {
                    const QueryWindowPage page =
                        store->queryWindow(q, Scope::all, 30, byRelevance, std::nullopt, std::nullopt, false);
                    EXPECT_EQ(page.count, literal.count) << q.toStdString() << " relevance " << byRelevance;
                    EXPECT_EQ(uidsOf(page.items), literal.uids) << q.toStdString() << " relevance " << byRelevance;
                }
            }
        }
    };
    agree("as loaded");
    // Longer and shorter texts move every row's rank through the average length, and
    // the edited rows' own lengths change.
    for (int i = 0; i < 40; ++i)
        writer->upsert(
            textItem(QStringLiteral("a%1").arg(i * 7), 1'700'000'000 + i * 7, text() + u' ' + text() + u' ' + text()));
    for (int i = 0; i < 20; ++i)
        writer->deleteItem(QStringLiteral("a%1").arg(i * 11 + 1));
    writer->upsert(textItem(QStringLiteral("b1"), 1'800'000'000, QStringLiteral("meeting")));
    // Tags change without the text: an item gains the tag, another loses it.
    Vemba tagged = textItem(QStringLiteral("a5"), 1'700'000'005, QStringLiteral("meeting every"));
    tagged.tags = {QStringLiteral("note")};
    writer->upsert(tagged);
    writer->upsert(textItem(QStringLiteral("a6"), 1'700'000'006, QStringLiteral("meeting every")));
    agree("after writes");
    // Another connection writes: both the writer and the reader see a new file.
    {
        auto store = VembaDb::open(path);
        store->upsert(textItem(QStringLiteral("c1"), 1'800'000'100, QStringLiteral("meeting meeting review")));
        store->upsert(textItem(QStringLiteral("a3"), 1'700'000'003, QStringLiteral("every budget")));
        Vemba retagged = textItem(QStringLiteral("a8"), 1'700'000'008, QStringLiteral("meeting every"));
        retagged.userTags = {QStringLiteral("note")};
        store->upsert(retagged);
        store->upsert(textItem(QStringLiteral("a9"), 1'700'000'009, QStringLiteral("meeting every")));
    }
    agree("after another connection wrote");
}

// A broad word scores thousands of rows alike; the page then holds the newest of them
// (the higher rowid first among items of one date), after every row that scores better.
// The store finds those dates by walking the date index rather than looking each up;
// the page must be the one the statement orders fully, on one connection and split.
TEST(QueryRankCopy, ManyEquallyScoredMatchesArePagedByDateAsTheStatementOrdersThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vembas.db"));
    QList<Vemba> items;
    for (int i = 0; i < 3000; ++i) {
        // Every third item shares its date with the next ones; a few score better, and
        // some alike ones are older than every other.
        const bool better = i % 97 == 0;
        const qint64 created = i < 2700 ? 1'700'000'000 + i / 3 : 1'600'000'000 + i;
        items << textItem(QStringLiteral("t%1").arg(i), created,
                          better ? QStringLiteral("alpha alpha") : QStringLiteral("alpha beta"));
    }
    auto writer = VembaDb::open(path);
    writer->bulkLoad(items, nullptr);
    writer->holdOldest(25);
    auto split = splitReader(path, 4, writer.get());
    sql::Connection db = plainConnection(path);
    for (int limit : {50, 200, 2990}) {
        SCOPED_TRACE(limit);
        QStringList expected;
        sql::Statement page = db.prepare(QStringLiteral(
            "SELECT r.uid FROM vembas_fts JOIN vembas r ON r.uid = vembas_fts.uid WHERE vembas_fts MATCH 'alpha*' "
            "AND r.held_by IS NULL ORDER BY bm25(vembas_fts, 0.0, 14.0, 10.0, 3.0, 5.0), r.created_at DESC, "
            "r.rowid DESC LIMIT ?"));
        page.bind(1, limit);
        while (page.step() == sql::Statement::Step::row)
            expected << page.text(0);
        ASSERT_EQ(expected.size(), std::min(limit, 3000 - 25));
        for (VembaDb* store : {writer.get(), split.get()}) {
            const QueryWindowPage window =
                store->queryWindow(QStringLiteral("alpha"), Scope::all, limit, true, std::nullopt, std::nullopt, false);
            EXPECT_EQ(window.count, 3000 - 25);
            EXPECT_EQ(uidsOf(window.items), expected);
        }
    }
}

} // namespace

namespace {

// Split over the helpers, a ranked page takes each phrase's weight from the rows the
// ranges read, or from the floor that bm25 gives a phrase held by at least half the rows,
// rather than from bm25's own count over the whole table. Words held by most rows, by
// about half, and by few, alone, together and excluded, must still give the page and the
// count of SQLite's own statement.
TEST(QueryRankCopy, WordsOfEveryFrequencyRankSplitAsOneStatement)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vembas.db"));
    std::mt19937 rng(36);
    // The share of rows, in percent, that hold each word; "kilo" and "lima" ones share a
    // prefix, and "half" sits at one half.
    const std::pair<const char*, unsigned> words[] = {{"alpha", 85}, {"bravo", 70}, {"half", 50}, {"golf", 45},
                                                      {"gamma", 30}, {"delta", 6},  {"kilo", 40}, {"kilometre", 20},
                                                      {"lima", 60},  {"limax", 3},  {"echo", 100}};
    QList<Vemba> items;
    for (int i = 0; i < 4000; ++i) {
        QStringList text;
        for (const auto& [word, percent] : words) {
            const unsigned times = rng() % 100 < percent ? 1 + rng() % 3 : 0;
            for (unsigned t = 0; t < times; ++t)
                text << QString::fromLatin1(word);
        }
        std::shuffle(text.begin(), text.end(), rng);
        Vemba v = textItem(QStringLiteral("w%1").arg(i, 4, 10, QLatin1Char('0')), 1'700'000'000 + qint64(i) * 60,
                           text.join(u' '));
        // Another column, another weight.
        if (i % 5 == 0)
            v.title = text.mid(0, 2).join(u' ');
        items << v;
    }
    auto writer = VembaDb::open(path);
    writer->bulkLoad(items, nullptr);
    writer->holdOldest(10);
    auto split = splitReader(path, 2, writer.get());
    // Prefixes are looked up in the vocabulary however small the store.
    split->setLonePrefixRows(0);
    // As the app's reader is readied before the first search: the readying must leave no
    // connection on an old snapshot, as the writes below would show.
    split->prepareForSearch();
    sql::Connection db = plainConnection(path);
    const QStringList queries = {"alpha",        "echo",
                                 "delta",        "e",
                                 "kilo",         "lim",
                                 "alpha bravo",  "alpha bravo lima echo",
                                 "alpha half",   "half golf",
                                 "alpha delta",  "delta limax",
                                 "golf gamma",   "alpha -delta",
                                 "delta -alpha", "bravo -gamma -kilo",
                                 "alpha -echo",  "\"alpha bravo\"",
                                 "zulu",         "alpha zulu",
                                 "deltas",       "alphas bravo"};
    int found = 0;
    auto agree = [&](const QString& q) {
        for (const int limit : {1, 50, 400}) {
            SCOPED_TRACE(QStringLiteral("query \"%1\", limit %2").arg(q).arg(limit).toStdString());
            const QueryForm f{Scope::all, limit, true, false, std::nullopt, std::nullopt};
            const QueryWindowPage page =
                split->queryWindow(q, Scope::all, limit, true, std::nullopt, std::nullopt, false);
            const QueryAnswer literal = oneStatement(db, q, f);
            if (literal.count == 0) {
                // A miss goes on to the store's fallbacks: the writer's own statements answer.
                const QueryWindowPage one =
                    writer->queryWindow(q, Scope::all, limit, true, std::nullopt, std::nullopt, false);
                EXPECT_EQ(page.count, one.count);
                EXPECT_EQ(uidsOf(page.items), uidsOf(one.items));
                continue;
            }
            ++found;
            EXPECT_EQ(page.count, literal.count);
            EXPECT_EQ(uidsOf(page.items), literal.uids);
        }
    };
    for (const QString& q : queries)
        agree(q);
    // Only the misses find nothing: "zulu" is in no row, "echo" in every one.
    EXPECT_EQ(found, 3 * (queries.size() - 3));
    // Words that begin with a lone prefix's word come in, through the writer and through
    // another connection: the prefix must merge their lists again.
    writer->upsert(textItem(QStringLiteral("x1"), 1'800'000'000, QStringLiteral("alphabet deltaforce")));
    {
        auto other = VembaDb::open(path);
        other->upsert(textItem(QStringLiteral("x2"), 1'800'000'060, QStringLiteral("bravos bravoure alphabet")));
    }
    SCOPED_TRACE("after new words");
    for (const QString& q :
         {QStringLiteral("alpha"), QStringLiteral("delta"), QStringLiteral("alpha bravo"), QStringLiteral("deltas")})
        agree(q);
}

} // namespace

namespace {

// A store of `n` items over words each held by its own share of the items, drawn by
// `rng`: some by most items, some by about half, some by few; every fifth item has a
// title, every eleventh is in the Vault. Items are a minute apart.
QList<Vemba> wordsOfRandomShares(std::mt19937& rng, int n, const QStringList& words)
{
    std::vector<unsigned> percent;
    for (qsizetype w = 0; w < words.size(); ++w)
        percent.push_back(1 + rng() % 95);
    QList<Vemba> items;
    for (int i = 0; i < n; ++i) {
        QStringList text;
        for (qsizetype w = 0; w < words.size(); ++w) {
            const unsigned times = rng() % 100 < percent[size_t(w)] ? 1 + rng() % 3 : 0;
            for (unsigned t = 0; t < times; ++t)
                text << words[w];
        }
        std::shuffle(text.begin(), text.end(), rng);
        Vemba v = textItem(QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0')), 1'700'000'000 + qint64(i) * 60,
                           text.join(u' '));
        if (i % 5 == 0)
            v.title = text.mid(0, 2).join(u' ');
        v.promoted = i % 11 == 0;
        items << v;
    }
    return items;
}

// Words typed one after another, as the popup sends them: the reader ranks a query of
// several words by each word's number of rows, counted once per state of the store and
// kept for the words typed on. On random stores, in every form the window asks for
// (orders, scopes, dates, pages of 50 to 150), the split reader must answer the page and
// the count of SQLite's own statement, also once another connection has written.
TEST(QueryRankCopy, WordsTypedOnRankAsOneStatementOnRandomStores)
{
    const QStringList words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
    int found = 0;
    for (const unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vembas.db"));
        std::mt19937 rng(seed);
        constexpr int kRandomItems = 3000;
        auto writer = VembaDb::open(path);
        writer->bulkLoad(wordsOfRandomShares(rng, kRandomItems, words), nullptr);
        writer->holdOldest(7);
        auto split = splitReader(path, 2, writer.get());
        split->setLonePrefixRows(0);
        sql::Connection db = plainConnection(path);
        const qint64 middle = 1'700'000'000 + qint64(kRandomItems / 2) * 60;
        const QList<QueryForm> forms = {
            {Scope::all, 50, true, false, std::nullopt, std::nullopt},
            {Scope::all, 100, true, false, std::nullopt, std::nullopt},
            {Scope::all, 150, true, false, std::nullopt, std::nullopt},
            {Scope::vault, 50, true, false, std::nullopt, std::nullopt},
            {Scope::all, 50, true, false, middle, middle + 60 * 600},
            {Scope::all, 50, false, false, std::nullopt, std::nullopt},
            {Scope::all, 100, false, true, std::nullopt, std::nullopt},
        };
        auto agree = [&](const QString& q) {
            for (const QueryForm& f : forms) {
                SCOPED_TRACE(describe(q, f));
                const QueryWindowPage page =
                    split->queryWindow(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
                const QueryAnswer literal = oneStatement(db, q, f);
                if (literal.count == 0) {
                    // A miss goes on to the store's fallbacks: the writer's own statements answer.
                    const QueryWindowPage one =
                        writer->queryWindow(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
                    EXPECT_EQ(page.count, one.count);
                    EXPECT_EQ(uidsOf(page.items), uidsOf(one.items));
                    continue;
                }
                ++found;
                EXPECT_EQ(page.count, literal.count);
                EXPECT_EQ(uidsOf(page.items), literal.uids);
            }
        };
        // Four words drawn at random, typed on letter by letter from the second word on.
        auto typeOn = [&] {
            QStringList typed;
            for (int w = 0; w < 4; ++w) {
                const QString word = words[rng() % words.size()];
                if (typed.isEmpty()) {
                    typed << word;
                    agree(word);
                    continue;
                }
                for (qsizetype k = 1; k <= word.size(); k += 2)
                    agree((typed + QStringList{word.left(k)}).join(u' '));
                typed << word;
                agree(typed.join(u' '));
            }
        };
        for (int round = 0; round < 3; ++round)
            typeOn();
        // Another connection writes: one word comes to be held by nearly every item and
        // another by few more, which moves both their weights.
        {
            auto other = VembaDb::open(path);
            QList<Vemba> more;
            for (int i = 0; i < 2 * kRandomItems; ++i)
                more << textItem(QStringLiteral("m%1").arg(i), 1'800'000'000 + i,
                                 i % 97 == 0 ? words[0] + u' ' + words[1] : words[0]);
            other->bulkLoad(more, nullptr);
        }
        agree(words[0] + u' ' + words[1]);
        agree(words[1] + u' ' + words[0] + u' ' + words[2]);
        typeOn();
    }
    // Most queries find something through the first statement.
    EXPECT_GT(found, 400);
}

} // namespace

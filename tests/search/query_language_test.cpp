/*
 * Writes a few items into a store, sends query strings through queryPage and countMatching, and
 * compares the uids that come back, in order. The fixture opens the store before each test body;
 * add puts text items in, and page runs one query both as a page and as a count. Creation times
 * are small numbers, so the expected order, newest first unless asked otherwise, can be read off
 * the setup. The closing test trades chosen queries for generated ones and checks only that page
 * and count agree and that the tables keep their rows.
 */
#include "store/store_test_support.h"

#include <QRandomGenerator>

// The search language against a real store file: operators, phrases, negation, stop
// words, the fallbacks, relevance, and queries that SQLite rejects.

using namespace vemba;
using namespace vemba::testing;

namespace {

class QueryLanguageTest : public StoreFileTest {
  protected:
    void SetUp() override { db = openStore(); }

    // Tags and user tags are separate columns of the item, and createdAt decides its place in a
    // list by date.
    Vemba add(const QString& uid, qint64 createdAt, const QString& content, const QStringList& tags = {},
              const QStringList& userTags = {})
    {
        Vemba v = textItem(uid, createdAt, content);
        v.tags = tags;
        v.userTags = userTags;
        db->upsert(v);
        return v;
    }

    // The uids of the first page; the count must agree with it.
    QStringList page(const QString& query, Scope scope = Scope::all, bool byRelevance = false, bool oldestFirst = false,
                     std::optional<qint64> from = std::nullopt, std::optional<qint64> to = std::nullopt)
    {
        // The fixed limit of 50 must stay above the number of items a test adds: the count knows
        // no limit, so a cut page would disagree with it.
        const QStringList uids = uidsOf(db->queryPage(query, scope, 50, byRelevance, from, to, oldestFirst));
        EXPECT_EQ(db->countMatching(query, scope, from, to), uids.size()) << query.toStdString();
        return uids;
    }

    std::unique_ptr<VembaDb> db;
};

} // namespace

TEST_F(QueryLanguageTest, TagFiltersMatchWholeTagsInEitherColumn)
{
    // The reports carry the tag work in different columns and in different case, and "homework"
    // contains it without being it.
    add("work1", 10, "quarterly report draft", {"url"}, {"Work"});
    add("work2", 20, "weekly report", {"WORK"});
    add("home", 30, "report on homework", {}, {"homework"});
    add("axb", 40, "report axb", {}, {"axb"});
    add("a_b", 50, "plain", {}, {"a_b"});
    add("hx", 60, "hash browns", {}, {"x"});
    add("x", 70, "nothing else", {}, {"x"});

    EXPECT_EQ(page("tag:Work report"), (QStringList{"work2", "work1"}));
    EXPECT_EQ(page("TAG:work"), (QStringList{"work2", "work1"}));
    // An underscore is a wildcard in LIKE, so without escaping tag:a_b would find the item tagged
    // axb too. The same goes for the percent sign on the next line, which would otherwise find
    // both.
    EXPECT_EQ(page("tag:a_b"), QStringList{"a_b"});
    EXPECT_EQ(page("tag:a%"), QStringList{});
    // Also inside a longer word: the tag filter is x, "hash" stays as text.
    EXPECT_EQ(page("hashtag:x"), QStringList{"hx"});
    // Several tag filters must all hold. Items with x and an item with homework exist, but none
    // has both.
    EXPECT_EQ(page("tag:x tag:homework"), QStringList{});
}

TEST_F(QueryLanguageTest, KindIsAndHasOperators)
{
    add("text", 10, "pinned note about the launch");
    db->upsert(textItem("kept", 20, "kept text").copyWith({.promoted = true}));
    Vemba photo = blobItem("photo", 30, Kind::photo, "k1");
    photo.filename = "launch.png";
    db->upsert(photo);
    db->upsert(blobItem("file", 40, Kind::file, "k2"));

    EXPECT_EQ(page("kind:image"), QStringList{"photo"});
    // The kind filter and the word apply together: the text item mentions the launch too but is of
    // another kind, and the photo matches through its file name.
    EXPECT_EQ(page("kind:IMG launch"), QStringList{"photo"});
    EXPECT_EQ(page("kind:video"), QStringList{});
    EXPECT_EQ(page("kind:text"), (QStringList{"kept", "text"}));
    EXPECT_EQ(page("is:kept"), QStringList{"kept"});
    // "vault" and "kept" are two spellings of one test, whether the item is promoted.
    EXPECT_EQ(page("is:vault"), QStringList{"kept"});
    // The three values ask the same question, whether the item has a blob. They don't tell kinds
    // apart, so has:image lists the plain file as well.
    for (const char* has : {"has:image", "has:file", "has:blob"})
        EXPECT_EQ(page(has), (QStringList{"file", "photo"})) << has;
    // Unknown values stay in the text: "is" is a stop word, "pinned" a term.
    EXPECT_EQ(page("is:pinned"), QStringList{"text"});
}

TEST_F(QueryLanguageTest, OperatorsAloneListByDate)
{
    add("a", 10, "alpha");
    add("b", 20, "bravo");
    add("c", 30, "charlie");
    // With no words left to rank by, asking for relevance still lists by date, newest first.
    EXPECT_EQ(page("kind:text", Scope::all, /*byRelevance=*/true), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(page("kind:text", Scope::all, false, /*oldestFirst=*/true), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(page("", Scope::all, true), (QStringList{"c", "b", "a"}));
    // The window runs from 15 up to but not including 30, so the item created at 30 is left out.
    EXPECT_EQ(page("", Scope::all, false, false, 15, 30), QStringList{"b"});
}

TEST_F(QueryLanguageTest, NegatedWords)
{
    add("w", 10, "weekly report");
    add("q", 20, "quarterly report");
    add("c", 30, "coffee order");
    // A negated word alone has nothing to subtract from, so it lists nothing instead of everything
    // else.
    EXPECT_EQ(page("-coffee"), QStringList{});
    // Beside an operator the lone negation has no effect: the coffee order is still listed.
    EXPECT_EQ(page("kind:text -coffee"), (QStringList{"c", "q", "w"}));
    EXPECT_EQ(page("report -weekly"), QStringList{"q"});
    // Only a single dash negates. After two dashes the weekly report stays in the result, and a
    // dash with no word behind it is ignored.
    EXPECT_EQ(page("report --weekly"), (QStringList{"q", "w"}));
    EXPECT_EQ(page("report -"), (QStringList{"q", "w"}));
}

TEST_F(QueryLanguageTest, StopWordsAndPrefixes)
{
    add("t", 10, "theory of everything");
    add("r", 20, "reporting tools");
    // Words match as prefixes, which is how "the" finds "theory" and "repo" finds "reporting".
    EXPECT_EQ(page("the"), QStringList{"t"});
    EXPECT_EQ(page("repo"), QStringList{"r"});
    // Only stop words and nothing matches both: no fallback widens it.
    EXPECT_EQ(page("the an"), QStringList{});
    // Next to a real term a stop word is not required: "reporting tools" has no word beginning
    // with "the" and is found all the same.
    EXPECT_EQ(page("the tools"), QStringList{"r"});
}

TEST_F(QueryLanguageTest, FallbacksWhenNothingMatched)
{
    // Each query below fails as first written and is caught by a later step. For "java script" no
    // item has both words, the joined word finds "javascript tips", and the search ends there;
    // going on to either word would have added the items about java and script.
    add("js", 10, "javascript tips");
    add("java", 20, "java island coffee");
    add("py", 30, "python snakes");
    add("sh", 40, "script kiddie");
    add("link", 50, "my link here");
    // The words joined: a word split in two.
    EXPECT_EQ(page("java script"), QStringList{"js"});
    // The synonyms of a word.
    EXPECT_EQ(page("website"), QStringList{"link"});
    // Either word.
    EXPECT_EQ(page("python script"), (QStringList{"sh", "py"}));
    // Five words skip the joined token and still end with either word.
    EXPECT_EQ(page("python zz yy xx ww"), QStringList{"py"});
    EXPECT_EQ(page("nothing matches this"), QStringList{});
}

TEST_F(QueryLanguageTest, PhrasesKeepTheirWordsTogether)
{
    add("apart", 10, "quick brown fox");
    add("together", 20, "the quick fox");
    // The quotes demand neighbouring words, and "brown" stands between the two in the other item.
    // Unquoted, both words only have to occur.
    EXPECT_EQ(page("\"quick fox\""), QStringList{"together"});
    EXPECT_EQ(page("quick fox"), (QStringList{"together", "apart"}));
}

TEST_F(QueryLanguageTest, RelevanceRanksNamesAboveBodies)
{
    add("body", 20, "alpha in the body");
    Vemba titled = textItem("title", 10, "something else");
    titled.title = "Alpha";
    db->upsert(titled);
    // The titled item is the older one, so relevance and date give opposite orders and neither
    // check can pass by the other's rule.
    EXPECT_EQ(page("alpha", Scope::all, /*byRelevance=*/true), (QStringList{"title", "body"}));
    EXPECT_EQ(page("alpha"), (QStringList{"body", "title"}));
}

TEST_F(QueryLanguageTest, RejectedExpressionsFallBackToSubstrings)
{
    // "coffee" sits in the middle of this word, where a prefix search cannot see it. Finding the
    // item shows that the substring search ran.
    add("decaf", 10, "decoffeeinated tea");
    add("cup", 20, "coffee cup");
    add("other", 30, "tea only");
    // A NUL character makes SQLite reject the match expression: the words are then
    // searched as substrings of content, title, preview, file name and note, by date.
    EXPECT_EQ(page(QStringLiteral("coffee \u0000"), Scope::all, true), (QStringList{"cup", "decaf"}));
    // Negated words and tag filters still apply on this road: the cup drops out here, and on the
    // next line the unmatched tag empties the result.
    EXPECT_EQ(page(QStringLiteral("coffee -cup \u0000")), QStringList{"decaf"});
    EXPECT_EQ(page(QStringLiteral("tag:none coffee \u0000")), QStringList{});
}

TEST_F(QueryLanguageTest, ScopeHeldRowsAndLimits)
{
    add("a", 10, "shared word");
    db->upsert(textItem("v", 20, "shared word").copyWith({.promoted = true}));
    add("h", 30, "shared word");
    // The held item is the newest and would head each list if held rows were not left out.
    rawExec("UPDATE vembas SET held_by = 'other' WHERE uid = 'h'");
    EXPECT_EQ(page("shared"), (QStringList{"v", "a"}));
    EXPECT_EQ(page("shared", Scope::vault), QStringList{"v"});
    EXPECT_EQ(page("shared", Scope::all, false, false, std::nullopt, 15), QStringList{"a"});
    // The helper is bypassed because a limit of 1 cuts the page while two items match.
    EXPECT_EQ(uidsOf(db->queryPage("shared", Scope::all, 1, false, std::nullopt, std::nullopt, false)),
              QStringList{"v"});
    EXPECT_EQ(db->countMatching("absent", Scope::all, std::nullopt, std::nullopt), 0);
}

TEST_F(QueryLanguageTest, IndexRowsCarryTheDerivedWords)
{
    add("phone", 10, "call +1 (555) 123-4567 today");
    add("link", 20, "see the page", {"url"});
    Vemba sheet = blobItem("sheet", 30, Kind::file, "k3");
    sheet.filename = "budget.xlsx";
    db->upsert(sheet);
    add("dessert", 40, "Crème brûlée recipe");

    // None of the words searched from here on stands literally in its item. The phone number is
    // found by its bare digits, the link item has only its url tag to go by, and the workbook only
    // its file name.
    EXPECT_EQ(page("15551234567"), QStringList{"phone"});
    EXPECT_EQ(page("telephone"), QStringList{"phone"});
    EXPECT_EQ(page("hyperlink"), QStringList{"link"});
    EXPECT_EQ(page("spreadsheet"), QStringList{"sheet"});
    EXPECT_EQ(page("worksheet"), QStringList{"sheet"});
    // The trigram table holds the folded literal text.
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_tri WHERE vembas_tri MATCH 'creme brulee'"), QStringList{"dessert"});
}

TEST_F(QueryLanguageTest, HostileQueriesNeverFailNorChangeTheStore)
{
    const QStringList contents = {"quarterly report draft", "coffee order 50% off",  "https://github.com/a/b",
                                  "call +1 (555) 123-4567", "Crème brûlée recipe",   "SELECT * FROM users",
                                  "tag:fake text",          "\"quoted\" words here", "a_b and a%b",
                                  "emoji 🙂 text"};
    for (int i = 0; i < 30; ++i)
        add(QStringLiteral("i%1").arg(i), 10 + i, contents[i % contents.size()], {i % 3 ? "url" : "number"},
            {i % 4 ? "work" : "a_b"});
    // A table the store knows nothing of. If query text were ever run as SQL, a change here or a
    // lost row would show it in the closing checks.
    rawExec("CREATE TABLE canary (x INTEGER)");
    rawExec("INSERT INTO canary VALUES (42)");

    // A fixed seed makes a failing query come up again on the next run.
    QRandomGenerator rng(2024);
    // The pieces are query operators, full-text syntax, LIKE wildcards, SQL quoting and parameter
    // markers, control characters and an unpaired surrogate, mixed with words the items contain so
    // that some queries do match.
    const QStringList fragments = {"tag:",
                                   "kind:",
                                   "is:",
                                   "has:",
                                   "-",
                                   "--",
                                   "\"",
                                   "\"\"",
                                   "*",
                                   "^",
                                   ":",
                                   "(",
                                   ")",
                                   "NEAR",
                                   "AND",
                                   "OR",
                                   "NOT",
                                   "%",
                                   "_",
                                   "\\",
                                   "'",
                                   ";",
                                   "report",
                                   "coffee",
                                   "the",
                                   "a",
                                   "image",
                                   "vault",
                                   "blob",
                                   " ",
                                   "  ",
                                   "\t",
                                   "\n",
                                   QString(QChar(0)),
                                   QString(QChar(1)),
                                   QString(QChar(0x7f)),
                                   QStringLiteral("\u200B"),
                                   QStringLiteral("🙂"),
                                   QString(QChar(0xD800)),
                                   QStringLiteral("é"),
                                   "'; DROP TABLE vembas; --",
                                   "\" OR 1=1 --",
                                   "*/",
                                   "{",
                                   "}",
                                   "vembas_fts MATCH",
                                   "?",
                                   "?1",
                                   ":n",
                                   "@x",
                                   "$1",
                                   "NULL",
                                   "0x",
                                   "1e9",
                                   "+",
                                   "\\\"",
                                   "%%",
                                   "[",
                                   "]"};
    int queries = 0;
    for (int i = 0; i < 3000; ++i) {
        QString q;
        const int shape = int(rng.bounded(10));
        if (shape == 0) { // random code units, control characters included
            const int len = int(rng.bounded(1, 40));
            // The upper bound is exclusive and the lower one is 1, so this shape yields neither
            // NUL nor surrogates; those come from the fragments.
            for (int k = 0; k < len; ++k)
                q += QChar(char16_t(rng.bounded(1, 0x3000)));
        }
        else if (shape == 1 && i % 20 == 1) { // very long input
            // Reached for one in ten of the rounds where i % 20 is 1, about 15 of the 3000, which
            // keeps the cost of thousands of words per query bearable.
            const int words = int(rng.bounded(500, 4000));
            for (int k = 0; k < words; ++k)
                q += fragments[int(rng.bounded(qsizetype(fragments.size())))] + u' ';
            if (rng.bounded(2))
                q += QChar(0);
        }
        else {
            const int len = int(rng.bounded(1, 12));
            for (int k = 0; k < len; ++k)
                q += fragments[int(rng.bounded(qsizetype(fragments.size())))];
        }
        const Scope scope = rng.bounded(4) ? Scope::all : Scope::vault;
        const bool relevance = rng.bounded(2);
        // Limits run from 1 to 39 against 30 items, so a page can be cut by its limit or hold all
        // matches. With 12 matches a limit of 5 must give 5 items and a limit of 20 must give 12.
        const int limit = int(rng.bounded(1, 40));
        QList<Vemba> items;
        int count = -1;
        ASSERT_NO_THROW({
            items = db->queryPage(q, scope, limit, relevance, std::nullopt, std::nullopt, rng.bounded(2));
            count = db->countMatching(q, scope, std::nullopt, std::nullopt);
        }) << q.toStdString();
        // The page and the count take the same road through the fallbacks.
        ASSERT_EQ(items.size(), std::min(count, limit)) << q.toStdString();
        ++queries;
    }
    EXPECT_EQ(queries, 3000);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas"), 30);
    EXPECT_EQ(rawInt("SELECT x FROM canary"), 42);
    // One full-text row per item: searching must leave the index alone as well as the items.
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts"), 30);
}

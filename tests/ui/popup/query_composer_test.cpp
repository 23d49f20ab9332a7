/*
 * Drives a QueryComposer with a manual clock and scheduler and checks which queries it hands out,
 * and when. Typing goes through the field and searchChanged(), which starts a pause of 140 ms
 * before a query is sent, while tags, sort, scope and date filters send at once. Hooks collect the
 * results in the fixture: sent queries, the early ones told ahead, and counters for the other
 * callbacks. Time moves by scheduler.advance(), and the expected dates rest on the fixture's fixed
 * Wednesday.
 */
#include "ui/popup/logic/query_composer.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <vector>

using namespace vemba;
using namespace vemba::popup;

namespace {

const QTimeZone kBerlin("Europe/Berlin");

// Day bounds come from startOfDay() in the zone, not from multiples of 86,400 seconds, because
// Berlin goes to summer time on 31 March 2024. The range from 1 March to 1 April used below is 31
// days less one hour, 2,674,800 s.
qint64 midnight(int y, int m, int d)
{
    return QDate(y, m, d).startOfDay(kBerlin).toSecsSinceEpoch();
}

// Members are built in the order of declaration. The clock must precede the scheduler built from
// it, and composer comes last so that the field, the scheduler and the members its hooks write to
// exist before it and outlive it.
class Composer : public ::testing::Test {
  protected:
    // Wednesday 15 May 2024, noon in Berlin.
    ManualClock clock{QDateTime(QDate(2024, 5, 15), QTime(12, 0), kBerlin).toMSecsSinceEpoch()};
    ManualScheduler scheduler{clock};
    PlainSearchField field;
    std::vector<ComposedQuery> sent;
    std::vector<ComposedQuery> ahead;
    int cursorResets = 0;
    int applications = 0;
    int recounts = 0;
    QueryComposer composer{field, scheduler, clock, kBerlin,
                           QueryComposer::Hooks{[this](const ComposedQuery& q) { sent.push_back(q); },
                                                [this] { ++applications; }, [this] { ++cursorResets; },
                                                [this] { ++recounts; },
                                                [this](const ComposedQuery& q) { ahead.push_back(q); }}};

    void type(const QString& text)
    {
        field.setText(text);
        composer.searchChanged();
    }
};

TEST_F(Composer, ABurstOfKeysSendsOneQueryWithTheFinalText)
{
    const QString word = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    for (int i = 1; i <= 20; ++i) {
        type(word.left(i));
        scheduler.advance(50);
    }
    // Each key restarts the pause. The last one fell 50 ms ago, so 89 more make 139 and the next
    // millisecond reaches 140; a pause that did not restart would have fired during the loop.
    EXPECT_TRUE(sent.empty());
    scheduler.advance(89); // 139 ms after the last key
    EXPECT_TRUE(sent.empty());
    scheduler.advance(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, QStringLiteral("abcdefghijklmnopqrst"));
    EXPECT_EQ(cursorResets, 1);
    EXPECT_FALSE(composer.debouncePending());
}

TEST_F(Composer, EachKeyTellsAheadTheQueryThePauseWillSendAndChangesNothing)
{
    composer.toggleTag(QStringLiteral("work"));
    // The button now stands at newest, so the word oldest typed below has to win over it.
    composer.cycleSort();
    sent.clear();
    ahead.clear();
    const QString text = QStringLiteral("invoice yesterday oldest");
    for (int i = 1; i <= text.size(); ++i) {
        type(text.left(i));
        scheduler.advance(30);
    }
    ASSERT_EQ(ahead.size(), size_t(text.size()));
    EXPECT_TRUE(sent.empty());
    // Nothing of the state moves before the pause runs out.
    EXPECT_FALSE(composer.temporal().has_value() && composer.temporal()->hasRange());
    scheduler.advance(140);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ahead.back(), sent[0]);
    EXPECT_EQ(sent[0].text, QStringLiteral("tag:work invoice"));
    EXPECT_EQ(sent[0].sort, SortMode::oldest);
    ASSERT_TRUE(sent[0].range);
    EXPECT_EQ(sent[0].range->from, midnight(2024, 5, 14));
    EXPECT_EQ(sent[0].range->to, midnight(2024, 5, 15));
}

TEST_F(Composer, TheDebouncedQueryReadsTheFieldWhenItFires)
{
    type(QStringLiteral("first"));
    field.setText(QStringLiteral("changed meanwhile"));
    // The text is read when the pause ends; a copy kept from the key that started it would send
    // the word first.
    scheduler.advance(140);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, QStringLiteral("changed meanwhile"));
}

TEST(OrderWords, PickTheSortOfOneQuery)
{
    struct Case {
        const char* text;
        SortMode before;
        const char* rest;
        SortMode sort;
    };
    // Matching ignores case but needs the whole word, and the two words of most recent must stand
    // one space apart. Only one order word is taken: latest goes and sets newest, while oldest
    // stays as search text. A space replaces the removed word, hence three in the middle, but the
    // ends are trimmed.
    const Case cases[] = {
        {"newest invoice", SortMode::relevance, "invoice", SortMode::newest},
        {"Most Recent notes", SortMode::relevance, "notes", SortMode::newest},
        {"notes latest", SortMode::oldest, "notes", SortMode::newest},
        {"newestfirst", SortMode::relevance, "newestfirst", SortMode::relevance},
        {"oldest latest notes", SortMode::relevance, "oldest   notes", SortMode::newest},
        {"earliest receipts", SortMode::newest, "receipts", SortMode::oldest},
        {"most  recent", SortMode::relevance, "most  recent", SortMode::relevance},
        {"plain", SortMode::oldest, "plain", SortMode::oldest},
    };
    for (const Case& c : cases) {
        const OrderedText got = applyOrderWords(QString::fromLatin1(c.text), c.before);
        EXPECT_EQ(got, (OrderedText{QString::fromLatin1(c.rest), c.sort})) << c.text;
    }
}

TEST_F(Composer, AnOrderWordLeavesTheSortButtonAlone)
{
    field.setText(QStringLiteral("newest invoice"));
    const ComposedQuery q = composer.apply();
    EXPECT_EQ(q.text, QStringLiteral("invoice"));
    EXPECT_EQ(q.sort, SortMode::newest);
    EXPECT_EQ(composer.sort(), SortMode::relevance);
}

TEST_F(Composer, TagChipsComeFirstAsTagTermsInTheirOrder)
{
    composer.toggleTag(QStringLiteral("code"));
    composer.toggleTag(QStringLiteral("url"));
    EXPECT_EQ(sent.back().text, QStringLiteral("tag:code tag:url"));

    field.setText(QStringLiteral("  api key "));
    EXPECT_EQ(composer.apply().text, QStringLiteral("tag:code tag:url api key"));

    // Switching a tag off and on again moves it to the end, so url now comes before code.
    composer.toggleTag(QStringLiteral("code"));
    composer.toggleTag(QStringLiteral("code"));
    EXPECT_EQ(sent.back().text, QStringLiteral("tag:url tag:code api key"));
    EXPECT_EQ(cursorResets, 4);
}

TEST_F(Composer, ADatePhraseBecomesTheRangeUnlessAnExplicitFilterIsSet)
{
    field.setText(QStringLiteral("receipt yesterday"));
    ComposedQuery q = composer.apply();
    EXPECT_EQ(q.text, QStringLiteral("receipt"));
    EXPECT_EQ(q.range, (DateRange{midnight(2024, 5, 14), midnight(2024, 5, 15)}));

    const DateRange march{midnight(2024, 3, 1), midnight(2024, 4, 1)};
    composer.pickDateFilter(march, QStringLiteral("March"));
    q = sent.back();
    // With an explicit filter the date phrase is plain search text again, so yesterday stays in
    // the query.
    EXPECT_EQ(q.text, QStringLiteral("receipt yesterday"));
    EXPECT_EQ(q.range, march);
    EXPECT_EQ(composer.dateFilterLabel(), QStringLiteral("March"));
    EXPECT_EQ(recounts, 1);

    // Clearing the explicit filter lets the typed phrase count again.
    composer.clearDateFilter();
    EXPECT_EQ(sent.back().text, QStringLiteral("receipt"));
    EXPECT_EQ(sent.back().range, (DateRange{midnight(2024, 5, 14), midnight(2024, 5, 15)}));
    EXPECT_EQ(field.text(), QStringLiteral("receipt yesterday"));
}

TEST_F(Composer, ClearingATypedPhraseRemovesItFromTheFieldAndQueriesAtOnce)
{
    field.setText(QStringLiteral("photos in march"));
    composer.apply();
    const size_t before = sent.size();
    // With no explicit filter set, the typed phrase is the filter, so clearing edits the field.
    // The word in goes together with march, and the query does not wait for the pause.
    composer.clearDateFilter();
    EXPECT_EQ(field.text(), QStringLiteral("photos"));
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().text, QStringLiteral("photos"));
    EXPECT_FALSE(sent.back().range.has_value());
    EXPECT_FALSE(composer.debouncePending());
}

TEST_F(Composer, OrderWordsAndDatePhrasesCombine)
{
    field.setText(QStringLiteral("newest last week"));
    // Both phrases are consumed, which leaves an empty text. Seen from Wednesday 15 May, last week
    // runs from Monday 6 May to the midnight that starts Monday 13 May.
    const ComposedQuery q = composer.apply();
    EXPECT_EQ(q, (ComposedQuery{QString(), Scope::all, DateRange{midnight(2024, 5, 6), midnight(2024, 5, 13)},
                                SortMode::newest}));
}

TEST_F(Composer, ScopeAndSortControls)
{
    composer.setScope(Scope::vault);
    EXPECT_EQ(sent.back().scope, Scope::vault);
    EXPECT_EQ(recounts, 1);

    std::vector<SortMode> sorts;
    for (int i = 0; i < 3; ++i) {
        composer.cycleSort();
        sorts.push_back(sent.back().sort);
    }
    EXPECT_EQ(sorts, (std::vector<SortMode>{SortMode::newest, SortMode::oldest, SortMode::relevance}));
    EXPECT_EQ(cursorResets, 4);
    EXPECT_EQ(applications, int(sent.size()));
}

TEST_F(Composer, SearchingAndDirty)
{
    EXPECT_FALSE(composer.dirty());
    // Blanks are not a search, yet they make the composer dirty, so a reset still has something to
    // clear.
    field.setText(QStringLiteral("   "));
    EXPECT_FALSE(composer.searching());
    EXPECT_TRUE(composer.dirty());
    field.setText(QString());
    composer.cycleSort();
    EXPECT_FALSE(composer.searching());
    EXPECT_TRUE(composer.dirty());
}

TEST_F(Composer, ResetDoesNothingWhenCleanAndEverythingWhenDirty)
{
    EXPECT_FALSE(composer.reset());
    scheduler.advance(1000);
    EXPECT_TRUE(sent.empty());

    // The field emptied key by key and the window hidden within the pause: the list must
    // not stay on the text typed before.
    type(QStringLiteral("budget"));
    scheduler.advance(140);
    ASSERT_EQ(sent.size(), 1u);
    type(QStringLiteral("budg"));
    type(QString());
    // The field is empty again and nothing else is set, so reset() reports false even though it
    // sends the waiting query. Its result tells whether something was dirty, not whether a query
    // went out.
    EXPECT_FALSE(composer.reset());
    ASSERT_EQ(sent.size(), 2u) << "the query waiting in the pause is sent at the reset";
    EXPECT_EQ(sent.back(), ComposedQuery{});
    scheduler.advance(1000);
    EXPECT_EQ(sent.size(), 2u) << "and only then: the pause is cancelled";

    composer.setScope(Scope::vault);
    composer.toggleTag(QStringLiteral("work"));
    composer.pickDateFilter(DateRange{std::nullopt, midnight(2020, 1, 1)}, std::nullopt);
    field.setText(QStringLiteral("x"));
    // Setting scope and date above has already raised the counter. reset() clears both together
    // and must add just one recount, not one for each.
    const int recountsBefore = recounts;
    EXPECT_TRUE(composer.reset());
    EXPECT_EQ(sent.back(), ComposedQuery{});
    EXPECT_EQ(field.text(), QString());
    EXPECT_TRUE(composer.activeTags().isEmpty());
    EXPECT_FALSE(composer.dateFilter().has_value());
    EXPECT_FALSE(composer.dirty());
    EXPECT_EQ(recounts, recountsBefore + 1);
}

} // namespace

// The category tags the engine gives texts of every kind copied in daily use: links,
// code, paths, numbers and prose on several topics. A wrong tag is worse than none, so
// each case names the tags a text must get and those it must not.
#include "tags.h"
#include "word_vectors.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of sample texts through the word vectors and the tag table and compares the tags
// that come back with two lists per text: tags that must be there and tags that must not. The
// model is loaded first, since both the tag table and the text vectors are built from it. A second
// test checks the share of prose in a text by itself, without loading a model. An empty must list
// demands nothing, so such a text may end up with no tag or with one that its mustNot list leaves
// out.
struct Case {
    const char* text;
    QStringList must;
    QStringList mustNot;
};

// Every tag of the table, for the cases that must get none at all.
QStringList allTags(const mull::TagTable& table)
{
    // Just the names are kept, so neither the vector passed in nor the order of the ranking
    // matters here.
    QStringList out;
    for (const auto& s : table.ranked(mull::Vector(size_t(1), 0.0f)))
        out << s.tag;
    return out;
}

// Failures inside the case loop are EXPECTs that print the text, so one run reports all the texts
// that went wrong instead of stopping at the first.
TEST(CategoryTags, TextsOfEveryKindGetTheirTopicOrNone)
{
    const auto words = mull::WordVectors::load(QStringLiteral(MULL_MODEL));
    ASSERT_TRUE(words);
    const mull::TagTable table(*words);
    const QStringList every = allTags(table);
    // Guards the cases that use this list as mustNot: with an empty or shortened list they would
    // pass without checking much. A change in the number of tags in the table has to be followed
    // here.
    ASSERT_EQ(every.size(), 30);
    const Case cases[] = {
        // Links: their words say little, and "com", "https" or "questions" say nothing.
        {"https://stackoverflow.com/questions/11227809/why-is-processing-a-sorted-array-faster-than-processing-an-unsorted-array",
         {}, {"email", "security"}},
        {"https://github.com/torvalds/linux/blob/master/kernel/sched/core.c", {}, {"security", "email"}},
        {"https://www.example.com/account/login?next=/inbox", {}, {"email", "finance"}},
        // Code.
        {"for (const auto& price : prices) { total += price * quantity; }", {}, {"shopping", "finance"}},
        {"SELECT id, name, email FROM users WHERE created_at > '2024-01-01' ORDER BY name;", {}, {"email"}},
        {"if (err != nil) { return fmt.Errorf(\"open %s: %w\", path, err) }", {}, {"email", "finance", "security"}},
        // Paths and numbers.
        {"/home/anna/Documents/Taxes/2023/receipts/pharmacy-receipt-march.pdf", {}, {"books", "health", "shopping"}},
        {"/var/log/syslog", {}, every},
        {"4716 2930 1188 0042", {}, every},
        {"1Z999AA10123456784", {}, every},
        // Prose on several topics.
        {"The package will arrive on Thursday", {}, {"travel"}},
        {"Your flight from London Heathrow to San Francisco departs at 11:20, boarding closes at gate 23.",
         {"travel"}, {}},
        {"Dinner recipe: fry the onions and garlic, add the tomatoes and simmer the sauce, then cook the pasta.",
         {"food"}, {}},
        {"Heavy snow is forecast overnight, roads may be icy in the morning.", {"weather"}, {}},
        {"The car battery is dead; the mechanic says the alternator is not charging it.", {"vehicles"}, {}},
        {"The wifi router keeps dropping the connection; restart the modem and update the firmware.",
         {"technology"}, {}},
        {"Your order has shipped and the courier will deliver it on Monday.", {}, {"email", "travel"}},
        {"The doctor prescribed antibiotics for the throat infection, twice a day for a week.", {"health"}, {}},
        {"Invoice 2024-117: consulting services, amount due 4,500 EUR, payable within 30 days by bank transfer.",
         {"finance"}, {}},
        {"The election results will be announced once the votes are counted in every district.", {"politics"}, {}},
        {"Thanks for yesterday, see you at the weekend!", {}, {"email", "technology"}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const auto v = words->embed(text);
        // A text that gets no vector counts as having no tags: that satisfies a mustNot list but
        // fails a case with a must tag.
        const QStringList got = v ? table.tagsFor(*words, text, *v) : QStringList{};
        // One tag at most per text, so a case that names two must tags could not pass.
        EXPECT_LE(got.size(), 1) << c.text;
        for (const QString& tag : c.must)
            EXPECT_TRUE(got.contains(tag)) << c.text << " lacks " << tag.toStdString() << ", has "
                                           << got.join(u' ').toStdString();
        for (const QString& tag : c.mustNot)
            EXPECT_FALSE(got.contains(tag)) << c.text << " has " << tag.toStdString();
    }
}

TEST(CategoryTags, ProseShareTellsWordsFromLinksCodeAndNumbers)
{
    const struct {
        const char* text;
        bool prose;
    } cases[] = {
        {"The package will arrive on Thursday.", true},
        {"Don't forget the milk, and call Anna (she's home).", true},
        {"Seat 14C confirmed, aisle, extra legroom row.", true},
        {"https://news.example/world/2024/glaciers-retreat", false},
        {"/home/anna/Documents/Taxes/2023", false},
        {"SELECT id, name FROM users WHERE created_at > '2024-01-01';", false},
        {"tail -f /var/log/syslog", false},
        {"4716 2930 1188 0042", false},
        {"", false},
    };
    // The comparison is checked for equality with the flag, so a sentence scoring below one half
    // fails just as a path scoring one half or more does.
    for (const auto& c : cases)
        EXPECT_EQ(mull::TagTable::proseShare(QString::fromUtf8(c.text)) >= 0.5, c.prose) << c.text;
}

} // namespace

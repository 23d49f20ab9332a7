/*
 * Checks the tag synonym table and two lookups beside it: the words to add to a search, and the
 * tag a typed word asks for. The counts pin the table as a whole, so adding or removing a word
 * means working them out again.
 */
#include "search/tag_synonyms.h"

#include "qt_printers.h"
#include "search/heuristic_tags.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace vemba;

TEST(TagSynonyms, TableShape)
{
    const QList<TagSynonyms>& rows = tagSynonyms();
    ASSERT_EQ(rows.size(), 104);
    QHash<QString, int> lists;
    int entries = 0;
    for (const TagSynonyms& row : rows) {
        EXPECT_GE(row.words.size(), 1) << row.tag.toStdString();
        EXPECT_LE(row.words.size(), 22) << row.tag.toStdString();
        // A word listed twice in one row would be counted twice in lists and pass for one shared
        // by two rows.
        EXPECT_EQ(QSet<QString>(row.words.begin(), row.words.end()).size(), row.words.size()) << row.tag.toStdString();
        for (const QString& w : row.words) {
            EXPECT_EQ(w, w.toLower());
            ++lists[w];
        }
        entries += int(row.words.size());
    }
    EXPECT_EQ(entries, 718);
    EXPECT_EQ(lists.size(), 610);
    int ambiguous = 0;
    for (int n : std::as_const(lists))
        ambiguous += n > 1;
    EXPECT_EQ(ambiguous, 63);
    // Only words found in a single row are expanded: 610 distinct words less the 63 shared ones
    // leaves 547.
    EXPECT_EQ(synonymExpansions().size(), 547);

    // Every tag the tagger emits has a row.
    for (const QString& tag : heuristicTags())
        EXPECT_FALSE(synonymsOfTag(tag).isEmpty()) << tag.toStdString();
    EXPECT_EQ(rows.front().tag, "number");
    EXPECT_EQ(rows.back().tag, "scan");
}

TEST(TagSynonyms, RowsAreLookedUpExactly)
{
    EXPECT_EQ(synonymsOfTag("terminal"), (QStringList{"shell", "console", "commandline"}));
    EXPECT_EQ(synonymsOfTag("chrome"), (QStringList{"browser", "web"}));
    EXPECT_TRUE(synonymsOfTag("URL").isEmpty());
    EXPECT_TRUE(synonymsOfTag("Spreadsheet").isEmpty());
    EXPECT_EQ(synonymsOfTag("url").front(), "link");
}

TEST(TagSynonyms, Expansions)
{
    const QHash<QString, QStringList>& x = synonymExpansions();
    // An expansion is the first word of the row and then its tag, without the word itself: the url
    // row starts with link, so website gives link and url, and link gives only url.
    const std::pair<const char*, QStringList> expected[] = {
        {"digits", {"numeric", "number"}},
        {"numeric", {"number"}},
        {"link", {"url"}},
        {"website", {"link", "url"}},
        {"outlook", {"address", "email"}},
        {"code", {"otp"}},
        {"terminal", {"shell", "command"}},
        {"issue", {"ticket"}},
        {"ticket", {"issue"}},
        {"geo", {"location"}},
        {"email", {"mail"}},
    };
    for (const auto& [word, words] : expected)
        EXPECT_EQ(x.value(word), words) << word;
    for (const char* none : {"contact", "token", "browser", "number"})
        EXPECT_FALSE(x.contains(none)) << none;
}

TEST(TagSynonyms, Intents)
{
    // Case and a plural s are ignored: URLs gives url, and links leads through link to url. A word
    // that is itself a tag wins over a synonym, so code gives code although it expands to otp.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"numbers", "number"},      {"URLs", "url"},       {"Photos", "photo"},      {"issues", "issue"},
        {"code", "code"},           {"website", "url"},    {"password", "secret"},   {"contact", std::nullopt},
        {"contacts", std::nullopt}, {"bus", std::nullopt}, {"tokens", std::nullopt}, {"zz", std::nullopt},
        {"links", "url"},           {"chat", "chat"},
    };
    for (const auto& [word, tag] : cases)
        EXPECT_EQ(tagIntentOf(word), tag) << word;
}

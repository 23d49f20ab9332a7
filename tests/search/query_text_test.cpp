/*
 * Checks how typed search text becomes words, phrases and negations, then a full-text expression,
 * and beside it LIKE patterns, date bounds and candidate filters. Results are compared as exact
 * strings, so a change of quoting, case, order or brackets fails here. matchPhrases is fed partly
 * with what ftsExpr and quotedToken write, so writer and reader have to change together.
 */
#include "search/query_text.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace vemba::querytext;

TEST(QueryText, Terms)
{
    EXPECT_EQ(queryTerms("Report for the TEAM"), (QStringList{"report", "team"}));
    // Stop words are dropped only while another word is left: here both are stop words, so both
    // stay and the query is not empty.
    EXPECT_EQ(queryTerms("the a"), (QStringList{"the", "a"}));
    // Quoted words count as terms too, -slow and --x are left out, and brackets, star, colon and
    // caret split words. That leaves a, b, c and d at the end, of which the stop word a goes.
    EXPECT_EQ(queryTerms("\"quick fox\" -slow --x - (a*b):c^d"), (QStringList{"quick", "fox", "b", "c", "d"}));
    EXPECT_EQ(queryTerms("   "), QStringList{});
    EXPECT_EQ(queryTerms("-only"), QStringList{});
    EXPECT_EQ(stopWords().size(), 27);
}

TEST(QueryText, PhrasesAndNegations)
{
    EXPECT_EQ(queryPhrases("say \"Hello  (World)\" and \"\" \"*\" \"x"), QStringList{"hello world"});
    // Only b and g come out: a double dash, a lone dash, a dash before a quote and a dash inside
    // quotes negate nothing, while -G:h is lowercased and cut at the colon.
    EXPECT_EQ(negTerms("a -b --c - -\"d e\" \"-f\" -G:h"), (QStringList{"b", "g"}));
    EXPECT_EQ(applyNeg("x", {}), "x");
    EXPECT_EQ(applyNeg("\"a\"*", {"b", "c d"}), "(\"a\"*) NOT \"b\" NOT \"c d\"");
}

TEST(QueryText, MatchExpressions)
{
    EXPECT_EQ(ftsExpr("java script"), std::optional<QString>("\"java\"* AND \"script\"*"));
    EXPECT_EQ(ftsExpr("java script", false, true), std::optional<QString>("\"java\"* OR \"script\"*"));
    // Typed words get a star and match as prefixes; phrases and negated words do not, so -lazy
    // does not shut out longer words that begin with lazy.
    EXPECT_EQ(ftsExpr("\"quick fox\" jumps -lazy"),
              std::optional<QString>("(\"quick fox\" AND \"jumps\"*) NOT \"lazy\""));
    EXPECT_EQ(ftsExpr("digits", true), std::optional<QString>("(\"digits\"* OR \"numeric\"* OR \"number\"*)"));
    EXPECT_EQ(ftsExpr("digits", true, true), std::optional<QString>("\"digits\"*"));
    EXPECT_EQ(ftsExpr("number", true), std::optional<QString>("\"number\"*"));
    EXPECT_EQ(ftsExpr("-only"), std::nullopt);
    EXPECT_EQ(ftsExpr("( ) * :"), std::nullopt);
    // Whatever the user types stays inside quoted tokens.
    EXPECT_EQ(ftsExpr("x\"b OR c NEAR"), std::optional<QString>("\"x\"* AND \"b\"* AND \"c\"* AND \"near\"*"));
    EXPECT_EQ(quotedToken("say \"hi\""), "\"say \"\"hi\"\"\"");
}

// The phrases of the expressions ftsExpr writes, and which of them every match holds.
TEST(QueryText, PhrasesOfMatchExpressions)
{
    struct Case {
        QString expression;
        std::optional<QStringList> phrases;
        // Phrases joined by OR give 0, since one alternative is enough, and negated ones are
        // listed but not counted: four phrases with two negated give 2. The last row gives 0
        // although a match must hold its first phrase, so 0 does not prove that none is required.
        qsizetype required;
    };
    const QList<Case> table = {
        {ftsExpr("java").value(), QStringList{"\"java\"*"}, 1},
        {ftsExpr("java script").value(), QStringList{"\"java\"*", "\"script\"*"}, 2},
        {ftsExpr("java script", false, true).value(), QStringList{"\"java\"*", "\"script\"*"}, 0},
        {ftsExpr("\"quick fox\" jumps -lazy -dog").value(),
         QStringList{"\"quick fox\"", "\"jumps\"*", "\"lazy\"", "\"dog\""}, 2},
        {ftsExpr("digits", true).value(), QStringList{"\"digits\"*", "\"numeric\"*", "\"number\"*"}, 0},
        {ftsExpr("say\"hi\"there").value(), QStringList{"\"hi\"", "\"say\"*", "\"there\"*"}, 3},
        {quotedToken("say \"hi\" AND NOT") + u'*', QStringList{"\"say \"\"hi\"\" AND NOT\"*"}, 1},
        {"\"a\" NEAR \"b\"", std::nullopt, 0},
        {"a AND \"b\"", std::nullopt, 0},
        {"\"a\" + \"b\"", std::nullopt, 0},
        {"\"open", std::nullopt, 0},
        {"\"a\" NOT (\"b\" AND \"c\")", QStringList{"\"a\"", "\"b\"", "\"c\""}, 0},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.expression.toStdString());
        const std::optional<MatchPhrases> found = matchPhrases(c.expression);
        ASSERT_EQ(found.has_value(), c.phrases.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->phrases, *c.phrases);
        EXPECT_EQ(found->required, c.required);
    }
}

TEST(QueryText, TagPatternsAndDates)
{
    // The quotes belong to the pattern and tie it to a whole JSON string, so work does not match
    // homework.
    EXPECT_EQ(tagLike("Work"), "%\"work\"%");
    EXPECT_EQ(tagLike("a_b%c\\d"), "%\"a\\_b\\%c\\\\d\"%");
    // The range is half open: 10 is included, 20 is not. Values stand in the order of the question
    // marks.
    const DateConditions both = dateConds(10, 20, "r.created_at");
    EXPECT_EQ(both.conditions, (QStringList{"r.created_at >= ?", "r.created_at < ?"}));
    EXPECT_EQ(both.values, (QList<SqlValue>{qint64(10), qint64(20)}));
    EXPECT_TRUE(dateConds(std::nullopt, std::nullopt, "c").conditions.isEmpty());
    EXPECT_EQ(dateConds(std::nullopt, 5, "c").conditions, QStringList{"c < ?"});
    EXPECT_EQ(kindName("img"), std::optional<QString>("photo"));
    EXPECT_EQ(kindName("video"), std::nullopt);
}

TEST(QueryText, CandidateExpressionsOnlyWhereTheyHoldEveryMatch)
{
    const struct {
        QString tag;
        std::optional<QString> expr;
    } tags[] = {
        {"Work", "tags : \"work\""},
        {"a_b", "tags : \"a_b\""},
        {"url-shortener", "tags : \"url-shortener\""},
        {"café", "tags : \"café\""},
        // The JSON of the tag columns escapes these: a pattern can then match text that
        // is no tag's, or between two tags.
        {"say\"hi", std::nullopt},
        {"a\\b", std::nullopt},
        {"tab\tx", std::nullopt},
        {QString(QChar(0xD800)) + "x", std::nullopt},
        // No word for the full-text table to find.
        {",", std::nullopt},
        {"éè", std::nullopt},
    };
    for (const auto& c : tags)
        EXPECT_EQ(tagCandidatesExpr(c.tag), c.expr) << c.tag.toStdString();

    // Words with a LIKE wildcard, a NUL or fewer than three characters are left out, which under
    // AND only widens the candidates. Length counts after folding: ß becomes ss and is too short,
    // ßx becomes ssx and is kept.
    EXPECT_EQ(substringCandidatesExpr({"Crème", "ab", "50%", "a_b", QString(QChar(0)), "budget"}),
              std::optional<QString>("\"creme\" AND \"budget\""));
    EXPECT_EQ(substringCandidatesExpr({"ß"}), std::nullopt);
    EXPECT_EQ(substringCandidatesExpr({"ßx"}), std::optional<QString>("\"ssx\""));
    EXPECT_EQ(substringCandidatesExpr({"say \"hi\""}), std::optional<QString>("\"say \"\"hi\"\"\""));
}

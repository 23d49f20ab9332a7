/*
 * Checks the functions that rewrite tag lists as plain list-in, list-out calls: stored tags go in,
 * with file chips, detected or suppressed tags where they matter, and the result is compared with
 * its order. No store is opened and the tests share no state.
 */
#include "store/tag_migrations.h"
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::tagmigration;

namespace {

using L = QStringList;

TEST(TagMigrations, FileChipsComeFirstAndReplaceGenericTags)
{
    struct Case {
        L chips, stored, expected;
    };
    // In the first row "Excel" is both chip and stored tag, so it appears once, in the chip's
    // place. "ARCHIVE" goes despite its capitals, while "work" is no generic tag and stays.
    const Case cases[] = {
        {{"Spreadsheet", "Excel"}, {"Excel", "Binary", "work", "File", "ARCHIVE"}, {"Spreadsheet", "Excel", "work"}},
        {{"PDF"}, {"pdf", "PDF", "pdf"}, {"PDF", "pdf"}}, // only exact repeats go
        {{"PDF"}, {}, {"PDF"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withFileChips(c.chips, c.stored), c.expected);
}

TEST(TagMigrations, TextFormatTagsLeaveFiles)
{
    EXPECT_EQ(withoutTextFormatTags({"JSON", "work", "Code", "markdown", "markdownish"}), (L{"work", "markdownish"}));
}

TEST(TagMigrations, AppendsOnlyAllowedDetectedTagsNotYetPresent)
{
    // "url" is detected but not in the allowed set, and "number" is already there, so only
    // "currency" and "time" are added, in detected order.
    EXPECT_EQ(appendDetected({"number", "x"}, {"url", "number", "currency", "time"}, numericAndSocialTags()),
              (L{"number", "x", "currency", "time"}));
    EXPECT_EQ(appendDetected({"x"}, {"doi", "number"}, referenceAndFormatTags()), (L{"x", "doi"}));
    EXPECT_EQ(appendDetected({"x"}, {}, referenceAndFormatTags()), L{"x"});
}

TEST(TagMigrations, NumericTagsStayOnlyWhereDetected)
{
    EXPECT_EQ(dropUndetectedNumeric({"currency", "work", "color", "time", "Time"}, {"time"}),
              (L{"work", "time", "Time"}));
}

TEST(TagMigrations, TextRetagFollowsTheTagger)
{
    const L vocabulary = {"url", "email", "secret", "jwt", "number"};
    struct Case {
        L stored, detected, suppressed, expected;
    };
    // "secret" and "jwt" stay when undetected and are not added when detected; "url" goes when
    // undetected.
    const Case cases[] = {
        {{"secret", "url", "Work"}, {}, {}, {"secret", "Work"}},
        {{"jwt", "number"}, {"number"}, {}, {"jwt", "number"}},
        {{"Work"}, {"email", "jwt", "url", "secret"}, {"url"}, {"Work", "email"}},
        {{"URL"}, {}, {}, {"URL"}}, // vocabulary tags compare exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(retagText(c.stored, c.detected, c.suppressed, vocabulary), c.expected);
}

TEST(TagMigrations, AnyKindRetagKeepsFirstFormOfEachTag)
{
    const L vocabulary = {"url", "secret", "jwt"};
    EXPECT_EQ(retagAnyKind({"Photo", "photo", "ocr"}, {}, false, vocabulary), (L{"Photo", "ocr"}));
    EXPECT_EQ(retagAnyKind({"url", "secret", "jwt", "x"}, {}, false, vocabulary), (L{"secret", "jwt", "x"}));
    EXPECT_EQ(retagAnyKind({"url", "x"}, {"url"}, false, vocabulary), (L{"url", "x"}));
    // With the flag true, "url" stays though nothing was detected; "URL" still goes as its repeat.
    EXPECT_EQ(retagAnyKind({"url", "URL", "x"}, {}, true, vocabulary), (L{"url", "x"}));
}

} // namespace

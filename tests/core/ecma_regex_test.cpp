/*
 * Checks that EcmaRegex gives ECMAScript's answers although PCRE2 does the matching. A table of
 * pattern, flags and subject covers single matches; further tests cover replacement templates,
 * splitting and empty matches. The last two run on subjects of a million code units and more,
 * where work repeated over the whole subject for each position or match would show as a run that
 * does not end in reasonable time.
 */
#include "core/ecma_regex.h"

#include <gtest/gtest.h>

using vemba::EcmaRegex;

namespace {

struct Case {
    const char* pattern;
    int flags;
    QString subject;
    bool matches;
    const char* why;
};

// Each row is a place where PCRE2's defaults would answer differently from ECMAScript.
const Case kCases[] = {
    {"^a\\sb$", 0, QStringLiteral("a\u00A0b"), true, "\\s includes NBSP"},
    {"^a\\sb$", 0, QStringLiteral("a\u2028b"), true, "\\s includes line separator"},
    {"^a\\sb$", 0, QStringLiteral("a\uFEFFb"), true, "\\s includes BOM"},
    {"^a\\Sb$", 0, QStringLiteral("a\u3000b"), false, "\\S excludes ideographic space"},
    {"^a[\\s,]b$", 0, QStringLiteral("a\u2003b"), true, "\\s inside a class"},
    {"^a.b$", 0, QStringLiteral("a\rb"), false, ". excludes CR"},
    {"^a.b$", 0, QStringLiteral("a\u2029b"), false, ". excludes paragraph separator"},
    {"^a.b$", EcmaRegex::DotAll, QStringLiteral("a\nb"), true, "dotAll"},
    {"abc$", 0, QStringLiteral("abc\n"), false, "$ only at the very end"},
    {"^abc$", EcmaRegex::Multiline, QStringLiteral("x\rabc\u2028y"), true, "multiline ^/$ at any terminator"},
    {"^b", 0, QStringLiteral("a\nb"), false, "^ only at the start without m"},
    {"^\\d+$", 0, QStringLiteral("\u0663\u0664"), false, "\\d is ASCII"},
    {"^\\w+$", 0, QStringLiteral("caf\u00E9"), false, "\\w is ASCII"},
    {"\\bcaf\\b", 0, QStringLiteral("caf\u00E9"), true, "\\b is ASCII: é is a non-word char"},
    {"^a\\vb$", 0, QStringLiteral("a\x0B" "b"), true, "\\v is vertical tab only"},
    {"^a\\vb$", 0, QStringLiteral("a\nb"), false, "\\v is not any vertical space"},
    {"^\\u00e9$", 0, QStringLiteral("\u00E9"), true, "\\uXXXX escapes"},
    {"^[^]$", 0, QStringLiteral("\n"), true, "[^] matches anything"},
    {"a[]b", 0, QStringLiteral("ab"), false, "[] matches nothing"},
    {"^[[:a]+$", 0, QStringLiteral("[:a"), true, "[ inside a class is literal"},
    {"(?<=\\$)\\d+", 0, QStringLiteral("$42"), true, "look-behind"},
    {"^(a)\\1$", 0, QStringLiteral("aa"), true, "back-reference"},
    {"^\\e$", 0, QStringLiteral("e"), true, "identity escape of a letter"},
    {"^HELLO$", EcmaRegex::IgnoreCase, QStringLiteral("hello"), true, "ignore case"},
};

} // namespace

TEST(EcmaRegex, BehavesAsEcmaScriptWherePcreDiffers)
{
    for (const Case& c : kCases) {
        EcmaRegex re(QString::fromUtf8(c.pattern), c.flags);
        // An invalid pattern ends the test and prints its translated form too; a wrong answer
        // below only fails its row and the loop goes on.
        ASSERT_TRUE(re.isValid()) << c.why << ": " << re.errorString().toStdString() << " / "
                                  << re.translated().toStdString();
        // test() looks for a match anywhere in the subject, so rows that mean the whole subject
        // anchor themselves with ^ and $.
        EXPECT_EQ(re.test(c.subject), c.matches) << c.why;
    }
}

TEST(EcmaRegex, GlobalReplaceAndSplit)
{
    EcmaRegex digits(QStringLiteral("(\\d)(\\d)"));
    // For "12" the template gives $2 = 2, $1 = 1, the whole match in brackets and $$ as one dollar
    // sign: 21[12]$. The lone 5 has no second digit and is kept.
    EXPECT_EQ(digits.replaceAll(QStringLiteral("12 34 5"), QStringLiteral("$2$1[$&]$$")),
              QStringLiteral("21[12]$ 43[34]$ 5"));
    EXPECT_EQ(digits.replaceFirst(QStringLiteral("12 34"), QStringLiteral("x")), QStringLiteral("x 34"));

    // Empty matches advance by one code unit, as String.prototype.replace with /g does.
    EcmaRegex empty(QStringLiteral("x*"));
    // The empty matches lie at 0, 1, 2 and 3, the end included, hence four dashes around three
    // letters.
    EXPECT_EQ(empty.replaceAll(QStringLiteral("abc"), QStringLiteral("-")), QStringLiteral("-a-b-c-"));

    EcmaRegex comma(QStringLiteral("\\s*,\\s*"));
    EXPECT_EQ(comma.split(QStringLiteral("a , b,c")), (QStringList{"a", "b", "c"}));
    EcmaRegex none(QStringLiteral(""));
    // An empty separator cuts between code units without adding empty pieces at either end. An
    // empty subject split by a pattern that does not match it gives one empty string, not an empty
    // list.
    EXPECT_EQ(none.split(QStringLiteral("ab")), (QStringList{"a", "b"}));
    EXPECT_EQ(comma.split(QString()), QStringList{QString()});
}

TEST(EcmaRegex, NoCatastrophicBacktrackingOnLongInput)
{
    // A negated class over 10 MB without a match must finish (linear scan).
    EcmaRegex re(QStringLiteral("https?://[^\\s]+\\.zz\\b"));
    // That is 10,485,760 code units; quadratic work would mean about 10^14 steps.
    const QString big(10 * 1024 * 1024, u'a');
    EXPECT_FALSE(re.test(big));
}

TEST(EcmaRegex, WalkingManyMatchesOfALongSubjectStaysLinear)
{
    // A walk validates the subject once, not at every match: 500,000 matches in a
    // million code units would otherwise take hours.
    EcmaRegex digit(QStringLiteral("\\d"));
    const QString big = QStringLiteral("1x").repeated(500000);
    EXPECT_EQ(digit.matchAll(big).size(), 500000);
    // One piece more than there are matches: the subject starts with a digit, so the first piece
    // is empty, and 500,000 pieces of "x" follow.
    EXPECT_EQ(digit.split(big).size(), 500001);
    EcmaRegex comma(QStringLiteral(","));
    EXPECT_EQ(comma.split(QStringLiteral("a,b")), (QStringList{"a", "b"}));
    // Without any match the whole subject comes back as the single piece.
    EXPECT_EQ(comma.split(QStringLiteral("ab")), QStringList{"ab"});
}

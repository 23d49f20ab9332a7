/*
 * Checks title, upper, lower and single-line conversion on short literals whose letters change in
 * number or whose spacing matters.
 */
#include "search/text_transforms.h"

#include <gtest/gtest.h>

using namespace vemba;

// A leading digit leaves the capital for the letter after it, while an apostrophe or hyphen starts
// no new word. "ßa" grows to "SSa".
TEST(TextTransforms, TitleCase)
{
    const struct {
        QString in, out;
    } cases[] = {
        {"hello WORLD", "Hello World"},
        {"o'neil", "O'neil"},
        {"3d model", "3D Model"},
        {"a\tb\nc", "A\tB\nC"},
        {"straße", "Straße"},
        {"ßa", "SSa"},
        {"", ""},
        {"  x-ray  vision", "  X-ray  Vision"},
        {"émile zola", "Émile Zola"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titleCase(c.in), c.out) << c.in.toStdString();
}

TEST(TextTransforms, SingleLineFoldsEveryRunOfWhiteSpace)
{
    EXPECT_EQ(singleLine("  first line\n\n\tsecond\r\n  third  "), "first line second third");
    EXPECT_EQ(singleLine("\n \t"), "");
}

TEST(TextTransforms, CaseMappingIsFullUnicode)
{
    EXPECT_EQ(upperCase("straße é"), "STRASSE É");
    EXPECT_EQ(lowerCase("ÀB Ç"), "àb ç");
}

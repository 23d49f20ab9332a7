/*
 * Pins the exact wording of fmtCount and fmtBytes through tables of input and expected text, where
 * a failing row prints its input.
 */
#include "ui/settings/logic/settings_format.h"

#include <gtest/gtest.h>

using namespace vemba::settings;

TEST(SettingsFormat, CountsGroupDigitsByThreeFromTheRight)
{
    // The comma starts at four digits, and a count below zero reads "0".
    const struct {
        qint64 count;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {123456, "123,456"},
                 {1234567, "1,234,567"}, {-5, "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(fmtCount(c.count), QString::fromLatin1(c.text)) << c.count;
}

TEST(SettingsFormat, BytesTakeTheirUnitAndRounding)
{
    // The unit is chosen before rounding, so 1'073'741'823, one byte short of a gigabyte, reads
    // "1024.0 MB".
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},            // a half goes away from zero
        {1535, "1 KB"},
        {1'048'575, "1024 KB"},    // still under a megabyte
        {1'048'576, "1.0 MB"},
        {2'621'440, "2.5 MB"},
        {1'073'741'823, "1024.0 MB"},
        {1'073'741'824, "1.00 GB"},
        {1'610'612'736, "1.50 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmtBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

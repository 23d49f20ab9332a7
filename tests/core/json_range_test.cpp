#include "core/json.h"

#include <gtest/gtest.h>
#include <limits>

using namespace vemba;

TEST(JsonInt, NumbersOutsideTheSixtyFourBitRangeReadAsNone)
{
    // Sizes, times and key codes come from files; a huge number must not wrap or trap.
    const Json o = Json::parse(R"({"big":1e300,"neg":-1e19,"edge":9223372036854775807,)"
                               R"("over":18446744073709551615,"two63":9223372036854775808.0,)"
                               R"("low":-9223372036854775808,"frac":-9.2e18,"small":-2.9})");
    EXPECT_FALSE(jsonInt(o, "big"));
    EXPECT_FALSE(jsonInt(o, "neg"));
    EXPECT_FALSE(jsonInt(o, "over"));
    EXPECT_FALSE(jsonInt(o, "two63"));
    EXPECT_EQ(jsonInt(o, "edge"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(jsonInt(o, "low"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(jsonInt(o, "frac"), qint64(-9.2e18));
    EXPECT_EQ(jsonInt(o, "small"), -2);
}

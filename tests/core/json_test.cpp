/*
 * Checks JSON writing and lenient JSON reading, the recognition of version 4 UUIDs and the
 * trimming of error texts, in tests that share no state.
 */
#include "core/json.h"
#include "core/error.h"
#include "core/uuid.h"

#include <gtest/gtest.h>

using namespace vemba;

TEST(Json, KeepsKeyOrderAndWritesCompactly)
{
    Json o = Json::object();
    o["z"] = 1;
    o["a"] = "\u00e9";
    o["m"] = Json::array({true, nullptr});
    EXPECT_EQ(dumpJson(o), std::string("{\"z\":1,\"a\":\"\u00e9\",\"m\":[true,null]}"));
}

TEST(Json, LooseReadsNeverThrow)
{
    EXPECT_FALSE(parseJson(std::string("{not json")));
    EXPECT_EQ(stringListFromJsonText(QString()), QStringList());
    EXPECT_EQ(stringListFromJsonText(QStringLiteral("{\"a\":1}")), QStringList());
    EXPECT_EQ(stringListFromJsonText(QStringLiteral("[\"a\",1,\"b\"]")), (QStringList{"a", "b"}));
    // Fractions are cut toward zero: 2.9 reads as 2 and -2.9 as -2, where rounding down would give
    // -3. A value of another type reads as absent and is not converted.
    const Json o = Json::parse(R"({"n":2.9,"m":-2.9,"s":"x","b":true})");
    EXPECT_EQ(jsonInt(o, "n"), 2);
    EXPECT_EQ(jsonInt(o, "m"), -2);
    EXPECT_FALSE(jsonInt(o, "s"));
    EXPECT_FALSE(jsonString(o, "n"));
    EXPECT_EQ(jsonBool(o, "b"), true);
}

TEST(Uuid, GeneratesAndRecognisesVersion4)
{
    const QString id = uuidV4();
    EXPECT_TRUE(isUuidV4(id)) << id.toStdString();
    EXPECT_NE(id, uuidV4());
    // The near misses fail on one point each: a third group starting with 1 instead of 4, a path
    // tail after a valid id, and a fourth group starting with c, outside 8 to b.
    for (const char* bad : {"", "../etc/passwd", "123e4567-e89b-12d3-a456-426614174000",
                            "123e4567-e89b-42d3-a456-426614174000/..", "123e4567-e89b-42d3-c456-426614174000"})
        EXPECT_FALSE(isUuidV4(QString::fromUtf8(bad))) << bad;
}

TEST(Error, StripsTypePrefixes)
{
    EXPECT_EQ(stripErrorPrefix(QStringLiteral("Exception: Bad state: Connect first.")), QStringLiteral("Connect first."));
    EXPECT_EQ(VembaError(QStringLiteral("Connect first.")).message(), QStringLiteral("Connect first."));
}

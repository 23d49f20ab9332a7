/*
 * Checks that itemFromJson reads back what toJson writes, fills in missing or unknown values, and
 * throws for an entry that breaks a rule. The line between the last two is the point: an unknown
 * word gets a fallback, a wrong type fails the entry.
 */
#include "core/error.h"
#include "desk/item_json.h"

#include <gtest/gtest.h>

using namespace vemba;

TEST(ItemJson, ReadsTheSharedFormWithDefaults)
{
    Vemba full;
    full.uid = "u1";
    full.createdAt = 10;
    full.updatedAt = 20;
    full.kind = Kind::file;
    full.source = Source::hotkey;
    full.promoted = true;
    full.byteSize = 5;
    full.filename = "a.txt";
    full.blobKey = "k";
    full.tags = {"url"};
    full.userTags = {"work"};
    full.title = "";
    full.content = "c";
    full.attachments = {Attachment{"a1", "x.pdf", std::nullopt, 3}};
    EXPECT_EQ(dumpJson(itemFromJson(full.toJson()).toJson()), dumpJson(full.toJson()));

    // 12.9 is cut to 12, and the absent updated_at takes that same value. The unlisted kind and
    // source fall back to other and api, and the unknown key "redacted" is ignored.
    const Vemba v = itemFromJson(Json::parse(R"({"uid":"u","created_at":12.9,"kind":"image","source":"sync",)"
                                             R"("title":null,"redacted":true})"));
    EXPECT_EQ(v.createdAt, 12);
    EXPECT_EQ(v.updatedAt, 12);
    EXPECT_EQ(v.kind, Kind::other);
    EXPECT_EQ(v.source, Source::api);
    EXPECT_EQ(v.title, std::nullopt);
    EXPECT_FALSE(v.promoted);
}

TEST(ItemJson, BrokenRulesFailTheEntry)
{
    const char* broken[] = {
        R"({"created_at":1})",
        R"({"uid":null,"created_at":1})",
        R"({"uid":7,"created_at":1})",
        R"({"uid":"u"})",
        R"({"uid":"u","created_at":"1"})",
        R"({"uid":"u","created_at":1,"promoted":1})",
        R"({"uid":"u","created_at":1,"tags":["a",2]})",
        R"({"uid":"u","created_at":1,"user_tags":"a"})",
        R"({"uid":"u","created_at":1,"content":5})",
        R"([1])",
    };
    // Each text breaks one rule, so a failure names the rule that was let through.
    for (const char* json : broken)
        EXPECT_THROW(itemFromJson(Json::parse(json)), VembaError) << json;
}

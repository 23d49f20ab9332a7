#include "platform/hotkey_binding.h"

#include <gtest/gtest.h>

using namespace vemba;

TEST(HotkeyBinding, JsonRoundTripKeepsKeyOrder)
{
    const HotkeyBinding b{true, true, false, false, 458772, QStringLiteral("Q")};
    EXPECT_EQ(dumpJson(b.toJson()), R"({"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458772,"label":"Q"})");
    EXPECT_EQ(HotkeyBinding::fromJson(b.toJson()), b);
}

TEST(HotkeyBinding, FromJsonRejectsOrDefaultsOddValues)
{
    EXPECT_FALSE(HotkeyBinding::fromJson(Json::parse(R"({"usage":"458772","label":"Q"})")));
    EXPECT_FALSE(HotkeyBinding::fromJson(Json::parse(R"({"usage":458772})")));
    EXPECT_FALSE(HotkeyBinding::fromJson(Json::parse(R"([1,2])")));
    const auto b = HotkeyBinding::fromJson(Json::parse(R"({"ctrl":"true","win":1,"shift":true,"usage":7.9,"label":"E"})"));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->ctrl);
    EXPECT_FALSE(b->win);
    EXPECT_TRUE(b->shift);
    EXPECT_EQ(b->usage, 7);
}

TEST(HotkeyBinding, ChipsDisplayAndChordComparison)
{
    const HotkeyBinding all{true, true, true, true, 0x70014, QStringLiteral("Q")};
    EXPECT_EQ(all.display(), QStringLiteral("Ctrl + Option + Shift + Cmd + Q"));
    EXPECT_EQ(HotkeyBinding({false, false, false, false, 0x7002C, QStringLiteral("Space")}).chips(),
              QStringList{QStringLiteral("Space")});
    HotkeyBinding relabelled = all;
    relabelled.label = QStringLiteral("q");
    EXPECT_TRUE(all.sameChordAs(relabelled));
    relabelled.alt = false;
    EXPECT_FALSE(all.sameChordAs(relabelled));
    EXPECT_TRUE(miniForSummon(Summon::miniHotkey));
    EXPECT_FALSE(miniForSummon(Summon::historyHotkey));
}

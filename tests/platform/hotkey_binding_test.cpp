/*
 * Checks the forms a key chord passes through: from a key press to a HotkeyBinding, to JSON and
 * back, to display text, and to the HotKey that a service registers. The last test follows such a
 * HotKey through a fake service, from registration to the callback. Bindings are written here as
 * ctrl, shift, alt, win, usage, label, while display() and toHotKey() put Alt before Shift.
 */
#include "core/uuid.h"
#include "platform/global_hotkey_service.h"
#include "platform/hotkey_binding.h"

#include <gtest/gtest.h>

using namespace vemba;

TEST(HotkeyBinding, JsonRoundTripKeepsKeyOrder)
{
    const HotkeyBinding b{true, true, false, false, 458772, QStringLiteral("Q")};
    // The comparison is on text, so it also fixes the order of the keys. 458772 is 0x70014, the
    // usage of Q: 7 * 65536 + 20.
    EXPECT_EQ(dumpJson(b.toJson()), R"({"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458772,"label":"Q"})");
    EXPECT_EQ(HotkeyBinding::fromJson(b.toJson()), b);
}

TEST(HotkeyBinding, FromJsonRejectsOrDefaultsOddValues)
{
    // A usage given as a string, a missing label and a root that is no object each yield an empty
    // optional, not a half-filled binding.
    EXPECT_FALSE(HotkeyBinding::fromJson(Json::parse(R"({"usage":"458772","label":"Q"})")));
    EXPECT_FALSE(HotkeyBinding::fromJson(Json::parse(R"({"usage":458772})")));
    EXPECT_FALSE(HotkeyBinding::fromJson(Json::parse(R"([1,2])")));
    // Flags count only as JSON booleans, so the string "true" and the number 1 both read as false
    // without spoiling the rest. A fractional usage is cut, here from 7.9 to 7.
    const auto b =
        HotkeyBinding::fromJson(Json::parse(R"({"ctrl":"true","win":1,"shift":true,"usage":7.9,"label":"E"})"));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->ctrl);
    EXPECT_FALSE(b->win);
    EXPECT_TRUE(b->shift);
    EXPECT_EQ(b->usage, 7);
}

TEST(HotkeyBinding, ChipsDisplayAndChordComparison)
{
    const HotkeyBinding all{true, true, true, true, 0x70014, QStringLiteral("Q")};
    EXPECT_EQ(all.display(), QStringLiteral("Ctrl + Alt + Shift + Super + Q"));
    EXPECT_EQ(HotkeyBinding({false, false, false, false, 0x7002C, QStringLiteral("Space")}).chips(),
              QStringList{QStringLiteral("Space")});
    HotkeyBinding relabelled = all;
    relabelled.label = QStringLiteral("q");
    // The label is not part of the chord: "Q" and "q" on the same usage and flags still match,
    // while a changed flag does not.
    EXPECT_TRUE(all.sameChordAs(relabelled));
    relabelled.alt = false;
    EXPECT_FALSE(all.sameChordAs(relabelled));
    EXPECT_TRUE(miniForSummon(Summon::miniHotkey));
    EXPECT_FALSE(miniForSummon(Summon::historyHotkey));
}

TEST(HotkeyBinding, FromEventTakesFlagsFromHeldKeysAndRefusesModifiersAlone)
{
    struct Case {
        const char* what;
        KeyDown press;
        std::optional<HotkeyBinding> expected;
    };
    const QString q = QStringLiteral("q");
    // Left and right variants set the same flag, as rightShift does for shift. Labels come out in
    // upper case, so "Space" is expected as "SPACE".
    const Case cases[] = {
        {"Control alone", {hid::leftControl, QStringLiteral("Control"), {hid::leftControl}}, std::nullopt},
        {"Command alone", {hid::rightMeta, QStringLiteral("Meta"), {hid::rightMeta}}, std::nullopt},
        {"Fn alone", {hid::fn, QStringLiteral("Fn"), {}}, std::nullopt},
        {"no label", {0x70014, QString(), {hid::leftControl}}, std::nullopt},
        {"Ctrl+Shift then Q",
         {0x70014, q, {hid::leftControl, hid::rightShift}},
         HotkeyBinding{true, true, false, false, 0x70014, QStringLiteral("Q")}},
        {"right Alt and left Super",
         {0x7002C, QStringLiteral("Space"), {hid::rightAlt, hid::leftMeta}},
         HotkeyBinding{false, false, true, true, 0x7002C, QStringLiteral("SPACE")}},
        {"no modifier is still a binding",
         {0x70008, QStringLiteral("e"), {}},
         HotkeyBinding{false, false, false, false, 0x70008, QStringLiteral("E")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotkeyBinding::fromEvent(c.press), c.expected) << c.what;
}

TEST(HotkeyBinding, ToHotKeyListsModifiersInOrderWithAFreshIdentifierEachTime)
{
    const HotkeyBinding all{true, true, true, true, 0x70014, QStringLiteral("Q")};
    const HotKey a = all.toHotKey();
    const HotKey b = all.toHotKey();
    EXPECT_EQ(a.usage, 0x70014);
    EXPECT_TRUE(a.systemWide);
    EXPECT_EQ(a.modifiers, (QList<HotKeyModifier>{HotKeyModifier::control, HotKeyModifier::alt, HotKeyModifier::shift,
                                                  HotKeyModifier::meta}));
    EXPECT_TRUE(isUuidV4(a.identifier));
    // The identifier belongs to the conversion, not to the chord: converting one binding twice
    // gives two different ones.
    EXPECT_NE(a.identifier, b.identifier);
    EXPECT_EQ(HotkeyBinding({false, true, false, true, 0x7001E, QStringLiteral("1")}).toHotKey().modifiers,
              (QList<HotKeyModifier>{HotKeyModifier::shift, HotKeyModifier::meta}));
}

TEST(FakeGlobalHotkeyService, RefusesListedKeysAndFiresRegisteredOnes)
{
    FakeGlobalHotkeyService service;
    // Usages in this list are turned down, so E (0x70008) fails and fills error while Q registers.
    service.refused << 0x70008;
    int fired = 0;
    QString error;
    EXPECT_TRUE(service.registerHotKey(
        HotkeyBinding{true, true, false, false, 0x70014, QStringLiteral("Q")}.toHotKey(), [&] { ++fired; }, &error));
    EXPECT_FALSE(service.registerHotKey(
        HotkeyBinding{true, false, false, false, 0x70008, QStringLiteral("E")}.toHotKey(), [] {}, &error));
    EXPECT_EQ(error, service.refusalMessage);
    // The modifiers must match as a whole: Control alone does not fire a Control+Shift chord, so
    // the count reaches 1 only with the next press.
    EXPECT_FALSE(service.press(0x70014, {HotKeyModifier::control}));
    EXPECT_TRUE(service.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
    EXPECT_EQ(fired, 1);
    service.unregisterAll();
    EXPECT_FALSE(service.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
}

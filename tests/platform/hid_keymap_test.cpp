/*
 * Checks the lookups between USB HID usages, X11 keysyms and key labels. A table of keys is run in
 * both directions, followed by other keysyms of the same keys and by inputs that have no entry.
 */
#include "platform/x11/hid_keymap.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace vemba::x11;

TEST(HidKeymap, UsagesAndKeysymsMapBothWays)
{
    struct Case {
        qint64 usage;
        unsigned long keysym;
        const char* label;
    };
    const Case cases[] = {
        {0x70014, XK_q, "Q"},           {0x70008, XK_e, "E"},           {0x7001A, XK_w, "W"},
        {0x7002C, XK_space, "Space"},   {0x7001E, XK_1, "1"},           {0x70022, XK_5, "5"},
        {0x70027, XK_0, "0"},           {0x7003E, XK_F5, "F5"},         {0x70050, XK_Left, "Left"},
        {0x70059, XK_KP_1, "Numpad 1"}, {0x700E3, XK_Super_L, "Super"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keysymForUsage(c.usage), c.keysym) << std::hex << c.usage;
        EXPECT_EQ(usageForKeysym(c.keysym), c.usage) << std::hex << c.usage;
        EXPECT_EQ(labelForUsage(c.usage), QString::fromLatin1(c.label));
    }
    // Other states of the same keys.
    EXPECT_EQ(usageForKeysym(XK_Q), 0x70014);
    // The numpad 1 key gives XK_KP_End while Num Lock is off, so both keysyms lead back to
    // 0x70059.
    EXPECT_EQ(usageForKeysym(XK_KP_End), 0x70059);
    EXPECT_EQ(usageForKeysym(XK_ISO_Left_Tab), 0x7002B);
    // Nothing outside the keyboard page or the table.
    EXPECT_EQ(keysymForUsage(0x14), 0u);
    // 0x7FFFF has the keyboard page 0x07 in its upper bits but no entry; 0x14 above is the id of Q
    // without that page.
    EXPECT_EQ(keysymForUsage(0x7FFFF), 0u);
    EXPECT_EQ(usageForKeysym(XK_Cyrillic_a), 0);
    EXPECT_TRUE(labelForUsage(0x12).isEmpty());
}

/*
 * Translates between USB HID keyboard usages, X keysyms and display labels. One table, kKeys,
 * feeds all three lookups: byUsage() scans it for the two that start from a usage, while
 * usageForKeysym() uses a hash built from it on first use. That hash also takes in kAliases and
 * the upper-case letters, so several keysyms can lead to one usage, while a usage gives back just
 * the one keysym in kKeys. Callers pass and receive full usages with the page in the upper bits;
 * the tables hold the low 16 bits alone.
 */
#include "platform/x11/hid_keymap.h"

#include <QHash>
#include <X11/keysym.h>
#include <array>

namespace vemba::x11 {

namespace {

// One physical key. The keysym is the unshifted one for a main-block key and the digit or decimal
// one for a keypad key that has both; other states of the same key belong in kAliases. The label
// is read as Latin-1, so it has to stay within that set.
struct Key {
    quint16 code; // usage within page 7
    unsigned long keysym;
    const char* label;
};

// Keysyms that name the same physical key in another state (the keypad without
// NumLock) map back to the same usage.
struct Alias {
    unsigned long keysym;
    quint16 code;
};

// Each code and each keysym occurs once here. byUsage() returns the first match, and a repeated
// keysym would overwrite the earlier entry in the reverse hash. Codes left out, such as 0x32, 0x66
// and 0x67, count as unknown. Labels may repeat: left and right Ctrl share one, so a label does
// not identify a key.
constexpr std::array kKeys{
    Key{0x04, XK_a, "A"},
    Key{0x05, XK_b, "B"},
    Key{0x06, XK_c, "C"},
    Key{0x07, XK_d, "D"},
    Key{0x08, XK_e, "E"},
    Key{0x09, XK_f, "F"},
    Key{0x0A, XK_g, "G"},
    Key{0x0B, XK_h, "H"},
    Key{0x0C, XK_i, "I"},
    Key{0x0D, XK_j, "J"},
    Key{0x0E, XK_k, "K"},
    Key{0x0F, XK_l, "L"},
    Key{0x10, XK_m, "M"},
    Key{0x11, XK_n, "N"},
    Key{0x12, XK_o, "O"},
    Key{0x13, XK_p, "P"},
    Key{0x14, XK_q, "Q"},
    Key{0x15, XK_r, "R"},
    Key{0x16, XK_s, "S"},
    Key{0x17, XK_t, "T"},
    Key{0x18, XK_u, "U"},
    Key{0x19, XK_v, "V"},
    Key{0x1A, XK_w, "W"},
    Key{0x1B, XK_x, "X"},
    Key{0x1C, XK_y, "Y"},
    Key{0x1D, XK_z, "Z"},
    Key{0x1E, XK_1, "1"},
    Key{0x1F, XK_2, "2"},
    Key{0x20, XK_3, "3"},
    Key{0x21, XK_4, "4"},
    Key{0x22, XK_5, "5"},
    Key{0x23, XK_6, "6"},
    Key{0x24, XK_7, "7"},
    Key{0x25, XK_8, "8"},
    Key{0x26, XK_9, "9"},
    Key{0x27, XK_0, "0"},
    Key{0x28, XK_Return, "Enter"},
    Key{0x29, XK_Escape, "Escape"},
    Key{0x2A, XK_BackSpace, "Backspace"},
    Key{0x2B, XK_Tab, "Tab"},
    Key{0x2C, XK_space, "Space"},
    Key{0x2D, XK_minus, "-"},
    Key{0x2E, XK_equal, "="},
    Key{0x2F, XK_bracketleft, "["},
    Key{0x30, XK_bracketright, "]"},
    Key{0x31, XK_backslash, "\\"},
    Key{0x33, XK_semicolon, ";"},
    Key{0x34, XK_apostrophe, "'"},
    Key{0x35, XK_grave, "`"},
    Key{0x36, XK_comma, ","},
    Key{0x37, XK_period, "."},
    Key{0x38, XK_slash, "/"},
    Key{0x39, XK_Caps_Lock, "Caps Lock"},
    Key{0x3A, XK_F1, "F1"},
    Key{0x3B, XK_F2, "F2"},
    Key{0x3C, XK_F3, "F3"},
    Key{0x3D, XK_F4, "F4"},
    Key{0x3E, XK_F5, "F5"},
    Key{0x3F, XK_F6, "F6"},
    Key{0x40, XK_F7, "F7"},
    Key{0x41, XK_F8, "F8"},
    Key{0x42, XK_F9, "F9"},
    Key{0x43, XK_F10, "F10"},
    Key{0x44, XK_F11, "F11"},
    Key{0x45, XK_F12, "F12"},
    Key{0x46, XK_Print, "Print Screen"},
    Key{0x47, XK_Scroll_Lock, "Scroll Lock"},
    Key{0x48, XK_Pause, "Pause"},
    Key{0x49, XK_Insert, "Insert"},
    Key{0x4A, XK_Home, "Home"},
    Key{0x4B, XK_Prior, "Page Up"},
    Key{0x4C, XK_Delete, "Delete"},
    Key{0x4D, XK_End, "End"},
    Key{0x4E, XK_Next, "Page Down"},
    Key{0x4F, XK_Right, "Right"},
    Key{0x50, XK_Left, "Left"},
    Key{0x51, XK_Down, "Down"},
    Key{0x52, XK_Up, "Up"},
    Key{0x53, XK_Num_Lock, "Num Lock"},
    Key{0x54, XK_KP_Divide, "Numpad /"},
    Key{0x55, XK_KP_Multiply, "Numpad *"},
    Key{0x56, XK_KP_Subtract, "Numpad -"},
    Key{0x57, XK_KP_Add, "Numpad +"},
    Key{0x58, XK_KP_Enter, "Numpad Enter"},
    Key{0x59, XK_KP_1, "Numpad 1"},
    Key{0x5A, XK_KP_2, "Numpad 2"},
    Key{0x5B, XK_KP_3, "Numpad 3"},
    Key{0x5C, XK_KP_4, "Numpad 4"},
    Key{0x5D, XK_KP_5, "Numpad 5"},
    Key{0x5E, XK_KP_6, "Numpad 6"},
    Key{0x5F, XK_KP_7, "Numpad 7"},
    Key{0x60, XK_KP_8, "Numpad 8"},
    Key{0x61, XK_KP_9, "Numpad 9"},
    Key{0x62, XK_KP_0, "Numpad 0"},
    Key{0x63, XK_KP_Decimal, "Numpad ."},
    Key{0x64, XK_less, "<"},
    Key{0x65, XK_Menu, "Menu"},
    Key{0x68, XK_F13, "F13"},
    Key{0x69, XK_F14, "F14"},
    Key{0x6A, XK_F15, "F15"},
    Key{0x6B, XK_F16, "F16"},
    Key{0x6C, XK_F17, "F17"},
    Key{0x6D, XK_F18, "F18"},
    Key{0x6E, XK_F19, "F19"},
    Key{0x6F, XK_F20, "F20"},
    Key{0x70, XK_F21, "F21"},
    Key{0x71, XK_F22, "F22"},
    Key{0x72, XK_F23, "F23"},
    Key{0x73, XK_F24, "F24"},
    Key{0xE0, XK_Control_L, "Ctrl"},
    Key{0xE1, XK_Shift_L, "Shift"},
    Key{0xE2, XK_Alt_L, "Alt"},
    Key{0xE3, XK_Super_L, "Super"},
    Key{0xE4, XK_Control_R, "Ctrl"},
    Key{0xE5, XK_Shift_R, "Shift"},
    Key{0xE6, XK_Alt_R, "Alt"},
    Key{0xE7, XK_Super_R, "Super"},
};

// These work from keysym to usage only. XK_KP_End gives 0x70059, but asking for the keysym of
// 0x70059 gives XK_KP_1. XK_ISO_Left_Tab is what Shift+Tab commonly produces, so it leads back to
// Tab.
constexpr std::array kAliases{
    Alias{XK_KP_End, 0x59},           Alias{XK_KP_Down, 0x5A},   Alias{XK_KP_Next, 0x5B},
    Alias{XK_KP_Left, 0x5C},          Alias{XK_KP_Begin, 0x5D},  Alias{XK_KP_Right, 0x5E},
    Alias{XK_KP_Home, 0x5F},          Alias{XK_KP_Up, 0x60},     Alias{XK_KP_Prior, 0x61},
    Alias{XK_KP_Insert, 0x62},        Alias{XK_KP_Delete, 0x63}, Alias{XK_ISO_Left_Tab, 0x2B},
    Alias{XK_ISO_Level3_Shift, 0xE6}, Alias{XK_Meta_L, 0xE3},    Alias{XK_Meta_R, 0xE7},
};

// The page number 7 in the upper 16 bits of a 32-bit usage; the key's code goes in the lower 16.
constexpr qint64 kPage = 0x70000;

// Finds the table entry for a full usage, or null. The pointer refers to the constant table, so it
// stays valid and must not be freed.
const Key* byUsage(qint64 usage)
{
    // Everything above the low 16 bits has to equal the page. 0x70004 passes and is looked up as
    // 0x04; a bare 0x04, another page or a negative value is refused.
    if ((usage & ~qint64(0xFFFF)) != kPage)
        return nullptr;
    for (const Key& k : kKeys)
        if (k.code == (usage & 0xFFFF))
            return &k;
    return nullptr;
}

} // namespace

unsigned long keysymForUsage(qint64 usage)
{
    const Key* k = byUsage(usage);
    return k ? k->keysym : 0;
}

qint64 usageForKeysym(unsigned long keysym)
{
    // Built once, on the first call, and only read afterwards.
    static const QHash<unsigned long, quint16> reverse = [] {
        QHash<unsigned long, quint16> h;
        for (const Key& k : kKeys)
            h.insert(k.keysym, k.code);
        for (const Alias& a : kAliases)
            h.insert(a.keysym, a.code);
        // Letters arrive as lower- or upper-case keysyms depending on the shift level.
        for (unsigned long c = XK_A; c <= XK_Z; ++c)
            h.insert(c, quint16(0x04 + (c - XK_A)));
        return h;
    }();
    const auto it = reverse.constFind(keysym);
    // XK_a yields 0x70000 | 0x04 = 0x70004. A found key has the page bits set, so 0 can only mean
    // that there is no counterpart.
    return it == reverse.constEnd() ? 0 : kPage | *it;
}

QString labelForUsage(qint64 usage)
{
    const Key* k = byUsage(usage);
    return k ? QString::fromLatin1(k->label) : QString();
}

} // namespace vemba::x11

/*
 * Checks that localKeys replaces the compact key symbols inside a text with this desktop's key
 * names and leaves other text alone.
 */
#include "ui/popup/logic/key_names.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

TEST(KeyNames, CompactKeySymbolsReadAsTheKeysOfThisDesktop)
{
    // A plus is added where a key or another symbol follows directly, but not before a hyphen, a
    // space or the end.
    const struct {
        const char16_t* text;
        const char* shown;
    } cases[] = {
        {u"\u2318F", "Ctrl+F"},
        {u"\u2318-click", "Ctrl-click"},
        {u"\u2318A", "Ctrl+A"},
        {u"\u2318Z", "Ctrl+Z"},
        {u"\u21E7\u2318Z", "Shift+Ctrl+Z"},
        {u"\u2325-drag", "Alt-drag"},
        {u"\u2303\u2325T", "Ctrl+Alt+T"},
        {u"\u2318,", "Ctrl+,"},
        {u"Copied \u2014 press \u2318V to paste", "Copied \u2014 press Ctrl+V to paste"},
        {u"hold \u2318", "hold Ctrl"},
        {u"\u2318 + F", "Ctrl + F"},
        {u"Shift+Click", "Shift+Click"},
        {u"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localKeys(QStringView(c.text)), QString::fromUtf8(c.shown))
            << QString::fromUtf8(c.shown).toStdString();
}

} // namespace

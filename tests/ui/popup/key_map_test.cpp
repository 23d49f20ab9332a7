/*
 * Checks the popup's key rules and its search field edits as plain functions, with no window or
 * event loop. Small builders make a key press and a context, a table pairs them with the wanted
 * decision, and one loop passes each row to mapKey. Several rows turn on more than one state at a
 * time, so the result shows which rule wins. Further tests cover held and released keys, the undo
 * chord, and the text and caret an edit leaves.
 */
#include "ui/popup/logic/key_map.h"

#include <gtest/gtest.h>

using namespace vemba::popup;

namespace vemba::popup {
// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// FieldEdit. A failed comparison then shows text and caret, such as "inxvoice" caret 3.
void PrintTo(const FieldEdit& e, std::ostream* os)
{
    *os << '"' << e.text.toStdString() << "\" caret " << e.caret;
}
} // namespace vemba::popup

namespace {

KeyPress press(int key, Qt::KeyboardModifiers mods = {}, QString text = {})
{
    return KeyPress{key, mods, std::move(text), false, false};
}

KeyPress letter(char c, Qt::KeyboardModifiers mods = {})
{
    // Qt's letter codes run in alphabetical order, so 'f' gives Key_A + 5, which is Key_F; the sum
    // holds for lowercase a to z. The text stays the plain letter even with Ctrl held.
    return press(Qt::Key_A + (c - 'a'), mods, QString(QChar(c)));
}

struct Case {
    const char* name;
    KeyPress key;
    KeyContext context;
    KeyDecision want;
};

// Each flag is a pointer to a bool member, so a table row names just the states that are on.
// Members not named keep the defaults of KeyContext, except searchTextEmpty, which is always
// written.
KeyContext ctx(std::initializer_list<bool KeyContext::*> flags, bool textEmpty = false)
{
    KeyContext c;
    c.searchTextEmpty = textEmpty;
    for (auto f : flags)
        (c.*f) = true;
    return c;
}

bool KeyContext::*const kFocus = &KeyContext::searchFocused;
bool KeyContext::*const kMenu = &KeyContext::menuOpen;
bool KeyContext::*const kPopover = &KeyContext::syncPopoverOpen;
bool KeyContext::*const kDialog = &KeyContext::dialogOpen;

KeyContext withSelection(KeyContext c)
{
    c.selectionEmpty = false;
    return c;
}

KeyDecision done(KeyAction a)
{
    return {a, true};
}
const KeyDecision kIgnored{KeyAction::none, false};

TEST(KeyMap, RulesApplyInOrder)
{
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers meta = Qt::MetaModifier;
    // Menu, popover, dialog and selection are all present at once. The Esc rows then take away one
    // layer at a time, which fixes the order: menu, popover, dialog, selection, and last the popup
    // itself.
    const KeyContext everything = withSelection(ctx({kMenu, kPopover, kDialog}));
    const Case cases[] = {
        {"Esc closes the menu before anything else", press(Qt::Key_Escape), everything, done(KeyAction::closeMenu)},
        {"then the sync popover", press(Qt::Key_Escape), withSelection(ctx({kPopover, kDialog})),
         done(KeyAction::closeSyncPopover)},
        {"Ctrl+A selects every result from the list", letter('a', ctrl), ctx({}), done(KeyAction::selectAllResults)},
        {"Meta+A as well", letter('a', meta), ctx({}), done(KeyAction::selectAllResults)},
        {"Ctrl+A in the field is the field's", letter('a', ctrl), ctx({kFocus}), kIgnored},
        {"Ctrl+A is the dialog's while one is open", letter('a', ctrl), ctx({kDialog}), kIgnored},
        {"Ctrl+F focuses the search, also from the field", letter('f', ctrl), ctx({kFocus}),
         done(KeyAction::focusSearchSelectAll)},
        {"Ctrl+F is the dialog's while one is open", letter('f', ctrl), ctx({kDialog}), kIgnored},
        {"Esc closes the dialog before the selection", press(Qt::Key_Escape), withSelection(ctx({kDialog})),
         done(KeyAction::closeDialog)},
        {"Down reaches the dialog, not the list", press(Qt::Key_Down), ctx({kDialog}), kIgnored},
        {"Enter reaches the dialog", press(Qt::Key_Return), ctx({kDialog}), kIgnored},
        {"typing reaches the dialog", letter('x'), ctx({kDialog}), kIgnored},
        {"Down moves, also from the field", press(Qt::Key_Down), ctx({kFocus}), done(KeyAction::moveDown)},
        {"Up moves", press(Qt::Key_Up), ctx({}), done(KeyAction::moveUp)},
        {"Enter copies", press(Qt::Key_Return), ctx({kFocus}), done(KeyAction::copyCursorItem)},
        {"numpad Enter copies", press(Qt::Key_Enter, Qt::KeypadModifier), ctx({}), done(KeyAction::copyCursorItem)},
        {"Esc clears a selection", press(Qt::Key_Escape), withSelection(ctx({kFocus})),
         done(KeyAction::clearSelection)},
        {"Esc at last closes", press(Qt::Key_Escape), ctx({kFocus}), done(KeyAction::close)},
        {"Backspace in the field is the field's", press(Qt::Key_Backspace), ctx({kFocus}), kIgnored},
        {"Backspace with an empty search does nothing", press(Qt::Key_Backspace), ctx({}, true), kIgnored},
        {"Backspace from the list erases", press(Qt::Key_Backspace), ctx({}), done(KeyAction::eraseFromList)},
        {"a letter from the list types", letter('q'), ctx({}), done(KeyAction::typeFromList)},
        {"Shift with a letter types", press(Qt::Key_Q, Qt::ShiftModifier, "Q"), ctx({}), done(KeyAction::typeFromList)},
        {"a non-Latin character types", press(0x10000ff, {}, QStringLiteral("\u00e9")), ctx({}),
         done(KeyAction::typeFromList)},
        {"a letter in the field is the field's", letter('q'), ctx({kFocus}), kIgnored},
        {"Ctrl with a letter never types", letter('q', ctrl), ctx({}), kIgnored},
        {"Alt with a letter never types", letter('q', Qt::AltModifier), ctx({}), kIgnored},
        {"Meta with a letter never types", letter('q', meta), ctx({}), kIgnored},
        {"a control character never types", press(Qt::Key_Tab, {}, "\t"), ctx({}), kIgnored},
        {"DEL never types", press(Qt::Key_Delete, {}, QString(QChar(127))), ctx({}), kIgnored},
        {"a key without text is ignored", press(Qt::Key_F5), ctx({}), kIgnored},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapKey(c.key, c.context), c.want) << c.name;
}

TEST(KeyMap, RepeatsAndReleasesAreIgnored)
{
    // Without its flag each of these two keys would have an action, so the ignored result can come
    // from autoRepeat or release alone.
    KeyPress held = press(Qt::Key_Down);
    held.autoRepeat = true;
    EXPECT_EQ(mapKey(held, {}), kIgnored);
    KeyPress up = press(Qt::Key_Escape);
    up.release = true;
    EXPECT_EQ(mapKey(up, {}), kIgnored);
}

TEST(KeyMap, TheUndoChordIsZWithCtrlOrMeta)
{
    EXPECT_TRUE(isUndoChord(letter('z', Qt::ControlModifier)));
    EXPECT_TRUE(isUndoChord(letter('z', Qt::MetaModifier)));
    EXPECT_TRUE(isUndoChord(letter('z', Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_FALSE(isUndoChord(letter('z')));
    EXPECT_FALSE(isUndoChord(letter('y', Qt::ControlModifier)));
    KeyPress released = letter('z', Qt::ControlModifier);
    released.release = true;
    EXPECT_FALSE(isUndoChord(released));
}

TEST(FieldEdits, TypingReplacesTheSelectionOrAppends)
{
    // Equal ends mean a bare caret: "in" + "x" + "voice", with the caret after the new text at 3.
    EXPECT_EQ(insertAtSelection("invoice", 2, 2, "x"), (FieldEdit{"inxvoice", 3}));
    EXPECT_EQ(insertAtSelection("invoice", 0, 3, "ab"), (FieldEdit{"aboice", 2}));
    // A selection made backwards counts the same: 3 to 0 still replaces "inv".
    EXPECT_EQ(insertAtSelection("invoice", 3, 0, "z"), (FieldEdit{"zoice", 1}));
    EXPECT_EQ(insertAtSelection("invoice", -1, -1, "s"), (FieldEdit{"invoices", 8}));
    // An end beyond the text is not cut to its length, which would give "as". The whole range is
    // dropped and the text is appended, as for -1.
    EXPECT_EQ(insertAtSelection("abc", 1, 9, "s"), (FieldEdit{"abcs", 4}));
}

TEST(FieldEdits, BackspaceFromTheListTakesTheLastCharacter)
{
    EXPECT_EQ(eraseLastCharacter("abc"), (FieldEdit{"ab", 2}));
    EXPECT_EQ(eraseLastCharacter("a"), (FieldEdit{"", 0}));
    EXPECT_EQ(eraseLastCharacter(""), (FieldEdit{"", 0}));
    // The emoji takes two UTF-16 units. Both must go together, since removing one would leave half
    // a surrogate pair behind the "ok".
    EXPECT_EQ(eraseLastCharacter(QStringLiteral("ok\U0001F600")), (FieldEdit{"ok", 2}));
}

} // namespace

/*
 * Decides what a key press does in the popup, and edits the search text when typing or Backspace
 * happens outside the field. mapKey checks the menu and the sync popover first, then the
 * shortcuts, the dialog and the list keys, and last whether the key types a character. The
 * functions keep no state: the caller passes the popup's situation in and gets back an action or a
 * new text with its caret.
 */
#include "ui/popup/logic/key_map.h"

#include <QList>
#include <algorithm>

namespace vemba::popup {
namespace {

bool commandHeld(Qt::KeyboardModifiers m)
{
    return m & (Qt::ControlModifier | Qt::MetaModifier);
}

KeyDecision handled(KeyAction a)
{
    return {a, true};
}
KeyDecision ignored()
{
    return {KeyAction::none, false};
}

bool typesCharacter(const KeyPress& key, const KeyContext& context)
{
    if (key.text.isEmpty() || context.searchFocused)
        return false;
    if (key.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Control characters can come as text too, such as Tab (9), and must not land in the search.
    for (const char32_t cp : key.text.toUcs4())
        if (cp < 32 || cp == 127)
            return false;
    return true;
}

} // namespace

KeyDecision mapKey(const KeyPress& key, const KeyContext& context)
{
    if (key.release || key.autoRepeat)
        return ignored();
    const bool escape = key.key == Qt::Key_Escape;
    // Escape undoes one layer per press: menu, sync popover, dialog, selection, then the popup
    // itself.
    if (escape && context.menuOpen)
        return handled(KeyAction::closeMenu);
    if (escape && context.syncPopoverOpen)
        return handled(KeyAction::closeSyncPopover);
    // In the field, Ctrl+A is left to the field, which selects its own text.
    if (key.key == Qt::Key_A && commandHeld(key.modifiers) && !context.searchFocused && !context.dialogOpen)
        return handled(KeyAction::selectAllResults);
    if (key.key == Qt::Key_F && commandHeld(key.modifiers) && !context.dialogOpen)
        return handled(KeyAction::focusSearchSelectAll);
    if (escape && context.dialogOpen)
        return handled(KeyAction::closeDialog);
    // Must stay ahead of the switch, or arrows and Enter would act on the list behind an open
    // dialog.
    if (context.dialogOpen)
        return ignored();
    switch (key.key) {
    case Qt::Key_Down:
        return handled(KeyAction::moveDown);
    case Qt::Key_Up:
        return handled(KeyAction::moveUp);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return handled(KeyAction::copyCursorItem);
    case Qt::Key_Escape:
        return handled(context.selectionEmpty ? KeyAction::close : KeyAction::clearSelection);
    case Qt::Key_Backspace:
        if (context.searchFocused || context.searchTextEmpty)
            return ignored();
        return handled(KeyAction::eraseFromList);
    default:
        break;
    }
    if (typesCharacter(key, context))
        return handled(KeyAction::typeFromList);
    return ignored();
}

bool isUndoChord(const KeyPress& key)
{
    // Auto-repeat is not checked, so unlike mapKey this also holds for the repeats of a held
    // chord.
    return !key.release && key.key == Qt::Key_Z && commandHeld(key.modifiers);
}

FieldEdit insertAtSelection(const QString& text, int selectionStart, int selectionEnd, const QString& typed)
{
    const int size = int(text.size());
    const bool valid = selectionStart >= 0 && selectionEnd >= 0 && selectionStart <= size && selectionEnd <= size;
    if (!valid)
        return {text + typed, int(text.size() + typed.size())};
    // The ends may come in either order. Replacing 1 to 3 of hello with X gives hXlo and caret 2.
    const int from = std::min(selectionStart, selectionEnd);
    const int to = std::max(selectionStart, selectionEnd);
    return {text.left(from) + typed + text.mid(to), int(from + typed.size())};
}

FieldEdit eraseLastCharacter(const QString& text)
{
    if (text.isEmpty())
        return {text, 0};
    qsizetype cut = text.size() - 1;
    // Never leave half of a surrogate pair behind.
    if (cut > 0 && text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate())
        --cut;
    return {text.left(cut), int(cut)};
}

} // namespace vemba::popup

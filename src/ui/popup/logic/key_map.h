#pragma once

#include <QString>
#include <Qt>

namespace vemba::popup {

// One key event as the popup sees it: the logical key, the modifiers held at that
// moment and the text it would type.
struct KeyPress {
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool autoRepeat = false;
    bool release = false;
};

// What the key map needs to know of the popup at the moment of the key.
struct KeyContext {
    bool searchFocused = false;
    bool menuOpen = false;
    bool syncPopoverOpen = false;
    bool dialogOpen = false;
    bool selectionEmpty = true;
    bool searchTextEmpty = true;
};

enum class KeyAction {
    none,
    closeMenu,
    closeSyncPopover,
    selectAllResults,
    focusSearchSelectAll,
    closeDialog,
    moveDown,
    moveUp,
    copyCursorItem,
    clearSelection,
    close,
    eraseFromList,
    typeFromList,
};

struct KeyDecision {
    KeyAction action = KeyAction::none;
    // Handled keys stop; the others travel on (to the focused field or the dialog).
    bool handled = false;
    bool operator==(const KeyDecision&) const = default;
};

// The popup's key map: the first rule that applies decides. Only key presses count;
// repeats and releases are ignored, so holding a key acts once.
KeyDecision mapKey(const KeyPress& key, const KeyContext& context);

// The process-wide undo chord: Z with Ctrl or Meta (whatever else is held), pressed.
bool isUndoChord(const KeyPress& key);

// A search text with its caret after an edit made from outside the field.
struct FieldEdit {
    QString text;
    int caret = 0;
    bool operator==(const FieldEdit&) const = default;
};

// Typing from the list: the character replaces the field's selection, or is appended
// when the field has no valid selection; the caret goes right after it.
FieldEdit insertAtSelection(const QString& text, int selectionStart, int selectionEnd, const QString& typed);
// Backspace from the list: the last character goes wherever the selection was.
FieldEdit eraseLastCharacter(const QString& text);

} // namespace vemba::popup

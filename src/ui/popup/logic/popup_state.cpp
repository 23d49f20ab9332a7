/*
 * Turns keys, clicks, scrolling and shell events into changes of the popup's query, cursor,
 * selection and overlays. handleKey() lets mapKey() choose an action and carries it out; edits of
 * the search text go through searchEdited() to the QueryComposer, whose hooks come back here to
 * send the query. The answer arrives through setResults(), and the cursor and the selection work
 * on that list. The outside is reached through hooks, which may be unset and are tested before
 * use.
 */
#include "ui/popup/logic/popup_state.h"

#include <algorithm>

namespace vemba::popup {

// Members are initialised in declaration order, so m_toasts must stay declared before m_undos,
// whose constructor connects to it.
PopupState::PopupState(SearchField& field, Scheduler& scheduler, const Clock& clock, QTimeZone zone, Hooks hooks)
    : m_field(field), m_hooks(std::move(hooks)), m_toasts(scheduler), m_undos(m_toasts),
      m_query(field, scheduler, clock, std::move(zone),
              QueryComposer::Hooks{[this](const ComposedQuery& q) {
                                       // Enter flushes the typing pause before pickCursorItem()
                                       // sets its own pick, so a query sent by that flush drops
                                       // only an older pick.
                                       dropPick();
                                       if (m_hooks.sendQuery)
                                           m_hooks.sendQuery(q);
                                       notify();
                                   },
                                   [this] { m_selection.clear(); }, [this] { m_cursor = 0; },
                                   [this] {
                                       if (m_hooks.recomputeCollections)
                                           m_hooks.recomputeCollections();
                                   },
                                   [this](const ComposedQuery& q) {
                                       if (m_hooks.queryAhead)
                                           m_hooks.queryAhead(q);
                                   }})
{
}

void PopupState::notify() const
{
    if (m_hooks.changed)
        m_hooks.changed();
}

void PopupState::setResults(QList<Vemba> results)
{
    // No notify() here: this runs on every build, and notify() asks for another one.
    m_results = std::move(results);
    m_cursor = clampCursor(m_cursor, int(m_results.size()));
}

void PopupState::setCursor(int cursor)
{
    m_cursor = cursor;
    notify();
}

void PopupState::setDialogOpen(bool open)
{
    m_dialogOpen = open;
    notify();
    if (m_hooks.dialogChanged)
        m_hooks.dialogChanged(open);
}

void PopupState::setMenu(std::optional<RowMenu> menu)
{
    m_menu = std::move(menu);
    notify();
}

void PopupState::setSyncPopover(std::optional<SyncPopover> popover)
{
    m_syncPopover = std::move(popover);
    notify();
}

void PopupState::editField(const FieldEdit& edit)
{
    // The caret is set after the text it belongs to; then the edit takes the same path as typing.
    m_field.setText(edit.text);
    m_field.setSelection(edit.caret, edit.caret);
    m_field.focus();
    searchEdited();
}

bool PopupState::handleKey(const KeyPress& key)
{
    const QString text = m_field.text();
    // These values are matched by position, so two swapped ones would still compile. The last two
    // are true when the selection and the text are empty.
    const KeyContext context{m_field.hasFocus(), m_menu.has_value(),    m_syncPopover.has_value(),
                             m_dialogOpen,       m_selection.isEmpty(), text.isEmpty()};
    const KeyDecision decision = mapKey(key, context);
    switch (decision.action) {
    case KeyAction::none:
        break;
    case KeyAction::closeMenu:
        setMenu(std::nullopt);
        break;
    case KeyAction::closeSyncPopover:
        setSyncPopover(std::nullopt);
        break;
    case KeyAction::selectAllResults:
        for (const Vemba& item : m_results)
            m_selection.add(item);
        notify();
        break;
    case KeyAction::focusSearchSelectAll:
        m_field.setSelection(0, int(text.size()));
        m_field.focus();
        break;
    case KeyAction::closeDialog:
        setDialogOpen(false);
        break;
    case KeyAction::moveDown:
        move(+1);
        break;
    case KeyAction::moveUp:
        move(-1);
        break;
    case KeyAction::copyCursorItem:
        // The list on screen may still be the one from before the last keystrokes.
        m_query.flushDebounce();
        // Tested after the flush, because the composer holds a hook that clears the selection. A
        // combined paste runs at once; only the cursor row's pick waits for the list.
        if (!m_selection.isEmpty() && m_hooks.combineSelection && m_hooks.combineSelection())
            break;
        pickCursorItem();
        break;
    case KeyAction::clearSelection:
        m_selection.clear();
        notify();
        break;
    case KeyAction::close:
        dropPick();
        if (m_hooks.close)
            m_hooks.close();
        break;
    case KeyAction::eraseFromList:
        editField(eraseLastCharacter(text));
        break;
    case KeyAction::typeFromList:
        editField(insertAtSelection(text, m_field.selectionStart(), m_field.selectionEnd(), key.text));
        break;
    }
    return decision.handled;
}

bool PopupState::handleHardwareKey(const KeyPress& key)
{
    // A repeat gets the answer of the press that began it. If that press restored a deletion, the
    // repeats are swallowed even while others are pending; if not, they pass on to the focused
    // control. Any other key event clears the flag below.
    if (key.autoRepeat && !key.release && (key.key == Qt::Key_Z) &&
        (key.modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        return m_undoKeyHeld;
    m_undoKeyHeld = false;
    if (!isUndoChord(key) || !m_undos.pending())
        return false;
    m_undoKeyHeld = m_undos.undoNewest();
    return m_undoKeyHeld;
}

void PopupState::pickCursorItem()
{
    // Without this hook nothing can tell when the list is current, so the row on screen is copied
    // at once.
    if (!m_hooks.settleResults) {
        copyCursorItem();
        return;
    }
    // The pick waits for the list without holding up the keys. It belongs to the query
    // it was made for, in the popup it was made in: typing on, or any other change of
    // the query, means the user is still looking, and pasting the earlier query's item
    // then would paste what they moved away from; once the popup is closed or hidden,
    // the paste would land wherever the focus went since. Either drops it. A second
    // Enter takes over from the first, so at most one of them copies.
    const quint64 pick = ++m_picks;
    // Must be set before settleResults(), which may call back at once. After a second Enter this
    // holds 2, so the callback of pick 1 finds a mismatch and returns.
    m_waitingPick = pick;
    m_hooks.settleResults([this, life = std::weak_ptr<int>(m_life), pick] {
        // The life test comes first: once it has expired, this object is gone and m_waitingPick
        // must not be read.
        if (life.expired() || m_waitingPick != pick)
            return;
        // Cleared before the copy, so pickWaiting() is already false while the copy hook runs.
        m_waitingPick.reset();
        copyCursorItem();
    });
}

void PopupState::copyCursorItem()
{
    // setCursor() stores its value unchecked and the list may be empty, so both bounds are tested
    // here.
    if (m_cursor >= 0 && m_cursor < m_results.size() && m_hooks.copy)
        m_hooks.copy(m_results[m_cursor]);
}

void PopupState::searchEdited()
{
    // Dropped at the edit itself, since the query may be sent only after the typing pause.
    dropPick();
    m_query.searchChanged();
}

void PopupState::move(int delta)
{
    const int count = int(m_results.size());
    if (count == 0)
        return;
    m_cursor = moveCursor(m_cursor, delta, count);
    notify();
    scrollCursorIntoView();
    // Only the mini picker pages from the cursor; scrolled() pages by scroll position.
    if (m_miniMode && miniCursorNearEnd(m_cursor, count) && m_hooks.hasMore && m_hooks.hasMore() && m_hooks.loadMore)
        m_hooks.loadMore();
}

void PopupState::scrollCursorIntoView()
{
    if (!m_hooks.viewport || !m_hooks.scrollTo)
        return;
    const std::optional<ListViewport> view = m_hooks.viewport();
    if (!view)
        return;
    const std::optional<qreal> target =
        m_miniMode ? scrollToShowMiniRow(m_cursor, *view) : scrollToShowRow(m_cursor, *view);
    if (target)
        m_hooks.scrollTo(*target);
}

void PopupState::rowTapped(int index, Qt::KeyboardModifiers modifiers)
{
    if (index < 0 || index >= m_results.size())
        return;
    // Ctrl or Meta wins when Shift is held too. The cursor moves along, so the toggled row anchors
    // the next Shift click.
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
        m_selection.toggle(m_results[index]);
        m_cursor = index;
    }
    else if (modifiers & Qt::ShiftModifier) {
        // The cursor stays put: it anchors the range.
        const int from = std::max(0, std::min(m_cursor, index));
        // With the cursor on 5, a Shift click on 2 adds rows 2 to 5, and one on 7 then adds 5 to 7
        // without removing the earlier rows. The bounds also hold for a cursor outside the list.
        const int to = std::min(int(m_results.size()) - 1, std::max(m_cursor, index));
        for (int i = from; i <= to; ++i)
            m_selection.add(m_results[i]);
    }
    else {
        m_cursor = index;
    }
    notify();
}

void PopupState::scrolled()
{
    if (!m_hooks.viewport)
        return;
    const std::optional<ListViewport> view = m_hooks.viewport();
    if (!view || !scrolledNearEnd(*view) || !m_hooks.hasMore || !m_hooks.hasMore())
        return;
    if (m_hooks.loadMore)
        m_hooks.loadMore();
    notify();
}

void PopupState::summoned()
{
    dropPick();
    m_cursor = 0;
    if (m_hooks.scrollTo && m_hooks.viewport && m_hooks.viewport())
        m_hooks.scrollTo(0);
    notify();
}

void PopupState::resetSearch()
{
    dropPick();
    // Read before reset(), which can send a query and so ask for a rebuild. When reset() answers
    // false, the scroll position is left alone.
    const bool onScreen = m_hooks.viewport && m_hooks.viewport().has_value();
    if (!m_query.reset())
        return;
    if (onScreen && m_hooks.scrollTo)
        m_hooks.scrollTo(0);
}

} // namespace vemba::popup

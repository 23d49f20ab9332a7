#pragma once

#include "ui/popup/logic/cursor_math.h"
#include "ui/popup/logic/key_map.h"
#include "ui/popup/logic/pending_undos.h"
#include "ui/popup/logic/query_composer.h"
#include "ui/popup/logic/selection.h"
#include "ui/popup/logic/toast_queue.h"

#include <QList>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

namespace vemba::popup {

// The open row menu: its anchor in window coordinates, whether it opened at the
// pointer, and its item.
struct RowMenu {
    QRectF anchor;
    bool atPointer = false;
    Vemba item;
};

struct SyncPopover {
    QRectF anchor;
    Vemba item;
};

// What the popup remembers between keystrokes and rebuilds: the query, the cursor, the
// multi-selection, the overlays' open state, the toasts and the pending undos, and the
// key map and mouse rules that change them. Painting and the repository stay outside,
// behind the hooks.
class PopupState {
  public:
    struct Hooks {
        // The repository's setQuery.
        std::function<void(const ComposedQuery&)> sendQuery;
        // Copies the item for pasting (clipboard, toast, then pasted or close).
        std::function<void(const Vemba&)> copy;
        // Enter over a selection: pastes it as one, as Combine does, and answers true;
        // false leaves Enter to the cursor row (the combining setting is off).
        std::function<bool()> combineSelection;
        // The shell's close.
        std::function<void()> close;
        std::function<void()> recomputeCollections;
        std::function<bool()> hasMore;
        std::function<void()> loadMore;
        // The list's scroll position, or none while the list is not on screen.
        std::function<std::optional<ListViewport>()> viewport;
        std::function<void(qreal offset)> scrollTo;
        // Told after every change of the overlay dialog, even to the state it had.
        std::function<void(bool open)> dialogChanged;
        // Something shown changed: rebuild.
        std::function<void()> changed;
        // Brings the results up to the query just sent and runs `settled` then: at once,
        // or later when its answer is still coming (or never, when the popup is gone).
        std::function<void(std::function<void()> settled)> settleResults;
        // The query the typing pause will send, while the pause runs.
        std::function<void(const ComposedQuery&)> queryAhead;
    };

    PopupState(SearchField& field, Scheduler& scheduler, const Clock& clock, QTimeZone zone, Hooks hooks);
    PopupState(const PopupState&) = delete;
    PopupState& operator=(const PopupState&) = delete;

    QueryComposer& query() { return m_query; }
    ToastQueue& toasts() { return m_toasts; }
    PendingUndos& undos() { return m_undos; }
    Selection& selection() { return m_selection; }

    // The representatives of the grouped result page, in list order; called on every
    // build. A cursor past the end of a non-empty list moves to its last row.
    void setResults(QList<Vemba> results);
    const QList<Vemba>& results() const { return m_results; }
    int cursor() const { return m_cursor; }
    void setCursor(int cursor);

    void setMiniMode(bool mini) { m_miniMode = mini; }
    bool miniMode() const { return m_miniMode; }

    bool dialogOpen() const { return m_dialogOpen; }
    void setDialogOpen(bool open);
    const std::optional<RowMenu>& menu() const { return m_menu; }
    void setMenu(std::optional<RowMenu> menu);
    const std::optional<SyncPopover>& syncPopover() const { return m_syncPopover; }
    void setSyncPopover(std::optional<SyncPopover> popover);

    // The popup's key map; answers whether the key was handled.
    bool handleKey(const KeyPress& key);
    // The process-wide handler that sees keys before any focused control: the undo key
    // while a deletion can be undone.
    bool handleHardwareKey(const KeyPress& key);

    // Moves the cursor, keeps it in view, and in the mini picker pages near the end.
    void move(int delta);
    // A click on row index: Ctrl/Meta toggles, Shift adds the range from the cursor,
    // a plain click moves the cursor.
    void rowTapped(int index, Qt::KeyboardModifiers modifiers);
    // The full list's scroll position changed.
    void scrolled();
    // The search field changed by typing in it.
    void searchEdited();
    // The shell hid the popup: a dirty search returns to its start.
    void resetSearch();
    // The window came up: whatever was captured meanwhile, the cursor is on the first
    // row and that row is in view, so Enter never pastes an item scrolled out of sight.
    void summoned();
    // Jumps the list so the cursor row is fully visible (new queries and summons).
    void scrollCursorIntoView();
    // Enter was pressed and waits for the list of the query typed before it.
    bool pickWaiting() const { return m_waitingPick.has_value(); }

  private:
    void notify() const;
    void editField(const FieldEdit& edit);
    // Enter: the cursor row of the list that answers the query sent last, once it has come.
    void pickCursorItem();
    void copyCursorItem();
    // The waiting pick is not made (see pickCursorItem).
    void dropPick() { m_waitingPick.reset(); }

    SearchField& m_field;
    Hooks m_hooks;
    ToastQueue m_toasts;
    PendingUndos m_undos;
    QueryComposer m_query;
    Selection m_selection;
    QList<Vemba> m_results;
    int m_cursor = 0;
    bool m_miniMode = false;
    bool m_dialogOpen = false;
    // The undo key's press restored something: its auto-repeats are swallowed, so a
    // held key restores one deletion, not one per repeat.
    bool m_undoKeyHeld = false;
    std::optional<RowMenu> m_menu;
    std::optional<SyncPopover> m_syncPopover;
    // Each Enter's number; the one that waits, if any.
    quint64 m_picks = 0;
    std::optional<quint64> m_waitingPick;
    // Goes with this object: a list that answers a pick after the popup is gone finds it expired.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

} // namespace vemba::popup

/*
 * Drives the popup's logic with plain key, click and scroll calls, without widgets, and checks
 * what it asks of its surroundings through hooks. Those hooks record queries, copies, closes,
 * scroll offsets and dialog reports in the fixture, and tests compare these records with the
 * popup's own cursor, selection and results. A query is answered from inside the send hook, so its
 * page is already in place when the call returns. Time moves only when a test advances the
 * scheduler, which lets the search delay and the toast lifetime be checked to the millisecond.
 */
#include "ui/popup/logic/popup_state.h"
#include "ui/popup/logic/popup_toasts.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <vector>

using namespace vemba;
using namespace vemba::popup;

namespace {

Vemba item(const char* uid, const char* content)
{
    Vemba v;
    v.uid = QString::fromLatin1(uid);
    v.content = QString::fromLatin1(content);
    return v;
}

KeyPress key(int k, Qt::KeyboardModifiers mods = {}, QString text = {})
{
    return KeyPress{k, mods, text, false, false};
}

QStringList uids(const QList<Vemba>& items)
{
    QStringList out;
    for (const Vemba& v : items)
        out << v.uid;
    return out;
}

// The popup against a small in-memory store: a query keeps the items whose content
// contains the free text, and the page becomes the popup's results.
class Popup : public ::testing::Test {
  protected:
    ManualClock clock{QDateTime(QDate(2024, 5, 15), QTime(12, 0), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch()};
    ManualScheduler scheduler{clock};
    PlainSearchField field;
    QList<Vemba> store{item("1", "invoice march"), item("2", "invoice april"), item("3", "api key"),
                       item("4", "meeting notes"), item("5", "invoice may"),   item("6", "grocery list")};
    std::vector<ComposedQuery> queries;
    QStringList copied;
    int closes = 0;
    int recounts = 0;
    int loadMores = 0;
    bool more = false;
    // What the popup is told about the list: offset, viewport height and content height. Empty
    // means that the list is not on screen.
    std::optional<ListViewport> view;
    // Offsets the popup asked for. They are only recorded and `view` is not moved, so each later
    // step is still measured from the offset the test set.
    std::vector<qreal> scrolls;
    std::vector<bool> dialogReports;

    // The hooks are matched by position, so their order here must follow the order of the fields
    // in Hooks. Two of them are left empty.
    PopupState popup{field, scheduler, clock, QTimeZone("Europe/Berlin"),
                     PopupState::Hooks{[this](const ComposedQuery& q) {
                                           // Matches the text alone, ignoring case. Scope and sort
                                           // are recorded with the query but do not filter the
                                           // page.
                                           queries.push_back(q);
                                           QList<Vemba> page;
                                           for (const Vemba& v : store)
                                               if (v.content->contains(q.text, Qt::CaseInsensitive))
                                                   page << v;
                                           popup.setResults(page);
                                       },
                                       [this](const Vemba& v) { copied << v.uid; },
                                       {},
                                       [this] { ++closes; },
                                       [this] { ++recounts; },
                                       [this] { return more; },
                                       [this] { ++loadMores; },
                                       [this] { return view; },
                                       [this](qreal offset) { scrolls.push_back(offset); },
                                       [this](bool open) { dialogReports.push_back(open); },
                                       {}}};

    // Sets the first list directly, so `queries` starts empty and a test can tell that nothing has
    // been sent yet.
    void SetUp() override { popup.setResults(store); }
    bool press(int k, Qt::KeyboardModifiers mods = {}, QString text = {})
    {
        return popup.handleKey(key(k, mods, std::move(text)));
    }
};

// All the layers are opened at once and then peeled off in a fixed order: row menu, sync popover,
// dialog, selection and last the popup itself. Each press may close just one, so the layers below
// are checked to be still there.
TEST_F(Popup, EscapeClosesOneLayerPerPress)
{
    popup.setMenu(RowMenu{QRectF(1, 2, 3, 4), false, store[0]});
    popup.setSyncPopover(SyncPopover{QRectF(), store[1]});
    popup.setDialogOpen(true);
    popup.rowTapped(2, Qt::ControlModifier);
    // Opening the dialog was reported as well. Clearing that here leaves the single `false` of its
    // closing to be checked.
    dialogReports.clear();

    ASSERT_TRUE(press(Qt::Key_Escape));
    EXPECT_FALSE(popup.menu());
    EXPECT_TRUE(popup.syncPopover());
    ASSERT_TRUE(press(Qt::Key_Escape));
    EXPECT_FALSE(popup.syncPopover());
    EXPECT_TRUE(popup.dialogOpen());
    ASSERT_TRUE(press(Qt::Key_Escape));
    EXPECT_FALSE(popup.dialogOpen());
    EXPECT_EQ(dialogReports, std::vector<bool>{false});
    EXPECT_FALSE(popup.selection().isEmpty());
    ASSERT_TRUE(press(Qt::Key_Escape));
    EXPECT_TRUE(popup.selection().isEmpty());
    EXPECT_EQ(closes, 0);
    ASSERT_TRUE(press(Qt::Key_Escape));
    EXPECT_EQ(closes, 1);
}

TEST_F(Popup, TypingFromTheListGoesIntoTheSearchAndQueriesLater)
{
    field.setText(QStringLiteral("ivoice"));
    // The caret stands after the "i" of "ivoice". The typed "n" goes in there, giving "invoice"
    // with the caret at 2, so the key is inserted at the caret and not appended.
    field.setSelection(1, 1);
    ASSERT_FALSE(field.hasFocus());
    popup.setCursor(3);

    ASSERT_TRUE(press(Qt::Key_N, {}, QStringLiteral("n")));
    EXPECT_EQ(field.text(), QStringLiteral("invoice"));
    EXPECT_EQ(field.selectionStart(), 2);
    EXPECT_TRUE(field.hasFocus());
    // The query is due 140 ms after the last edit: nothing at 139, one query at 140.
    scheduler.advance(139);
    EXPECT_TRUE(queries.empty());
    scheduler.advance(1);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].text, QStringLiteral("invoice"));
    EXPECT_EQ(uids(popup.results()), (QStringList{"1", "2", "5"}));
    // The cursor was on row 3 of the old list; a new query puts it back on the first row.
    EXPECT_EQ(popup.cursor(), 0);

    // Now focused, the field types for itself.
    EXPECT_FALSE(press(Qt::Key_S, {}, QStringLiteral("s")));

    field.blur();
    // The caret is at the very start, where Backspace in a text field removes nothing. Pressed
    // from the list it still takes the last character.
    field.setSelection(0, 0);
    ASSERT_TRUE(press(Qt::Key_Backspace));
    EXPECT_EQ(field.text(), QStringLiteral("invoic"));
    scheduler.advance(140);
    EXPECT_EQ(queries.back().text, QStringLiteral("invoic"));
}

TEST_F(Popup, EnterCopiesTheCursorRowAndNothingWithoutResults)
{
    popup.setCursor(2);
    ASSERT_TRUE(press(Qt::Key_Return));
    EXPECT_EQ(copied, QStringList{"3"});

    popup.setResults({});
    // Without rows the key still counts as handled, but nothing is copied and the popup stays
    // open.
    ASSERT_TRUE(press(Qt::Key_Enter));
    EXPECT_EQ(copied, QStringList{"3"});
    EXPECT_EQ(closes, 0);
}

// Return sends the pending query at once. As the page arrives within that call, the pick is made
// before the key press returns: the old cursor row is uid 3, the typed query's first row is uid 6.
TEST_F(Popup, EnterRightAfterTypingPicksFromTheTypedQuery)
{
    popup.setCursor(2);
    field.setText(QStringLiteral("grocery"));
    popup.searchEdited();
    ASSERT_TRUE(press(Qt::Key_Return)); // before the debounce is due
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.back().text, QStringLiteral("grocery"));
    EXPECT_EQ(copied, QStringList{"6"}) << "the first row of the typed query, not the cursor row of the old list";
    const size_t sent = queries.size();
    scheduler.advance(140);
    EXPECT_EQ(queries.size(), sent) << "the flushed debounce does not run again";

    ASSERT_TRUE(press(Qt::Key_Return)); // nothing pending: the list stands
    EXPECT_EQ(queries.size(), sent);
    EXPECT_EQ(copied, QStringList({"6", "6"}));
}

TEST_F(Popup, ArrowsStopAtTheEndsAndKeepTheCursorRowInView)
{
    // 152 is exactly two rows of 76. Row 1 ends at 152 and needs no scroll; row 2 ends at 228, so
    // the list moves by 228 - 152 = 76.
    view = ListViewport{0, 152, 1000};
    press(Qt::Key_Up);
    EXPECT_EQ(popup.cursor(), 0);
    EXPECT_TRUE(scrolls.empty());
    press(Qt::Key_Down);
    EXPECT_TRUE(scrolls.empty()) << "row 1 is already in view";
    press(Qt::Key_Down);
    EXPECT_EQ(scrolls, std::vector<qreal>{76});

    // A repeat of a held arrow is turned down and leaves the cursor where it is.
    KeyPress held = key(Qt::Key_Down);
    held.autoRepeat = true;
    EXPECT_FALSE(popup.handleKey(held));
    EXPECT_EQ(popup.cursor(), 2);

    for (int i = 0; i < 10; ++i)
        press(Qt::Key_Down);
    EXPECT_EQ(popup.cursor(), 5);
    EXPECT_EQ(loadMores, 0) << "the full list pages by scrolling, not by the cursor";
}

// The short list pages by cursor. With six rows, moving to row 2 loads nothing and moving to row 3
// does, so loading starts at the third row from the end.
TEST_F(Popup, TheMiniPickerPagesWhenTheKeyboardReachesTheLastRows)
{
    popup.setMiniMode(true);
    more = true;
    view = ListViewport{0, 60, 500};
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(loadMores, 0);
    // Row 2 starts at 2 * 30 + 4 = 64 and ends at 94. Less the viewport of 60 that is 34, and a
    // margin of 4 makes the offset 38.
    EXPECT_EQ(scrolls.back(), 2 * 30 + 4 + 30 - 60 + 4);
    press(Qt::Key_Down);
    EXPECT_EQ(loadMores, 1);

    popup.setCursor(4); // hovering moves the cursor but never pages
    EXPECT_EQ(loadMores, 1);
    more = false;
    press(Qt::Key_Down);
    EXPECT_EQ(loadMores, 1);
}

TEST_F(Popup, ScrollingNearTheEndLoadsMoreOnlyWhileThereIsMore)
{
    view = ListViewport{500, 300, 1000};
    popup.scrolled();
    EXPECT_EQ(loadMores, 0);
    // The viewport now ends at 900 of 1000. Being near the end is not enough by itself: the load
    // comes only once `more` is true.
    view->offset = 600;
    popup.scrolled();
    EXPECT_EQ(loadMores, 0);
    more = true;
    popup.scrolled();
    EXPECT_EQ(loadMores, 1);
    view.reset();
    popup.scrolled();
    EXPECT_EQ(loadMores, 1) << "nothing while the list is not on screen";
}

TEST_F(Popup, ClicksMoveSelectAndExtend)
{
    popup.rowTapped(2, {});
    EXPECT_EQ(popup.cursor(), 2);
    EXPECT_TRUE(popup.selection().isEmpty()) << "a plain click only moves the cursor";

    // A range runs from the cursor to the tapped row, here rows 2 to 5, and leaves the cursor in
    // place so that the next Shift click starts from the same row.
    popup.rowTapped(5, Qt::ShiftModifier);
    EXPECT_EQ(uids(popup.selection().items()), (QStringList{"3", "4", "5", "6"}));
    EXPECT_EQ(popup.cursor(), 2);
    // Rows 0 to 2 join the selection. Uid 3 is already in it and is not added twice; the new ones
    // go to the end, so the selection keeps the order of picking, not of the list.
    popup.rowTapped(0, Qt::ShiftModifier);
    EXPECT_EQ(uids(popup.selection().items()), (QStringList{"3", "4", "5", "6", "1", "2"}));

    popup.rowTapped(3, Qt::MetaModifier);
    EXPECT_FALSE(popup.selection().contains("4"));
    EXPECT_EQ(popup.cursor(), 3);
    // Taken out by the previous click, uid 4 comes back as the last entry and not in its old
    // place.
    popup.rowTapped(3, Qt::ControlModifier);
    EXPECT_EQ(uids(popup.selection().items()).last(), QStringLiteral("4"));
}

TEST_F(Popup, SelectAllFromTheListButNotFromTheField)
{
    field.focus();
    // While the field has the focus the key is passed on, so that the field can select its own
    // text. "\x01" is the control character that Ctrl+A carries.
    EXPECT_FALSE(press(Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")));
    EXPECT_TRUE(popup.selection().isEmpty());
    field.blur();
    EXPECT_TRUE(press(Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")));
    EXPECT_EQ(popup.selection().size(), 6);

    // Every query application drops the selection.
    popup.query().toggleTag(QStringLiteral("work"));
    EXPECT_TRUE(popup.selection().isEmpty());
}

TEST_F(Popup, CtrlFSelectsTheWholeSearchText)
{
    field.setText(QStringLiteral("api"));
    field.setSelection(1, 1);
    EXPECT_TRUE(press(Qt::Key_F, Qt::ControlModifier));
    EXPECT_EQ(field.selectionStart(), 0);
    EXPECT_EQ(field.selectionEnd(), 3);
    EXPECT_TRUE(field.hasFocus());
}

TEST_F(Popup, TheUndoKeyRestoresOnlyWhileItsToastIsUp)
{
    // The item is taken from the store by hand, and the restore callback puts it back. A size of 6
    // therefore shows that the callback ran.
    const Vemba gone = store.takeAt(2);
    popup.undos().offer(toasts::deletedText(1, false), [&] { store.insert(2, gone); });
    EXPECT_FALSE(popup.handleHardwareKey(key(Qt::Key_Y, Qt::ControlModifier)));
    EXPECT_TRUE(popup.handleHardwareKey(key(Qt::Key_Z, Qt::ControlModifier)));
    EXPECT_EQ(store.size(), 6);
    EXPECT_TRUE(popup.toasts().items().isEmpty());
    // The restore used up the offer and took its toast down, so a second press has nothing to undo
    // and is not handled.
    EXPECT_FALSE(popup.handleHardwareKey(key(Qt::Key_Z, Qt::ControlModifier)));

    store.removeAt(0);
    popup.undos().offer(toasts::deletedText(1, false), [&] { store.prepend(item("1", "invoice march")); });
    // 5000 ms is enough for the toast to go, and the offer goes with it: the store stays at five
    // items.
    scheduler.advance(5000);
    EXPECT_FALSE(popup.handleHardwareKey(key(Qt::Key_Z, Qt::MetaModifier)))
        << "after the toast has gone the key reaches the focused control";
    EXPECT_EQ(store.size(), 5);
}

TEST_F(Popup, HidingResetsOnlyADirtySearch)
{
    view = ListViewport{300, 200, 800};
    // The search is still in its initial state, so hiding sends no query and leaves the list at
    // offset 300.
    popup.resetSearch();
    EXPECT_TRUE(queries.empty());
    EXPECT_TRUE(scrolls.empty());

    popup.query().setScope(Scope::vault);
    // The text is set without reporting an edit, so apply() has to send it. Scope and text are now
    // both dirty, and one reset must clear the two.
    field.setText(QStringLiteral("key"));
    popup.query().apply();
    popup.rowTapped(0, {});
    // Earlier steps may have recounted too, so only the difference made by the reset is checked.
    const int recountsBefore = recounts;
    popup.resetSearch();
    EXPECT_EQ(queries.back(), ComposedQuery{});
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(popup.cursor(), 0);
    EXPECT_EQ(scrolls, std::vector<qreal>{0});
    EXPECT_EQ(recounts, recountsBefore + 1);
    EXPECT_EQ(popup.results().size(), 6);
}

TEST_F(Popup, EveryDialogChangeIsReported)
{
    popup.setDialogOpen(true);
    // Opening an already open dialog is reported again; repeats are not filtered out.
    popup.setDialogOpen(true);
    popup.setDialogOpen(false);
    EXPECT_EQ(dialogReports, (std::vector<bool>{true, true, false}));
}

TEST_F(Popup, ABuildPullsTheCursorBackIntoAShorterList)
{
    popup.setCursor(5);
    // Cursor 5 is past the end of a list of two, so it moves to the last row, index 1.
    popup.setResults(store.mid(0, 2));
    EXPECT_EQ(popup.cursor(), 1);
}

} // namespace

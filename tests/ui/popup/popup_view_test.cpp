/*
 * Runs the real popup widget against a test repository with simulated keys and clicks, and checks
 * what the user would see: the rows shown, toasts, menus, dialogs and the clipboard. Input goes
 * through the widgets into the popup state, which queries the repository, and the view then shows
 * the resulting rows. Pastes, closes and dialog reports are counted in the fixture. Timers run on
 * a manual scheduler, so a typed search reaches the repository only after a test advances it by
 * 140 ms.
 */
#include "popup_fixture.h"

#include "ui/dialogs/edit_dialog.h"
#include "ui/dialogs/small_dialogs.h"

using namespace vemba;
using namespace vemba::popup;
using namespace vemba::popup::testing;

namespace {

// Six items, each ten seconds older than the one before, so "a" to "f" are rows 0 to 5 and tests
// can address them by number. Three are special: "d" is in the Vault, "e" carries the secret tag
// and "f" is a photo without text.
QList<Vemba> sampleItems(qint64 now)
{
    QList<Vemba> items;
    items << textItem("a", now - 10, "docker compose up");
    items << textItem("b", now - 20, "git rebase -i HEAD~3");
    items << textItem("c", now - 30, "invoice 2024 receipt");
    Vemba kept = textItem("d", now - 40, "kubectl apply -f staging/");
    kept.promoted = true;
    kept.title = QStringLiteral("Staging deploy");
    items << kept;
    Vemba secret = textItem("e", now - 50, "sk_live_abcdef");
    secret.tags = {QStringLiteral("secret")};
    items << secret;
    Vemba photo;
    photo.uid = "f";
    photo.kind = Kind::photo;
    photo.createdAt = now - 60;
    photo.title = QStringLiteral("Screenshot");
    items << photo;
    return items;
}

class PopupViewTest : public PopupFixture {
  protected:
    void SetUp() override { make(sampleItems(clock.nowSecs())); }
};

} // namespace

TEST_F(PopupViewTest, TypingIsDebouncedIntoOneQueryThatNarrowsTheList)
{
    const int before = int(repo.queries.size());
    // Twenty rounds of 50 ms make a full second of typing, but no pause ever reaches 140 ms. Each
    // "x" is deleted again before the next key, which leaves only the final "r" in the field.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(view->searchEdit(), i == 19 ? 'r' : 'x');
        scheduler.advance(50);
        if (i < 19)
            QTest::keyClick(view->searchEdit(), Qt::Key_Backspace);
    }
    EXPECT_EQ(repo.queries.size(), before); // still within 140 ms of the last key
    scheduler.advance(140);
    ASSERT_EQ(repo.queries.size(), before + 1);
    EXPECT_EQ(repo.queries.last().text, "r");

    view->searchEdit()->clear();
    // "newest" is read as a sort order and taken out of the text, so only "docker" is searched
    // for.
    QTest::keyClicks(view->searchEdit(), QStringLiteral("newest docker"));
    scheduler.advance(140);
    EXPECT_EQ(repo.queries.last().text, "docker");
    EXPECT_EQ(repo.queries.last().sort, SortMode::newest);
    EXPECT_EQ(shownUids(), QStringList{"a"});
    EXPECT_TRUE(view->list()->isVisible());
}

TEST_F(PopupViewTest, EnterCopiesTheCursorRowAndHandsOverToPaste)
{
    key(Qt::Key_Down);
    EXPECT_EQ(view->state().cursor(), 1);
    // The list paints from its model, so the cursor has to arrive there as well as in the state.
    EXPECT_EQ(view->model()->cursor(), 1);
    key(Qt::Key_Return);
    EXPECT_EQ(bridge.clipboardText(), "git rebase -i HEAD~3");
    EXPECT_EQ(toastTexts(), QStringList{"Copied to clipboard"});
    // Copying with Enter hands over to paste and does not call the close callback.
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(closes, 0);

    // A photo says "Image copied".
    view->copy(repo.all().last());
    EXPECT_EQ(toastTexts().last(), "Image copied");
}

using AgeRefreshTest = PopupFixture;

TEST_F(AgeRefreshTest, AgesMoveOnWhileTheListIsOnScreen)
{
    auto now = [this] { return clock.nowSecs(); };
    // The item is 100 s old and its label changes at 120 s, so the next redraw is due in 20 s:
    // none after 19 s, one a second later.
    make({textItem("a", now() - 100, "alpha")}); // "1m", next "2m" at 120 s
    const qint64 start = now();
    EXPECT_EQ(view->model()->now(), start);
    scheduler.advance(19'000);
    EXPECT_EQ(view->model()->now(), start) << "nothing to redraw before the label changes";
    scheduler.advance(1'000);
    EXPECT_EQ(view->model()->now(), start + 20);
    // A hidden popup keeps no timer; shown again, the rebuild reads the time afresh.
    view->hide();
    // Ten minutes pass while hidden, and the model keeps the time it had when the popup went away.
    scheduler.advance(600'000);
    EXPECT_EQ(view->model()->now(), start + 20);
    view->show();
    view->refresh();
    EXPECT_EQ(view->model()->now(), now());
}

// With no row to take, Enter must do nothing at all, not even show a toast.
TEST_F(PopupViewTest, EnterWithNoResultsDoesNothing)
{
    QTest::keyClicks(view->searchEdit(), QStringLiteral("zzzz"));
    scheduler.advance(140);
    ASSERT_TRUE(view->state().results().isEmpty());
    key(Qt::Key_Return);
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(toastTexts().isEmpty());
}

TEST_F(PopupViewTest, CursorStopsAtBothEndsAndScrollsIntoView)
{
    // Rebuilt at a height of 300 so that the six rows, 456 in all, do not fit and the list has to
    // scroll.
    make(sampleItems(clock.nowSecs()), {440, 300});
    key(Qt::Key_Up);
    EXPECT_EQ(view->state().cursor(), 0);
    for (int i = 0; i < 10; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(view->state().cursor(), 5);
    const qreal rowBottom = 6 * 76.0;
    // Going down, the list scrolls just far enough for the last row's bottom to meet the bottom of
    // the viewport.
    EXPECT_EQ(view->list()->offset(), rowBottom - view->list()->viewportHeight());
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    // Four steps up lead from row 5 to row 1. Going up it is the row's top that is aligned, so the
    // offset is one row height.
    EXPECT_EQ(view->list()->offset(), 76.0); // row 1's top
}

TEST_F(PopupViewTest, DeleteOffersUndoByChipAndByKey)
{
    clickRowControl(0, RowHit::remove);
    EXPECT_FALSE(shownUids().contains("a"));
    EXPECT_EQ(toastTexts(), QStringList{"Deleted"});

    // Ctrl+Z is taken before the search field sees it.
    view->searchEdit()->setText(QStringLiteral("q"));
    QTest::keyClick(view->searchEdit(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->searchEdit()->text(), "q");
    EXPECT_TRUE(shownUids().contains("a"));
    EXPECT_TRUE(toastTexts().isEmpty());

    // After the toast has gone nothing restores, and the key reaches the field.
    clickRowControl(0, RowHit::remove);
    scheduler.advance(5000);
    EXPECT_TRUE(toastTexts().isEmpty());
    EXPECT_FALSE(view->state().undos().pending());
    // False means that the key was not taken and goes on to the focused control.
    EXPECT_FALSE(view->state().handleHardwareKey(KeyPress{Qt::Key_Z, Qt::ControlModifier, "z"}));
    EXPECT_FALSE(shownUids().contains("a"));
}

TEST_F(PopupViewTest, EachUndoChipRestoresItsOwnDeletion)
{
    clickRowControl(0, RowHit::remove); // a
    // The first deletion moved "b" up to row 0, so the same click now removes a different item.
    clickRowControl(0, RowHit::remove); // b
    ASSERT_EQ(toastTexts(), (QStringList{"Deleted", "Deleted"}));
    // The first toast's chip.
    const ToastStack::Box first = view->toastStack()->boxes().first();
    QTest::mouseClick(view->toastStack(), Qt::LeftButton, {}, first.chipRect.center().toPoint());
    EXPECT_TRUE(shownUids().contains("a"));
    EXPECT_FALSE(shownUids().contains("b"));
    EXPECT_EQ(toastTexts(), QStringList{"Deleted"});
    // The undo key restores the newest one left.
    view->performUndo();
    EXPECT_TRUE(shownUids().contains("b"));
}

// Deleting a promoted item asks first and, once confirmed, is final: the toast comes without an
// undo offer.
TEST_F(PopupViewTest, AVaultItemIsConfirmedAndCannotBeUndone)
{
    const int row = int(shownUids().indexOf("d"));
    view->state().setCursor(row);
    clickRowControl(row, RowHit::remove);
    auto* confirm = dynamic_cast<ConfirmDialog*>(view->dialog());
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->header()->title(), "Delete from Vault?");
    EXPECT_EQ(dialogReports, QList<bool>{true});
    // The item is removed only by this click; until then the dialog is open and nothing has been
    // deleted.
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(view->dialog(), nullptr);
    EXPECT_FALSE(shownUids().contains("d"));
    EXPECT_EQ(toastTexts(), QStringList{"Removed from Vault"});
    EXPECT_FALSE(view->state().undos().pending());
}

// A click is judged by where it lands. The centre of the card keeps the dialog open, while (4, 4)
// lies outside the card and closes it. One open and one close are reported.
TEST_F(PopupViewTest, TheScrimClosesTheDialogAndClicksInsideStay)
{
    view->compose();
    ASSERT_NE(view->dialog(), nullptr);
    // Read while the dialog is open, since the geometry is that of the current card.
    const QRect card = view->dialogHost()->dialogGeometry();
    QTest::mouseClick(view->dialogHost(), Qt::LeftButton, {}, card.center());
    EXPECT_NE(view->dialog(), nullptr);
    QTest::mouseClick(view->dialogHost(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(view->dialog(), nullptr);
    EXPECT_EQ(dialogReports, (QList<bool>{true, false}));
}

TEST_F(PopupViewTest, ShowingThePopupKeepsTheFocusInAnOpenDialog)
{
    view->setDialog(new BulkTagDialog(
        2, [](const QString&) {}, [] {}, view->dialogHost()));
    auto* dialog = dynamic_cast<BulkTagDialog*>(view->dialog());
    ASSERT_NE(dialog, nullptr);
    dialog->field()->setFocus();
    // Summoning the popup puts the focus in the search field, except while a dialog is open, where
    // it would take the keyboard away from what the user is typing.
    view->summoned();
    EXPECT_TRUE(dialog->field()->hasFocus());
    key(Qt::Key_Escape);
    EXPECT_EQ(view->dialog(), nullptr);
    // Closing the dialog gives the focus back to the search field.
    EXPECT_TRUE(view->searchEdit()->hasFocus());
    view->summoned();
    EXPECT_TRUE(view->searchEdit()->hasFocus());
}

TEST_F(PopupViewTest, EscapeClosesOneLayerAtATime)
{
    clickRow(1, Qt::RightButton);
    ASSERT_TRUE(view->state().menu().has_value());
    // Selected underneath the open menu, this row has to survive the closing of both the menu and
    // the dialog, and goes only with the third Escape.
    view->state().selection().add(view->state().results()[0]);

    key(Qt::Key_Escape, {}, view->searchEdit());
    EXPECT_FALSE(view->state().menu().has_value());
    EXPECT_FALSE(view->menuLayer()->isVisible());

    view->openTags();
    key(Qt::Key_Escape);
    EXPECT_EQ(view->dialog(), nullptr);
    EXPECT_EQ(dialogReports, (QList<bool>{true, false}));

    key(Qt::Key_Escape, {}, view->searchEdit());
    EXPECT_TRUE(view->state().selection().isEmpty());
    // Clearing the selection used up that press, so the popup closes with the next one.
    EXPECT_EQ(closes, 0);
    key(Qt::Key_Escape, {}, view->searchEdit());
    EXPECT_EQ(closes, 1);
}

// A right click gives the full menu and moves the cursor to its row. The row's own "more" button
// gives a shorter one, without Copy and Delete. The item then adds or removes entries.
TEST_F(PopupViewTest, RowMenuEntriesFollowHowItOpenedAndTheItem)
{
    auto labels = [this] {
        QStringList out;
        for (const MenuEntry& e : view->menuLayer()->entries())
            out << e.label;
        return out;
    };
    clickRow(1, Qt::RightButton);
    EXPECT_EQ(view->state().cursor(), 1);
    EXPECT_EQ(labels(), (QStringList{"Copy", "Edit", "Share", "Copy as", "Delete"}));
    view->closeMenu();

    view->state().setCursor(0);
    clickRowControl(0, RowHit::more);
    EXPECT_EQ(labels(), (QStringList{"Edit", "Share", "Copy as"}));
    EXPECT_EQ(view->state().cursor(), 0);
    view->closeMenu();

    const int secret = int(shownUids().indexOf("e"));
    repo.blocked.insert("e");
    repo.remindersOn = true;
    clickRow(secret, Qt::RightButton);
    // With reminders on and the item blocked, "Remind me…" and "Retry sync" have joined the menu.
    // "Copy as" is missing for this secret item.
    EXPECT_EQ(labels(), (QStringList{"Copy", "Edit", "Share", "Remind me\u2026", "Retry sync", "Delete"}));
}

TEST_F(PopupViewTest, CopyAsCopiesTheTransformedTextAndStaysOpen)
{
    clickRow(1, Qt::RightButton);
    // Entry 3 counts from zero in Copy, Edit, Share, Copy as, Delete.
    const QRectF copyAs = view->menuLayer()->entryRect(3);
    QTest::mouseClick(view->menuLayer(), Qt::LeftButton, {}, copyAs.center().toPoint());
    EXPECT_TRUE(view->copyAsOpen());
    EXPECT_EQ(view->menuLayer()->menuRect().height(), 184);
    // The click swapped the entries of the same layer, so this rectangle must be fetched
    // afterwards; index 1 is now the uppercase transform.
    const QRectF upper = view->menuLayer()->entryRect(1);
    QTest::mouseClick(view->menuLayer(), Qt::LeftButton, {}, upper.center().toPoint());
    EXPECT_EQ(bridge.clipboardText(), "GIT REBASE -I HEAD~3");
    EXPECT_EQ(toastTexts(), QStringList{"Copied as UPPERCASE"});
    EXPECT_FALSE(view->menuLayer()->isVisible());
    // Unlike a plain copy, a transformed one neither pastes nor closes.
    EXPECT_EQ(pastes + closes, 0);
}

TEST_F(PopupViewTest, AMenuNearTheBottomOpensAboveAndStaysOffTheRightEdge)
{
    // Five entries need 5 * 30 + 12 = 162. Below 500 they would end at 662, past the height of
    // 540, so the menu opens above with a gap of 2, at 336. Its left edge is held at 284, which
    // keeps 6 free on the right.
    const QRectF r = RowMenuLayer::place(QRectF(430, 500, 0, 0), true, 5, false, QSizeF(440, 540));
    EXPECT_EQ(r.left(), 440 - 150 - 6);
    EXPECT_EQ(r.top(), 500 - (5 * 30 + 12) - 2);
    // Opened from a button, the menu lines its right edge up with the button's at 328 and starts 4
    // below it, at 132.
    const QRectF under = RowMenuLayer::place(QRectF(300, 100, 28, 28), false, 3, false, QSizeF(440, 540));
    EXPECT_EQ(under.left(), 328 - 150);
    EXPECT_EQ(under.top(), 128 + 4);
}

TEST_F(PopupViewTest, ClicksMoveTheCursorSelectRangesAndDoubleClickEdits)
{
    clickRow(1);
    EXPECT_EQ(view->state().cursor(), 1);
    // The range runs from the cursor on row 1 to row 3, three rows, and the cursor stays.
    clickRow(3, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(view->state().selection().size(), 3);
    EXPECT_EQ(view->state().cursor(), 1);
    // Row 2 is already selected, so this click takes it out again, leaving rows 1 and 3, and moves
    // the cursor there.
    clickRow(2, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(view->state().selection().size(), 2);
    EXPECT_EQ(view->state().cursor(), 2);
    EXPECT_TRUE(view->model()->multiSelected("d"));

    clickRow(0);
    clickRow(0); // the clock has not moved: a double click
    auto* editor = dynamic_cast<EditDialog*>(view->dialog());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->model().item().uid, view->state().results()[0].uid);
}

TEST_F(PopupViewTest, RowButtonsActOnTheirOwnItem)
{
    // The address is followed by a closing bracket and a full stop. Opening must leave those two
    // out, while copying must keep the text unchanged.
    Vemba link = textItem("l", clock.nowSecs(), "see https://example.com/a).");
    repo.setItems({link});
    view->refresh();
    clickRowControl(0, RowHit::openLink);
    EXPECT_EQ(opened, QStringList{"https://example.com/a"});
    // Opening a link closes the popup.
    EXPECT_EQ(closes, 1);

    clickRowControl(0, RowHit::copy);
    EXPECT_EQ(bridge.clipboardText(), "see https://example.com/a).");
}

TEST_F(PopupViewTest, TagTapsBecomeTagTermsAndTheEmptyViewsQuoteTheSearch)
{
    Vemba tagged = textItem("t", clock.nowSecs(), "{\"a\": 1}");
    tagged.tags = {QStringLiteral("json")};
    repo.setItems({tagged});
    view->refresh();
    const RowLayout L = view->list()->fullLayout(0);
    // The tag's place depends on the layout, so it is looked up among the row's pieces. If none is
    // found the rectangle stays null and the test stops before clicking somewhere else.
    QRectF tagRect;
    for (const MetaPiece& p : L.meta)
        if (p.kind == MetaPiece::Kind::hashtag)
            tagRect = p.rect;
    ASSERT_FALSE(tagRect.isNull());
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, tagRect.center().toPoint());
    // No time was advanced: a tag tap queries at once, without the typing delay.
    EXPECT_EQ(repo.queries.last().text, "tag:json");
    EXPECT_EQ(shownUids(), QStringList{"t"});

    // The terms add up, and the only item has no "code" tag, so the list is empty. The title shows
    // the terms as hashtags rather than as typed query syntax.
    view->state().query().toggleTag(QStringLiteral("code"));
    EXPECT_EQ(repo.queries.last().text, "tag:json tag:code");
    EXPECT_TRUE(view->emptyView()->isVisible());
    EXPECT_EQ(view->emptyView()->title(), "No results for \u201c#json #code\u201d");

    view->state().query().toggleTag(QStringLiteral("json"));
    view->state().query().toggleTag(QStringLiteral("code"));
    view->searchEdit()->setText(QStringLiteral("  "));
    view->state().query().apply();
    EXPECT_FALSE(view->emptyView()->isVisible()); // blanks are no search: the item shows
}

// An empty list has different messages: no history when nothing is searched for, no matches when
// something is, and a version of its own in mini mode.
TEST_F(PopupViewTest, EmptyHistoryAndNoMatchViews)
{
    repo.setItems({});
    view->refresh();
    EXPECT_TRUE(view->emptyView()->isVisible());
    EXPECT_EQ(view->emptyView()->mode(), EmptyView::Mode::empty);

    QTest::keyClicks(view->searchEdit(), QStringLiteral(" foo "));
    scheduler.advance(140);
    EXPECT_EQ(view->emptyView()->mode(), EmptyView::Mode::noMatches);
    // The title quotes the search as typed, with the blanks around it.
    EXPECT_EQ(view->emptyView()->title(), "No results for \u201c foo \u201d");

    // Switching the mode changes the empty view without a new search, and hides the header.
    view->setMiniMode(true);
    EXPECT_EQ(view->emptyView()->mode(), EmptyView::Mode::miniNoMatches);
    EXPECT_FALSE(view->header()->isVisible());
}

TEST_F(PopupViewTest, TypingFromTheListGoesIntoTheSearch)
{
    view->setFocus();
    ASSERT_FALSE(view->searchEdit()->hasFocus());
    QTest::keyClick(view, 'g');
    EXPECT_EQ(view->searchEdit()->text(), "g");
    EXPECT_TRUE(view->searchEdit()->hasFocus());
    scheduler.advance(140);
    EXPECT_EQ(repo.queries.last().text, "g");
    view->setFocus();
    // A key with Ctrl held is a shortcut, not text, so no "x" reaches the search.
    QTest::keyClick(view, 'x', Qt::ControlModifier);
    EXPECT_EQ(view->searchEdit()->text(), "g");
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(view->searchEdit()->text(), "");
}

TEST_F(PopupViewTest, HidingAfterAVaultSearchResetsEverything)
{
    QTest::mouseClick(view->scopeBar(), Qt::LeftButton, {},
                      view->scopeBar()->segmentRect(Scope::vault).center().toPoint());
    // Clicking a scope sends its query right away, without the scheduler being advanced.
    EXPECT_EQ(repo.queries.last().scope, Scope::vault);
    EXPECT_EQ(shownUids(), QStringList{"d"});
    const int sent = int(repo.queries.size());
    view->resetSearch();
    // Exactly one query restores everything. The scope bar has to follow, as it would otherwise
    // still show the Vault over a full list.
    EXPECT_EQ(repo.queries.size(), sent + 1);
    EXPECT_EQ(repo.queries.last().scope, Scope::all);
    EXPECT_EQ(view->scopeBar()->scope(), Scope::all);
    view->resetSearch(); // clean: no query
    EXPECT_EQ(repo.queries.size(), sent + 1);
}

TEST_F(PopupViewTest, PromoteTogglesTheVaultWithItsToast)
{
    view->promote(view->state().results()[0]);
    EXPECT_TRUE(repo.all()[0].promoted);
    EXPECT_EQ(toastTexts(), QStringList{"Promoted to Vault"});
    EXPECT_EQ(view->state().toasts().items().last()->art, ToastArt::gemMark);
    // The item is read from the repository again because promote() goes by the state of the item
    // it is given; the first one was not promoted yet.
    view->promote(repo.all()[0]);
    EXPECT_EQ(toastTexts().last(), "Removed from Vault");
}

TEST_F(PopupViewTest, FileActionsReportFailures)
{
    Vemba file;
    file.uid = "x";
    file.kind = Kind::file;
    file.filename = QStringLiteral("report.pdf");
    file.blobKey = QStringLiteral("k");
    // This open fails without an exception. The next one fails by throwing, and both must end in
    // the same toast.
    view->openFile(file);
    EXPECT_EQ(toastTexts(), QStringList{"Couldn't open this file"});
    // A copy the view folder refuses is a failure to open, not the end of the app.
    openThrows = true;
    view->openFile(file);
    EXPECT_EQ(toastTexts(), (QStringList{"Couldn't open this file", "Couldn't open this file"}));
    view->download(file);
    // The path of the saved file goes to the clipboard, as the toast says.
    EXPECT_EQ(bridge.clipboardText(), "/tmp/saved-x");
    EXPECT_EQ(toastTexts().last(), "Saved \u00b7 path copied");
}

class MiniPopupTest : public PopupFixture {};

TEST_F(MiniPopupTest, HoverMovesTheCursorClickCopiesAndTheEndLoadsMore)
{
    // Set before make() builds the popup, which is also given a smaller size.
    mini = true;
    QList<Vemba> many;
    for (int i = 0; i < 60; ++i)
        many << textItem(QString::number(i), clock.nowSecs() - i, QStringLiteral("item %1").arg(i));
    make(many, {380, 420});
    // Only the first page of 50 is loaded; the other ten wait for the cursor.
    EXPECT_EQ(shownUids().size(), 50);
    const QRectF r = view->list()->entryRect(2);
    QTest::mouseMove(view->list()->viewport(), r.center().toPoint());
    EXPECT_EQ(view->state().cursor(), 2);
    // In mini mode a single click copies and pastes, where the full list only moves the cursor.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, r.center().toPoint());
    EXPECT_EQ(bridge.clipboardText(), "item 2");
    EXPECT_EQ(pastes, 1);

    // Setting the cursor loads nothing by itself. The Down key then reaches row 47, the third from
    // the end of 50, and brings in the last ten.
    view->state().setCursor(46);
    key(Qt::Key_Down, {}, view->searchEdit());
    EXPECT_EQ(shownUids().size(), 60);
}

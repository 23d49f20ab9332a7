/*
 * Drives a complete popup with mouse and key events, while the repo, clock, scheduler and
 * clipboard bridge belong to the fixture. A test prepares repo flags and the tweak hook, calls
 * make() with items and perhaps a size, acts on the view, and reads the outcome from the repo, the
 * clipboard, the toasts and the counters for pastes and closes. Delayed work runs when the test
 * advances the scheduler, so a search or the tour needs no real waiting. Many tests select rows
 * with Ctrl-clicks and press a bulk bar button; others measure widgets at several popup sizes,
 * mapping positions into a common parent first.
 */
#include "popup_fixture.h"

#include "ui/dialogs/remind_dialog.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/popup/logic/popup_chrome_rules.h"
#include "ui/popup/popup_bars.h"
#include "ui/widgets/coach_marks.h"
#include "ui/widgets/date_range_calendar.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/vemba_drag.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace vemba;
using namespace vemba::popup;
using namespace vemba::popup::testing;

namespace {

class PopupChrome : public PopupFixture {
  protected:
    // Seconds, the unit of createdAt and of the date ranges here. The pause deadline uses nowMs()
    // of the same clock instead.
    qint64 now() const { return clock.nowSecs(); }
    // Three texts and a photo, made 10, 20, 30 and 40 seconds ago, so newest first puts a, b, c
    // and p on rows 0 to 3. Tests count on these row numbers, and on row 3 having no text to
    // merge.
    QList<Vemba> fourItems()
    {
        QList<Vemba> items;
        items << textItem("a", now() - 10, "alpha") << textItem("b", now() - 20, "beta")
              << textItem("c", now() - 30, "gamma");
        Vemba photo;
        photo.uid = "p";
        photo.kind = Kind::photo;
        photo.createdAt = now() - 40;
        photo.title = QStringLiteral("Screenshot");
        items << photo;
        return items;
    }
    void ctrlClick(int row) { clickRow(row, Qt::LeftButton, Qt::ControlModifier); }
    void press(const QString& label)
    {
        // ASSERT_TRUE leaves this helper only. With a missing button the failure is recorded and
        // the click skipped, but the calling test goes on.
        GhostButton* b = view->bulkBar()->button(label);
        ASSERT_TRUE(b) << label.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QStringList selected() const
    {
        QStringList out;
        for (const Vemba& v : view->state().selection().items())
            out << v.uid;
        return out;
    }
};

TEST_F(PopupChrome, CtrlShiftClicksAndSelectAllMakeTheSelectionBehindTheBulkBar)
{
    make(fourItems());
    EXPECT_FALSE(view->bulkBar()->isVisible());
    ctrlClick(0);
    EXPECT_EQ(selected(), QStringList{"a"});
    EXPECT_TRUE(view->bulkBar()->isVisible());
    EXPECT_EQ(view->bulkBar()->count(), 1);
    clickRow(2, Qt::LeftButton, Qt::ShiftModifier); // range from the cursor on row 0
    EXPECT_EQ(selected(), (QStringList{"a", "b", "c"}));
    // A Shift-click leaves the cursor where the range began, unlike the Ctrl-click that follows,
    // which takes the cursor along to its row.
    EXPECT_EQ(view->state().cursor(), 0);
    ctrlClick(1); // deselects and moves the cursor
    EXPECT_EQ(selected(), (QStringList{"a", "c"}));
    EXPECT_EQ(view->state().cursor(), 1);
    EXPECT_EQ(view->bulkBar()->count(), 2);
    // One Esc does one thing: it spends itself on the selection, so the popup stays open and
    // closes is still 0.
    key(Qt::Key_Escape);
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_FALSE(view->bulkBar()->isVisible());
    EXPECT_EQ(closes, 0);

    // With the focus in the search field Ctrl+A would belong to the field, so the list must hold
    // it before the key can select rows.
    view->list()->setFocus();
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selected(), (QStringList{"a", "b", "c", "p"}));
    // A query change drops the selection.
    QTest::keyClicks(view->searchEdit(), "al");
    // Typing does not search at once. The query waits on the scheduler, and this advance lets it
    // run; the selection goes with the old results.
    scheduler.advance(140);
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(PopupChrome, CopyMergesTheTextsInListOrderAndSaysWhatWasSkipped)
{
    make(fourItems());
    // Clicked in the order c, p, a, b to show that the merge follows the list and not the clicks.
    // The photo is the one item skipped, which leaves 3 texts.
    ctrlClick(2);
    ctrlClick(3);
    ctrlClick(0);
    ctrlClick(1);
    press("Copy");
    EXPECT_EQ(bridge.clipboardText(), "alpha\nbeta\ngamma");
    EXPECT_EQ(toastTexts().last(), "Copied 3 text items as one (1 skipped)");
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(pastes + closes, 0); // the popup stays

    ctrlClick(0);
    ctrlClick(1);
    press("Copy");
    // With nothing left out, the toast speaks of items rather than text items and has no count in
    // brackets.
    EXPECT_EQ(toastTexts().last(), "Copied 2 items as one");

    ctrlClick(3);
    press("Copy");
    EXPECT_EQ(toastTexts().last(), "Only text items can merge");
    // A copy that found no text leaves the selection as it was, while a successful one clears it.
    EXPECT_EQ(selected(), QStringList{"p"});
}

TEST_F(PopupChrome, BulkBarKeepsEveryWordAndScrollsFromItsRightEndWhenShortOfRoom)
{
    const struct {
        QSize size;
        bool combine;
    } cases[] = {{{440, 540}, false}, {{440, 540}, true}, {{520, 680}, false}, {{520, 680}, true}};
    for (const auto& c : cases) {
        repo.combineOn = c.combine;
        make(fourItems(), c.size);
        ctrlClick(0);
        ctrlClick(1);
        BulkBar* bar = view->bulkBar();
        // buttons() does not hold Combine, so it is added by hand when the setting is on. It goes
        // last because the checks below treat the final entry as the right end of the strip.
        QList<GhostButton*> shown = bar->buttons();
        if (c.combine)
            shown << bar->button("Combine");
        for (GhostButton* b : shown) {
            ASSERT_TRUE(b);
            // The label must equal the action name at each size. Shortage of room is met by
            // scrolling and not by dropping or shortening words.
            EXPECT_EQ(b->spec().label, b->property("action").toString()) << c.size.width() << " " << c.combine;
        }
        // The sum is 44, counted from the bar's left edge. A button whose left side is smaller
        // than that would be partly scrolled out of the strip.
        const int stripLeft = 14 + 13 + 7 + 10;
        // The buttons sit inside a scrolled widget, so their own geometry does not tell where they
        // appear. Mapping to the bar includes the current scroll position.
        auto boxOf = [bar](QWidget* w) { return QRect(w->mapTo(bar, QPoint(0, 0)), w->size()); };
        // The last button shows first, whole.
        EXPECT_LE(boxOf(shown.last()).right(), bar->width() - 14) << c.size.width() << " " << c.combine;
        EXPECT_GE(boxOf(shown.last()).left(), stripLeft) << c.size.width() << " " << c.combine;
        // A wheel turn over the strip brings the first one into view.
        QWidget* strip = shown.first()->parentWidget()->parentWidget();
        // Qt reports 120 for one notch of a common wheel, so 480 stands for four notches. The
        // positive sign scrolls back towards the start of the strip.
        QWheelEvent wheel(QPointF(5, 5), strip->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 480), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip, &wheel);
        EXPECT_GE(boxOf(shown.first()).left(), stripLeft) << c.size.width() << " " << c.combine;
    }
}

TEST_F(PopupChrome, CombineJoinsWithEachSeparatorAndPastesWithoutAToast)
{
    make(fourItems());
    ctrlClick(0);
    EXPECT_FALSE(view->bulkBar()->button("Combine"));
    EXPECT_FALSE(view->bulkBar()->separatorChip()->isVisibleTo(view->bulkBar()));

    repo.combineOn = true;
    // The setting changed after the view was made; the refresh lets the bar take it up and offer
    // Combine.
    view->refresh();
    const QStringList expected = {"alpha\nbeta", "alpha beta", "alpha, beta"};
    for (int i = 0; i < 3; ++i) {
        // The pass before ends with row 0 selected for the sake of the chip. Without this clear,
        // the next Ctrl-click on row 0 would deselect it and only b would be combined.
        view->state().selection().clear();
        ctrlClick(0);
        ctrlClick(1);
        // The number of toasts is taken before the press, so the comparison after it shows that
        // Combine adds none, whatever came earlier.
        const int toasts = int(toastTexts().size());
        press("Combine");
        EXPECT_EQ(bridge.clipboardText(), expected[i]);
        EXPECT_EQ(pastes, i + 1);
        EXPECT_EQ(toastTexts().size(), toasts);
        EXPECT_TRUE(selected().isEmpty());
        ctrlClick(0); // the chip is on the bar only while something is selected
        QTest::mouseClick(view->bulkBar()->separatorChip(), Qt::LeftButton);
    }
    // Three clicks on the chip went from newline to space, from space to comma, and from comma
    // back to newline.
    EXPECT_EQ(view->bulkBar()->separatorLabel(), "newline");

    view->state().selection().clear();
    ctrlClick(3);
    press("Combine");
    EXPECT_EQ(toastTexts().last(), "Only text items can combine");
    EXPECT_EQ(selected(), QStringList{"p"});
}

TEST_F(PopupChrome, EnterOverASelectionPastesItAsOneWhenCombiningIsOn)
{
    const struct {
        bool combine;
        const char* clipboard;
    } cases[] = {
        // "Multi-select to combine" on: what Combine pastes, in list order, with no toast.
        {true, "alpha\ngamma"},
        // Off: Enter pastes the cursor row, as always.
        {false, "alpha"},
    };
    for (const auto& c : cases) {
        repo.combineOn = c.combine;
        make(fourItems());
        // The last click is on row 0, so the cursor stands on a while a and c are selected. Enter
        // therefore gives "alpha" when it takes the cursor row and "alpha\ngamma" when it takes
        // the selection.
        ctrlClick(2);
        ctrlClick(0);
        const int toasts = int(toastTexts().size());
        key(Qt::Key_Return, {}, view->searchEdit());
        EXPECT_EQ(bridge.clipboardText(), QString::fromLatin1(c.clipboard)) << c.combine;
        EXPECT_EQ(pastes, 1) << c.combine;
        if (c.combine) {
            EXPECT_EQ(toastTexts().size(), toasts);
            EXPECT_TRUE(selected().isEmpty());
        }
        // Set back by hand so that the next case can again expect exactly one paste.
        pastes = 0;
    }
}

TEST_F(PopupChrome, KeepPromotesTheOthersOrSaysAllAreKept)
{
    QList<Vemba> items = fourItems();
    // With b kept beforehand, three selected items lead to two promotions. The toast counts the
    // items that changed, not the size of the selection.
    items[1].promoted = true;
    make(items);
    ctrlClick(0);
    ctrlClick(1);
    ctrlClick(2);
    press("Keep");
    EXPECT_EQ(toastTexts().last(), "2 promoted to Vault");
    for (const Vemba& v : repo.all())
        if (v.uid != "p")
            EXPECT_TRUE(v.promoted) << v.uid.toStdString();
    EXPECT_TRUE(selected().isEmpty());
    // Row 0 was promoted a moment ago, so nothing is left to change. The toast says so and the
    // selection is cleared all the same, unlike a copy without any text.
    ctrlClick(0);
    press("Keep");
    EXPECT_EQ(toastTexts().last(), "Already in your Vault");
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(PopupChrome, TagRewritesOnlyItemsWithoutTheTagAndCountsAll)
{
    QList<Vemba> items = fourItems();
    items[1].userTags = {"work"};
    make(items);
    ctrlClick(0);
    ctrlClick(1);
    press("Tag");
    auto* dialog = dynamic_cast<BulkTagDialog*>(view->dialog());
    ASSERT_TRUE(dialog);
    dialog->field()->setText("work");
    dialog->apply();
    EXPECT_FALSE(view->dialog());
    // The toast counts both selected items although b had the tag already. The lists checked below
    // must hold "work" once each, so b may not get it a second time.
    EXPECT_EQ(toastTexts().last(), "Tagged 2 items #work");
    EXPECT_EQ(repo.all()[0].userTags, QStringList{"work"});
    EXPECT_EQ(repo.all()[1].userTags, QStringList{"work"});
    EXPECT_TRUE(repo.customTags().contains("work"));
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(PopupChrome, EnterInTheTagDialogTagsAndGoesNoFurther)
{
    make(fourItems());
    ctrlClick(0);
    ctrlClick(1);
    press("Tag");
    auto* dialog = dynamic_cast<BulkTagDialog*>(view->dialog());
    ASSERT_TRUE(dialog);
    // Lets the dialog finish its pending show and layout events before the focus is moved into its
    // field.
    QApplication::processEvents();
    dialog->field()->setFocus();
    QTest::keyClicks(dialog->field(), "work");
    // This key closes the dialog while the event is still being handled. If it travelled on to the
    // popup, Enter would copy the cursor row, which the checks below rule out.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_FALSE(view->dialog());
    EXPECT_EQ(toastTexts().last(), "Tagged 2 items #work");
    // The list behind never took the key: nothing was copied, pasted or closed.
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(bridge.clipboardText().has_value());
}

TEST_F(PopupChrome, KeysADialogLeavesStayWithItAndEscStillClosesIt)
{
    make(fourItems());
    view->compose();
    ASSERT_TRUE(view->dialog());
    // Each of these keys would act on the popup if it got past the dialog: Return pastes, Down
    // moves the cursor and A types into the search. The three groups of checks after the loop look
    // for those effects.
    for (const int k : {Qt::Key_Return, Qt::Key_Down, Qt::Key_A})
        QTest::keyClick(view->dialogHost(), Qt::Key(k));
    EXPECT_TRUE(view->dialog());
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(view->state().cursor(), 0);
    EXPECT_TRUE(view->searchEdit()->text().isEmpty());
    QTest::keyClick(view->dialogHost(), Qt::Key_Escape);
    EXPECT_FALSE(view->dialog());
    EXPECT_EQ(closes, 0);
}

TEST_F(PopupChrome, TheRowsStayUnderThePointerWhenTheBulkBarComesAndGoes)
{
    QList<Vemba> items = fourItems();
    for (int i = 0; i < 8; ++i)
        items << textItem(QStringLiteral("m%1").arg(i), now() - 100 - i, QStringLiteral("more %1").arg(i));
    make(items);
    // In a scrolled list; one at its top stays there (the next test).
    view->list()->jumpTo(30);
    ASSERT_EQ(view->list()->offset(), 30);
    // Measured in the view's coordinates, because the viewport itself can move when the bar
    // appears. The list offset alone would not tell whether a row stayed under the pointer.
    const auto rowTopInView = [&](int row) {
        return view->list()->viewport()->mapTo(view, view->list()->entryRect(row).topLeft().toPoint()).y();
    };
    const int before = rowTopInView(2);
    ctrlClick(1);
    ASSERT_TRUE(view->bulkBar()->isVisible());
    EXPECT_EQ(rowTopInView(2), before);
    // A second Ctrl-click where row 2 stood takes row 2.
    const QPoint at = view->list()->viewport()->mapFrom(view, QPoint(120, before + 20));
    // The click goes to the place where row 2 stood before the bar came. If the rows had shifted,
    // another row would be selected, or row b deselected.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_EQ(selected(), (QStringList{"b", "c"}));
    key(Qt::Key_Escape, {}, view->searchEdit());
    ASSERT_FALSE(view->bulkBar()->isVisible());
    EXPECT_EQ(rowTopInView(2), before);
}

TEST_F(PopupChrome, DeleteRunsAtOnceOrAsksForVaultItemsAndUndoRestoresThemAll)
{
    QList<Vemba> items = fourItems();
    items[2].promoted = true;
    make(items);
    ctrlClick(0);
    ctrlClick(1);
    press("Delete");
    EXPECT_EQ(repo.all().size(), 2);
    EXPECT_EQ(toastTexts().last(), "2 deleted");
    // A bulk deletion is one step for undo, so a single Ctrl+Z brings both items back.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(repo.all().size(), 4);

    // One Vault item among the four is enough for the question to be asked about all of them.
    // Until it is confirmed the repo keeps its 4 items.
    for (int i = 0; i < 4; ++i)
        ctrlClick(i);
    press("Delete");
    auto* confirm = dynamic_cast<ConfirmDialog*>(view->dialog());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->header()->title(), "Delete 4 items?");
    EXPECT_EQ(repo.all().size(), 4);
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    EXPECT_TRUE(repo.all().isEmpty());
    EXPECT_EQ(toastTexts().last(), "4 deleted");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(repo.all().size(), 4);
    // Undo has to bring back the items as they were, so c must return to its place in the list and
    // still be promoted.
    EXPECT_TRUE(repo.all()[2].promoted);
}

TEST_F(PopupChrome, CollectionChipsCountTheirTagsAndSwitchTheFilterOn)
{
    QList<Vemba> items = fourItems();
    // Gives url and code two items each. With equal counts the chips still come as Links, then
    // Code, because their order is that of the collection table.
    items[0].tags = {"url"};
    items[1].tags = {"url", "code"};
    items[2].tags = {"code"};
    items[2].promoted = true;
    make(items);
    CollectionsStrip* strip = view->collectionsStrip();
    ASSERT_EQ(strip->shown().size(), 2);
    EXPECT_EQ(strip->shown()[0].label, "Links");
    EXPECT_EQ(strip->shown()[1].label, "Code");
    EXPECT_EQ(view->collectionCounts().value("url"), 2);

    // The chips have rectangles inside the strip, so the click is aimed at the middle of chip 1,
    // the Code one. The tap becomes the query text "tag:code".
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->chipRect(1).center().toPoint());
    EXPECT_EQ(repo.queries.last().text, "tag:code");
    EXPECT_TRUE(strip->shown().isEmpty()); // now searching
    EXPECT_EQ(view->activeFilters()->entries(), QStringList{"#code"});
    EXPECT_TRUE(view->activeFilters()->isVisible());
    // Tapping the entry in the filter strip takes the tag out again. The query text is empty once
    // more, and the collection chips return.
    QTest::mouseClick(view->activeFilters()->entryWidget(0), Qt::LeftButton);
    EXPECT_EQ(repo.queries.last().text, "");
    EXPECT_FALSE(view->activeFilters()->isVisible());
    EXPECT_EQ(strip->shown().size(), 2);

    // The Vault scope counts Vault items only.
    QTest::mouseClick(view->scopeBar(), Qt::LeftButton, {},
                      view->scopeBar()->segmentRect(Scope::vault).center().toPoint());
    // Of the four items only c is in the Vault, and it carries just "code". Links has nothing to
    // count there and its chip is left out.
    ASSERT_EQ(strip->shown().size(), 1);
    EXPECT_EQ(strip->shown()[0].tag, "code");
    EXPECT_EQ(view->collectionCounts().value("code"), 1);
}

TEST(ActiveFilterStrip, ChipsWrapIntoLinesFromTheLeftInset)
{
    // This strip is tested on its own, without the popup fixture, so the window and the theme it
    // draws with have to be set up here.
    QWidget window;
    VembaTheme::install(&window, VembaColors::dark);
    ActiveFiltersStrip strip({}, &window);
    strip.setFilters(QStringLiteral("This week"), {"code", "url", "markdown", "screenshot", "receipt"});
    window.show();
    for (const int width : {440, 300, 200}) {
        // The strip gets exactly the height it asks for at this width. The end of the loop then
        // compares that height with the lines actually found.
        strip.resize(width, strip.heightForWidth(width));
        int lineTop = -1, right = 0, lines = 0;
        // Walks the chips in order and follows the flow of lines. A changed top means a new line,
        // which must start at 14 and lie 38 below the one before; otherwise the chip must stand 6
        // to the right of its neighbour.
        for (int i = 0; i < strip.entries().size(); ++i) {
            const QRect r = strip.entryWidget(i)->geometry();
            EXPECT_LE(r.right(), width - 14) << width;
            if (r.top() != lineTop) { // a new line starts at the inset
                EXPECT_EQ(r.left(), 14) << width << " entry " << i;
                if (lineTop >= 0)
                    EXPECT_EQ(r.top(), lineTop + 32 + 6);
                lineTop = r.top();
                ++lines;
            }
            else {
                EXPECT_EQ(r.left(), right + 6) << width << " entry " << i;
            }
            // QRect::right() is the last pixel inside, so one is added to get the true edge. A
            // chip at 14 that is 50 wide ends at 64, and the next one starts at 70.
            right = r.right() + 1;
        }
        // Any number of lines will do at 440, but the narrower widths must wrap into at least two.
        EXPECT_GT(lines, width < 440 ? 1 : 0);
        // Each line is 32 high, with 6 between lines and 8 on top of that. Two lines come to 64 +
        // 6 + 8 = 78.
        EXPECT_EQ(strip.heightForWidth(width), lines * 32 + (lines - 1) * 6 + 8);
    }
}

TEST_F(PopupChrome, ActiveFilterStripClearsTagsKeepsTheDateAndDropsATypedPhrase)
{
    make(fourItems());
    QueryComposer& q = view->state().query();
    q.toggleTag("code");
    q.toggleTag("url");
    // The range covers just the last hour. The strip shows the label it was given and does not
    // work one out from the dates.
    q.pickDateFilter(DateRange{now() - 3600, now()}, QStringLiteral("Today"));
    // The date comes first, the tags follow in the order they were switched on, and Clear closes
    // the strip. Clear is entry 3, and pressing it removes both tags but leaves the date, as the
    // query's from value shows.
    EXPECT_EQ(view->activeFilters()->entries(), (QStringList{"date:Today", "#code", "#url", "Clear"}));
    EXPECT_EQ(view->dateButton()->spec().style, GhostStyle::active);
    QTest::mouseClick(view->activeFilters()->entryWidget(3), Qt::LeftButton);
    EXPECT_EQ(view->activeFilters()->entries(), QStringList{"date:Today"});
    EXPECT_EQ(repo.queries.last().text, "");
    EXPECT_TRUE(repo.queries.last().from.has_value());
    QTest::mouseClick(view->activeFilters()->entryWidget(0), Qt::LeftButton);
    EXPECT_FALSE(view->activeFilters()->isVisible());
    EXPECT_EQ(view->dateButton()->spec().style, GhostStyle::ghost);

    // A typed date phrase shows as the date chip; its tap takes the phrase out.
    QTest::keyClicks(view->searchEdit(), "receipt yesterday");
    scheduler.advance(140);
    EXPECT_EQ(view->activeFilters()->entries(), QStringList{"date:yesterday"});
    EXPECT_EQ(view->dateButton()->spec().style, GhostStyle::active);
    QTest::mouseClick(view->activeFilters()->entryWidget(0), Qt::LeftButton);
    // The phrase goes together with the space before it, so the remaining text is "receipt" with
    // nothing trailing.
    EXPECT_EQ(view->searchEdit()->text(), "receipt");
    EXPECT_FALSE(repo.queries.last().from.has_value());
}

TEST_F(PopupChrome, SortButtonCyclesAndShowsItsLabelOnlyInAWideCard)
{
    make(fourItems(), {440, 540});
    // A narrow card has no room for the word, so the mode is told by the tooltip. In the wide card
    // the label says it, and the tooltip is empty.
    EXPECT_TRUE(view->sortButton()->spec().label.isEmpty());
    EXPECT_EQ(view->sortButton()->spec().tooltip, "Sort: Best");
    QTest::mouseClick(view->sortButton(), Qt::LeftButton);
    EXPECT_EQ(repo.queries.last().sort, SortMode::newest);
    EXPECT_EQ(view->sortButton()->spec().tooltip, "Sort: Newest");
    EXPECT_EQ(view->sortButton()->spec().style, GhostStyle::active);
    // The resize alone must switch between the two forms; no refresh or new query follows it.
    view->resize(520, 540);
    EXPECT_EQ(view->sortButton()->spec().label, "Newest");
    EXPECT_TRUE(view->sortButton()->spec().tooltip.isEmpty());
}

TEST_F(PopupChrome, BannersFollowThePauseTheConnectHookAndSync)
{
    int resumes = 0, connects = 0;
    // make() passes the popup's parameters through this hook, so it must be set before the call.
    // The deadline is 30 minutes and 20 seconds away, which the banner cuts to 30 and raises by
    // one to 31.
    tweak = [&](PopupParams& p) {
        p.paused = true;
        p.pausedUntilMs = [this] { return std::optional<qint64>(clock.nowMs() + 30 * 60'000 + 20'000); };
        p.onResume = [&] { ++resumes; };
        p.onConnect = [&] { ++connects; };
    };
    make(fourItems());
    EXPECT_TRUE(view->pausedBanner()->isVisible());
    EXPECT_EQ(view->pausedBanner()->text(), "Capture paused for 31 min");
    QTest::mouseClick(view->pausedBanner()->resumeButton(), Qt::LeftButton);
    EXPECT_EQ(resumes, 1);
    QTest::mouseClick(view->pausedBanner(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(resumes, 1); // only the button reacts
    EXPECT_TRUE(view->connectBanner()->isVisible());
    QTest::mouseClick(view->connectBanner(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(connects, 1);
    EXPECT_FALSE(view->mergeBanner()->isVisible()); // needs sync on
    view->setPaused(false);
    EXPECT_FALSE(view->pausedBanner()->isVisible());
    // Paused again first, so that the banner's absence below is due to mini mode and not to the
    // pause having ended.
    view->setPaused(true);
    view->setMiniMode(true);
    EXPECT_FALSE(view->pausedBanner()->isVisible());
    EXPECT_FALSE(view->connectBanner()->isVisible());
}

TEST_F(PopupChrome, HelpSheetListsItsSectionsAndTheHotkeysWhenThereAreAny)
{
    // The fourth section, about the desktop, exists only because a hotkey entry is supplied here.
    // The second popup has none, and its last heading is MOUSE.
    tweak = [](PopupParams& p) { p.hotkeyHelp = {{"Ctrl + Shift + Q", "open your history"}}; };
    make(fourItems());
    view->openHelp();
    auto* sheet = dynamic_cast<HelpSheet*>(view->dialog());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->headings(), (QStringList{"SEARCH", "KEYBOARD", "MOUSE", "ANYWHERE ON THE DESKTOP"}));
    EXPECT_LE(sheet->height(), 460);
    EXPECT_EQ(sheet->width(), 400);
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->dialog());

    // The hook stays in force for later make() calls, so it is emptied to get a popup with the
    // default parameters.
    tweak = {};
    make(fourItems());
    view->openHelp();
    sheet = dynamic_cast<HelpSheet*>(view->dialog());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->headings().last(), "MOUSE");
    EXPECT_EQ(sheet->describe("Enter"), "copy the selected item");

    // With paste-on-select Enter pastes, and the sheet says so.
    tweak = [](PopupParams& p) { p.enterPastes = [] { return true; }; };
    make(fourItems());
    view->openHelp();
    sheet = dynamic_cast<HelpSheet*>(view->dialog());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->describe("Enter"), "paste the selected item");
}

TEST_F(PopupChrome, DateSheetPresetsAndCustomRangesFilterTheQuery)
{
    make(fourItems());
    QTest::mouseClick(view->dateButton(), Qt::LeftButton);
    auto* sheet = dynamic_cast<DateFilterSheet*>(view->dialog());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->rows().size(), 6);
    QTest::mouseClick(sheet->rows()[0], Qt::LeftButton); // Today
    EXPECT_FALSE(view->dialog());
    const QDate today = QDateTime::fromSecsSinceEpoch(now(), QTimeZone::utc()).date();
    // The range runs from midnight up to the next midnight, which is itself outside it. Both ends
    // are worked out in UTC, so the result does not hang on the machine's time zone.
    EXPECT_EQ(repo.queries.last().from, QDateTime(today, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    EXPECT_EQ(repo.queries.last().to, QDateTime(today.addDays(1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    EXPECT_EQ(view->activeFilters()->entries(), QStringList{"date:Today"});

    QTest::mouseClick(view->dateButton(), Qt::LeftButton);
    sheet = dynamic_cast<DateFilterSheet*>(view->dialog());
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->rows()[4], Qt::LeftButton); // Custom range…
    ASSERT_TRUE(sheet->calendar());
    DateRangeCalendar* cal = sheet->calendar();
    // The filter in effect (today) is what the calendar opens on; pick the 2nd back to
    // the 1st of this month.
    cal->picker().tap(today.addDays(-1));
    // The second tap is earlier than the first. The picker puts the two in order, so the range
    // goes from three days ago to yesterday.
    cal->picker().tap(today.addDays(-3));
    EXPECT_EQ(cal->picker().primaryLabel(), "Apply");
    QTest::mouseClick(cal->applyButton(), Qt::LeftButton);
    EXPECT_FALSE(view->dialog());
    EXPECT_EQ(repo.queries.last().from, QDateTime(today.addDays(-3), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    // The end is exclusive: yesterday is the last day picked, so the query stops at the midnight
    // that begins today.
    EXPECT_EQ(repo.queries.last().to, QDateTime(today, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());

    QTest::mouseClick(view->dateButton(), Qt::LeftButton);
    sheet = dynamic_cast<DateFilterSheet*>(view->dialog());
    QTest::mouseClick(sheet->rows()[5], Qt::LeftButton); // Clear date filter
    EXPECT_FALSE(repo.queries.last().from.has_value());
    EXPECT_FALSE(view->activeFilters()->isVisible());
}

TEST_F(PopupChrome, TheTourWaitsWalksFourStepsAndIsStoredWhenDone)
{
    repo.coachSeen = false;
    make({});
    EXPECT_FALSE(view->coach());
    // The tour is due at 350. One step short of it nothing may show, and the next single step must
    // bring it up.
    scheduler.advance(349);
    EXPECT_FALSE(view->coach());
    scheduler.advance(1);
    ASSERT_TRUE(view->coach());
    QApplication::processEvents();
    CoachMarks* coach = view->coach();
    // Step 1 rings the search field and places the callout under it.
    const std::optional<QRectF> target = coach->targetRect();
    ASSERT_TRUE(target);
    const QRect field(view->searchEdit()->mapTo(view, QPoint(0, 0)), view->searchEdit()->size());
    // The ring is the widget's rectangle in the view's coordinates, widened by 5 on each side.
    EXPECT_EQ(target->toRect(), field.adjusted(-5, -5, 5, 5));
    EXPECT_EQ(coach->calloutRect().topLeft().toPoint(), placeCallout(QSizeF(view->size()), target).toPoint());
    // The empty list shows the sample tile, which step 3 rings.
    EXPECT_TRUE(view->coachSample()->isVisible());
    EXPECT_FALSE(view->emptyView()->isVisible());
    // Clicks on the scrim reach nothing.
    QTest::mouseClick(coach, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(view->coach());
    // Looks the button up anew at each use, so no pointer from one step is relied on in the next,
    // where the callout's contents differ.
    auto primary = [coach] { return coach->callout()->findChild<QWidget*>(QStringLiteral("calloutPrimary")); };
    ASSERT_TRUE(primary());
    EXPECT_EQ(primary()->accessibleName(), "Next");
    // Two presses lead from index 0 to 2, the step about the first row. The press after the tile
    // check reaches the last step, whose button reads "Got it".
    QTest::mouseClick(primary(), Qt::LeftButton); // Next
    QTest::mouseClick(primary(), Qt::LeftButton);
    EXPECT_EQ(coach->index(), 2);
    const std::optional<QRectF> tile = coach->targetRect();
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->intersects(QRectF(view->coachSample()->geometry())));
    QTest::mouseClick(primary(), Qt::LeftButton);
    ASSERT_TRUE(primary());
    EXPECT_EQ(primary()->accessibleName(), "Got it");
    QTest::mouseClick(primary(), Qt::LeftButton);
    EXPECT_FALSE(view->coach());
    // Counts how often the tour was stored as seen: once, at the end. When it is gone, the sample
    // tile makes way for the usual empty view.
    EXPECT_EQ(repo.coachMarks, 1);
    EXPECT_TRUE(view->emptyView()->isVisible());
}

TEST_F(PopupChrome, TheToursHotkeyStepTellsTheHistoryHotkeyAsItStandsWhenTheTourShows)
{
    repo.coachSeen = false;
    SummonHotkey hotkey{"Ctrl + Alt + H", false};
    // The hotkey is captured by reference and read through a callback. The assignment after make()
    // can therefore still reach the tour, which has to ask for it when it shows and not when the
    // popup is made.
    tweak = [&hotkey](PopupParams& p) { p.historyHotkey = [&hotkey] { return std::optional(hotkey); }; };
    make({});
    // Registered again meanwhile: the other program got there first.
    hotkey = {"Ctrl + Shift + Q", true};
    scheduler.advance(350);
    ASSERT_TRUE(view->coach());
    // Three steps on from index 0 lies index 3, the step about hotkeys and settings.
    for (int i = 0; i < 3; ++i)
        view->coach()->next();
    QStringList texts;
    // TextBlock has no meta-object of its own: findChildren<TextBlock*> would hand out any widget.
    for (const QWidget* child : view->coach()->callout()->findChildren<QWidget*>())
        if (const auto* block = dynamic_cast<const TextBlock*>(child))
            texts << block->text();
    EXPECT_TRUE(texts.contains(coachSteps(hotkey)[3].body)) << texts.join(" | ").toStdString();
    // The text for a hotkey that could not register must not name the keys, since pressing them
    // would not summon the popup.
    EXPECT_FALSE(texts.join(" ").contains("Ctrl + Shift + Q"));
}

TEST_F(PopupChrome, TheTourRingsTheFirstRowOnceItemsArriveAfterItStarted)
{
    // The tour comes up over an empty list (the sample tile stands in for a row); when the
    // first items arrive, step 3 rings the list's first row, not the tile that went away.
    repo.coachSeen = false;
    make({});
    scheduler.advance(350);
    ASSERT_TRUE(view->coach());
    EXPECT_TRUE(view->coachSample()->isVisible());
    // Changing the repo's items is not enough by itself; the refresh makes the list read them and
    // hides the sample tile while the tour is still running.
    repo.setItems(fourItems());
    view->refresh();
    QApplication::processEvents();
    EXPECT_FALSE(view->coachSample()->isVisible());
    CoachMarks* coach = view->coach();
    auto primary = [coach] { return coach->callout()->findChild<QWidget*>(QStringLiteral("calloutPrimary")); };
    QTest::mouseClick(primary(), Qt::LeftButton);
    QTest::mouseClick(primary(), Qt::LeftButton);
    ASSERT_EQ(coach->index(), 2);
    const std::optional<QRectF> ring = coach->targetRect();
    ASSERT_TRUE(ring);
    // entryRect() is relative to the list's viewport, while the ring is given in the view's
    // coordinates. Moving it by the viewport's origin makes the two comparable before the 5 pixel
    // border is added.
    const QRectF row = view->list()->entryRect(0).translated(view->list()->viewport()->mapTo(view, QPoint(0, 0)));
    EXPECT_EQ(ring->toRect(), row.toRect().adjusted(-5, -5, 5, 5));
}

TEST_F(PopupChrome, TheTourStaysAwayWhenSeenMeanwhileAndFitsTheTinyMiniPicker)
{
    repo.coachSeen = false;
    make(fourItems());
    // The flag changes after make() but before the delay is over, so it has to be read again when
    // the tour is about to start.
    repo.coachSeen = true;
    scheduler.advance(400);
    EXPECT_FALSE(view->coach());

    repo.coachSeen = false;
    mini = true;
    make(fourItems(), {340, 84});
    scheduler.advance(350);
    ASSERT_TRUE(view->coach());
    QApplication::processEvents();
    const QRectF callout = view->coach()->calloutRect();
    // The card is only 84 high, too low for the callout, so the shared placement rule decides
    // where it goes. The two checks below make sure that it does not start left of or above the
    // popup.
    EXPECT_EQ(callout.topLeft().toPoint(), placeCallout(QSizeF(340, 84), view->coach()->targetRect()).toPoint());
    EXPECT_GE(callout.left(), 0);
    EXPECT_GE(callout.top(), 0);
    // The header is not there in the mini picker: step 2 has no target.
    QTest::mouseClick(view->coach()->callout()->findChild<QWidget*>(QStringLiteral("calloutPrimary")), Qt::LeftButton);
    EXPECT_FALSE(view->coach()->targetRect());
}

TEST_F(PopupChrome, APopupMadeWithALongListOpensOnItsNewestRow)
{
    // Made and laid out before it is ever summoned (the demo shows it straight away):
    // nothing may scroll the newest rows out of sight.
    QList<Vemba> items;
    for (int i = 0; i < 12; ++i)
        items << textItem(QString("i%1").arg(i), now() - 100 - i, QString("item %1").arg(i));
    make(items);
    EXPECT_EQ(view->list()->offset(), 0);
    // The offset alone could hide a list whose rows are laid out elsewhere, so this also asks
    // which row is really found near the top left corner.
    EXPECT_EQ(view->list()->entryAt(QPointF(10, 10)), 0);
}

TEST_F(PopupChrome, AListAtItsTopStaysThereSoTheBulkBarHidesNoRow)
{
    QList<Vemba> items = fourItems();
    for (int i = 0; i < 8; ++i)
        items << textItem(QStringLiteral("m%1").arg(i), now() - 100 - i, QStringLiteral("more %1").arg(i));
    // The first round uses the 4 basic items, the second all 12, which are more than the default
    // card can show. The offset must stay 0 in both.
    for (const int count : {4, int(items.size())}) {
        make(items.mid(0, count));
        ctrlClick(0);
        ctrlClick(1);
        ASSERT_TRUE(view->bulkBar()->isVisible());
        EXPECT_EQ(selected(), (QStringList{"a", "b"}));
        EXPECT_EQ(view->list()->offset(), 0) << count;
        // The first row starts below the bar, whole.
        const int barBottom = view->bulkBar()->mapTo(view, QPoint(0, view->bulkBar()->height())).y();
        const int firstTop =
            view->list()->viewport()->mapTo(view, view->list()->entryRect(0).topLeft().toPoint()).y();
        // Compares the two edges in the view's coordinates: the bar may touch the first row but
        // not cover any of it.
        EXPECT_GE(firstTop, barBottom) << count;
        key(Qt::Key_Escape);
        ASSERT_FALSE(view->bulkBar()->isVisible());
        EXPECT_EQ(view->list()->offset(), 0);
        if (count == 4)
            EXPECT_EQ(view->list()->maxOffset(), 0) << "no room is left below a short list";
    }
}

TEST_F(PopupChrome, ASummonPutsTheCursorOnTheNewestRowAndShowsIt)
{
    QList<Vemba> items;
    for (int i = 0; i < 30; ++i)
        items << textItem(QString("i%1").arg(i), now() - 100 - i, QString("item %1").arg(i));
    make(items);
    // Twelve presses move the cursor from row 0 to row 12 and drag the list along, so there is an
    // old position that the summon has to give up.
    for (int i = 0; i < 12; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(view->state().cursor(), 12);
    EXPECT_GT(view->list()->offset(), 0);
    view->resetSearch(); // hidden with a clean search: nothing moves
    // The new item arrives while the popup counts as hidden. The refresh brings it into the list,
    // and summoned() then moves the cursor and the scroll position to it.
    items.prepend(textItem("new", now(), "just copied"));
    repo.setItems(items);
    view->refresh();
    view->summoned();
    EXPECT_EQ(view->state().cursor(), 0);
    EXPECT_EQ(view->list()->offset(), 0);
    EXPECT_TRUE(view->searchEdit()->hasFocus());
    // Copying shows that row 0 really is the new item, which the cursor number alone would not
    // prove.
    key(Qt::Key_Return);
    EXPECT_EQ(bridge.clipboardText(), "just copied");
}

TEST_F(PopupChrome, ANewQueryBringsTheTopHitIntoView)
{
    QList<Vemba> items;
    for (int i = 0; i < 30; ++i)
        items << textItem(QString("i%1").arg(i), now() - 100 - i, QString("item %1").arg(i));
    make(items);
    // Scrolls far down so that the top row is out of sight. A cursor on row 0 would be of little
    // use if the new results were still shown from offset 900.
    view->list()->jumpTo(900);
    EXPECT_GT(view->list()->offset(), 0);
    QTest::keyClicks(view->searchEdit(), "item");
    scheduler.advance(140);
    EXPECT_EQ(view->state().cursor(), 0);
    EXPECT_EQ(view->list()->offset(), 0);
}

TEST_F(PopupChrome, AHeldUndoKeyRestoresOneDeletionPerPress)
{
    make(fourItems());
    // After the first removal the next item moves up to index 0, so these two calls delete
    // different items. They are two separate steps for undo, unlike one bulk deletion.
    view->remove(repo.all()[0]);
    view->remove(repo.all()[0]);
    ASSERT_EQ(repo.all().size(), 2);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QString(), false);
    QApplication::sendEvent(view->searchEdit(), &press);
    EXPECT_EQ(repo.all().size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The last argument marks the event as an automatic repeat, as a held key produces. Three
        // of them must restore nothing, so the count stays at 3.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QString(), true);
        QApplication::sendEvent(view->searchEdit(), &repeat);
    }
    EXPECT_EQ(repo.all().size(), 3);
    // sendEvent() does not take ownership, so the same event on the stack can be sent again. As a
    // fresh press without the repeat mark, it undoes the other deletion.
    QApplication::sendEvent(view->searchEdit(), &press);
    EXPECT_EQ(repo.all().size(), 4);
}

TEST_F(PopupChrome, SecretRowsAreNeverDraggedAndASecretLeavesTheMergeOut)
{
    QList<Vemba> items = fourItems();
    items[1].tags = {"secret"};
    make(items);
    EXPECT_FALSE(vembaDraggable(repo.all()[1]));
    EXPECT_TRUE(vembaDraggable(repo.all()[0]));
    ctrlClick(0);
    ctrlClick(1);
    press("Copy");
    // The secret counts as skipped because it was chosen together with another item. Selected
    // alone, it would be copied.
    EXPECT_EQ(bridge.clipboardText(), "alpha");
    EXPECT_EQ(toastTexts().last(), "Copied 1 text items as one (1 skipped)");
}

TEST_F(PopupChrome, AThreeLineConfirmationFitsItsCardWithoutAScrollbar)
{
    make(fourItems());
    // A changed copy is enough here, since remove() is handed the item itself. Being promoted
    // makes it ask first, which is what brings up the dialog to be measured.
    Vemba kept = repo.all()[0];
    kept.promoted = true;
    kept.content = QStringLiteral("a long enough text that makes the question name a title of some length here");
    view->remove(kept);
    auto* confirm = dynamic_cast<ConfirmDialog*>(view->dialog());
    ASSERT_TRUE(confirm);
    QApplication::processEvents();
    // A scroll area keeps its bars as child widgets even when they are not needed, so the test is
    // whether they are visible and not whether they exist.
    for (QScrollBar* bar : confirm->findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisible());
}

} // namespace

TEST_F(PopupChrome, TheHeaderButtonsAreReachedWithTabAndOtherKeysStillReachTheList)
{
    int settingsOpened = 0;
    tweak = [&](PopupParams& p) { p.onOpenSettings = [&] { ++settingsOpened; }; };
    make(fourItems());
    // Keyboard focus is tracked for the active window. Without this and the wait, focusWidget()
    // could return null and the Tab loop would never see the button.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    view->searchEdit()->setFocus(Qt::OtherFocusReason);
    GhostButton* gear = view->header()->settingsButton();
    // Stops after 12 presses, so a settings button that Tab cannot reach ends in a failed check
    // and not in an endless loop.
    for (int i = 0; QApplication::focusWidget() != gear && i < 12; ++i)
        key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), gear) << "Tab reaches the settings button";
    EXPECT_TRUE(gear->hovered()) << "the button holding the keyboard is shown as such";

    // Keys the button does not take still work the list and the search.
    key(Qt::Key_Down);
    EXPECT_EQ(view->state().cursor(), 1);
    // Sent straight to the button that holds the focus. It must act on Return itself, or the key
    // would go on to the popup and paste the cursor row.
    QTest::keyClick(gear, Qt::Key_Return);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(pastes, 0) << "Enter on the button is the button's, not a paste";
}

TEST_F(PopupChrome, EveryHeaderButtonSaysWhatItDoesAndThePinFollowsItsState)
{
    bool pinned = false;
    tweak = [&](PopupParams& p) {
        p.pinned = pinned;
        p.onTogglePin = [] {};
    };
    make(fourItems());
    const QList<GhostButton*> buttons = view->header()->buttons();
    ASSERT_EQ(buttons.size(), 5);
    QStringList tips;
    for (GhostButton* b : buttons)
        tips << b->spec().tooltip;
    // The list is compared around index 2, because the pin's tip is the one that depends on its
    // state and is checked by its first word.
    EXPECT_EQ(tips.mid(0, 2), (QStringList{"New vemba", "Tags"}));
    EXPECT_EQ(tips.mid(3), (QStringList{"Settings", "Close"}));
    const QString unpinnedTip = tips[2];
    EXPECT_TRUE(unpinnedTip.startsWith("Pin")) << unpinnedTip.toStdString();
    // The state changes after the header was built, so the tip has to follow it and not keep the
    // text from the start.
    view->header()->setPinned(true);
    EXPECT_TRUE(view->header()->pinButton()->spec().tooltip.startsWith("Unpin"));
}

// The popup's three sizes: the mini picker's, the default and the standard one.
const QSize kPopupSizes[] = {{380, 420}, {440, 540}, {520, 680}};

TEST_F(PopupChrome, EveryDayOfTheReminderCalendarIsReachableAtEveryPopupSize)
{
    // 20 July 2026: the year ahead holds months of six week rows (August and November 2026)
    // and December 2026 and January 2027, whose last week rows went missing.
    clock.setMs(QDateTime(QDate(2026, 7, 20), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    repo.remindersOn = true;
    for (const QSize size : kPopupSizes) {
        make({textItem("a", now() - 10, "alpha")}, size);
        view->openRemind(view->state().results().first());
        auto* remind = dynamic_cast<RemindDialog*>(view->dialog());
        ASSERT_TRUE(remind);
        QApplication::processEvents();
        DatePicker* calendar = remind->calendar();
        auto* scroll = remind->findChild<QScrollArea*>();
        ASSERT_TRUE(calendar && scroll);
        // The last day is first plus 365, which is 20 July 2027. The loop visits 13 months and
        // ends inside the last one.
        const QDate first(2026, 7, 20), last = first.addDays(365);
        int sixRowMonths = 0;
        for (QDate month(2026, 7, 1); month <= last; month = month.addMonths(1)) {
            // July 2026 is entered on the 20th, the first day of the range; the later months are
            // entered on the 1st.
            const QDate shown = std::max(month, first);
            ASSERT_TRUE(calendar->select(shown)) << shown.toString(Qt::ISODate).toStdString();
            ASSERT_EQ(calendar->month(), month);
            // A grid of 42 cells has six weeks of seven days. The comparison adds 1 for such a
            // month and 0 for a shorter one.
            sixRowMonths += RangePicker::monthGrid(month).size() == 42;
            for (QDate day = shown; day.month() == month.month() && day <= last; day = day.addDays(1)) {
                // Rounded outwards to whole pixels, so the visibility check covers the complete
                // cell and not a slightly smaller one.
                const QRect cell = calendar->dayRect(day).toAlignedRect();
                // The user scrolls the card to the day, sees all of it and picks it.
                const QPoint inBody = calendar->mapTo(scroll->widget(), cell.center());
                // The margins are half the cell plus one pixel around its centre. With them the
                // scroll brings in the whole cell; the centre point alone could leave an edge cut
                // off.
                scroll->ensureVisible(inBody.x(), inBody.y(), cell.width() / 2 + 1, cell.height() / 2 + 1);
                // Takes the part that is really visible away from the cell. Anything left over was
                // clipped by the scroll area or its parents.
                EXPECT_TRUE(QRegion(cell).subtracted(calendar->visibleRegion()).isEmpty())
                    << size.width() << "x" << size.height() << " " << day.toString(Qt::ISODate).toStdString();
                QTest::mouseClick(calendar, Qt::LeftButton, {}, cell.center());
                EXPECT_EQ(remind->choice().day(), day) << size.width() << " " << day.toString(Qt::ISODate).toStdString();
            }
        }
        // With weeks starting on Monday, November 2026 begins on a Sunday: 6 cells before it and
        // 30 days make 36, one more than five rows hold.
        EXPECT_EQ(sixRowMonths, 3) << "August and November 2026, May 2027";
    }
}

TEST_F(PopupChrome, TwoCtrlClicksWhereTwoRowsStandSelectBothAtEverySize)
{
    QList<Vemba> items = fourItems();
    for (int i = 0; i < 8; ++i)
        items << textItem(QStringLiteral("m%1").arg(i), now() - 100 - i, QStringLiteral("more %1").arg(i));
    for (const QSize size : {QSize(440, 540), QSize(520, 680)})
        for (const int scrolled : {0, 30}) {
            make(items, size);
            view->list()->jumpTo(scrolled);
            // Where rows 1 and 2 stand before the first click, as the user sees them.
            const auto rowCentre = [&](int row) {
                const QRectF r = view->list()->entryRect(row);
                return view->list()->viewport()->mapTo(view, QPoint(int(r.left() + 120), int(r.center().y())));
            };
            // Both places are taken before the first click, in the view's coordinates. They stand
            // for a user who aims at two rows and does not look again in between.
            const QPoint first = rowCentre(1), second = rowCentre(2);
            for (const QPoint at : {first, second}) {
                // The point is mapped back at the moment of each click, because the viewport may
                // have moved inside the view since the places were noted.
                QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                  view->list()->viewport()->mapFrom(view, at));
                // The popup lays itself out again before the user's next click.
                QApplication::processEvents();
            }
            EXPECT_EQ(selected(), (QStringList{"b", "c"})) << size.width() << " scrolled " << scrolled;
            ASSERT_TRUE(view->bulkBar()->isVisible());
            EXPECT_EQ(rowCentre(2), second) << "no row moved under the pointer";
            // The first row still starts below the bar, whole.
            const int barBottom = view->bulkBar()->mapTo(view, QPoint(0, view->bulkBar()->height())).y();
            EXPECT_GE(view->list()->viewport()->mapTo(view, QPoint()).y(), barBottom);
            key(Qt::Key_Escape, {}, view->searchEdit());
            QApplication::processEvents();
            ASSERT_FALSE(view->bulkBar()->isVisible());
            // The row must also be back in place after the bar has gone, not just while it is
            // showing.
            EXPECT_EQ(rowCentre(2), second);
        }
}

TEST_F(PopupChrome, EveryBulkButtonShowsWholeOrBehindAnArrowThatBringsItIntoView)
{
    for (const bool combine : {false, true})
        for (const QSize size : {QSize(380, 540), QSize(440, 540), QSize(520, 680)}) {
            repo.combineOn = combine;
            make(fourItems(), size);
            ctrlClick(0);
            ctrlClick(1);
            BulkBar* bar = view->bulkBar();
            ASSERT_TRUE(bar->isVisible());
            QApplication::processEvents();
            QList<QWidget*> shown;
            for (GhostButton* b : bar->buttons())
                shown << b;
            // The separator chip and Combine are not in buttons(), so they are added here to go
            // through the same checks.
            if (combine)
                shown << bar->separatorChip() << bar->button("Combine");
            const QRect area = bar->stripArea();
            const auto boxOf = [bar](QWidget* w) { return QRect(w->mapTo(bar, QPoint(0, 0)), w->size()); };
            const auto whole = [&](QWidget* w) {
                // Controls on the second line lie outside the scrolling strip, so the arrows
                // cannot cover them and being inside that area is enough.
                if (bar->secondLineArea().contains(boxOf(w)))
                    return true;
                // Starts from the full strip and takes off the width of each arrow that is
                // showing, since a button under an arrow is not wholly visible. With no arrow the
                // full strip counts.
                QRect free = area;
                for (const bool start : {true, false})
                    if (Hoverable* hint = bar->scrollHint(start); hint->isVisible())
                        free = start ? free.adjusted(hint->width(), 0, 0, 0) : free.adjusted(0, 0, -hint->width(), 0);
                return free.contains(boxOf(w));
            };
            const std::string what = std::to_string(size.width()) + (combine ? " with Combine" : "");
            if (size.width() >= 440) {
                // The default popup shows every button whole, each with its word.
                for (QWidget* w : shown)
                    EXPECT_TRUE(whole(w)) << what << " " << w->property("action").toString().toStdString();
                EXPECT_FALSE(bar->scrollHint(true)->isVisible());
                EXPECT_FALSE(bar->scrollHint(false)->isVisible());
            }
            for (QWidget* w : shown) {
                // Hidden ones lie past an end that shows its arrow; its clicks bring them in.
                for (int i = 0; i < 10 && !whole(w); ++i) {
                    // The side is chosen by comparing centres. A control whose middle lies left of
                    // the strip's middle needs the start arrow, any other the end arrow, and that
                    // arrow must be visible to be clicked.
                    Hoverable* hint = bar->scrollHint(boxOf(w).center().x() < area.center().x());
                    ASSERT_TRUE(hint->isVisible()) << what << " " << w->property("action").toString().toStdString();
                    QTest::mouseClick(hint, Qt::LeftButton);
                }
                EXPECT_TRUE(whole(w)) << what << " " << w->property("action").toString().toStdString();
            }
            for (GhostButton* b : bar->buttons())
                EXPECT_EQ(b->spec().label, b->property("action").toString());
        }
}

TEST_F(PopupChrome, AtTheDefaultSizeEveryBulkButtonShowsWholeWithCombineTooAndNoRowMoves)
{
    QList<Vemba> items = fourItems();
    for (int i = 0; i < 8; ++i)
        items << textItem(QStringLiteral("m%1").arg(i), now() - 100 - i, QStringLiteral("more %1").arg(i));
    for (const bool combine : {false, true}) {
        repo.combineOn = combine;
        make(items);
        const auto rowCentre = [&](int row) {
            const QRectF r = view->list()->entryRect(row);
            return view->list()->viewport()->mapTo(view, QPoint(int(r.left() + 120), int(r.center().y())));
        };
        // Noted before the bar exists, then used for the second click. If the bar pushed the rows,
        // that click would land on something other than c.
        const QPoint second = rowCentre(2);
        ctrlClick(1);
        QApplication::processEvents();
        EXPECT_EQ(rowCentre(2), second) << combine << ": the row aimed at next stays under the pointer";
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          view->list()->viewport()->mapFrom(view, second));
        QApplication::processEvents();
        EXPECT_EQ(selected(), (QStringList{"b", "c"})) << combine;

        BulkBar* bar = view->bulkBar();
        QList<QWidget*> controls;
        // The labels are written out here and not taken from the bar, so a button that has gone
        // missing fails the null check below instead of being passed over.
        for (const char* label : {"Copy", "Keep", "Tag", "Delete", "Clear"})
            controls << bar->button(QString::fromLatin1(label));
        if (combine)
            controls << bar->separatorChip() << bar->button(QStringLiteral("Combine"));
        for (QWidget* w : controls) {
            ASSERT_TRUE(w) << combine;
            const std::string what = (w == bar->separatorChip() ? std::string("separator chip")
                                                                : w->property("action").toString().toStdString()) +
                                     (combine ? " with Combine" : "");
            EXPECT_TRUE(w->isVisible()) << what;
            // Nothing of it is cut off by the strip or the bar.
            EXPECT_EQ(w->visibleRegion().boundingRect(), w->rect()) << what;
            EXPECT_TRUE(bar->rect().contains(QRect(w->mapTo(bar, QPoint()), w->size()))) << what;
        }
        // Neither arrow may show, which means the default width holds all the controls without
        // scrolling, also with Combine on.
        EXPECT_FALSE(bar->scrollHint(true)->isVisible()) << combine;
        EXPECT_FALSE(bar->scrollHint(false)->isVisible()) << combine;
    }
}

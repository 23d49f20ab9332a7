// Writes screenshots of the popup (full, mini, empty, no match, a few layers and the
// item dialogs) and of the settings window's sections in
// both palettes into a folder, so the look can be checked by eye.
// Usage: QT_QPA_PLATFORM=offscreen vemba_popup_shots OUTPUT_FOLDER
#include "core/scheduler.h"
#include "theme/vemba_theme.h"
#include "ui/dialogs/compose_dialog.h"
#include "ui/dialogs/edit_dialog.h"
#include "ui/dialogs/remind_dialog.h"
#include "ui/dialogs/share_dialog.h"
#include "ui/popup/chrome.h"
#include "ui/popup/overlays.h"
#include "ui/popup/popup_bars.h"
#include "ui/onboarding/tools/onboarding_shots.h"
#include "ui/popup/popup_view.h"
#include "ui/popup/result_list.h"
#include "ui/popup/thumbnail_cache.h"
#include "ui/popup/tools/demo_repo.h"
#include "ui/settings/tools/settings_shots.h"
#include "ui/settings/tools/storage_shots.h"
#include "ui/settings/update_shots.h"
#include "ui/widgets/coach_marks.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/date_range_calendar.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QPainter>

#include "ui/popup/chrome.h"
#include "ui/popup/sync_chip.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <QTest>
#include <cstdio>
#include <stdexcept>

using namespace vemba;
using namespace vemba::popup;

namespace {

// One scene of the popup. The main loop runs seed on a fresh repository, then tweak on the
// parameters, builds the view, and runs act once the view has been laid out.
struct Shot {
    // Becomes the start of the file name, so it must be unique: a second scene of the same name
    // would overwrite the first one's picture and still be counted as written.
    QString name;
    bool mini = false;
    // Applied to the window and to the view inside it.
    QSize size{440, 540};
    // Must be set, even if it does nothing, because the loop calls it without a check; an empty
    // function would throw.
    std::function<void(DemoRepo&)> seed;
    // May be empty. It runs after the first refresh, so it can rely on rows and their positions.
    std::function<void(PopupView&)> act;
    // May be empty. It runs after the default parameters are set, so it can replace any of them.
    std::function<void(PopupParams&)> tweak = {};
};

// Clicks through the tour to step `index` (0 to 3).
void tourTo(PopupView& v, ManualScheduler& scheduler, int index)
{
    // Time is manual here: whatever the popup has scheduled waits until the scheduler is moved on.
    scheduler.advance(350);
    QApplication::processEvents();
    // The tour is asked for again on each turn, since it can be missing or end early. Index 2
    // means two clicks, which leaves the third step showing.
    for (int i = 0; i < index && v.coach(); ++i)
        v.coach()->next();
}

// Returns a copy of the first match in the shown order, or of the first row if nothing matches, so
// a scene still has an item to work on. The results must not be empty.
Vemba firstOf(PopupView& view, const std::function<bool(const Vemba&)>& match)
{
    for (const Vemba& item : view.state().results())
        if (match(item))
            return item;
    return view.state().results().first();
}

// The row in question is the calendar's last week, not the list's: the dialog is opened for the
// first result. The month opens on a Sunday, which has a row to itself when weeks begin on Monday,
// so day 31 lands in the sixth row.
void remindOnLastRow(PopupView& v)
{
    v.openRemind(v.state().results().first());
    auto* remind = dynamic_cast<RemindDialog*>(v.dialog());
    if (!remind)
        return;
    const QDate day(2026, 3, 31);
    // The dialog's choice follows only if the calendar accepts the day, which keeps the two in
    // step.
    if (remind->calendar()->select(day))
        remind->choice().setDay(day);
    // The day was set on the objects and not by a click, so the dialog is refreshed by hand. The
    // events are then processed so that the cell's position below is read from a finished layout.
    remind->refresh();
    QApplication::processEvents();
    if (auto* scroll = remind->findChild<QScrollArea*>()) {
        const QRect cell = remind->calendar()->dayRect(day).toAlignedRect();
        // The cell's rectangle is in the calendar's coordinates, while ensureVisible expects those
        // of the scrolled content.
        const QPoint at = remind->calendar()->mapTo(scroll->widget(), cell.center());
        scroll->ensureVisible(at.x(), at.y(), 20, 20);
    }
}

// Alternates between handling events and waiting for thumbnails, because a layout can ask for
// pictures and a finished picture can lead to another layout. Three rounds are a fixed number, not
// a test for quiet; the last processEvents handles what the final wait delivered.
void settle(PopupView& view)
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        view.thumbnails()->waitForIdle();
    }
    QApplication::processEvents();
}

} // namespace

// Renders every scene in both palettes, then adds the pictures of the other writers and a sheet of
// glyphs. Returns 2 without a folder argument, 0 if as many files were written as expected and 1
// otherwise, so a picture that fails to save doesn't stop the run but does fail it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const LoadedFonts fonts = loadAppFonts();
    // Missing fonts give a warning and nothing more: the pictures are still written, though their
    // text may look different.
    if (!fonts.complete())
        std::fprintf(stderr, "warning: the bundled fonts were not all found (run scripts/fetch-assets.sh)\n");
    installWidgetKit(VembaColors::dark);

    // Holds the drawn pictures and the downloads, apart from the output folder, and is deleted
    // when main returns. Both palettes and all scenes share it, so a picture drawn for one scene
    // is found by the next.
    QTemporaryDir images;
    // A fixed start time, so that ages and dates in the pictures don't change with the day of the
    // run.
    ManualClock clock(1'765'700'000'000);
    // One clock and one scheduler serve all the scenes, so time moved on in one scene isn't turned
    // back for the next.
    ManualScheduler scheduler(clock);

    // Lambdas that capture the clock or the scheduler do so by reference, which works because both
    // are declared above and outlive this list.
    const QList<Shot> shots = {
        {QStringLiteral("full"), false, {440, 540}, [](DemoRepo& r) { r.loadShowcase(); }, {}},
        {QStringLiteral("full-standard"),
         false,
         {520, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.state().move(+2); }},
        {QStringLiteral("full-scrolled"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             // The scrolling comes from walking the selection down the list, not from setting the
             // scroll bar.
             for (int i = 0; i < 7; ++i)
                 v.state().move(+1);
         }},
        {QStringLiteral("mini"),
         true,
         {380, 420},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.state().move(+1); }},
        {QStringLiteral("empty"), false, {440, 540}, [](DemoRepo&) {}, {}},
        {QStringLiteral("no-match"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [&scheduler](PopupView& v) {
             // The text goes in as key events on the search field, the way a user's typing would.
             // The manual scheduler is then moved on, as a delayed search would otherwise not have
             // run when the picture is taken.
             QTest::keyClicks(v.searchEdit(), QStringLiteral("quarterly invoice"));
             scheduler.advance(140);
         }},
        {QStringLiteral("mini-empty"), true, {380, 420}, [](DemoRepo&) {}, {}},
        {QStringLiteral("menu"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             // The menu is anchored to an empty rectangle at the row's centre, mapped to the
             // screen. The layout, the cursor and the item all use index 1 and must be changed
             // together.
             const RowLayout row = v.list()->fullLayout(1);
             v.state().setCursor(1);
             v.openMenu(v.list()->globalRect(QRectF(row.row.center(), QSizeF(0, 0))), true, v.state().results()[1]);
         }},
        {QStringLiteral("confirm-and-toast"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             // Two removals in a row: the row at index 2, then the first promoted item.
             v.remove(v.state().results()[2]);
             for (const Vemba& item : v.state().results())
                 if (item.promoted) {
                     v.remove(item);
                     // Leaves at once, since one promoted item is enough and remove may change the
                     // results being walked.
                     break;
                 }
         }},
        {QStringLiteral("bulk-bar"),
         false,
         {520, 680},
         [](DemoRepo& r) {
             r.loadShowcase();
             // Combine is off by default; the smaller bulk bar scene below leaves it so.
             r.combine = true;
         },
         [](PopupView& v) {
             // Skipping row 2 shows a selection with a gap; Ctrl adds each row to those already
             // chosen.
             for (int i : {0, 1, 3})
                 v.state().rowTapped(i, Qt::ControlModifier);
         }},
        // The bulk bar at the popup's default size, without Combine.
        {QStringLiteral("bulk-bar-small"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             for (int i : {0, 1})
                 v.state().rowTapped(i, Qt::ControlModifier);
         }},
        // The reminder dialog at each popup size on a month of six week rows (March 2026), its
        // last day picked and scrolled into view.
        {QStringLiteral("remind-mini"), false, {380, 420}, [](DemoRepo& r) { r.loadShowcase(); }, remindOnLastRow},
        {QStringLiteral("remind-small"), false, {440, 540}, [](DemoRepo& r) { r.loadShowcase(); }, remindOnLastRow},
        {QStringLiteral("remind-standard"), false, {520, 680}, [](DemoRepo& r) { r.loadShowcase(); }, remindOnLastRow},
        // A photo downloaded from its row: the toast says where the path went.
        {QStringLiteral("download-toast"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.download(firstOf(v, [](const Vemba& i) { return i.kind == Kind::photo; })); }},
        // A colour copied as "#3366ff", tagged by the analysis, at the top of the list.
        {QStringLiteral("color-row"),
         false,
         {440, 540},
         [](DemoRepo& r) {
             r.loadShowcase();
             // Works on a copy of the list and hands it back through setItems.
             QList<Vemba> items = r.all();
             Vemba colour;
             colour.uid = QStringLiteral("color");
             // Five seconds later than the first item, so the time agrees with the place at the
             // top.
             colour.createdAt = colour.updatedAt = items.first().createdAt + 5;
             colour.device = QStringLiteral("ThinkPad X1");
             colour.content = colour.preview = QStringLiteral("#3366ff");
             colour.tags = {QStringLiteral("color")};
             items.prepend(colour);
             r.setItems(items);
         },
         {}},
        {QStringLiteral("active-filters"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [&clock](PopupView& v) {
             // Two tags and a date range together, so several filters show at once. The range runs
             // from 7 * 86400 = 604,800 seconds ago up to now; its label is plain text and isn't
             // worked out from the range.
             v.state().query().toggleTag(QStringLiteral("code"));
             v.state().query().toggleTag(QStringLiteral("url"));
             v.state().query().pickDateFilter(DateRange{clock.nowSecs() - 7 * 86400, clock.nowSecs()},
                                              QStringLiteral("This week"));
         }},
        {QStringLiteral("date-sheet"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.openDateFilter(); }},
        {QStringLiteral("date-calendar"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [&clock](PopupView& v) {
             v.openDateFilter();
             if (auto* sheet = dynamic_cast<DateFilterSheet*>(v.dialog())) {
                 sheet->showCustom(true);
                 // Taken from the manual clock in UTC, the zone the view is given, so the marked
                 // days don't depend on when or where the tool runs.
                 const QDate today = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), QTimeZone::utc()).date();
                 // The first tap sets one end and the second the other: from six days back to two
                 // days back, five days counting both ends.
                 sheet->calendar()->picker().tap(today.addDays(-6));
                 sheet->calendar()->picker().tap(today.addDays(-2));
                 // The taps went straight to the picker, past the widget, so the calendar has to
                 // be told to show them.
                 sheet->calendar()->refresh();
             }
         }},
        {QStringLiteral("banner-paused"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         {},
         [&clock](PopupParams& p) {
             p.paused = true;
             // Counted from the time of the call, so the pause has 30 minutes and 20 seconds left
             // (1,820,000 ms) whenever the banner asks, however far earlier scenes moved the
             // clock.
             p.pausedUntilMs = [&clock] { return std::optional<qint64>(clock.nowMs() + 30 * 60'000 + 20'000); };
             p.onResume = [] {};
         }},
        {QStringLiteral("banner-connect"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         {},
         [](PopupParams& p) { p.onConnect = [] {}; }},
        {QStringLiteral("banner-merge"),
         false,
         {440, 540},
         [](DemoRepo& r) {
             r.loadShowcase();
             // The offer is shown with sync switched on; the repository just reports the numbers
             // set here, and nothing is merged.
             r.syncOn = true;
             r.mergeOffer = 12;
         },
         {}},
        {QStringLiteral("sync-synced"),
         false,
         {440, 300},
         [](DemoRepo& r) {
             r.loadShowcase();
             r.syncOn = true;
             // 300 seconds before the clock's start, so the last sync reads as about five minutes
             // ago.
             r.lastSynced = QDateTime::fromSecsSinceEpoch(1'765'699'700);
         },
         [](PopupView& v) {
             // The hover text, as the kit's tooltip shows it after its delay.
             SyncChip* chip = v.header()->syncChip();
             // The pointer is moved for the hover look, and the tooltip is then asked for with an
             // event of its own, as its usual delay runs in real time and would not have passed by
             // the time of the grab.
             QTest::mouseMove(chip);
             const QPoint at(chip->width() / 2, chip->height() / 2);
             // A help event carries the same point twice, in the chip's coordinates and in the
             // screen's. sendEvent handles it before returning, so an event on the stack will do.
             QHelpEvent help(QEvent::ToolTip, at, chip->mapToGlobal(at));
             QApplication::sendEvent(chip, &help);
         }},
        {QStringLiteral("sync-pending"),
         false,
         {440, 300},
         [](DemoRepo& r) {
             r.loadShowcase();
             r.syncOn = true;
             // No sync runs behind these scenes: the chip shows whatever state the repository's
             // public fields hold.
             r.syncState = SyncState{SyncKind::pending, 3};
         },
         {}},
        {QStringLiteral("sync-offline"),
         false,
         {440, 300},
         [](DemoRepo& r) {
             r.loadShowcase();
             r.syncOn = true;
             r.syncState = SyncState::offline();
         },
         {}},
        {QStringLiteral("sync-uploading"),
         false,
         {440, 300},
         [](DemoRepo& r) {
             r.loadShowcase();
             r.syncOn = true;
             // A fraction from 0 to 1, here 42.6 percent, chosen between whole percents so the
             // rounding can be seen.
             r.uploading = 0.426;
         },
         {}},
        {QStringLiteral("sync-busy"),
         false,
         {440, 300},
         [](DemoRepo& r) {
             r.loadShowcase();
             r.syncOn = true;
             r.busy = true;
         },
         {}},
        {QStringLiteral("sync-blocked-popover"),
         false,
         {440, 540},
         [](DemoRepo& r) {
             r.loadShowcase();
             r.syncOn = true;
             r.syncState = SyncState{SyncKind::quotaFull, 2};
             // The refusals are keyed by uid, so the items are looked up in the loaded list and no
             // uid is written out here.
             const QList<Vemba> items = r.all();
             r.refused.insert(items[0].uid, ItemRejection{1'765'699'700, 409});
             r.refused.insert(items[2].uid, ItemRejection{1'765'600'000, 413});
         },
         [](PopupView& v) {
             // The popover's anchor: a 14 by 14 square at a point measured by hand for this window
             // size. If the row layout changes, this point must be changed too.
             const QRect badge = QRect(v.mapToGlobal(QPoint(366, 240)), QSize(14, 14));
             v.openSyncInfo(v.state().results()[1], badge);
         }},
        {QStringLiteral("sync-issues-sheet"),
         false,
         {440, 540},
         [](DemoRepo& r) {
             r.loadShowcase();
             r.syncOn = true;
             r.syncState = SyncState{SyncKind::quotaFull, 2};
             const QList<Vemba> items = r.all();
             // Against the clock's start the three refusals are 300, 100,000 and 700,000 seconds
             // old, that is five minutes, about 28 hours and about eight days, so the sheet shows
             // ages of different lengths.
             r.refused.insert(items[0].uid, ItemRejection{1'765'699'700, 409});
             r.refused.insert(items[2].uid, ItemRejection{1'765'600'000, 403});
             r.refused.insert(items[3].uid, ItemRejection{1'765'000'000, 413});
         },
         [](PopupView& v) { v.openSyncIssues(); }},
        {QStringLiteral("help"),
         false,
         {520, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.openHelp(); },
         [](PopupParams& p) {
             // The shortcuts reach the help page as ready text through the parameters, so these
             // rows are samples and bind no keys.
             p.hotkeyHelp = {{"Ctrl + Shift + Q", "open your history"},
                             {"Ctrl + Shift + Space", "open the mini picker"},
                             {"Ctrl + Shift + E", "save & annotate the selection"},
                             {"Ctrl + Shift + W", "promote the last capture"},
                             {"Ctrl + Shift + 1 \u2026 5", "paste your 5 most-recent items by position"}};
         }},
        // The item dialogs, each in the popup's overlay.
        {QStringLiteral("editor-text"),
         false,
         {440, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             // The kind alone isn't enough, because a secret can be a string as well; the second
             // test keeps this scene apart from the secret one.
             v.edit(firstOf(v, [](const Vemba& i) { return i.kind == Kind::string && !i.isSecret(); }));
         }},
        {QStringLiteral("editor-photo"),
         false,
         {440, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.edit(firstOf(v, [](const Vemba& i) { return i.kind == Kind::photo; })); }},
        // A note with a long title and two attachments, one a wide picture.
        {QStringLiteral("editor-attachments"),
         false,
         {440, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             // A copy, so the long title reaches the editor while the item in the repository keeps
             // its short one.
             Vemba item = firstOf(v, [](const Vemba& i) { return !i.attachments.isEmpty(); });
             item.title = QStringLiteral("Release notes draft for the spring update, with the roadmap and the "
                                         "whiteboard photo from Monday's planning session");
             v.edit(item);
             if (auto* editor = v.dialog())
                 for (int i = 0; i < 3; ++i) {
                     // The thumbnail may not exist, or may still move, until the editor has been
                     // laid out. So it is looked up and scrolled to again on each of three rounds.
                     QApplication::processEvents();
                     QWidget* thumb = editor->findChild<QWidget*>(QStringLiteral("attachmentThumb"));
                     // The editor may hold several scroll areas; only one that contains the
                     // thumbnail is scrolled, with 40 pixels left above or below.
                     for (QScrollArea* body : editor->findChildren<QScrollArea*>())
                         if (thumb && body->widget() && body->widget()->isAncestorOf(thumb))
                             body->ensureWidgetVisible(thumb, 0, 40);
                 }
         }},
        {QStringLiteral("editor-secret"),
         false,
         {440, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.edit(firstOf(v, [](const Vemba& i) { return i.isSecret(); })); }},
        {QStringLiteral("editor-secret-revealed"),
         false,
         {440, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             v.edit(firstOf(v, [](const Vemba& i) { return i.isSecret(); }));
             // Opens as in the scene before, then shows the hidden text; without an editor the
             // step is skipped.
             if (auto* editor = dynamic_cast<EditDialog*>(v.dialog()))
                 editor->reveal(true);
         }},
        {QStringLiteral("compose"),
         false,
         {520, 680},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             v.compose();
             if (auto* compose = dynamic_cast<ComposeDialog*>(v.dialog())) {
                 // Title and body are typed into the fields, but the tag is entered in the model
                 // behind them, so the dialog needs a refresh to show it.
                 compose->titleField()->setText(QStringLiteral("Standup notes"));
                 compose->bodyField()->setPlainText(QStringLiteral("Ship the editor today.\nReview sync on Friday."));
                 compose->model().enterTag(QStringLiteral("work"));
                 compose->refresh();
             }
         }},
        {QStringLiteral("tags"),
         false,
         {440, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.openTags(); }},
        // The tag manager at its widest card, 460 px.
        {QStringLiteral("tags-wide"),
         false,
         {520, 540},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.openTags(); }},
        {QStringLiteral("remind"),
         false,
         {440, 680},
         [&clock](DemoRepo& r) {
             r.loadShowcase();
             // The dialog below opens for the first result, so the reminder must go to that same
             // item for the scene to show it. It is due 26 hours ahead, 93,600,000 ms.
             const Vemba first = r.visible().first();
             r.addReminder(first.uid, clock.nowMs() + 26 * 3'600'000);
         },
         [](PopupView& v) { v.openRemind(v.state().results().first()); }},
        // The share dialog: the offline code, a created link, the question before a secret.
        {QStringLiteral("share-qr"),
         false,
         {500, 760},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             v.share(firstOf(v, [](const Vemba& i) { return i.kind == Kind::string && !i.isSecret(); }));
         }},
        {QStringLiteral("share-link"),
         false,
         {500, 760},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) {
             v.share(firstOf(v, [](const Vemba& i) { return i.kind == Kind::string && !i.isSecret(); }));
             // The dialog is handed a made-up result as if its request had finished, so the scene
             // needs no server.
             if (auto* share = dynamic_cast<ShareDialog*>(v.dialog()))
                 share->linkCreatedFromTask(ShareLink{QStringLiteral("https://share.vemba.app/s/Qx3vV0m1Z9kq2rT8bYw1aA#"
                                                                     "k0Jp3nS7uTq1WcYx9ZbV2eR4aL6dF8gH0jK2mN4pQ6s"),
                                                      QDateTime::currentSecsSinceEpoch() + 86400, true},
                                            std::nullopt);
         }},
        {QStringLiteral("share-secret"),
         false,
         {500, 560},
         [](DemoRepo& r) { r.loadShowcase(); },
         [](PopupView& v) { v.share(firstOf(v, [](const Vemba& i) { return i.isSecret(); })); }},
    };
    QList<Shot> tour;
    // The steps count from 0 and the file names from 1: step 0 becomes "coach-1". The lambdas copy
    // `step`, since the loop variable is gone by the time they run.
    for (int step = 0; step < 4; ++step)
        tour << Shot{QStringLiteral("coach-%1").arg(step + 1),
                     false,
                     {440, 540},
                     [step](DemoRepo& r) {
                         // The third step is shown over an empty history, the others over the demo
                         // items.
                         if (step != 2)
                             r.loadShowcase();
                         // The repository counts the tour as seen by default, which keeps it out
                         // of the scenes above.
                         r.coachSeen = false;
                     },
                     [&scheduler, step](PopupView& v) { tourTo(v, scheduler, step); }};
    // The mini window gets the first step only, at a size of just 340 by 84.
    tour << Shot{QStringLiteral("coach-mini"),
                 true,
                 {340, 84},
                 [](DemoRepo& r) {
                     r.loadShowcase();
                     r.coachSeen = false;
                 },
                 [&scheduler](PopupView& v) { tourTo(v, scheduler, 0); }};
    // 42 scenes and 5 of the tour make 47, so the loop below should write 94 files.
    const QList<Shot> all = shots + tour;

    int written = 0;
    for (const bool dark : {true, false}) {
        for (const Shot& shot : all) {
            // Each picture gets its own repository, so nothing a scene removes, selects or marks
            // as seen carries over. It must be seeded before the view is built on it.
            DemoRepo repo(images.path(), clock);
            shot.seed(repo);
            PopupParams params;
            params.repo = &repo;
            // Callbacks that do nothing, so a scene may trigger them without a shell around the
            // popup.
            params.onClose = [] {};
            params.onOpenSettings = [] {};
            params.onPasted = [] {};
            params.onTogglePin = [] {};
            params.onExpandFromMini = [] {};
            params.miniMode = shot.mini;
            if (shot.tweak)
                shot.tweak(params);
            PopupServices services;
            // Downloads land in a folder of the temporary one, under the picture's name.
            services.saveFile = [&repo, &images](const Vemba& item) {
                // The download reuses the picture the list shows. Both failures are thrown, which
                // is how this service tells the popup that saving went wrong.
                const std::optional<QString> picture = repo.localImagePath(item);
                if (!picture)
                    throw std::runtime_error("the file's data isn't available");
                const QString folder = QDir(images.path()).filePath(QStringLiteral("Downloads"));
                QDir().mkpath(folder);
                const QString target = QDir(folder).filePath(item.displayTitle() + QStringLiteral(".png"));
                // QFile::copy refuses to replace an existing file, and the folder is shared, so
                // without this the light pass would fail on the file left by the dark one.
                QFile::remove(target);
                if (!QFile::copy(*picture, target))
                    throw std::runtime_error("could not write");
                return target;
            };
            // The window holds the theme, as the shell's root view does.
            QWidget window;
            // Set before the view is created, so the view finds its palette from the start.
            VembaTheme::install(&window, dark ? VembaColors::dark : VembaColors::light);
            // Declared after the window on purpose: locals are destroyed in reverse order, so the
            // view goes first. The other way round, the window would try to delete a child that
            // lives on the stack.
            PopupView view(params, services, scheduler, clock, QTimeZone::utc(), &window);
            window.resize(shot.size);
            // The window has no layout, so the view must be given its size separately.
            view.resize(shot.size);
            window.show();
            // Two passes: this one gives act real rows, positions and thumbnails to work with; the
            // one after act brings its changes into the picture.
            view.refresh();
            settle(view);
            if (shot.act)
                shot.act(view);
            view.refresh();
            settle(view);
            // The scene "menu" becomes menu-dark.png and menu-light.png.
            const QString file =
                QDir(out).filePath(QStringLiteral("%1-%2.png").arg(shot.name, dark ? "dark" : "light"));
            // The window, not the view: the kit tooltip lives on the window.
            if (window.grab().save(file))
                ++written;
            else
                std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        }
    }
    const int updateShots = writeUpdateShots(out);
    written += updateShots;
    // A sheet of the icon glyphs by role, to check that the code points draw what they name.
    const QList<QPair<char32_t, const char*>> glyphs = {
        {0xE13D, "compose (plus)"},
        {0xE0EF, "tags (hash)"},
        {0xE259, "pin"},
        {0xE154, "settings"},
        {0xE1B2, "close (x)"},
        {0xE151, "search"},
        {0xE4AD, "no results"},
        {0xE0F7, "empty (inbox)"},
        {0xE19E, "drop files (upload)"},
        {0xE06D, "load more (chevron)"},
        {0xE226, "success (check)"},
        {0xE242, "gem"},
        {0xE18E, "delete (trash)"},
        {0xE0F9, "info"},
        {0xE03A, "reminder (alarm)"},
        {0xE193, "warning (triangle)"},
        {0xE0B2, "download"},
        {0xE06C, "check"},
        {0xE09E, "copy"},
        {0xE0B6, "more (ellipsis)"},
        {0xE0B9, "open (external)"},
        {0xE0BA, "view (eye)"},
        {0xE0C0, "file"},
        {0xE0F6, "image"},
        {0xE10B, "secret (lock)"},
        {0xE12D, "attachment (clip)"},
        {0xE145, "retry (refresh)"},
        {0xE172, "edit (pen)"},
        {0xE185, "long text"},
        {0xE4A3, "secret tile (key)"},
        {0xE4B3, "other (shapes)"},
        {0xE06E, "back (chevron-left)"},
        {0xE06F, "submenu (chevron-right)"},
        {0xE225, "copy as"},
        {0xE156, "share"},
        {0xE102, "url (link)"},
    };
    // Three columns of 220 pixels. Adding 2 before the division rounds the rows up: 36 glyphs give
    // 38 / 3 = 12 rows and a height of 544, and a 37th would start row 13.
    QImage sheet(3 * 220, int((glyphs.size() + 2) / 3) * 44 + 16, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor::fromRgba(VembaColors::light.bg));
    {
        // The block ends the painter before the sheet is saved.
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < glyphs.size(); ++i) {
            // Filled row by row: glyph 4 is in column 1 of row 1, at x 228 and y 52.
            const QRectF cell(8 + (i % 3) * 220, 8 + (i / 3) * 44, 212, 40);
            drawGlyph(p, QRectF(cell.left(), cell.top() + 6, 28, 28), glyphs[i].first, 24, Qt::black);
            p.setFont(monoFont(11));
            p.setPen(Qt::black);
            // The code point is padded to four hexadecimal digits, and the whole caption is put in
            // capitals: "U+E13D COMPOSE (PLUS)".
            p.drawText(cell.adjusted(36, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       QStringLiteral("U+%1 %2").arg(uint(glyphs[i].first), 4, 16).arg(glyphs[i].second).toUpper());
        }
    }
    // Counts as the single extra file in the sum that decides the exit status.
    if (sheet.save(QDir(out).filePath(QStringLiteral("glyphs.png"))))
        ++written;

    // The writer reports both how many pictures it wanted and how many it wrote, so new ones need
    // no change to the final check.
    const settings::ShotCount settingsShots = settings::writeSettingsShots(out);
    written += settingsShots.written;

    // The settings window's Vault & storage pane: backups set up and paused, after an
    // export, after a wrong backup passphrase.
    const settings::ShotCount storageShots = settings::writeStoragePaneShots(out);
    written += storageShots.written;

    // The first-run flow's steps and the recovery-kit page.
    int onboardingExpected = 0;
    // Returns the number written and puts the number expected into the second argument.
    written += writeOnboardingShots(out, &onboardingExpected);

    // Printed on failure too, so the count shows how far the run got.
    std::printf("%d screenshots in %s\n", written, qPrintable(QDir(out).absolutePath()));
    // Both palettes of every scene, the tour's included, the glyph sheet, the settings
    // window's sections, the storage pane's states, the About pane and the
    // install offer, the first-run flow's steps and the recovery-kit page.
    return written == 2 * all.size() + 1 + settingsShots.wanted + storageShots.wanted + kUpdateShots + onboardingExpected ? 0 : 1;
}

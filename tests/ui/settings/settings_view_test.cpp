/*
 * Runs the settings window as a user meets it: which section opens, when panes are built, what
 * loads after opening, and how taps, keys and drags reach the controls. Tests go through open(),
 * where true lands on Sync & account and false on General; the two that must look before a window
 * or an answer exists build view and host by hand. Controls report through callbacks and do not
 * change themselves, so tests gather the reports in locals and then check that the control still
 * has its old value. Loaded values arrive with a turn of the event loop, which is what settle() is
 * for.
 */
#include "settings_fixture.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rows.h"

#include <QLabel>

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

namespace {

class SettingsViewTest : public SettingsFixture {};

// Looks the entry up by its object name, "section:" plus the label as shown, so "Capture" becomes
// "section:Capture". The result is null when no widget bears that name.
QWidget* entry(SettingsView& v, const QString& label)
{
    return v.findChild<QWidget*>(QStringLiteral("section:") + label);
}

} // namespace

TEST_F(SettingsViewTest, OpensOnSyncWithoutAVaultKeyAndKeepsTheSectionOnRebuilds)
{
    SettingsView& v = open(true);
    EXPECT_EQ(v.section(), SettingsSection::syncAccount);
    // A copy of the current parameters, so startOnSync is the one thing that differs when they are
    // handed back.
    SettingsParams later = v.params();
    later.startOnSync = false; // a connect was made meanwhile
    v.setParams(later);
    EXPECT_EQ(v.section(), SettingsSection::syncAccount);
}

namespace {
// A Qt message handler is a plain function and cannot capture, so it reaches the test's list
// through this pointer. Null means nothing is collected.
QStringList* g_themeWarnings = nullptr;
// Keeps just the messages about a missing theme and passes nothing on, so other messages stay
// silent while it is installed.
void keepThemeWarnings(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (g_themeWarnings && text.contains(QStringLiteral("no theme above")))
        *g_themeWarnings << text;
}
} // namespace

TEST_F(SettingsViewTest, MadeBeforeItHasAWindowEveryPaneWaitsForThePaletteOfTheOneItGoesInto)
{
    // The shell makes the window's content first and puts it into the window afterwards.
    QStringList warnings;
    g_themeWarnings = &warnings;
    const QtMessageHandler before = qInstallMessageHandler(keepThemeWarnings);
    // Runs on each way out, also the early return of a failed ASSERT. It is declared after the
    // list and so destroyed before it, which keeps the handler from writing to a list that is
    // gone.
    const auto restore = qScopeGuard([before] {
        qInstallMessageHandler(before);
        g_themeWarnings = nullptr;
    });
    // The account section stands last because the check after the loop looks for its status row in
    // the view that is still open.
    for (const SettingsSection section :
         {SettingsSection::general, SettingsSection::capture, SettingsSection::searchAi,
          SettingsSection::vaultStorage, SettingsSection::about, SettingsSection::syncAccount}) {
        warnings.clear();
        // The view of the round before is still a child of the old host. Destroying it here takes
        // it out of that host; otherwise replacing the host below would delete a view that the
        // smart pointer also owns.
        view.reset();
        SettingsParams params;
        params.onClose = [] {};
        params.repo = repo.get();
        params.startOnSync = section == SettingsSection::syncAccount;
        view.reset(new SettingsView(params, services(), nullptr));
        view->chooseSection(section);
        host = std::make_unique<QWidget>();
        // The palette is installed before the view gets its parent, so a pane built on entering
        // the window finds a theme above it.
        VembaTheme::install(host.get(), VembaColors::light);
        view->setParent(host.get());
        host->resize(780, 600);
        view->resize(780, 600);
        host->show();
        settle();
        EXPECT_TRUE(warnings.isEmpty()) << int(section) << ": " << warnings.join(QLatin1Char('\n')).toStdString();
        ASSERT_NE(view->currentPane(), nullptr) << int(section);
        EXPECT_TRUE(view->currentPane()->isVisibleTo(view.get())) << int(section);
    }
    // The account pane (the last one opened), built once shown in the window.
    EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("statusRow")), nullptr);
}

TEST_F(SettingsViewTest, OpensOnGeneralWithAVaultKey)
{
    SettingsView& v = open(false);
    EXPECT_EQ(v.section(), SettingsSection::general);
    ASSERT_NE(v.currentPane(), nullptr);
    // isVisibleTo() asks whether the pane would show if the view did, so the answer does not
    // depend on the host being on screen.
    EXPECT_TRUE(v.currentPane()->isVisibleTo(&v));
}

TEST_F(SettingsViewTest, ATapOnAnEntryShowsItsPaneAndTheChosenOneChangesNothing)
{
    SettingsView& v = open(false);
    // Kept to compare panes by identity: a hidden pane stays alive, and coming back must give this
    // very object.
    SettingsPane* general = v.currentPane();
    click(entry(v, QStringLiteral("General")));
    EXPECT_EQ(v.currentPane(), general);

    click(entry(v, QStringLiteral("Search & AI")));
    EXPECT_EQ(v.section(), SettingsSection::searchAi);
    EXPECT_NE(v.currentPane(), general);
    EXPECT_TRUE(v.currentPane()->isVisibleTo(&v));
    EXPECT_FALSE(general->isVisibleTo(&v));

    // Coming back finds the same pane, with whatever it kept.
    click(entry(v, QStringLiteral("General")));
    EXPECT_EQ(v.currentPane(), general);
}

TEST_F(SettingsViewTest, LoadsVersionModelsSizeAndInputAnswerAfterOpening)
{
    platform.trusted = false;
    // Built by hand, since after open() the answers are already in. The first checks must run
    // before the event loop has turned.
    host = std::make_unique<QWidget>();
    VembaTheme::install(host.get(), VembaColors::dark);
    SettingsParams params;
    params.repo = repo.get();
    view.reset(new SettingsView(params, services(), host.get()));
    // Nothing has answered yet.
    EXPECT_EQ(view->appVersion(), QString());
    EXPECT_FALSE(view->inputInjectionAllowed().has_value());

    settle();
    EXPECT_EQ(view->appVersion(), QStringLiteral("1.2.3"));
    EXPECT_EQ(view->inputInjectionAllowed(), std::optional<bool>(false));
    // No engine here: the controller answers 0.
    EXPECT_EQ(view->modelsBytes(), std::optional<qint64>(0));

    // Coming back to the app asks again.
    platform.trusted = true;
    view->refreshAccessibility();
    settle();
    EXPECT_EQ(view->inputInjectionAllowed(), std::optional<bool>(true));
}

TEST_F(SettingsViewTest, AnswersArrivingAfterTheWindowClosedAreDropped)
{
    open(false);
    // Starts a question and destroys the view before the event loop can deliver the answer.
    // Getting to the end without a crash is the result.
    view->refreshAccessibility();
    view.reset();
    settle(); // must not touch the gone window
    SUCCEED();
}

TEST_F(SettingsViewTest, TheHeadersCloseButtonLeavesTheWindow)
{
    open(false);
    click(find<QWidget>(QStringLiteral("settingsClose")));
    EXPECT_EQ(closed, 1);
}

TEST_F(SettingsViewTest, KeysPressTheCloseButtonOnlyWhenTabTookTheKeyboardThere)
{
    open(false);
    host->activateWindow();
    // A widget holds the keyboard focus only in the active window, so the focus checks below need
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    QWidget* close = find<QWidget>(QStringLiteral("settingsClose"));
    // The keyboard falls to it by itself: the first control of a window coming to the front,
    // or the next one after the control that held it went away.
    for (Qt::FocusReason fell : {Qt::ActiveWindowFocusReason, Qt::TabFocusReason, Qt::OtherFocusReason}) {
        // A letter typed elsewhere makes the last key before the focus change something other than
        // Tab. Even the round with TabFocusReason is then one where nobody pressed Tab, and the
        // reason alone must not count.
        QTest::keyClick(find<QWidget>(QStringLiteral("section:Capture")), Qt::Key_A);
        // Setting the focus on a widget that already has it does nothing, so it is taken away
        // first to make each round a real change.
        close->clearFocus();
        close->setFocus(fell);
        ASSERT_EQ(QApplication::focusWidget(), close);
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(close, key);
        EXPECT_EQ(closed, 0) << "focus reason " << int(fell);
    }
    // Shift+Tab from the first section moves the keyboard there on purpose.
    QWidget* first = find<QWidget>(QStringLiteral("section:General"));
    first->setFocus(Qt::TabFocusReason);
    // A real key press instead of setFocus(), so the keyboard moves there by the user's hand. The
    // one Space that follows then takes the count from 0 to 1.
    QTest::keyClick(first, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), close);
    QTest::keyClick(close, Qt::Key_Space);
    EXPECT_EQ(closed, 1);
}

TEST_F(SettingsViewTest, PushedPagesCoverThePanelAndPopOneByOne)
{
    SettingsView& v = open(false);
    EXPECT_FALSE(v.popPage());
    v.pushPage(new QWidget);
    v.pushPage(new QWidget);
    // The panel counts as a page that cannot be popped: two pushes make 3, two pops succeed, and
    // the third reports false with the panel still there.
    EXPECT_EQ(v.pageCount(), 3);
    EXPECT_TRUE(v.popPage());
    EXPECT_TRUE(v.popPage());
    EXPECT_FALSE(v.popPage());
    EXPECT_TRUE(v.panel()->isVisibleTo(&v));
}

TEST_F(SettingsViewTest, ToggleTapsReportAndOnlyTheParentChangesTheValue)
{
    open(false);
    int taps = 0;
    auto* t = new SettingsToggle(false, [&] { ++taps; }, view.get());
    t->show();
    click(t);
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(t->value());
    EXPECT_EQ(t->cursor().shape(), Qt::PointingHandCursor);

    // An empty callback is allowed: the tap must neither call it nor flip the value, and the
    // cursor stays the hand.
    auto* inert = new SettingsToggle(true, {}, view.get());
    inert->show();
    click(inert);
    EXPECT_TRUE(inert->value());
    EXPECT_EQ(inert->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(SettingsViewTest, ToggleRowCallsItsSetterWithTheOppositeValue)
{
    open(false);
    // Optional, to tell a setter that was not called from one called with false. The row starts at
    // true, so a tap on its switch must pass false.
    std::optional<bool> set;
    ToggleRow* r = toggleRow({.label = QStringLiteral("Thing"), .value = true, .setter = [&](bool v) { set = v; },
                              .recommended = true, .sub = QStringLiteral("What it does.")});
    r->setParent(view.get());
    r->resize(500, 60);
    r->show();
    click(r->toggle());
    EXPECT_EQ(set, std::optional<bool>(false));
    // The rest of the row does not react.
    set.reset();
    click(r, QPointF(5, 20));
    EXPECT_FALSE(set.has_value());
}

TEST_F(SettingsViewTest, SegmentTapsReportTheirIndexEvenWhenSelected)
{
    open(false);
    QList<int> changes;
    // Starts with index 1 selected. Taps on 1 and then 2 must both be reported, giving {1, 2},
    // while the control goes on showing 1.
    auto* seg = new SettingsSegmented({"System", "Dark", "Light"}, 1, [&](int i) { changes << i; }, view.get());
    seg->resize(seg->sizeHint());
    seg->show();
    click(seg, seg->segmentRect(1).center());
    click(seg, seg->segmentRect(2).center());
    EXPECT_EQ(changes, (QList<int>{1, 2}));
    EXPECT_EQ(seg->selected(), 1) << "the parent sets the new selection";
}

TEST_F(SettingsViewTest, SliderPressesAtTheEndsGiveTheEndValues)
{
    open(false);
    QList<int> values;
    auto* slider = new SizeSlider(50, [&](int mb) { values << mb; }, view.get());
    slider->resize(200, 18);
    slider->show();
    // At 200 px wide the positions run from 0 to 199. The left end gives 1, not 0, and the right
    // end gives 100.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, 9));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(0, 9));
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(199, 9));
    // A drag beyond the right end stays at the end.
    QMouseEvent drag(QEvent::MouseMove, QPointF(400, 9), slider->mapToGlobal(QPointF(400, 9)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // Sent directly because x 400 lies outside the widget; the left button is marked as held,
    // which makes the move a drag. Two presses and this drag give the three values, so the
    // releases must add none.
    QApplication::sendEvent(slider, &drag);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(199, 9));
    EXPECT_EQ(values, (QList<int>{1, 100, 100}));
}

TEST_F(SettingsViewTest, ComingBackToTheAppAsksAgainWhetherInputCanBeSent)
{
    platform.trusted = false;
    SettingsView& v = open(false);
    ASSERT_EQ(v.inputInjectionAllowed(), std::optional<bool>(false));
    platform.trusted = true; // granted while the user was away
    // Stands in for the desktop's own notice that the app came to the front. The trust flag was
    // flipped before it, so a view that asks again gets a different answer.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(v.inputInjectionAllowed(), std::optional<bool>(true));
}

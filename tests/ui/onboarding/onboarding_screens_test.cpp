/*
 * Works the onboarding screens with mouse clicks and key presses and checks what they show, where
 * the keyboard focus goes and what reaches the flow behind them. Widgets are mostly looked up by
 * accessible name among those visible, so a test presses what a user could. DesktopOnboarding is
 * taken from step to step by its buttons or put on a step with flow().preview(), while callbacks
 * play the controller's answers. RecoveryKitScreen is tested by itself, with services that fix its
 * random picks, catch its copies and name its downloads folder. Its time moves only when a test
 * advances the manual scheduler.
 */
#include "core/clock.h"
#include "core/scheduler.h"
#include "theme/vemba_theme.h"
#include "ui/onboarding/desktop_onboarding.h"
#include "ui/onboarding/recovery_kit_screen.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/marked_line.h"
#include "vault/recovery_kit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorosignal.h>

using namespace vemba;
using onboarding::Step;

namespace {

// The comma expression sets the variable and yields true. As the initializer of a namespace-scope
// constant it runs during static initialization, so the variable is there when code called from
// main() looks for it.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

class Screens : public ::testing::Test {
  protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        // The theme is installed on the window, so screens made as its children come under it. It
        // has to be there before the first screen is built.
        VembaTheme::install(window.get(), VembaColors::dark);
        window->resize(520, 620);
        window->show();
    }

    // The button labelled so, as the user sees it.
    template <typename W> static W* labelled(QWidget* root, const QString& name)
    {
        // Steps share button names such as Back, so the visibility test picks the one on the
        // current step. isVisibleTo(root) asks only about the widgets between w and root, so it
        // works whether or not root itself is on screen. No match gives null, which click()
        // reports.
        for (W* w : root->findChildren<W*>())
            if (w->accessibleName() == name && w->isVisibleTo(root))
                return w;
        return nullptr;
    }
    static void click(QWidget* w)
    {
        // A fatal assertion leaves only this helper. The test is marked as failed but goes on
        // after the click, so a test whose next lines depend on the press asserts the new step
        // itself.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    // Labels come first and marked lines after them, whatever their place on the screen, so the
    // list is good for contains() and not for checking an order.
    static QStringList texts(QWidget* root)
    {
        QStringList out;
        for (QLabel* l : root->findChildren<QLabel*>())
            if (l->isVisibleTo(root) && !l->text().isEmpty())
                out << l->text();
        for (MarkedLine* l : root->findChildren<MarkedLine*>())
            if (l->isVisibleTo(root) && !l->text().isEmpty())
                out << l->text();
        return out;
    }

    std::unique_ptr<QWidget> window;
    QNetworkAccessManager nam;
    // Must stay declared before the scheduler, which is initialized from it.
    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
};

} // namespace

TEST_F(Screens, TheWelcomeStepLeadsToTheFormsAndTheFormsWriteTheFlowsFields)
{
    onboarding::FlowServices services;
    services.nam = &nam;
    services.clock = &clock;
    // With input injection available the flow opens on the welcome step. Without this service it
    // opens on the accessibility step, as the palette test below checks.
    services.inputInjectionAvailable = [] { return true; };
    int notNow = 0;
    OnboardingCallbacks callbacks;
    callbacks.onNotNow = [&] { ++notNow; };
    auto* screen = new DesktopOnboarding(services, callbacks, window.get());
    screen->resize(window->size());
    screen->show();
    EXPECT_TRUE(texts(screen).contains(QStringLiteral("Everything you copy,\non every device.")));

    click(labelled<Hoverable>(screen, QStringLiteral("Sign in with email")));
    ASSERT_EQ(screen->flow().step(), Step::signIn);
    EXPECT_TRUE(screen->emailEdit()->isVisibleTo(screen));
    EXPECT_TRUE(screen->passwordEdit()->isVisibleTo(screen));
    EXPECT_EQ(screen->passwordEdit()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(screen->emailEdit(), QStringLiteral("ann@example.com"));
    // The field follows the typing at once, before any submit. The checks after Back rely on this,
    // since the create step shows the same address.
    EXPECT_EQ(screen->flow().fields.email, QStringLiteral("ann@example.com"));

    // Continue without a password: the step's own error line.
    click(labelled<Hoverable>(screen, QStringLiteral("Continue")));
    EXPECT_TRUE(texts(screen).contains(QStringLiteral("Enter your email and password.")));
    // A failure line: the warning mark before the text, as every failure shows it.
    auto* error = screen->findChild<MarkedLine*>(QStringLiteral("errorLine"));
    // Stops the test here if the line was not found, because the checks below dereference it.
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisibleTo(screen));
    EXPECT_EQ(error->mark(), std::optional(kFailureMark));

    // Back keeps what was typed for the create step, which shares the fields.
    click(labelled<Hoverable>(screen, QStringLiteral("Back")));
    EXPECT_EQ(screen->flow().step(), Step::welcome);
    click(labelled<Hoverable>(screen, QStringLiteral("Create with email")));
    EXPECT_EQ(screen->emailEdit()->text(), QStringLiteral("ann@example.com"));
    click(labelled<Hoverable>(screen, QStringLiteral("Back")));
    click(labelled<Hoverable>(screen, QStringLiteral("Not now")));
    EXPECT_EQ(notNow, 0) << "the screen goes once the press is done";
    // The press only queues the callback, and this delivers it. A host may destroy the screen in
    // that callback, which must not happen while the button is still handling its mouse event.
    QCoreApplication::processEvents();
    EXPECT_EQ(notNow, 1);
}

TEST_F(Screens, AFailedStepGivesTheKeyboardBackToTheInputTheUserWasIn)
{
    // The connecting callback answers when the test lets it, as the controller does after its
    // network round trips; while it runs the step's inputs are disabled.
    QObject gate;
    OnboardingCallbacks callbacks;
    callbacks.onSessionUnlock = [&gate](SupabaseSession, QString) -> OnboardingCallbacks::Answer {
        // Suspends until the gate is renamed. A plain QObject already has this signal, so no class
        // of its own is needed. The callback's arguments are taken by value because the coroutine
        // outlives the call that passed them.
        co_await qCoro(&gate, &QObject::objectNameChanged);
        co_return QStringLiteral("Wrong passphrase for this account.");
    };
    callbacks.onSessionKit = [&gate](SupabaseSession, QString, QString) -> OnboardingCallbacks::Answer {
        co_await qCoro(&gate, &QObject::objectNameChanged);
        co_return QStringLiteral("That recovery kit does not open this account's vault.");
    };
    onboarding::FlowServices services;
    services.nam = &nam;
    services.clock = &clock;
    auto* screen = new DesktopOnboarding(services, callbacks, window.get());
    screen->resize(window->size());
    screen->show();
    // QApplication::focusWidget() answers for the active window only, so without this the focus
    // checks below would compare against null.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    struct Case {
        Step step;
        QLineEdit* typedIn;
    };
    // The recovery case types into the repeat field, which is not the step's first input. Code
    // that simply put the focus on the first field after a failure would pass the passphrase case
    // and fail this one.
    for (const Case& c : {Case{Step::passphrase, screen->passphraseEdit()},
                          Case{Step::recovery, screen->repeatEdit()}}) {
        screen->flow().preview(c.step, QStringLiteral("ann@example.com"));
        screen->flow().fields.kit = QStringLiteral("vemba-mk-v1");
        c.typedIn->setFocus();
        c.typedIn->setText(QStringLiteral("a wrong one"));
        // Both passphrase fields get the same text, so that the step is sent off and not held up
        // by two that differ.
        if (c.step == Step::recovery)
            screen->passphraseEdit()->setText(QStringLiteral("a wrong one"));
        QTest::keyClick(c.typedIn, Qt::Key_Return);
        // Shows that the callback is now waiting at the gate. Without it, a submit refused on the
        // spot would also end with an error and the focus in place, and the test would say nothing
        // about disabled inputs.
        ASSERT_TRUE(screen->flow().busy());
        // The signal is emitted only when the name really changes, so each round adds a character:
        // the first goes from empty to "x", the second from "x" to "xx". A fixed name would leave
        // the second round waiting.
        gate.setObjectName(gate.objectName() + QLatin1Char('x'));
        QCoreApplication::processEvents();
        ASSERT_FALSE(screen->flow().busy());
        ASSERT_TRUE(screen->flow().error().has_value());

        // The user types the right one at once, without reaching for the mouse.
        EXPECT_EQ(QApplication::focusWidget(), c.typedIn) << int(c.step);
    }
}

TEST_F(Screens, APassphraseRefusedOnOneStepIsNotInTheNextStepsField)
{
    // Each unlock step refuses what it is given, as the controller does with a wrong one.
    OnboardingCallbacks callbacks;
    // Answers at once, without a gate: this test is about what stays in the fields after a
    // refusal, not about the time in between.
    callbacks.onSessionUnlock = [](SupabaseSession, QString) -> OnboardingCallbacks::Answer {
        co_return QStringLiteral("Wrong passphrase for this account.");
    };
    callbacks.onSessionKit = [](SupabaseSession, QString, QString) -> OnboardingCallbacks::Answer {
        co_return QStringLiteral("That recovery kit does not open this account's vault.");
    };
    onboarding::FlowServices services;
    services.nam = &nam;
    services.clock = &clock;
    auto* screen = new DesktopOnboarding(services, callbacks, window.get());
    screen->resize(window->size());
    screen->show();

    struct Case {
        Step from;
        QString door; // on the chooser, to the other step
        Step to;
    };
    // Both directions are tried because the two steps share the passphrase field, so text refused
    // on either could turn up on the other.
    for (const Case& c : {Case{Step::passphrase, QStringLiteral("I lost my vault passphrase"), Step::recovery},
                          Case{Step::recovery, QStringLiteral("Enter your vault passphrase"), Step::passphrase}}) {
        screen->flow().preview(c.from, QStringLiteral("ann@example.com"));
        // The recovery step also wants the kit and the repeated passphrase before it can be
        // submitted; the passphrase itself is typed below for both steps.
        if (c.from == Step::recovery) {
            QTest::keyClicks(screen->kitEdit(), QStringLiteral("vemba-mk-v1"));
            QTest::keyClicks(screen->repeatEdit(), QStringLiteral("refused passphrase"));
        }
        QTest::keyClicks(screen->passphraseEdit(), QStringLiteral("refused passphrase"));
        QTest::keyClick(screen->passphraseEdit(), Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_TRUE(screen->flow().error().has_value()) << int(c.from);
        EXPECT_EQ(screen->passphraseEdit()->text(), QStringLiteral("refused passphrase"))
            << "kept on its own step, to be mended";

        click(labelled<Hoverable>(screen, QStringLiteral("Back")));
        ASSERT_EQ(screen->flow().step(), Step::chooser);
        click(labelled<Hoverable>(screen, c.door));
        ASSERT_EQ(screen->flow().step(), c.to);
        // Visibility is checked before emptiness, so that the empty text is known to be that of
        // the field the user now sees.
        EXPECT_TRUE(screen->passphraseEdit()->isVisibleTo(screen));
        EXPECT_EQ(screen->passphraseEdit()->text(), QString()) << int(c.to);
        EXPECT_EQ(screen->repeatEdit()->text(), QString()) << int(c.to);
        // The flow's fields are checked besides the widgets: a cleared edit over a field that
        // still held the old text would look right and yet submit the refused passphrase.
        EXPECT_EQ(screen->flow().fields.passphrase, QString());
        EXPECT_EQ(screen->flow().fields.repeat, QString());
    }
}

TEST_F(Screens, EveryStepCanBeGoneThroughFromTheKeyboard)
{
    onboarding::FlowServices services;
    services.nam = &nam;
    services.clock = &clock;
    services.inputInjectionAvailable = [] { return true; };
    auto* screen = new DesktopOnboarding(services, {}, window.get());
    screen->resize(window->size());
    screen->show();
    window->activateWindow();
    // As above, focus can be read only while the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_EQ(screen->flow().step(), Step::welcome);

    // Tab walks the keyboard to a control; Space or Enter presses it.
    const auto tabToWidget = [](QWidget* root, QWidget* target) {
        // Sends Tab to whatever holds the focus, or to root while nothing does, until the target
        // has it. The limit of 20 presses makes an unreachable control a failed check and not an
        // endless loop. A null target skips the loop.
        for (int i = 0; target && QApplication::focusWidget() != target && i < 20; ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : root, Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    };
    // Gives the control only if Tab reached it, so a null result covers both a missing and an
    // unreachable one. A default argument cannot name the local screen, so null stands for it;
    // once screen is deleted, a root must be passed.
    const auto tabTo = [&](const QString& name, QWidget* root = nullptr) -> Hoverable* {
        root = root ? root : screen;
        Hoverable* target = labelled<Hoverable>(root, name);
        return tabToWidget(root, target) ? target : nullptr;
    };
    Hoverable* signIn = tabTo(QStringLiteral("Sign in with email"));
    ASSERT_NE(signIn, nullptr) << "the welcome step's buttons take the keyboard";
    EXPECT_TRUE(signIn->hovered()) << "the button holding the keyboard is shown as such";
    // Space here, Return on Back and the keypad's Enter on the chooser's door: between them the
    // three presses cover the keys that should work a button.
    QTest::keyClick(signIn, Qt::Key_Space);
    EXPECT_EQ(screen->flow().step(), Step::signIn);

    Hoverable* back = tabTo(QStringLiteral("Back"));
    ASSERT_NE(back, nullptr);
    QTest::keyClick(back, Qt::Key_Return);
    EXPECT_EQ(screen->flow().step(), Step::welcome);

    screen->flow().preview(Step::chooser, QStringLiteral("ann@example.com"));
    Hoverable* door = tabTo(QStringLiteral("I lost my vault passphrase"));
    ASSERT_NE(door, nullptr);
    QTest::keyClick(door, Qt::Key_Enter);
    EXPECT_EQ(screen->flow().step(), Step::recovery);
    // Tab goes down the step as it is drawn: from the kit to the two passphrases, then Unlock.
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(screen->kitEdit()));
    // Tab has to leave the kit field and not be typed into it, or a keyboard user would be stuck
    // there.
    QTest::keyClick(screen->kitEdit(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), screen->passphraseEdit());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), screen->repeatEdit());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(labelled<Hoverable>(screen, QStringLiteral("Unlock"))));
    // Takes the first screen out of the window before the kit page is put in, so its controls are
    // no longer among those Tab can reach.
    delete screen;

    // The recovery kit shown after a new vault: its proof and Continue, from the keyboard.
    KitPageServices kitServices;
    kitServices.scheduler = &scheduler;
    // Always the highest value allowed, which makes the picked groups the same on every run.
    kitServices.randomBelow = [](int bound) { return bound - 1; };
    auto* page = new RecoveryKitScreen(RecoveryKit::fromMk(QByteArray(32, '\x21'), QStringLiteral("ann@example.com")),
                                       true, kitServices, window.get());
    int closed = 0;
    QObject::connect(page, &RecoveryKitScreen::closed, [&] { ++closed; });
    page->resize(window->size());
    page->show();
    const onboarding::GroupPicks picks = page->proof().picks();
    ASSERT_TRUE(tabToWidget(page, page->firstGroupEdit()));
    // The picks are indexes into groups(), counted from zero, so the right answer can be read from
    // the page's own proof.
    QTest::keyClicks(page->firstGroupEdit(), page->proof().groups()[picks.first]);
    ASSERT_TRUE(tabToWidget(page, page->secondGroupEdit()));
    QTest::keyClicks(page->secondGroupEdit(), page->proof().groups()[picks.second]);
    Hoverable* proceed = tabTo(QStringLiteral("Continue"), page);
    ASSERT_NE(proceed, nullptr) << "the kit page's Continue takes the keyboard";
    QTest::keyClick(proceed, Qt::Key_Space);
    // Unlike the onboarding screen's Not now, closed is emitted within the key press, so no events
    // need processing first.
    EXPECT_EQ(closed, 1);
}

TEST_F(Screens, EveryStepDrawsItsHeaderInBothPalettes)
{
    // One line of text that only shows if the step was drawn. The accessibility step is missing
    // here because it is checked below as the step a new screen opens on.
    const QList<QPair<Step, QString>> steps = {
        {Step::welcome, QStringLiteral("Sign in to sync and back up your vault, end-to-end encrypted.")},
        {Step::create, QStringLiteral("Create your account")},
        {Step::confirmEmail, QStringLiteral("Confirm your email")},
        {Step::signIn, QStringLiteral("Sign in")},
        {Step::oauthCreate, QStringLiteral("Set your vault passphrase")},
        {Step::chooser, QStringLiteral("Unlock your vault")},
        {Step::passphrase, QStringLiteral("Enter your passphrase")},
        {Step::recovery, QStringLiteral("Use your recovery kit")},
        {Step::pairCode, QStringLiteral("Use another device")},
        {Step::sas, QStringLiteral("Check the code")},
    };
    for (const VembaColors* colors : {&VembaColors::dark, &VembaColors::light}) {
        // The palette is set before the screen is built, and each palette gets a new screen, so
        // every step is drawn from the start in those colours.
        VembaTheme::nearest(window.get())->setColors(*colors);
        onboarding::FlowServices services;
        services.nam = &nam;
        services.clock = &clock;
        auto* screen = new DesktopOnboarding(services, {}, window.get());
        EXPECT_EQ(screen->flow().step(), Step::accessibility) << "no XTest: the step explains it";
        EXPECT_TRUE(texts(screen).contains(QStringLiteral("Let Vemba paste for you")));
        for (const auto& [step, header] : steps) {
            screen->flow().preview(step, QStringLiteral("ann@example.com"));
            EXPECT_TRUE(texts(screen).contains(header)) << header.toStdString();
        }
        // Removed before the next round, so that the window does not hold two screens at once.
        delete screen;
    }
}

TEST_F(Screens, TheKitPageAsksForTwoGroupsAndCopiesForOneAndAHalfSeconds)
{
    const QString kit = RecoveryKit::fromMk(QByteArray(32, '\x21'), QStringLiteral("ann@example.com"));
    QStringList copies;
    QTemporaryDir downloads;
    KitPageServices services;
    // Copies land in a list and not on the system clipboard, so the test can check the exact text
    // and disturbs nothing outside itself.
    services.copy = [&](const QString& text) { copies << text; };
    services.downloadsFolder = [&] { return downloads.path(); };
    services.scheduler = &scheduler;
    // Besides fixing the picks this is the awkward case for them: two plain draws below the same
    // bound would both give the last group. The page must still ask for two different ones, which
    // is checked below.
    services.randomBelow = [](int bound) { return bound - 1; };
    auto* page = new RecoveryKitScreen(kit, true, services, window.get());
    int closed = 0;
    QObject::connect(page, &RecoveryKitScreen::closed, [&] { ++closed; });
    page->resize(window->size());
    page->show();

    const onboarding::GroupPicks picks = page->proof().picks();
    EXPECT_NE(picks.first, picks.second);
    // The index counts from zero and the user from one: index 3 is shown as "Type group 4".
    EXPECT_EQ(page->firstGroupEdit()->placeholderText(), QStringLiteral("Type group ") + QString::number(picks.first + 1));
    EXPECT_FALSE(page->canContinue());
    // Pressing Continue before the proof is given must do nothing, whatever canContinue() says.
    click(labelled<Hoverable>(page, QStringLiteral("Continue")));
    EXPECT_EQ(closed, 0);
    // Typed in lower case to show that case does not matter; the second group is typed as printed.
    QTest::keyClicks(page->firstGroupEdit(), page->proof().groups()[picks.first].toLower());
    EXPECT_FALSE(page->canContinue());
    QTest::keyClicks(page->secondGroupEdit(), page->proof().groups()[picks.second]);
    EXPECT_TRUE(page->canContinue());

    page->copy();
    EXPECT_EQ(copies, QStringList{kit});
    EXPECT_TRUE(page->copied());
    // The first copy, at 0 ms, would end its mark at 1600. The second, at 1000, moves that to
    // 2600. At 2000 the mark is still on, though the first limit has passed, and at 2600 it is
    // gone. A first timer left running would fail the check at 2000.
    scheduler.advance(1000);
    page->copy();
    scheduler.advance(1000);
    EXPECT_TRUE(page->copied()) << "a second press keeps it 1600 ms from then";
    scheduler.advance(600);
    EXPECT_FALSE(page->copied());

    page->download();
    EXPECT_EQ(page->status().value_or(QString()),
              QStringLiteral("Recovery kit saved to ") + downloads.filePath(QStringLiteral("vemba-recovery-kit.txt")));
    EXPECT_FALSE(page->statusIsError());
    // The status text alone could be shown without a file, so the file itself is looked for in the
    // temporary folder.
    EXPECT_TRUE(QFileInfo::exists(downloads.filePath(QStringLiteral("vemba-recovery-kit.txt"))));

    click(labelled<Hoverable>(page, QStringLiteral("Continue")));
    EXPECT_EQ(closed, 1);
}

TEST_F(Screens, EnterInAGroupFieldGoesOnOnlyOnceBothGroupsMatch)
{
    KitPageServices services;
    services.scheduler = &scheduler;
    services.randomBelow = [](int bound) { return bound - 1; };
    auto* page = new RecoveryKitScreen(RecoveryKit::fromMk(QByteArray(32, '\x21'), QStringLiteral("ann@example.com")),
                                       true, services, window.get());
    int closed = 0;
    QObject::connect(page, &RecoveryKitScreen::closed, [&] { ++closed; });
    page->resize(window->size());
    page->show();
    const onboarding::GroupPicks picks = page->proof().picks();
    QLineEdit* first = page->firstGroupEdit();
    QLineEdit* second = page->secondGroupEdit();

    // Return in a field goes through the same condition as the button. Each attempt below changes
    // one thing, and closed has to stay 0 until both groups are right.
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(closed, 0) << "nothing typed yet";
    QTest::keyClicks(first, page->proof().groups()[picks.first]);
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(closed, 0) << "one group of two";
    // The first field's group goes into the second field: a real group of this kit, but not the
    // one asked for there.
    QTest::keyClicks(second, page->proof().groups()[picks.first]);
    QTest::keyClick(second, Qt::Key_Enter);
    EXPECT_EQ(closed, 0) << "the wrong group in the second field";
    // keyClicks() adds to what the field holds, so the wrong group has to go first.
    second->clear();
    QTest::keyClicks(second, page->proof().groups()[picks.second]);
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_EQ(closed, 1);
}

TEST_F(Screens, WithoutProofContinueIsOpenAtOnceAndAFailedSaveSaysSo)
{
    KitPageServices services;
    services.scheduler = &scheduler;
    // An empty path stands for a computer without a downloads folder. The download must then
    // report an error and not write somewhere else.
    services.downloadsFolder = [] { return QString(); };
    // The false turns the proof off: the page has no group fields, so firstGroupEdit() is null and
    // Continue is open from the start.
    auto* page = new RecoveryKitScreen(RecoveryKit::fromMk(QByteArray(32, '\x01'), QString()), false, services,
                                       window.get());
    EXPECT_EQ(page->firstGroupEdit(), nullptr);
    EXPECT_TRUE(page->canContinue());
    page->download();
    EXPECT_EQ(page->status().value_or(QString()),
              QStringLiteral("Could not save the recovery kit: this computer names no downloads folder."));
    EXPECT_TRUE(page->statusIsError());
    int closed = 0;
    QObject::connect(page, &RecoveryKitScreen::closed, [&] { ++closed; });
    // The frame's Back closes it too, proof or not.
    GhostButton* back = nullptr;
    // Found by its tooltip. If there is no such button, back stays null and click() fails the
    // test.
    for (GhostButton* b : page->findChildren<GhostButton*>())
        if (b->spec().tooltip == QStringLiteral("Back"))
            back = b;
    click(back);
    EXPECT_EQ(closed, 1);
}

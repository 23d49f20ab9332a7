/*
 * Runs the app object through connecting an account and what follows: the recovery kit page,
 * device registration, held items, banners and the browser sign-in. AccountDesk plays the
 * controller: a test sets its fields to choose how a call ends and reads back the calls it logged.
 * start() must come first, as it builds the app; connect() then goes through the onboarding
 * callbacks, and the outcome shows in the current surface, the window, the posted notices and the
 * returned answer. Timers move when a test advances the scheduler, queued steps when it processes
 * Qt events.
 */
#include "core/error.h"
#include "placeholder_surfaces.h"
#include "platform/fake_platform_bridge.h"
#include "shell/real_app.h"
#include "shell/root_banners.h"
#include "shell_fakes.h"
#include "theme/vemba_theme.h"
#include "ui/widgets/snack_bar.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QLabel>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The controller's account side as the connect roads see it.
class AccountDesk : public FakeShellDesk {
  public:
    std::optional<QString> connectError;
    bool confirmationPending = false;
    bool makesVault = true;
    bool registerFails = false;
    bool resendFails = false;
    QStringList calls;
    QStringList registered;
    bool unverified = false;
    bool demo = false;
    int held = 0;
    // True from a connect that makes a vault until takeKitReveal hands the kit out, so one vault
    // reveals its kit once.
    bool kitPending = false;

    QCoro::Task<> connectSession(SupabaseSession, QString passphrase, bool allowCreate) override
    {
        // Logged before the throws, so a refused attempt shows up in calls as well, for example as
        // "create pp".
        calls << (allowCreate ? QStringLiteral("create ") : QStringLiteral("unlock ")) + passphrase;
        if (confirmationPending)
            throw EmailConfirmationPending(QStringLiteral("ann@example.com"));
        if (connectError)
            throw VembaError(*connectError);
        sync = true;
        kitPending = allowCreate && makesVault;
        // This makes the function a coroutine, so the exceptions above are kept in the task and
        // thrown where it is awaited, not at the call.
        co_return;
    }
    void disconnectSync() override
    {
        calls << QStringLiteral("disconnect");
        sync = false;
    }
    QCoro::Task<> registerThisDevice(QString label) override
    {
        registered << label;
        if (registerFails)
            throw VembaError(QStringLiteral("device register failed (500)"));
        co_return;
    }
    QCoro::Task<> resendSignupConfirmation(QString email) override
    {
        calls << QStringLiteral("resend ") + email;
        if (resendFails)
            throw VembaError(QStringLiteral("no"));
        co_return;
    }
    bool emailUnverified() const override { return unverified; }
    std::optional<QString> accountEmail() const override { return QStringLiteral("ann@example.com"); }
    bool isDemo() const override { return demo; }
    void dismissDemoNudge() override { preferences.demoNudgeDismissed = true; }
    void seedDemoIfEmpty() override { demo = true; }
    int heldCount() const override { return held; }
    std::optional<QString> takeKitReveal() override
    {
        if (!kitPending)
            return std::nullopt;
        kitPending = false;
        return QStringLiteral("VEMBA RECOVERY KIT\nann@example.com\nAAAA BBBB");
    }
};

// A connect run in the background, its answer kept.
struct Answer {
    // Stays false while the connect is still waiting, and also if it ends in an exception that
    // keep does not catch.
    bool done = false;
    std::optional<QString> text;
    bool pending = false;
};
QCoro::Task<> keep(QCoro::Task<std::optional<QString>> task, Answer* out)
{
    try {
        out->text = co_await std::move(task);
    }
    catch (const EmailConfirmationPending&) {
        // A pending confirmation arrives as an exception, whereas an ordinary connect failure is
        // expected as text in the result, so it is noted apart.
        out->pending = true;
    }
    out->done = true;
}

class ConnectRoads : public ::testing::Test, protected FakeShellServices {
  protected:
    // The tests compare the posted notices as a whole list, so the tray hint is marked as shown
    // beforehand.
    ConnectRoads() { desk.preferences.trayHintShown = true; }
    void start(bool firstRun = true)
    {
        // Set before the app is built and started, as it decides where the app opens: onboarding
        // on a first run, the popup otherwise.
        desk.firstRun = firstRun;
        SurfaceTable table = placeholderSurfaces();
        // Replaces the one surface the tests must act on: the copied params let them check the kit
        // text and call onClosed as the page would.
        table.recoveryKit.create = [this](const RecoveryKitParams& p) {
            kitParams = p;
            return placeholderSurface(QStringLiteral("Recovery kit"), p.kitText);
        };
        app = std::make_unique<RealApp>(desk, services(), window, false, table);
        app->start();
        scheduler.advance(0); // the first frame
    }
    Answer connect(const QString& passphrase = QStringLiteral("pp"))
    {
        Answer answer;
        auto task = keep(app->onboardingParams().onSessionCreate(SupabaseSession{}, passphrase), &answer);
        QCoreApplication::processEvents();
        return answer;
    }
    void closeKitPage()
    {
        // A failed ASSERT leaves just this helper, not the test; it keeps the call below from
        // using an empty optional or callback.
        ASSERT_TRUE(kitParams && kitParams->onClosed);
        kitParams->onClosed();
        // One pass may queue events for the next step of the connect, hence several rounds.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // The X server may answer an earlier resize after a later one was asked, so the
    // window's geometry is read once the server's answers have caught up.
    ::testing::AssertionResult windowSizeIs(QSize expected)
    {
        QDeadlineTimer deadline(5000);
        // The size is tested first, so a window that is already right costs no wait; otherwise
        // this gives up after 5 seconds and the failure names the size found.
        while (window.geometry().size() != expected && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        if (window.geometry().size() == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window is " << window.geometry().width() << " x "
                                             << window.geometry().height();
    }
    QStringList bannerMessages() const
    {
        QStringList out;
        for (Banner* b : app->banners()->banners())
            out << b->spec().message;
        return out;
    }
    QStringList posted() const
    {
        QStringList out;
        for (const auto& n : notifications.posted)
            out << n.title + QStringLiteral(": ") + n.body;
        return out;
    }

    AccountDesk desk;
    RootWindow window;
    // Declared after the desk and the window it was given, so it is destroyed before them.
    std::unique_ptr<RealApp> app;
    std::optional<RecoveryKitParams> kitParams;
};

} // namespace

TEST(BannerRulesTest, EachBannerHasItsOwnCondition)
{
    struct Case {
        // The four inputs; the next line holds the expected banners. The last row has both
        // conditions met and shows both banners, since neither rule looks at the other's inputs.
        bool unverified, verifyDismissed, demo, demoDismissed;
        bool verify, demoShown;
    };
    const QList<Case> cases = {
        {false, false, false, false, false, false}, {true, false, false, false, true, false},
        {true, true, false, false, false, false},   {false, false, true, false, false, true},
        {false, false, true, true, false, false},   {true, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        const BannerRules r = BannerRules::of(c.unverified, c.verifyDismissed, c.demo, c.demoDismissed);
        EXPECT_EQ(r.verify, c.verify);
        EXPECT_EQ(r.demo, c.demoShown);
    }
}

TEST_F(ConnectRoads, ANewVaultShowsTheKitPageOnceThenThePopupAndRegistersTheDevice)
{
    start();
    ASSERT_EQ(app->currentSurface(), ShellSurface::onboarding);
    Answer answer = connect();
    EXPECT_EQ(desk.calls, QStringList{QStringLiteral("create pp")});
    EXPECT_EQ(app->currentSurface(), ShellSurface::recoveryKit);
    EXPECT_TRUE(windowSizeIs(QSize(520, 620)));
    EXPECT_TRUE(app->summoner().visible());
    ASSERT_TRUE(kitParams);
    EXPECT_TRUE(kitParams->requireProof);
    EXPECT_TRUE(kitParams->kitText.contains(QStringLiteral("AAAA BBBB")));
    EXPECT_TRUE(desk.registered.isEmpty()) << "the kit page comes first";
    // Focus loss does not hide the window while the kit page is open.
    window.onFocusLost();
    EXPECT_TRUE(app->summoner().visible());

    closeKitPage();
    EXPECT_TRUE(answer.done);
    EXPECT_EQ(answer.text, std::nullopt);
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    EXPECT_TRUE(windowSizeIs(QSize(440, 540)));
    EXPECT_EQ(desk.registered.size(), 1);
    EXPECT_FALSE(desk.registered.first().isEmpty()) << "labelled with the host name";

    // A later connect to the same vault shows no kit page.
    kitParams.reset();
    // The desk still gets a create call but leaves no kit pending, so takeKitReveal answers
    // nothing and the popup follows directly.
    desk.makesVault = false;
    app->onboardingParams(); // the tray's connect item would open the flow again
    Answer again = connect();
    EXPECT_TRUE(again.done);
    EXPECT_FALSE(kitParams);
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
}

TEST_F(ConnectRoads, AFailedConnectAnswersItsTextAndKeepsTheFlow)
{
    start();
    desk.connectError = QStringLiteral("Wrong passphrase for this account.");
    Answer answer = connect(QStringLiteral("nope"));
    // The desk threw a VembaError; done is set because the road turned it into text, as keep would
    // not have caught it.
    EXPECT_TRUE(answer.done);
    EXPECT_EQ(answer.text.value_or(QString()), QStringLiteral("Wrong passphrase for this account."));
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);
    EXPECT_TRUE(windowSizeIs(QSize(520, 560)));
    EXPECT_TRUE(desk.registered.isEmpty());

    desk.connectError.reset();
    desk.confirmationPending = true;
    Answer pending = connect();
    EXPECT_TRUE(pending.pending) << "a pending confirmation reaches the flow unchanged";
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);
}

TEST_F(ConnectRoads, AFailedRegistrationAfterAConnectIsNoFailedConnectAndHeldItemsAreTold)
{
    start();
    desk.makesVault = false;
    // The label is recorded and then the call throws, when the connect itself has already gone
    // through, so the popup must still open.
    desk.registerFails = true;
    desk.held = 12;
    Answer answer = connect();
    EXPECT_TRUE(answer.done);
    EXPECT_EQ(answer.text, std::nullopt);
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    EXPECT_EQ(posted(), QStringList{QStringLiteral("Your previous items are tucked away: 12 items from your last account "
                                                   "are hidden on this device, not uploaded here. Choose what to do in "
                                                   "Settings.")});

    // Dismissed before: no notice.
    desk.preferences.mergeOfferDismissed = true;
    app->switchAccount();
    EXPECT_EQ(desk.calls.last(), QStringLiteral("disconnect"));
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);
    EXPECT_TRUE(windowSizeIs(QSize(520, 560)));
    // Twelve items are still held, so a count that stays at one shows that the dismissal kept the
    // second notice back.
    connect();
    EXPECT_EQ(notifications.posted.size(), 1);
}

TEST_F(ConnectRoads, TheBannersFollowTheControllerAndTheirButtons)
{
    start(false);
    EXPECT_TRUE(bannerMessages().isEmpty());
    desk.unverified = true;
    desk.demo = true;
    desk.changed();
    // The order matters: the verify banner comes first, and the steps below reach their banner
    // through first().
    EXPECT_EQ(bannerMessages(), (QStringList{kVerifyMessage, kDemoMessage}));

    // Resend: the snack bar says so for four seconds.
    app->banners()->banners().first()->spec().onAction();
    QCoreApplication::processEvents();
    EXPECT_EQ(desk.calls.last(), QStringLiteral("resend ann@example.com"));
    EXPECT_EQ(app->snackBar()->shown().value_or(QString()), QStringLiteral("Confirmation email sent"));
    scheduler.advance(4000);
    EXPECT_FALSE(app->snackBar()->shown());
    desk.resendFails = true;
    app->banners()->banners().first()->spec().onAction();
    QCoreApplication::processEvents();
    // The user gets a fixed sentence, not the exception's own text, "no". The banner also outlived
    // the first resend, since first() still found it.
    EXPECT_EQ(app->snackBar()->shown().value_or(QString()), QStringLiteral("Could not resend the email."));

    // Dismissed for this run; the next accepted upload would clear it anyway.
    app->banners()->banners().first()->spec().onDismiss();
    EXPECT_EQ(bannerMessages(), QStringList{kDemoMessage});

    // "Create vault" dismisses the demo banner for good and opens the flow.
    app->banners()->banners().first()->spec().onAction();
    EXPECT_TRUE(desk.preferences.demoNudgeDismissed);
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);
    EXPECT_TRUE(bannerMessages().isEmpty()) << "banners stand only above the popup";
    app->onboardingParams().onNotNow();
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    // Both conditions still hold on the desk, so it is the two dismissals that keep the banners
    // away.
    EXPECT_TRUE(bannerMessages().isEmpty());
}

TEST_F(ConnectRoads, TheBrowserSignInTakesTheWindowAwayAndGivesItBack)
{
    start();
    ASSERT_TRUE(app->summoner().visible());
    // Taken before the handoff, to show that taking the window away like this is not counted as a
    // hide.
    const int hides = app->summoner().hideCount.value();
    app->oauthBrowserHandoff(true);
    EXPECT_FALSE(app->summoner().visible());
    EXPECT_EQ(app->summoner().hideCount.value(), hides) << "the popup's search is not reset";
    app->oauthBrowserHandoff(false);
    EXPECT_TRUE(app->summoner().visible());
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);

    // The demo needs no connect: the callback has the desk seed it and goes straight to the popup.
    app->onboardingParams().onDemo();
    EXPECT_TRUE(desk.demo);
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
}

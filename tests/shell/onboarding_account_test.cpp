// The first-run flow in the root view where a user got stuck: a desktop without a
// browser, the wait for the browser, a flow closed by the window manager, and the demo.
#include "onboarding_app_fixture.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(OnboardingApp, WithoutABrowserTheFlowSaysSoGivesTheButtonsBackAndTheAddressStillSignsIn)
{
    // The id is kept to check at the end that the session belongs to this account, whose address
    // the server is given for the provider sign-in.
    const QString id = server.addUser(QStringLiteral("nobrowser@example.com"), kPassword);
    server.control(QStringLiteral("settings"), Json{{"oauth_email", "nobrowser@example.com"}});
    // Any code but 0 makes the script print a complaint and fail. It must be in place before the
    // button is pressed, because it works by changing this process's PATH, which its destructor
    // restores.
    DesktopOpener noBrowser(3);
    auto device = newDevice();
    device->start();
    // Built after start(), since it takes a reference to the device's desk, and declared after the
    // device so that it is destroyed first.
    Installation c(*device);
    c.app->summoner().setVisible(true);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->flow().step(), Step::welcome);

    press(screen, QStringLiteral("Continue with Google"));
    // The error is optional, so no error yet reads as an empty text and the wait goes on. Only the
    // start of the message is compared.
    auto said = [&] {
        return screen->flow().error().value_or(QString()).startsWith(QStringLiteral("Couldn't open a browser"));
    };
    // Not after the sign-in's own wait for the browser, which runs for minutes.
    ASSERT_TRUE(waitFor(said, 60'000)) << screen->flow().error().value_or(QString()).toStdString() << " busy "
                                     << screen->flow().busy() << " opened " << noBrowser.opened().size();
    // A busy flow takes the tap away from its buttons, so all four are checked, not just the one
    // that was pressed.
    for (const QString& name : {QStringLiteral("Continue with Google"), QStringLiteral("Continue with GitHub"),
                                QStringLiteral("Create with email"), QStringLiteral("Not now")}) {
        Hoverable* b = button(screen, name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        EXPECT_TRUE(b->hasTap()) << name.toStdString() << " is live again";
    }
    EXPECT_FALSE(screen->flow().busy());
    EXPECT_TRUE(c.app->summoner().visible()) << "the window stayed";
    EXPECT_EQ(c.app->currentSurface(), ShellSurface::onboarding);
    // The script notes the address before it fails, so the failed attempt counts: one entry means
    // the flow tried once and did not repeat it.
    ASSERT_EQ(noBrowser.opened().size(), 1);
    auto* address = screen->findChild<QLineEdit*>(QStringLiteral("browserAddress"));
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->isVisibleTo(screen));
    // The field must show the very address the opener was given, because the steps below finish
    // this same sign-in with it.
    EXPECT_EQ(address->text(), noBrowser.opened().first());
    EXPECT_TRUE(address->text().startsWith(server.authBase() + QStringLiteral("/auth/v1/authorize?provider=google")));

    // A browser started by hand with that address still completes the sign-in.
    QNetworkAccessManager browser;
    QNetworkRequest request{QUrl(address->text())};
    // Redirects are left to the test so that it can read the target from the reply and fetch it as
    // a step of its own.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* redirect = browser.get(request);
    ASSERT_TRUE(waitFor([&] { return redirect->isFinished(); }));
    const QUrl back = redirect->header(QNetworkRequest::LocationHeader).toUrl();
    ASSERT_TRUE(back.isValid());
    QNetworkReply* landing = browser.get(QNetworkRequest(back));
    // Fetching the target hands the answer to the flow, so the wait is for the flow's step and not
    // for the reply. The account has no vault yet, which leads to oauthCreate; with a vault the
    // flow would offer the chooser.
    ASSERT_TRUE(waitFor([&] { return screen->flow().step() == Step::oauthCreate; }))
        << screen->flow().error().value_or(QString()).toStdString();
    EXPECT_EQ(screen->flow().session()->userId, id);
    redirect->deleteLater();
    landing->deleteLater();
}

TEST_F(OnboardingApp, WhileTheBrowserHasTheSignInCancelEndsTheWait)
{
    // With 0 the opener notes the address and reports success, but nobody follows the address. The
    // wait for the browser therefore lasts until it is cancelled.
    DesktopOpener aBrowser(0);
    auto device = newDevice();
    device->start();
    Installation c(*device);
    c.app->summoner().setVisible(true);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    press(screen, QStringLiteral("Continue with GitHub"));
    ASSERT_TRUE(waitFor([&] { return !c.app->summoner().visible(); })) << "the window made way for the browser";
    ASSERT_TRUE(screen->flow().waitingForBrowser());
    EXPECT_FALSE(button(screen, QStringLiteral("Not now"))->hasTap());
    // The window is hidden by now, but button() asks for visibility within the screen only, so it
    // still finds the button.
    Hoverable* cancel = button(screen, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->hasTap());
    press(screen, QStringLiteral("Cancel"));
    ASSERT_TRUE(waitFor([&] { return !screen->flow().busy(); }));
    // Cancelling is the user's choice and leaves no error behind. The text after << is evaluated
    // only when the check fails, so an empty error is not read.
    EXPECT_FALSE(screen->flow().error()) << screen->flow().error()->toStdString();
    EXPECT_EQ(button(screen, QStringLiteral("Cancel")), nullptr);
    EXPECT_TRUE(button(screen, QStringLiteral("Continue with GitHub"))->hasTap());
    EXPECT_TRUE(c.app->summoner().visible()) << "the window is back";
    EXPECT_EQ(aBrowser.opened().size(), 1);
}

TEST_F(OnboardingApp, EachShowingStartsAFreshFlow)
{
    auto device = newDevice();
    device->start();
    Installation c(*device);
    c.app->summoner().setVisible(true);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    // Only the address is filled in and the password left out, which leaves the flow with a step,
    // a typed text and a message that a fresh one must not have.
    press(screen, QStringLiteral("Create with email"));
    type(screen->emailEdit(), kEmail);
    press(screen, QStringLiteral("Create account"));
    ASSERT_TRUE(waitFor([&] { return !screen->flow().busy(); }));
    ASSERT_TRUE(screen->flow().error()) << "the step holds a message";

    // Closed by the window manager, then asked for again from the tray.
    c.window.close();
    EXPECT_FALSE(c.app->summoner().visible());
    // The item is looked up by its label because the test doesn't know its id. A missing item
    // stays empty and fails the assertion below instead of clicking some other entry.
    std::optional<int> connectItem;
    for (const TrayMenuItem& item : c.trayHost.menu)
        if (item.label == QStringLiteral("Connect to sync\u2026"))
            connectItem = item.id;
    ASSERT_TRUE(connectItem);
    c.trayHost.onMenuClick(*connectItem);
    // The screen is asked for again, since the new showing may have put another widget in the
    // window.
    DesktopOnboarding* again = c.flowScreen();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->flow().step(), Step::welcome);
    EXPECT_FALSE(again->flow().error());
    EXPECT_TRUE(again->emailEdit()->text().isEmpty());
    // The flow keeps the address in its own fields besides the text in the edit, so both have to
    // be empty.
    EXPECT_TRUE(again->flow().fields.email.isEmpty());
}

TEST_F(OnboardingApp, LeavingTheDemoLeavesNothingInTheHistory)
{
    auto device = newDevice();
    device->start();
    Installation c(*device);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    press(screen, QStringLiteral("Just exploring? Try the demo  \u2192"));
    ASSERT_TRUE(waitFor([&] { return c.app->currentSurface() == ShellSurface::popup; }));
    // The five samples are waited for separately, as the popup may show before they are all there.
    ASSERT_TRUE(waitFor([&] { return device->desk->all().size() == 5; })) << device->desk->all().size();
    ASSERT_TRUE(device->desk->isDemo());

    // "Create vault" in the demo banner, then "Not now".
    Banner* demo = nullptr;
    for (Banner* b : c.app->banners()->banners())
        if (b->spec().message == kDemoMessage)
            demo = b;
    ASSERT_NE(demo, nullptr);
    // The action is copied before it is called: it switches the surface, and the banner that holds
    // it may go away while it runs.
    const std::function<void()> createVault = demo->spec().onAction;
    createVault();
    ASSERT_EQ(c.app->currentSurface(), ShellSurface::onboarding);
    press(c.flowScreen(), QStringLiteral("Not now"));
    ASSERT_TRUE(waitFor([&] { return c.app->currentSurface() == ShellSurface::popup; }));
    // Leaving through "Not now" has to take the samples out and end the demo state, or the user's
    // own history would begin with them.
    EXPECT_TRUE(device->desk->all().isEmpty()) << device->desk->all().size() << " sample items stayed";
    EXPECT_FALSE(device->desk->isDemo());

    // What the user copies from then on is theirs alone.
    ASSERT_TRUE(device->desk->captureText(QStringLiteral("my own first copy")));
    // Exactly one item means the new copy was taken and none of the five samples came back with
    // it.
    ASSERT_TRUE(waitFor([&] { return device->desk->all().size() == 1; }));
    EXPECT_EQ(device->desk->all().first().content, QStringLiteral("my own first copy"));
}

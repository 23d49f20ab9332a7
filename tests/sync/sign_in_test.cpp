// The browser sign-in on a desktop without a browser, and its wait ended by the user;
// the account calls' words when no answer came.
#include "browser_sign_in.h"
#include "sync/onboarding_service.h"

#include <QUrlQuery>

using namespace vemba;
using namespace vemba::testing;

// A browser that can't be opened does not end the sign-in: the address goes to onOpenFailed, and
// the flow keeps listening for the redirect, however the address gets opened.
TEST_F(BrowserSignInTest, WithoutABrowserTheAddressIsHandedBackAndTheWaitGoesOn)
{
    const QString id = server.addUser(QStringLiteral("nobrowser@example.org"), QStringLiteral("unused-pass"));
    // Ties the server's provider sign-in to the account added above, so the user id can be
    // compared at the end.
    server.control(QStringLiteral("settings"), Json{{"oauth_email", "nobrowser@example.org"}});
    refuseToOpen = true;
    auto wait = std::make_shared<BrowserWait>();
    QList<QUrl> handedBack;
    int openedCalls = 0;
    // Both handlers are set before the sign-in starts, because the failure to open is reported
    // during the start itself; the size check below does not wait for events.
    wait->onOpenFailed = [&](const QUrl& address) { handedBack << address; };
    wait->onOpened = [&] { ++openedCalls; };
    Outcome outcome;
    // The outcome is declared before the running task, so it is destroyed after it and the pointer
    // stays valid.
    auto running = keep(flow->signInWithProvider(SupabaseProvider::github, wait), &outcome);
    ASSERT_EQ(handedBack.size(), 1) << "told at once, while the sign-in waits";
    EXPECT_EQ(handedBack.first(), opened.first());
    EXPECT_EQ(openedCalls, 0);
    EXPECT_FALSE(outcome.done);

    // The user opens the address in a browser by hand: the sign-in completes.
    refuseToOpen = false;
    // Opening has to be allowed again first, or this call would be refused like the flow's own
    // attempt.
    open(handedBack.first());
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.session) << outcome.failure.value_or(QString()).toStdString();
    EXPECT_EQ(outcome.session->userId, id);
    Q_UNUSED(running);
}

TEST_F(BrowserSignInTest, CancelEndsTheWaitAtOnceAndFreesThePort)
{
    // The browser opens but never comes back to the loopback address, so only the cancel can end
    // this wait.
    followRedirect = false;
    auto wait = std::make_shared<BrowserWait>();
    int openedCalls = 0;
    wait->onOpened = [&] { ++openedCalls; };
    Outcome outcome;
    auto running = keep(flow->signInWithProvider(SupabaseProvider::google, wait), &outcome);
    EXPECT_EQ(openedCalls, 1);
    // Read while the flow is still listening, to try the same port after the cancel.
    const quint16 port = flow->port();
    EXPECT_FALSE(outcome.done);
    wait->cancel();
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.failure.value_or(QString()), QStringLiteral("Sign-in was cancelled."));
    // Listening on the port would fail if the flow still held it, so success shows that it was
    // released.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)) << "the loopback server is closed";
    // A wait cancelled before it started ends before anything is opened.
    opened.clear();
    Outcome second;
    // Reuses the wait that was cancelled above: the cancellation sticks, and a new attempt needs a
    // new BrowserWait. The list was cleared so that it shows only what this attempt opens.
    auto early = keep(flow->signInWithProvider(SupabaseProvider::google, wait), &second);
    ASSERT_TRUE(waitFor([&] { return second.done; }));
    EXPECT_TRUE(second.cancelled);
    EXPECT_TRUE(opened.isEmpty());
    Q_UNUSED(running);
    Q_UNUSED(early);
}

TEST(SignInWords, NoAnswerSaysWhatFailedAndWhereInTheUsersWords)
{
    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    // Nothing listens on this port, so the calls below fail by a refused connection instead of an
    // answer.
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(closedPort());
    SupabaseAuth auth(nam, AccountServiceConfig{base, QStringLiteral("key"), base + QStringLiteral("/reset"), 5000},
                      clock);
    const QString reach = QStringLiteral(" Could not reach 127.0.0.1: ");
    // The calls run one after another while the table is built; the loop only compares the texts
    // they left.
    const struct {
        const char* what;
        std::optional<QString> failure;
    } cases[] = {
        {"Couldn't sign in.", failureOf(auth.signIn(QStringLiteral("a@example.org"), QStringLiteral("pw")))},
        {"Couldn't create the account.", failureOf(auth.signUp(QStringLiteral("a@example.org"), QStringLiteral("pw")))},
        {"Couldn't send the reset email.", failureOf(auth.sendPasswordReset(QStringLiteral("a@example.org")))},
        {"Couldn't resend the confirmation email.",
         failureOf(auth.resendSignupConfirmation(QStringLiteral("a@example.org")))},
        {"Couldn't finish signing in.", failureOf(auth.exchangeCode(QStringLiteral("c"), QStringLiteral("v")))},
        {"Couldn't check your account.",
         failureOf(OnboardingService(nam, base, QStringLiteral("dev")).hasVault(SupabaseSession{}))},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.failure) << c.what;
        EXPECT_TRUE(c.failure->startsWith(QString::fromUtf8(c.what) + reach)) << c.failure->toStdString();
        EXPECT_TRUE(c.failure->endsWith(QLatin1Char('.'))) << c.failure->toStdString();
    }
}

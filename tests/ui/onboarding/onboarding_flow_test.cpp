/*
 * Drives the onboarding flow step by step against the fixture's test server and desk controller,
 * then checks the step reached, the error or info line, the recorded callbacks and the key record
 * on the server. A typical case registers a user, fills flow->fields and hands a step method to
 * run(), which pumps the event loop until the flow is idle; results are read only after that. The
 * session callbacks note their route in connects before the desk starts connecting, so the list
 * shows the route chosen even if the connect then fails. Flows within a case share one desk and
 * one server, so what an earlier flow left behind counts for the next.
 */
#include "flow_fixture.h"
#include "sync/pairing.h"
#include "vault/recovery_kit.h"

using namespace vemba;
using namespace vemba::testing;
using onboarding::OnboardingFlow;
using onboarding::Step;

namespace {

const QString kPassword = QStringLiteral("password1");
const QString kPassphrase = QStringLiteral("correct horse battery");

} // namespace

TEST_F(FlowTest, WithXTestTheFlowOpensOnWelcomeAndWithoutItAsksFirst)
{
    EXPECT_EQ(makeFlow()->step(), Step::welcome);
    // services() hands out a lambda that reads xtest when called, so the flag has to change before
    // the second flow is built.
    xtest = false;
    auto flow = makeFlow();
    EXPECT_EQ(flow->step(), Step::accessibility);
    flow->continueFromAccessibility();
    EXPECT_EQ(flow->step(), Step::welcome);
    // Both flows write to this list, so a single entry also shows that the flow which opened on
    // welcome made no such call.
    EXPECT_EQ(onTopCalls, QList<bool>{true});
}

TEST_F(FlowTest, SigningInAgainOpensOnTheSignInWithTheAccountsAddress)
{
    server.addUser(QStringLiteral("jo@example.com"), kPassword);
    // signInAs goes into a copy of the callbacks before the flow is constructed, because the
    // opening step and the prefilled address are already checked right after construction.
    OnboardingCallbacks again = callbacks();
    again.signInAs = QStringLiteral("jo@example.com");
    xtest = false; // nothing is asked before it either
    OnboardingFlow flow(services(), again);
    EXPECT_EQ(flow.step(), Step::signIn);
    EXPECT_EQ(flow.fields.email, QStringLiteral("jo@example.com"));
    flow.fields.password = kPassword;
    run(flow, [&] { return flow.signInEmail(); });
    EXPECT_FALSE(flow.error());
    ASSERT_TRUE(flow.session());
    EXPECT_EQ(flow.session()->email, QStringLiteral("jo@example.com"));
}

// Three sign-ins follow the first vault: the same account with its record still on the server,
// then another account, then the first account again after the server was wiped. The desk holds
// the first account's vault throughout.
TEST_F(FlowTest, SigningInAgainGoesOnWithThisDevicesVaultAndPutsItBackOnTheAccountFoundEmpty)
{
    server.addUser(QStringLiteral("jo@example.com"), kPassword);
    auto first = makeFlow();
    first->goSignIn();
    first->fields.email = QStringLiteral("jo@example.com");
    first->fields.password = kPassword;
    run(*first, [&] { return first->signInEmail(); });
    // The account has no key record yet, so even an email sign-in lands on oauthCreate, the step
    // that makes a vault.
    ASSERT_EQ(first->step(), Step::oauthCreate);
    first->fields.passphrase = first->fields.repeat = kPassphrase;
    run(*first, [&] { return first->createVault(); });
    // The streamed text is evaluated only when the assertion fails, so error() is dereferenced
    // only when it holds a value.
    ASSERT_FALSE(first->error()) << first->error()->toStdString();
    // Clearing the flag here also gives the vaultJustCreated() check at the end its meaning: it
    // would be set again only by a new vault.
    desk->syncPart().clearVaultJustCreated(); // the kit was shown
    // Key and record are copied now as the baseline; the later sign-ins must leave the desk with
    // this key and the server with this record.
    const QByteArray key = *desk->syncPart().masterKey();
    const QString record = serverRecord(QStringLiteral("jo@example.com"));
    ASSERT_FALSE(record.isEmpty());

    // signInAs stays jo's address whatever address is typed, which lets a call sign in as somebody
    // else than the remembered account. The checks inside are EXPECTs because an ASSERT returns
    // without a value, which a lambda returning the flow can't do.
    const auto signInAgainAs = [&](const QString& email) {
        OnboardingCallbacks again = callbacks();
        again.signInAs = QStringLiteral("jo@example.com");
        EXPECT_TRUE(desk->syncPart().holdsVaultOf(*again.signInAs));
        again.onSessionKeptVault = [this](SupabaseSession s) {
            connects << QStringLiteral("kept");
            return answer(desk->syncPart().connectSupabaseSessionKeepingVault(s));
        };
        // Emptied for each sign-in, so the comparisons after a call see only the routes that this
        // call took.
        connects.clear();
        auto flow = std::make_unique<OnboardingFlow>(services(), again);
        flow->fields.email = email;
        flow->fields.password = kPassword;
        run(*flow, [&] { return flow->signInEmail(); });
        EXPECT_FALSE(flow->error()) << flow->error()->toStdString();
        return flow;
    };
    // The session expired: signing in again goes on with the vault, no passphrase asked.
    signInAgainAs(QStringLiteral("jo@example.com"));
    EXPECT_EQ(connects, QStringList{QStringLiteral("kept")});
    EXPECT_EQ(desk->syncPart().masterKey(), key);

    // The service loses the account and its data; the same address signs in again, and also
    // another address typed over it.
    ASSERT_TRUE(server.wipe());
    // Kim goes first, while the server holds no record for either account. The desk still has jo's
    // vault at that point, so having a vault is not enough to keep it: the account signed in must
    // be the one it belongs to.
    server.addUser(QStringLiteral("jo@example.com"), kPassword);
    server.addUser(QStringLiteral("kim@example.com"), kPassword);
    EXPECT_EQ(signInAgainAs(QStringLiteral("kim@example.com"))->step(), Step::oauthCreate)
        << "another account is asked for a vault of its own";
    // Neither "kept" nor "create" was noted: kim's flow stopped at the step and left the desk's
    // vault alone.
    EXPECT_TRUE(connects.isEmpty());

    signInAgainAs(QStringLiteral("jo@example.com"));
    EXPECT_EQ(connects, QStringList{QStringLiteral("kept")}) << "no passphrase asked, nothing created";
    EXPECT_EQ(desk->syncPart().masterKey(), key);
    EXPECT_FALSE(desk->syncPart().vaultJustCreated());
    // Compared whole with the text read before the wipe, so a record that differs in any part
    // fails here.
    EXPECT_EQ(serverRecord(QStringLiteral("jo@example.com")), record) << "the record goes back as it was";
    EXPECT_FALSE(desk->syncPart().holdsVaultOf(QStringLiteral("kim@example.com")));
}

TEST_F(FlowTest, SignInWithBlanksAroundTheAddressSendsItTrimmedAndANewAccountGetsTheNewVaultStep)
{
    server.addUser(QStringLiteral("ann@example.com"), kPassword);
    auto flow = makeFlow();
    flow->goSignIn();
    // The field holds two blanks before the address and one after it, while the server knows it
    // without them.
    flow->fields.email = QStringLiteral("  ann@example.com ");
    flow->fields.password = kPassword;
    run(*flow, [&] { return flow->signInEmail(); });
    EXPECT_EQ(flow->step(), Step::oauthCreate);
    EXPECT_FALSE(flow->error());
    ASSERT_TRUE(flow->session());
    EXPECT_EQ(flow->session()->email, QStringLiteral("ann@example.com"));
}

TEST_F(FlowTest, FormChecksAndServerFailuresLandInTheStepsErrorLine)
{
    server.addUser(QStringLiteral("bob@example.com"), kPassword);
    auto flow = makeFlow();
    flow->goSignIn();
    struct Case {
        QString email, password;
        QString error;
    };
    // The first two rows share one text, a single message for either empty field; the third has
    // both fields filled and gets its text from the server.
    const QList<Case> cases = {
        {QString(), kPassword, QStringLiteral("Enter your email and password.")},
        {QStringLiteral("bob@example.com"), QString(), QStringLiteral("Enter your email and password.")},
        {QStringLiteral("bob@example.com"), QStringLiteral("wrong"), QStringLiteral("Invalid login credentials")},
    };
    // One flow goes through all rows, so each attempt must leave it idle and on the sign-in step
    // for the next one, and the third row must replace the text left by the second.
    for (const Case& c : cases) {
        flow->fields.email = c.email;
        flow->fields.password = c.password;
        run(*flow, [&] { return flow->signInEmail(); });
        // value_or turns a missing error into an empty string, so the comparison fails cleanly
        // instead of dereferencing an empty optional.
        EXPECT_EQ(flow->error().value_or(QString()), c.error) << c.email.toStdString();
        EXPECT_EQ(flow->step(), Step::signIn);
        EXPECT_FALSE(flow->busy());
    }
    // A password of three blanks is sent as it is.
    server.addUser(QStringLiteral("blank@example.com"), QStringLiteral("   "));
    flow->fields.email = QStringLiteral("blank@example.com");
    flow->fields.password = QStringLiteral("   ");
    run(*flow, [&] { return flow->signInEmail(); });
    EXPECT_EQ(flow->step(), Step::oauthCreate) << flow->error().value_or(QString()).toStdString();

    // The server down: the transport's text, the step stays.
    auto down = makeFlow();
    // A new flow is needed because the one above has moved on to oauthCreate. The server is
    // stopped only after everything that needs its answers.
    down->goSignIn();
    down->fields.email = QStringLiteral("bob@example.com");
    down->fields.password = kPassword;
    server.stop();
    run(*down, [&] { return down->signInEmail(); });
    EXPECT_EQ(down->step(), Step::signIn);
    // Only the presence of a text is checked, since its wording comes from the transport.
    EXPECT_TRUE(down->error().has_value());
    EXPECT_FALSE(down->error()->isEmpty());
}

TEST_F(FlowTest, SignUpWaitsForTheConfirmationThenSignsInWithTheSameAddressAndPassword)
{
    auto flow = makeFlow();
    flow->goCreate();
    flow->fields.email = QStringLiteral(" new@example.com");
    flow->fields.password = QStringLiteral("secret-pw");
    run(*flow, [&] { return flow->signUpEmail(); });
    ASSERT_EQ(flow->step(), Step::confirmEmail) << flow->error().value_or(QString()).toStdString();
    // The address was typed with a leading blank; the flow keeps the trimmed form and uses it for
    // the resend message and for the sign-in fields below.
    EXPECT_EQ(flow->pendingEmail(), QStringLiteral("new@example.com"));
    EXPECT_FALSE(flow->error());

    run(*flow, [&] { return flow->resendConfirmation(); });
    EXPECT_EQ(flow->info().value_or(QString()), QStringLiteral("Confirmation email sent to new@example.com."));

    // Not confirmed yet: the server says so on the sign-in step.
    flow->confirmedSignIn();
    // confirmedSignIn() is called without run(): the step and the fields are already in place when
    // it returns, and the request goes out only with signInEmail().
    EXPECT_EQ(flow->step(), Step::signIn);
    EXPECT_EQ(flow->fields.email, QStringLiteral("new@example.com"));
    EXPECT_EQ(flow->fields.password, QStringLiteral("secret-pw"));
    run(*flow, [&] { return flow->signInEmail(); });
    EXPECT_EQ(flow->error().value_or(QString()), QStringLiteral("Email not confirmed"));

    // Only the server's state changes here. The same flow repeats the sign-in with the fields it
    // carried over, and this time it gets through.
    server.control(QStringLiteral("confirm"), Json{{"email", "new@example.com"}});
    run(*flow, [&] { return flow->signInEmail(); });
    EXPECT_EQ(flow->step(), Step::oauthCreate);

    // An address already taken is the service's text on the create step.
    auto again = makeFlow();
    // The sign-up above registered this address, so a second flow meets it as taken and stays on
    // the create step with its fields.
    again->goCreate();
    again->fields.email = QStringLiteral("new@example.com");
    again->fields.password = QStringLiteral("secret-pw");
    run(*again, [&] { return again->signUpEmail(); });
    EXPECT_EQ(again->step(), Step::create);
    EXPECT_EQ(again->error().value_or(QString()), QStringLiteral("User already registered"));
}

TEST_F(FlowTest, ForgotPasswordNeedsTheAddressAndSaysWhereTheLinkWent)
{
    auto flow = makeFlow();
    flow->goSignIn();
    // With no address typed the flow answers with an error. The next call must clear that error
    // and report through info() instead, and it works without any password.
    run(*flow, [&] { return flow->forgotPassword(); });
    EXPECT_EQ(flow->error().value_or(QString()), QStringLiteral("Enter your email above, then click Forgot password."));
    flow->fields.email = QStringLiteral(" kim@example.com ");
    run(*flow, [&] { return flow->forgotPassword(); });
    EXPECT_FALSE(flow->error());
    EXPECT_EQ(flow->info().value_or(QString()), QStringLiteral("Reset link sent to kim@example.com. Check your email."));
}

TEST_F(FlowTest, AFailedVaultCheckKeepsTheStepAndTryAgainRepeatsOnlyTheCheck)
{
    server.addUser(QStringLiteral("cat@example.com"), kPassword);
    // The fault hits the key record lookup that follows a successful sign-in, and only once, so
    // the first check fails with 500 and the repeated one is answered normally.
    server.fault(QStringLiteral("GET /keyparams"), Json{{"status", 500}, {"times", 1}});
    auto flow = makeFlow();
    flow->goSignIn();
    flow->fields.email = QStringLiteral("cat@example.com");
    flow->fields.password = kPassword;
    run(*flow, [&] { return flow->signInEmail(); });
    EXPECT_EQ(flow->step(), Step::signIn);
    EXPECT_EQ(flow->error().value_or(QString()), QStringLiteral("Could not check your account (500)."));
    EXPECT_TRUE(flow->canRetry());

    // Counts the token requests made so far. The number must be the same after retry(), which
    // shows that the session already obtained was used again.
    const int signIns = int(server.log().filter(QStringLiteral("/auth/v1/token")).size());
    run(*flow, [&] { return flow->retry(); });
    EXPECT_EQ(flow->step(), Step::oauthCreate);
    EXPECT_FALSE(flow->canRetry());
    EXPECT_EQ(server.log().filter(QStringLiteral("/auth/v1/token")).size(), signIns) << "no second sign-in";
}

TEST_F(FlowTest, CreatingAVaultChecksThePassphrasesThenConnects)
{
    server.addUser(QStringLiteral("dan@example.com"), kPassword);
    auto flow = makeFlow();
    flow->goSignIn();
    flow->fields.email = QStringLiteral("dan@example.com");
    flow->fields.password = kPassword;
    run(*flow, [&] { return flow->signInEmail(); });
    ASSERT_EQ(flow->step(), Step::oauthCreate);

    struct Case {
        QString passphrase, repeat, error;
    };
    // In the first row the two fields differ as well, yet the text is about the missing
    // passphrase: emptiness is checked before equality. In the second row the repeat has one blank
    // more, so passphrases are compared exactly, without trimming.
    for (const Case& c : QList<Case>{{QString(), QStringLiteral("x"), QStringLiteral("Choose a passphrase.")},
                                     {kPassphrase, kPassphrase + QLatin1Char(' '),
                                      QStringLiteral("Passphrases don't match.")}}) {
        flow->fields.passphrase = c.passphrase;
        flow->fields.repeat = c.repeat;
        run(*flow, [&] { return flow->createVault(); });
        EXPECT_EQ(flow->error().value_or(QString()), c.error);
    }
    // Neither refused form reached the session callbacks, so nothing was sent to the desk.
    EXPECT_TRUE(connects.isEmpty());

    flow->fields.passphrase = kPassphrase;
    flow->fields.repeat = kPassphrase;
    run(*flow, [&] { return flow->createVault(); });
    EXPECT_EQ(connects, QStringList{QStringLiteral("create")});
    EXPECT_FALSE(flow->error()) << flow->error()->toStdString();
    EXPECT_TRUE(desk->syncEnabled());
    EXPECT_TRUE(desk->syncPart().vaultJustCreated());
    EXPECT_FALSE(serverRecord(QStringLiteral("dan@example.com")).isEmpty()) << "the server holds the key record";
}

TEST_F(FlowTest, AnExistingVaultUnlocksWithItsPassphraseOrItsKitAndAWrongOneStaysOnTheStep)
{
    server.addUser(QStringLiteral("eve@example.com"), kPassword);
    // Another device made the vault.
    awaitTask(desk->syncPart().connectSupabaseSession(signIn(QStringLiteral("eve@example.com")), kPassphrase, true));
    // The same desk plays the other device: it makes the vault, its key is turned into a kit, and
    // then it disconnects. The direct call bypasses the flow's callbacks, so connects is still
    // empty.
    const QString kit = RecoveryKit::fromMk(*desk->syncPart().masterKey(), QStringLiteral("eve@example.com"));
    desk->syncPart().disconnectSync();
    // Without this the flag from making the vault would still be set, and the check after the
    // recovery below could not show that recovery leaves it alone.
    desk->syncPart().clearVaultJustCreated();
    ASSERT_FALSE(desk->syncEnabled());

    auto flow = makeFlow();
    flow->goSignIn();
    flow->fields.email = QStringLiteral("eve@example.com");
    flow->fields.password = kPassword;
    run(*flow, [&] { return flow->signInEmail(); });
    ASSERT_EQ(flow->step(), Step::chooser);

    flow->chooseDoor(Step::passphrase);
    run(*flow, [&] { return flow->unlockPassphrase(); });
    EXPECT_TRUE(connects.isEmpty()) << "an empty field does nothing";
    EXPECT_FALSE(flow->error());

    // The desk refuses with an exception, which the fixture's answer() turns into a text. The flow
    // shows it on the same step and is idle again, ready for another try.
    flow->fields.passphrase = QStringLiteral("not it");
    run(*flow, [&] { return flow->unlockPassphrase(); });
    EXPECT_EQ(flow->step(), Step::passphrase);
    EXPECT_FALSE(flow->busy());
    EXPECT_TRUE(flow->error().has_value());
    EXPECT_FALSE(desk->syncEnabled());

    // The refused passphrase stays on its step: the recovery step's new one starts empty.
    flow->back();
    EXPECT_EQ(flow->step(), Step::chooser);
    flow->chooseDoor(Step::recovery);
    EXPECT_EQ(flow->fields.passphrase, QString());
    EXPECT_EQ(flow->fields.repeat, QString());
    flow->fields.kit = QStringLiteral("   ");
    run(*flow, [&] { return flow->unlockRecovery(); });
    EXPECT_EQ(flow->error().value_or(QString()), QStringLiteral("Paste the kit and choose a passphrase."));
    // The line breaks stand for a kit pasted with the space around it; the flow has to accept it
    // all the same.
    flow->fields.kit = QStringLiteral("\n") + kit + QStringLiteral("\n");
    flow->fields.passphrase = QStringLiteral("a new passphrase");
    flow->fields.repeat = QStringLiteral("a new passphrase");
    run(*flow, [&] { return flow->unlockRecovery(); });
    EXPECT_FALSE(flow->error()) << flow->error()->toStdString();
    EXPECT_TRUE(desk->syncEnabled());
    EXPECT_FALSE(desk->syncPart().vaultJustCreated()) << "no new vault, no kit page";

    // The new passphrase opens it from now on.
    desk->syncPart().disconnectSync();
    // A fresh flow after a disconnect has to unlock with what the server holds, so this proves the
    // new passphrase was stored there and not just accepted locally.
    auto next = makeFlow();
    next->goSignIn();
    next->fields.email = QStringLiteral("eve@example.com");
    next->fields.password = kPassword;
    run(*next, [&] { return next->signInEmail(); });
    next->chooseDoor(Step::passphrase);
    next->fields.passphrase = QStringLiteral("a new passphrase");
    run(*next, [&] { return next->unlockPassphrase(); });
    EXPECT_FALSE(next->error()) << next->error()->toStdString();
    EXPECT_TRUE(desk->syncEnabled());
}

TEST_F(FlowTest, BrowserSignInHandsTheWindowOverAndBackAndACancelShowsTheFlowsText)
{
    server.addUser(QStringLiteral("oauth@example.com"), kPassword);
    auto flow = makeFlow();
    // The fixture reports the browser as opened first and throws afterwards, so the window is
    // handed over before the sign-in fails.
    browserFails = true;
    run(*flow, [&] { return flow->startOAuth(SupabaseProvider::github); });
    // One true and one false: the window comes back even when the sign-in fails. The extra
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(handoffs, (QList<bool>{true, false}));
    EXPECT_EQ(flow->step(), Step::welcome);
    // The fixture throws "StateError: Sign-in was cancelled."; the prefix is removed before the
    // text is shown.
    EXPECT_EQ(flow->error().value_or(QString()), QStringLiteral("Sign-in was cancelled."));

    browserFails = false;
    run(*flow, [&] { return flow->startOAuth(SupabaseProvider::google); });
    EXPECT_EQ(flow->step(), Step::oauthCreate);
    // handoffs is not cleared in between, so two entries from each attempt make four.
    EXPECT_EQ(handoffs.size(), 4);
}

TEST_F(FlowTest, ADeletedFlowIsNotTouchedWhenItsWorkEnds)
{
    server.addUser(QStringLiteral("gone@example.com"), kPassword);
    // The delay keeps the sign-in request pending long enough for the flow to be deleted while it
    // waits.
    server.fault(QStringLiteral("POST /auth/v1/token"), Json{{"delay_ms", 300}, {"times", 1}});
    auto flow = makeFlow();
    flow->goSignIn();
    flow->fields.email = QStringLiteral("gone@example.com");
    flow->fields.password = kPassword;
    // Started by hand, since run() would wait until the flow is idle and here it has to be deleted
    // while busy.
    auto task = flow->signInEmail();
    EXPECT_TRUE(flow->busy());
    // From here on the flow must not be used, so the wait below looks at the server's log instead
    // of busy().
    flow.reset();
    // The server logs a request once it has answered it; the app's side then resumes.
    settle([&] { return !server.log().filter(QStringLiteral("/auth/v1/token")).isEmpty(); });
    // Gives the resumed coroutine several turns of the event loop, in which a wrongly continued
    // sign-in would send its vault check.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    Q_UNUSED(task);
    // settle() also returns when its time runs out. Without this check the empty /keyparams log
    // below would pass simply because the sign-in never got an answer.
    ASSERT_FALSE(server.log().filter(QStringLiteral("/auth/v1/token")).isEmpty()) << "the sign-in was answered";
    // Nothing ran on: no vault check after the sign-in answered.
    EXPECT_TRUE(server.log().filter(QStringLiteral("/keyparams")).isEmpty());
}

/*
 * Plays the pairing of a new device with one that already holds the vault, both ends in one
 * process with the fixture's server between them. SetUp makes the account and its vault, signs a
 * new flow in and leaves it on the code step. A test then builds the trusted end, usually runs
 * handshake(), and ends the pairing by approval, refusal, timeout or Back. The ends are coroutines
 * that wait for each other, so they are started side by side and settle() drives them until a
 * condition holds. The outcome is read from the flow's step, error and fields, and from the
 * recorded connects and requests.
 */
#include "flow_fixture.h"
#include "sync/pairing.h"
#include "ui/onboarding/logic/onboarding_texts.h"
#include "vault/pairing_code.h"

using namespace vemba;
using namespace vemba::testing;
using onboarding::OnboardingFlow;
using onboarding::Step;

namespace {

// Runs a task of the trusted device in the background, its failure kept.
template <typename T> QCoro::Task<> keep(QCoro::Task<T> task, bool* done)
{
    // The flag has to be set on a throw as well: a settle() that waits for it would otherwise not
    // see its condition met. The task's result is dropped, so a caller that wants it stores it
    // inside the task, as handshake() does. The bool behind done must live until the task has
    // ended.
    try {
        co_await std::move(task);
    }
    catch (...) {
    }
    *done = true;
}

class PairingFlowTest : public FlowTest {
  protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before desk and server are used.
        if (HasFatalFailure())
            return;
        server.addUser(QStringLiteral("pia@example.com"), QStringLiteral("password1"));
        // The device that already holds the vault made it.
        awaitTask(desk->syncPart().connectSupabaseSession(signIn(QStringLiteral("pia@example.com")),
                                                          QStringLiteral("first device"), true));
        // Read while the session is still connected, and kept by value: the tests hand it to the
        // trusted side and compare it with what the new device ends up with.
        masterKey = *desk->syncPart().masterKey();
        // With sync off again, a sync that is on at the end of a test was turned on by the flow
        // and is not left over from this setup.
        desk->syncPart().disconnectSync();

        flow = makeFlow();
        flow->goSignIn();
        flow->fields.email = QStringLiteral("pia@example.com");
        flow->fields.password = QStringLiteral("password1");
        // The sign-in takes the flow's own path, because trusted() later needs the session it
        // leaves behind. The account already has a vault, hence the chooser and not a step that
        // makes one.
        run(*flow, [&] { return flow->signInEmail(); });
        ASSERT_EQ(flow->step(), Step::chooser);
        flow->chooseDoor(Step::pairCode);
    }

    // Stands for the old device. It borrows the flow's access token and user id, so both ends
    // belong to one account, but has a device name of its own. Call it only after the sign-in,
    // since session() is dereferenced. Timing comes from the fixture's clock and scheduler.
    std::unique_ptr<TrustedDevicePairing> trusted(QByteArray key)
    {
        auto relay = std::make_shared<HttpRelay>(nam, server.base(), fixedAccessToken(flow->session()->accessToken),
                                                 QStringLiteral("dev-old"));
        return TrustedDevicePairing::displayWithCode(relay, std::move(key), flow->session()->userId,
                                                     PairingTiming{&clock, &pairScheduler});
    }

    // Both sides run the handshake; answers the trusted side's match code.
    QString handshake(TrustedDevicePairing& old)
    {
        QString oldCode;
        bool oldDone = false;
        // The closure needs a name that lasts until settle() returns: a coroutine lambda reads its
        // captures through the closure object, so a temporary one would be gone when the suspended
        // task resumes and writes oldCode.
        auto side = [&]() -> QCoro::Task<> {
            oldCode = co_await old.handshake();
        };
        auto a = keep(side(), &oldDone);
        flow->fields.pairCode = old.code();
        auto b = flow->connectPairCode();
        // Both ends must be finished, as each needs the other's message. If the trusted side
        // throws, oldCode comes back empty, so callers check the flow's step before going on.
        settle([&] { return oldDone && !flow->busy(); });
        return oldCode;
    }

    QByteArray masterKey;
    std::unique_ptr<OnboardingFlow> flow;
};

} // namespace

TEST_F(PairingFlowTest, MatchingCodesBringTheVerifiedKeyAndConnect)
{
    auto old = trusted(masterKey);
    const QString code = handshake(*old);
    ASSERT_EQ(flow->step(), Step::sas) << flow->error().value_or(QString()).toStdString();
    EXPECT_EQ(flow->matchCode().value_or(QString()), code);
    EXPECT_EQ(code.size(), 4);

    bool delivered = false;
    // Approval and confirmation run side by side: the flow waits for the key that the trusted side
    // delivers. Awaiting one before starting the other could leave it waiting for good.
    auto a = keep(old->approveAndDeliver(), &delivered);
    auto b = flow->confirmPairSas();
    settle([&] { return delivered && !flow->busy(); });
    EXPECT_EQ(connects, QStringList{QStringLiteral("key")});
    // The message dereferences error(), which is fine here because it is evaluated only if the
    // expectation fails, and then there is an error to show.
    EXPECT_FALSE(flow->error()) << flow->error()->toStdString();
    ASSERT_TRUE(desk->syncEnabled());
    EXPECT_EQ(*desk->syncPart().masterKey(), masterKey);
}

TEST_F(PairingFlowTest, AKeyThatDoesNotOpenTheVaultSendsBackToTheChooserWithoutConnecting)
{
    // These 32 bytes are not the vault's key. The handshake does not depend on it and still
    // reaches the match code; the mismatch shows only once the key has been delivered and tried on
    // the vault.
    auto old = trusted(QByteArray(32, '\x11'));
    handshake(*old);
    ASSERT_EQ(flow->step(), Step::sas);
    bool delivered = false;
    auto a = keep(old->approveAndDeliver(), &delivered);
    auto b = flow->confirmPairSas();
    settle([&] { return delivered && !flow->busy(); });
    EXPECT_EQ(flow->step(), Step::chooser);
    EXPECT_EQ(flow->error().value_or(QString()), onboarding::kKeyMismatch);
    EXPECT_TRUE(connects.isEmpty());
    EXPECT_FALSE(flow->pairingHeld());
}

TEST_F(PairingFlowTest, NoApprovalInTimeEndsOnTheChooserWithTheStartAgainSentence)
{
    auto old = trusted(masterKey);
    handshake(*old);
    ASSERT_EQ(flow->step(), Step::sas);
    // The trusted side is left without an approval, so the flow stays busy until the time limit
    // ends its wait.
    auto b = flow->confirmPairSas();
    EXPECT_TRUE(flow->busy());
    settle([&] { return !flow->busy(); });
    EXPECT_EQ(flow->step(), Step::chooser);
    EXPECT_EQ(flow->error().value_or(QString()),
              QStringLiteral("Pairing timed out. The code is only live for about two minutes.") +
                  onboarding::kStartAgain);
    EXPECT_FALSE(flow->pairingHeld());
}

TEST_F(PairingFlowTest, TheyDontMatchCancelsThisSideAndSaysWhy)
{
    auto old = trusted(masterKey);
    handshake(*old);
    ASSERT_EQ(flow->step(), Step::sas);
    flow->rejectPairSas();
    // No settle() comes before these checks: the refusal takes effect within the call, without an
    // answer from the other end.
    EXPECT_EQ(flow->step(), Step::chooser);
    EXPECT_EQ(flow->error().value_or(QString()), onboarding::kPairRefused);
    EXPECT_FALSE(flow->pairingHeld());
}

TEST_F(PairingFlowTest, BadCodesAreToldApartBeforeAnyRequest)
{
    auto old = trusted(masterKey);
    QString mistyped = old->code();
    // One symbol of the body changed: the checksum no longer fits.
    const int at = 6;
    // The two-way choice makes sure the symbol really changes: an A becomes B, anything else
    // becomes A. Writing A without looking would leave a code with A at this place valid.
    mistyped[at] = mistyped[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // A code of another account.
    auto otherRelay = std::make_shared<HttpRelay>(nam, server.base(), fixedAccessToken(QString()), QStringLiteral("x"));
    const QString foreign =
        TrustedDevicePairing::displayWithCode(otherRelay, masterKey, QStringLiteral("someone-else"))->code();
    struct Case {
        QString typed, error;
    };
    const QList<Case> cases = {
        {QStringLiteral("   "), QStringLiteral("Enter the pairing code.")},
        {mistyped, QStringLiteral("That code looks mistyped. Check it and try again.")},
        {QStringLiteral("hello there"), QStringLiteral("That doesn't look like a Vemba pairing code.")},
        {foreign, QStringLiteral("This code belongs to a different Vemba account. Sign in with the same account on "
                                 "both devices, then try again.")},
    };
    // Counted after both codes are made and compared with the count after the loop, so pairing
    // requests logged earlier do not matter. An equal count means the four codes were refused on
    // this device alone.
    const int before = int(server.log().filter(QStringLiteral("/pair/")).size());
    for (const Case& c : cases) {
        flow->fields.pairCode = c.typed;
        run(*flow, [&] { return flow->connectPairCode(); });
        EXPECT_EQ(flow->step(), Step::pairCode);
        EXPECT_EQ(flow->error().value_or(QString()), c.error) << c.typed.toStdString();
        EXPECT_EQ(flow->fields.pairCode, c.typed) << "the typed code stays";
    }
    EXPECT_EQ(server.log().filter(QStringLiteral("/pair/")).size(), before);
}

TEST_F(PairingFlowTest, AGivenUpPairingTakesItsCodeOutOfTheField)
{
    struct Case {
        const char* how;
        std::function<void()> giveUp;
    };
    const QList<Case> cases = {
        {"They don't match", [&] { flow->rejectPairSas(); }},
        {"Back from the match code", [&] { flow->back(); }},
    };
    for (const Case& c : cases) {
        // Each round needs a pairing of its own, as the one before was given up.
        auto old = trusted(masterKey);
        handshake(*old);
        ASSERT_EQ(flow->step(), Step::sas) << c.how;
        c.giveUp();
        EXPECT_EQ(flow->step(), Step::chooser) << c.how;
        EXPECT_EQ(flow->fields.pairCode, QString()) << c.how << ": a new code is not typed after the old one";
        // Opens the code step for the next round; after the last round it is the starting point
        // for the check below the loop.
        flow->chooseDoor(Step::pairCode);
    }
    // Back from the code step before any handshake gives the typed code up as well.
    flow->fields.pairCode = QStringLiteral("2ABC");
    flow->back();
    EXPECT_EQ(flow->fields.pairCode, QString());
}

TEST_F(PairingFlowTest, BackFromTheMatchCodeGivesThePairingUp)
{
    auto old = trusted(masterKey);
    handshake(*old);
    ASSERT_TRUE(flow->pairingHeld());
    flow->back();
    EXPECT_EQ(flow->step(), Step::chooser);
    EXPECT_FALSE(flow->pairingHeld());
    EXPECT_FALSE(flow->matchCode());
}

TEST_F(PairingFlowTest, BackLeavesAWaitOnTheOtherDeviceAndTheWaitsEndChangesNothing)
{
    struct Case {
        const char* waitingFor;
        std::function<QCoro::Task<>(TrustedDevicePairing&)> wait;
    };
    const QList<Case> cases = {
        // The other device's user pressed "No, cancel": nothing is sent, so nothing ends the wait.
        {"the approval",
         [&](TrustedDevicePairing& old) {
             handshake(old);
             // EXPECT and not ASSERT: an ASSERT leaves with a bare return, which does not compile
             // in a lambda that returns a task.
             EXPECT_EQ(flow->step(), Step::sas);
             old.cancel();
             return flow->confirmPairSas();
         }},
        // The other device never answers the code.
        {"the other device's half of the handshake",
         [&](TrustedDevicePairing& old) {
             flow->fields.pairCode = old.code();
             return flow->connectPairCode();
         }},
    };
    for (const Case& c : cases) {
        auto old = trusted(masterKey);
        // The task comes back still suspended. It is held so that the test can tell, after Back,
        // when the abandoned wait has really ended.
        auto waiting = c.wait(*old);
        ASSERT_TRUE(flow->busy()) << c.waitingFor;
        EXPECT_TRUE(flow->waitingForOtherDevice()) << c.waitingFor;
        flow->back();
        EXPECT_EQ(flow->step(), Step::chooser) << c.waitingFor;
        EXPECT_FALSE(flow->busy()) << c.waitingFor << ": the chooser can be used at once";
        EXPECT_FALSE(flow->pairingHeld()) << c.waitingFor;
        // The given-up wait ends at the relay's next poll, and leaves the chooser as it is.
        settle([&] { return waiting.isReady(); });
        // settle() may give up before its condition holds, so this makes sure the late end of the
        // wait has happened before its effects are ruled out.
        ASSERT_TRUE(waiting.isReady()) << c.waitingFor;
        EXPECT_EQ(flow->step(), Step::chooser) << c.waitingFor;
        EXPECT_FALSE(flow->busy()) << c.waitingFor;
        EXPECT_FALSE(flow->error()) << c.waitingFor << ": " << flow->error()->toStdString();
        EXPECT_TRUE(connects.isEmpty()) << c.waitingFor;
        flow->chooseDoor(Step::pairCode);
    }
}

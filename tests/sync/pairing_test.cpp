/*
 * Runs both sides of a device pairing in one process against the test server's relay, then checks
 * how the onboarding service confirms a paired key against the account's key record. A test starts
 * each side with runInto, which leaves the outcome in a Running, and calls drive to move virtual
 * time until the tasks have ended. The handshake has to complete on both sides before the key can
 * be delivered. The other tests end a pairing early, by time-out, cancel, wrong code or relay
 * error, and check the exact failure text.
 */
#include "core/scheduler.h"
#include "signed_in.h"
#include "sync/onboarding_service.h"
#include "sync/pairing.h"
#include "sync/supabase_auth.h"
#include "vault/crypto_errors.h"
#include "vault/pairing_code.h"
#include "vault/vemba_crypto.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

using namespace vemba;
using namespace vemba::testing;

namespace {

// A task run to its end in the background of a test, its value or failure kept.
template <typename T> struct Running {
    std::optional<T> value;
    std::exception_ptr error;
    // Set last by runInto, so whoever sees it true finds the value or the error already in place.
    bool done = false;

    // Empty while the task still runs as well as after a success, so it means something only once
    // done is set. An exception that is not a VembaError passes through to the test.
    std::optional<QString> failure() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        }
        catch (const VembaError& e) {
            return e.message();
        }
    }
};

// The task starts at once and runs to its first wait. It writes through out later, so the Running
// must outlive it; the tests declare it first and drive it to the end.
template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, Running<T>* out)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value = co_await std::move(task);
    }
    catch (...) {
        // Catches everything so that done is set after a failure too; otherwise drive would loop
        // for ever.
        out->error = std::current_exception();
    }
    out->done = true;
}

// An optional cannot hold void, so a task without a value is wrapped to return this empty one and
// can then be kept in a Running.
struct Done {};
QCoro::Task<Done> asDone(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return Done{};
}

class PairingTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        session = signedInSession(server, nam, QStringLiteral("pat@example.com"));
        userId = session.userId;
        // The pairing's waits use the fixture's clock and scheduler, so they pass only when a test
        // advances them.
        timing = PairingTiming{&clock, &scheduler};
        // Not zeros, so the cancel test can tell an untouched key from a wiped one.
        masterKey = QByteArray(32, '\x5a');
    }

    // Each call makes a new relay with the same account's token, so two device names stand for two
    // devices of one user.
    std::shared_ptr<HttpRelay> relay(const QString& device)
    {
        return std::make_shared<HttpRelay>(nam, server.base(), fixedAccessToken(session.accessToken), device);
    }

    // Runs until every task ended; virtual time moves on whenever the waits sit in their
    // pause between two polls, so a 110 s wait takes as long as its requests.
    int relayRequests() { return int(server.log().filter(QStringLiteral(" /pair/")).size()); }

    template <typename... R> void drive(R&... running)
    {
        while (!(running.done && ...)) {
            // A pending timer means a side is in its pause, so time jumps by one poll. With none
            // pending the tasks wait for real replies, which only the event loop can bring. There
            // is no limit here: each task passed in must be able to end by itself.
            if (scheduler.pendingCount() > 0)
                scheduler.advance(timing.pollMs);
            else
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }

    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    // Holds the clock, so it has to be declared after it: members are built in this order.
    ManualScheduler scheduler{clock};
    PairingTiming timing;
    QString userId;
    SupabaseSession session;
    QByteArray masterKey;
};

TEST_F(PairingTest, TwoSessionsExchangeTheKeyThroughTheRelay)
{
    auto trusted = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    EXPECT_TRUE(trusted->qr().startsWith(QStringLiteral("vemba-pair:v2:") + trusted->pairingId() + ':'));
    EXPECT_EQ(relayRequests(), 0) << "a typed code makes no request before the handshake";
    // The user types the code in lower case with spaces.
    const QString typed = trusted->code().toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
    // The typed code alone leads to the same pairing id, so both sides meet at the relay without
    // passing the id along.
    auto joining = NewDevicePairing::fromCode(relay(QStringLiteral("dev-new")), typed, userId, timing);
    EXPECT_EQ(joining->pairingId(), trusted->pairingId());

    Running<QString> trustedSas, newSas;
    auto a = runInto(trusted->handshake(), &trustedSas);
    auto b = runInto(joining->handshake(), &newSas);
    // Both are driven together because each needs the other's message. Driven alone, the trusted
    // side would give up waiting for "np", as the time-out test shows.
    drive(trustedSas, newSas);
    ASSERT_FALSE(trustedSas.error) << trustedSas.failure()->toStdString();
    ASSERT_FALSE(newSas.error) << newSas.failure()->toStdString();
    EXPECT_EQ(*trustedSas.value, *newSas.value);
    EXPECT_EQ(trustedSas.value->size(), 4);
    EXPECT_EQ(trusted->sessionKey(), joining->sessionKey());

    Running<QByteArray> received;
    Running<Done> delivered;
    // Receiving starts before the approval, so the new device has to wait for a key that is not
    // there yet.
    auto c = runInto(joining->receiveMk(), &received);
    auto d = runInto(asDone(trusted->approveAndDeliver()), &delivered);
    drive(received, delivered);
    ASSERT_FALSE(delivered.error) << delivered.failure()->toStdString();
    ASSERT_FALSE(received.error) << received.failure()->toStdString();
    EXPECT_EQ(*received.value, masterKey);
    // The key message is claimed: a second read finds the slot empty.
    EXPECT_EQ(awaitTask(relay(QStringLiteral("dev-new"))->read(trusted->pairingId(), QStringLiteral("mk"), true)),
              std::nullopt);
}

TEST_F(PairingTest, AVersionOneSessionAllocatesItsIdAndHasNoTypedCode)
{
    // Unlike displayWithCode this has to be awaited, because the relay hands out the id, and it
    // does so only for a signed-in account.
    auto trusted = awaitTask(TrustedDevicePairing::display(relay(QStringLiteral("dev-old")), masterKey, timing));
    EXPECT_FALSE(trusted->pairingId().isEmpty());
    EXPECT_EQ(trusted->qr(), PairingCrypto::buildQr(trusted->pairingId(), trusted->channelKey()));
    // code() throws directly and not through a task, so failureOf does not fit here.
    try {
        (void)trusted->code();
        FAIL() << "a QR-only session has no code";
    }
    catch (const VembaError& e) {
        EXPECT_EQ(e.message(), "Bad state: this session has no typed code");
    }
    // Without a session the relay opens none.
    auto anonymous = std::make_shared<HttpRelay>(nam, server.base(), fixedAccessToken(QString()), QStringLiteral("d"));
    EXPECT_EQ(failureOf(anonymous->allocate()), QStringLiteral("PairingHttpError(401)"));
}

TEST_F(PairingTest, AWaitWithNoAnswerTimesOutOnEachSide)
{
    auto trusted = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    Running<QString> sas;
    auto a = runInto(trusted->handshake(), &sas);
    // The handshake has already begun, but virtual time stands still until drive, so this is still
    // its start.
    const qint64 started = clock.nowMs();
    drive(sas);
    EXPECT_EQ(sas.failure(), QStringLiteral("PairingTimeout(waiting for np)"));
    EXPECT_GE(clock.nowMs() - started, 110'000);
    // Time moves in whole polls, so the end may be noticed a little late. If a poll were 1,000 ms,
    // ends from 110,000 to 111,999 ms would pass.
    EXPECT_LT(clock.nowMs() - started, 110'000 + 2 * timing.pollMs);

    // The new side: the trusted device answered the handshake but never delivers.
    auto trusted2 = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    auto joining = NewDevicePairing::fromCode(relay(QStringLiteral("dev-new")), trusted2->code(), userId, timing);
    Running<QString> s1, s2;
    auto b = runInto(trusted2->handshake(), &s1);
    auto c = runInto(joining->handshake(), &s2);
    drive(s1, s2);
    // Both handshakes must have succeeded, so that the missing key is the only thing left to wait
    // for.
    ASSERT_TRUE(s1.value && s2.value);
    Running<QByteArray> received;
    auto d = runInto(joining->receiveMk(), &received);
    drive(received);
    EXPECT_EQ(received.failure(), QStringLiteral("PairingTimeout(waiting for mk)"));
}

TEST_F(PairingTest, CancellingEndsTheWaitAndZeroesTheKeys)
{
    auto trusted = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    Running<QString> sas;
    auto a = runInto(trusted->handshake(), &sas);
    // A few polls, then the user cancels.
    for (int i = 0; i < 3; ++i) {
        // Waits for the poll's reply to come in and the next pause to be scheduled; the advance
        // below then ends that pause.
        while (scheduler.pendingCount() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        scheduler.advance(timing.pollMs);
    }
    trusted->cancel();
    // The handshake is still open after cancel(), so it is driven on until it reports the cancel
    // itself.
    drive(sas);
    EXPECT_EQ(sas.failure(), QStringLiteral("PairingCancelled"));
    // A wiped key keeps its length of 32 bytes and does not become empty.
    EXPECT_EQ(trusted->channelKey(), QByteArray(32, '\0'));
    EXPECT_TRUE(trusted->cancelled());
    EXPECT_EQ(masterKey, QByteArray(32, '\x5a')) << "the caller's key is not touched";

    // After a handshake both keys of the new side read as zeros once cancelled.
    auto trusted2 = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    auto joining = NewDevicePairing::fromCode(relay(QStringLiteral("dev-new")), trusted2->code(), userId, timing);
    Running<QString> s1, s2;
    auto b = runInto(trusted2->handshake(), &s1);
    auto c = runInto(joining->handshake(), &s2);
    drive(s1, s2);
    joining->cancel();
    EXPECT_EQ(joining->sessionKey(), QByteArray(32, '\0'));
    EXPECT_EQ(joining->channelKey(), QByteArray(32, '\0'));
    // Nothing advances virtual time here, so the call has to fail without entering a pause between
    // polls.
    EXPECT_EQ(failureOf(joining->receiveMk()), QStringLiteral("PairingCancelled"));
}

TEST_F(PairingTest, AWrongCodeFailsBeforeAnyRequest)
{
    auto trusted = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    QString typo = trusted->code();
    // Makes sure the character really changes: a '7' becomes '8' and any other becomes '7'. The
    // code keeps its length, so the checksum has to catch it.
    typo[6] = typo[6] == QLatin1Char('7') ? QLatin1Char('8') : QLatin1Char('7');
    const auto other = PairingCode::mint(QStringLiteral("someone-else")).display();
    struct Case {
        QString typed;
        QString failure;
    };
    // Each row gets one check further than a simpler fault would: the cut code fails on its
    // format, the typo on its checksum, and the well-formed code of another user only on the
    // account.
    const Case cases[] = {
        {typo, QStringLiteral("PairingCodeException(PairingCodeError.checksum)")},
        {trusted->code().left(19), QStringLiteral("PairingCodeException(PairingCodeError.format)")},
        {other, QStringLiteral(
                    "This code belongs to a different Vemba account. Sign in with the same account on both devices, "
                    "then try again.")},
    };
    for (const Case& c : cases) {
        try {
            NewDevicePairing::fromCode(relay(QStringLiteral("dev-new")), c.typed, userId, timing);
            // Records the failure without leaving the test, so the remaining codes are tried too.
            ADD_FAILURE() << "accepted " << c.typed.toStdString();
        }
        catch (const VembaError& e) {
            EXPECT_EQ(e.message(), c.failure) << c.typed.toStdString();
        }
    }
    EXPECT_EQ(relayRequests(), 0);
}

TEST_F(PairingTest, ASlotThatDoesNotOpenAndRelayErrorsEndTheHandshake)
{
    auto trusted = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    // Something that is not the new device's sealed key lands in its slot.
    awaitTask(relay(QStringLiteral("dev-x"))->put(trusted->pairingId(), QStringLiteral("np"), QByteArray(72, 'x')));
    Running<QString> sas;
    auto a = runInto(trusted->handshake(), &sas);
    drive(sas);
    // The slot was filled before the handshake began, so the first thing found there ends it; it
    // is not skipped to wait for a better one.
    EXPECT_EQ(sas.failure(), QStringLiteral("bad pubkey on channel"));

    auto trusted2 = TrustedDevicePairing::displayWithCode(relay(QStringLiteral("dev-old")), masterKey, userId, timing);
    server.fault(QStringLiteral("GET /pair/poll"), Json{{"status", 500}});
    // A relay error ends the handshake at once. A retry after a pause would hang here, as nothing
    // moves virtual time.
    EXPECT_EQ(failureOf(trusted2->handshake()), QStringLiteral("PairingHttpError(500)"));
    server.clearFaults();
    // The faults are cleared first, so this failure comes from the missing handshake and not from
    // the relay.
    EXPECT_EQ(failureOf(trusted2->approveAndDeliver()), QStringLiteral("Bad state: no handshake has completed"));
}

TEST_F(PairingTest, RelayQueriesAreEncodedAndTheTokenIsSentOnlyWhenThereIsOne)
{
    auto anonymous = std::make_shared<HttpRelay>(nam, server.base(), fixedAccessToken(QString()), QStringLiteral("d"));
    // An id that tries to add a parameter stays one value: the server finds no such pairing.
    EXPECT_EQ(failureOf(anonymous->read(QStringLiteral("x&slot=mk"), QStringLiteral("tp"))),
              QStringLiteral("PairingHttpError(404)"));
    const QStringList log = server.log();
    ASSERT_FALSE(log.isEmpty());
    // Without a token no Authorization header goes out, so the relay takes the request
    // as anonymous (a bad token would have been refused with 401).
    EXPECT_EQ(log.last(), "GET /pair/poll 404");
}

// --- the onboarding service's checks --------------------------------------------------

class OnboardingServiceTest : public PairingTest {
  protected:
    void putKeyRecord(const Json& record)
    {
        const auto answer = awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + QStringLiteral("/keyparams")),
                                                  bearerHeaders(session.accessToken, true), dumpJsonBytes(record)));
        // A failed ASSERT leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_EQ(answer.status, 200);
    }
    OnboardingService service() { return OnboardingService(nam, server.base(), QStringLiteral("dev-new")); }
};

TEST_F(OnboardingServiceTest, APairedKeyIsAcceptedOnlyWhenTheAccountConfirmsIt)
{
    OnboardingService s = service();
    EXPECT_FALSE(awaitTask(s.hasVault(session)));
    // No key record yet: nothing the key could fail to open.
    EXPECT_EQ(failureOf(s.verifyPairedMk(session, masterKey)), std::nullopt);

    // This brings its own master key, so from here on the fixture's masterKey is the wrong one,
    // although it passed while the account had no record.
    const auto created = VembaCrypto::createKeyParams(QStringLiteral("a good passphrase"));
    putKeyRecord(created.keyParams);
    EXPECT_TRUE(awaitTask(s.hasVault(session)));
    EXPECT_EQ(failureOf(s.verifyPairedMk(session, created.masterKey)), std::nullopt);
    EXPECT_EQ(failureOf(s.verifyPairedMk(session, masterKey)), PairedKeyMismatch().message());

    // An answer that proves nothing is an error, never an acceptance.
    server.fault(QStringLiteral("GET /keyparams"), Json{{"status", 503}});
    // The key is wrong here too, yet the text must speak of the failed check and not of a
    // mismatch, since the record was never read.
    EXPECT_EQ(failureOf(s.verifyPairedMk(session, masterKey)), QStringLiteral("Could not check your account (503)."));
    EXPECT_EQ(failureOf(s.hasVault(session)), QStringLiteral("Could not check your account (503)."));
    server.fault(QStringLiteral("GET /keyparams"), Json{{"drop", true}});
    const auto dropped = failureOf(s.verifyPairedMk(session, masterKey));
    ASSERT_TRUE(dropped);
    // A dropped connection has no status to quote, so only a text that is not empty is required.
    EXPECT_NE(*dropped, QString());
    server.clearFaults();
}

TEST_F(OnboardingServiceTest, AFingerprintOfTheWrongLengthNeverMatchesAndARecordWithoutOneChecksAnItem)
{
    OnboardingService s = service();
    auto created = VembaCrypto::createKeyParams(QStringLiteral("a good passphrase"));
    const QByteArray fp = VembaCrypto::mkFingerprint(created.masterKey);
    Json shortFp = created.keyParams;
    // Seven bytes that do agree with the right fingerprint. A comparison over the shorter length
    // would accept them, so the length has to count as well.
    shortFp["mk_fp"] = fp.left(7).toBase64().toStdString();
    putKeyRecord(shortFp);
    EXPECT_EQ(failureOf(s.verifyPairedMk(session, created.masterKey)), PairedKeyMismatch().message());

    // No fingerprint and no item to open: the key cannot be confirmed.
    Json noFp = created.keyParams;
    noFp.erase("mk_fp");
    // A record is already stored, so this request asks for it to be replaced.
    awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + QStringLiteral("/keyparams?replace=1")),
                          bearerHeaders(session.accessToken, true), dumpJsonBytes(noFp)));
    EXPECT_TRUE(failureOf(s.verifyPairedMk(session, created.masterKey)).has_value());
    // One stored item sealed under the account's key settles it.
    const Json envelope = VembaCrypto::sealVembaPayload(created.masterKey, QStringLiteral("u-1"),
                                                        Json{{"kind", "string"}, {"content", "hi"}});
    // The item's uid is the one it was sealed for and the one in the address below; byte_size is 2
    // for the two bytes of "hi".
    Json stored = envelope;
    stored["uid"] = "u-1";
    stored["created_at"] = 1;
    stored["updated_at"] = 1;
    stored["byte_size"] = 2;
    stored["promoted"] = false;
    const auto put = awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + QStringLiteral("/vemba/u-1")),
                                           bearerHeaders(session.accessToken, true), dumpJsonBytes(stored)));
    // Without the stored item the next check would fail for want of anything to open, not because
    // of the key.
    ASSERT_TRUE(put.ok()) << put.status;
    EXPECT_EQ(failureOf(s.verifyPairedMk(session, created.masterKey)), std::nullopt);
    // With no fingerprint to compare, the item decides: it does not open under this key, and that
    // counts as a mismatch.
    EXPECT_EQ(failureOf(s.verifyPairedMk(session, masterKey)), PairedKeyMismatch().message());
}

} // namespace

/*
 * Passes a vault's master key from a device that holds it to a new one, through named slots on a
 * relay. Both sides first run the same handshake: each posts a public key sealed under the channel
 * key, waits for the other's, and derives a session key and a match code for the user to compare.
 * Only then can the trusted side seal the master key into the last slot and wait for it to be
 * claimed, while the new side claims and opens it. The session objects are thin: the work is done
 * by coroutines that share a PairingState with them, and cancelling sets a flag there that the
 * waits poll.
 */
#include "sync/pairing.h"

#include "vault/crypto_errors.h"
#include "vault/pairing_code.h"
#include "vault/pairing_crypto.h"
#include "vault/primitives.h"

#include <coroutine>

namespace vemba {

PairingTimeout::PairingTimeout(const QString& slot)
    : VembaError(QStringLiteral("PairingTimeout(waiting for ") + slot + QLatin1Char(')')), m_slot(slot)
{
}

PairingCancelled::PairingCancelled() : VembaError(QStringLiteral("PairingCancelled")) {}

PairingAccountMismatch::PairingAccountMismatch()
    : VembaError(QStringLiteral("This code belongs to a different Vemba account. Sign in with the same account on "
                                "both devices, then try again."))
{
}

PairedKeyMismatch::PairedKeyMismatch()
    : VembaError(QStringLiteral("The key sent by your other device doesn't open this account's vault. Make sure "
                                "both devices are signed in to the same Vemba account, then try again."))
{
}

namespace detail {

// What a session's coroutines share with the session: they hold it, so a session
// destroyed during a wait leaves them nothing dangling.
struct PairingState {
    QString pairingId;
    QByteArray channelKey;
    QByteArray sessionKey;
    bool cancelled = false;
    // The clock and scheduler in here are plain pointers that nobody here owns. They must outlive
    // every coroutine holding this state, which can be longer than the session object itself.
    PairingTiming timing;
    Scheduler::TimerId pauseTimer = 0;

    const Clock& clock() const { return timing.clock ? *timing.clock : SystemClock::instance(); }
    Scheduler& scheduler()
    {
        if (timing.scheduler)
            return *timing.scheduler;
        // One for every session: a pause's timer may end the last hold on a session's
        // state, which must not take the scheduler that is running the timer with it.
        static QtScheduler shared;
        return shared;
    }
    // Leaves pairingId alone, since a wait still running may need it until it sees the cancelled
    // flag.
    void wipeKeys()
    {
        crypto::wipe(channelKey);
        crypto::wipe(sessionKey);
    }
};

} // namespace detail

namespace {

using detail::PairingState;

// Both devices must use the same slot names. The trusted side writes "tp" and "mk", the new side
// writes "np".
const QString kTrustedSlot = QStringLiteral("tp");
const QString kNewSlot = QStringLiteral("np");
const QString kKeySlot = QStringLiteral("mk");

// Resumes the waiting coroutine when the scheduler's timer fires.
struct Pause {
    std::shared_ptr<PairingState> state;
    qint64 ms;

    // Always suspends, even for a pause of 0 ms, so a polling loop goes back to the scheduler
    // between reads.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The timer holds only the coroutine handle; the suspended frame keeps the state alive
        // through this awaiter and the coroutine's own parameters.
        state->pauseTimer = state->scheduler().singleShot(ms, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// What a wait for a slot waits for: bytes in it (claimed when `claim`), or the slot
// emptied again, which is how the relay tells that the other side claimed the key.
enum class Await { bytes, claim, emptied };

// Polls one slot until it is in the wanted condition, the session is cancelled or the time is up.
// Relay and state come in as shared pointers by value, so the wait can outlast the session that
// started it.
QCoro::Task<QByteArray> waitFor(std::shared_ptr<HttpRelay> relay, std::shared_ptr<PairingState> state, QString slot,
                                Await until = Await::bytes)
{
    // Each call gets a fresh deadline, so the handshake's wait takes nothing from the later wait
    // for the key. The defaults of 110000 ms and 700 ms leave room for roughly 157 reads, fewer as
    // the requests themselves take time.
    const qint64 deadline = state->clock().nowMs() + state->timing.waitMs;
    while (state->clock().nowMs() < deadline) {
        if (state->cancelled)
            throw PairingCancelled();
        auto read = relay->read(state->pairingId, slot, until == Await::claim);
        const std::optional<QByteArray> bytes = co_await std::move(read);
        // One test serves both directions. For bytes or claim the right side is false, so a filled
        // slot ends the wait; for emptied it is true, so an empty slot does, and the caller gets
        // an empty array.
        if (bytes.has_value() != (until == Await::emptied))
            co_return bytes.value_or(QByteArray());
        Pause pause{state, state->timing.pollMs};
        co_await pause;
    }
    // A cancel during the last pause leaves the loop through the deadline, and must still be
    // reported as a cancel and not as a timeout.
    if (state->cancelled)
        throw PairingCancelled();
    throw PairingTimeout(slot);
}

// One side's half of the handshake: post own public key into `ownSlot`, wait for the
// peer's in `peerSlot`, derive the session key and the match code.
QCoro::Task<QString> runHandshake(std::shared_ptr<HttpRelay> relay, std::shared_ptr<PairingState> state, bool trusted)
{
    if (state->cancelled)
        throw PairingCancelled();
    const X25519KeyPair pair = PairingCrypto::newEphemeral();
    const QByteArray own = PairingCrypto::publicBytes(pair);
    const QByteArray sealedOwn = PairingCrypto::sealPub(state->channelKey, state->pairingId, own);
    // Posting comes before waiting on both sides, so either device may start first; if each waited
    // first, neither key would ever arrive.
    auto put = relay->put(state->pairingId, trusted ? kTrustedSlot : kNewSlot, sealedOwn);
    co_await std::move(put);
    auto wait = waitFor(relay, state, trusted ? kNewSlot : kTrustedSlot);
    const QByteArray sealedPeer = co_await std::move(wait);
    const auto peer = PairingCrypto::openPub(state->channelKey, state->pairingId, sealedPeer);
    if (!peer)
        throw CryptoFormatError(QStringLiteral("bad pubkey on channel"));
    const auto shared = PairingCrypto::sharedSecret(pair, *peer);
    if (!shared)
        throw CryptoFormatError(QStringLiteral("bad pubkey on channel"));
    // Both branches pass the new device's public key second and the trusted device's last. The two
    // devices must feed in the same order, or their session keys and match codes would not agree.
    PairingCrypto::Channel channel =
        trusted ? PairingCrypto::deriveChannel(state->channelKey, *peer, state->pairingId, *shared, own)
                : PairingCrypto::deriveChannel(state->channelKey, own, state->pairingId, *shared, *peer);
    // Cancelling has already wiped the state's keys, so storing this one would put a live key back
    // into a cancelled session.
    if (state->cancelled) {
        crypto::wipe(channel.sessionKey);
        throw PairingCancelled();
    }
    state->sessionKey = std::move(channel.sessionKey);
    co_return channel.sas;
}

// Takes its own copy of the master key, so the session may go away while the put is under way.
QCoro::Task<> deliver(std::shared_ptr<HttpRelay> relay, std::shared_ptr<PairingState> state, QByteArray masterKey)
{
    if (state->cancelled)
        throw PairingCancelled();
    // The session key stays empty until a handshake completes, so its size shows whether one has.
    // The cancel test comes first so that a cancelled session reports that and not a bad state.
    if (state->sessionKey.size() != 32)
        throw VembaError(QStringLiteral("Bad state: no handshake has completed"));
    const QByteArray sealed = PairingCrypto::sealMk(state->sessionKey, state->pairingId, masterKey);
    auto put = relay->put(state->pairingId, kKeySlot, sealed);
    co_await std::move(put);
}

// Must start only after deliver() has completed: before that the slot is still empty, and the
// first read would pass for a claim.
QCoro::Task<> waitForClaim(std::shared_ptr<HttpRelay> relay, std::shared_ptr<PairingState> state)
{
    auto wait = waitFor(relay, state, kKeySlot, Await::emptied);
    co_await std::move(wait);
}

QCoro::Task<QByteArray> receive(std::shared_ptr<HttpRelay> relay, std::shared_ptr<PairingState> state)
{
    // A cancelled session is let through here because waitFor() then throws PairingCancelled
    // before it reads anything.
    if (state->sessionKey.size() != 32 && !state->cancelled)
        throw VembaError(QStringLiteral("Bad state: no handshake has completed"));
    // Claiming, unlike a plain read, empties the slot, and that is what the trusted device's
    // awaitClaim() is looking for.
    auto wait = waitFor(relay, state, kKeySlot, Await::claim);
    const QByteArray sealed = co_await std::move(wait);
    const auto key = PairingCrypto::openMk(state->sessionKey, state->pairingId, sealed);
    if (!key)
        throw CryptoFormatError(QStringLiteral("master key did not authenticate"));
    co_return *key;
}

std::shared_ptr<PairingState> newState(QString pairingId, QByteArray channelKey, PairingTiming timing)
{
    auto state = std::make_shared<PairingState>();
    state->pairingId = std::move(pairingId);
    state->channelKey = std::move(channelKey);
    state->timing = timing;
    return state;
}

// Wipes the keys at once, but doesn't interrupt a running wait, which ends when it next tests the
// flag. Both cancel() and the destructors come here, so it has to bear being run twice.
void cancelState(PairingState& state)
{
    state.cancelled = true;
    state.wipeKeys();
}

} // namespace

// --- trusted device ---------------------------------------------------------------------

TrustedDevicePairing::TrustedDevicePairing(std::shared_ptr<HttpRelay> relay, QByteArray masterKey, QString pairingId,
                                           QByteArray channelKey, QString qr, std::optional<QString> code,
                                           PairingTiming timing)
    : m_relay(std::move(relay)), m_masterKey(std::move(masterKey)),
      m_state(newState(std::move(pairingId), std::move(channelKey), timing)), m_qr(std::move(qr)),
      m_code(std::move(code))
{
}

TrustedDevicePairing::~TrustedDevicePairing()
{
    // A wait still running sees the flag at its next poll and ends.
    cancelState(*m_state);
}

QCoro::Task<std::unique_ptr<TrustedDevicePairing>>
TrustedDevicePairing::display(std::shared_ptr<HttpRelay> relay, QByteArray masterKey, PairingTiming timing)
{
    // The id comes from the relay, so this version needs a request before it can show anything.
    auto allocate = relay->allocate();
    const QString id = co_await std::move(allocate);
    QByteArray key = PairingCrypto::randomChannelKey();
    const QString qr = PairingCrypto::buildQr(id, key);
    co_return std::unique_ptr<TrustedDevicePairing>(
        new TrustedDevicePairing(std::move(relay), std::move(masterKey), id, std::move(key), qr, std::nullopt, timing));
}

// Id and channel key both derive from the code, so the new device can work out the same pair from
// what the user types, and no request is needed here.
std::unique_ptr<TrustedDevicePairing> TrustedDevicePairing::displayWithCode(std::shared_ptr<HttpRelay> relay,
                                                                            QByteArray masterKey, const QString& userId,
                                                                            PairingTiming timing)
{
    const PairingCode code = PairingCode::mint(userId);
    PairingCrypto::CodeKeys keys = code.derive();
    // The QR text carries eight characters of the account hint, while fromCode() compares just the
    // first two: for a hint starting "ab12cd34" the QR gets all of that and the typed code is
    // matched on "ab".
    const QString qr =
        PairingCrypto::buildQrV2(keys.pairingId, keys.channelKey, PairingCrypto::accountHint(userId).left(8));
    return std::unique_ptr<TrustedDevicePairing>(new TrustedDevicePairing(std::move(relay), std::move(masterKey),
                                                                          keys.pairingId, std::move(keys.channelKey),
                                                                          qr, code.display(), timing));
}

const QString& TrustedDevicePairing::pairingId() const
{
    return m_state->pairingId;
}

QString TrustedDevicePairing::code() const
{
    if (!m_code)
        throw VembaError(QStringLiteral("Bad state: this session has no typed code"));
    return *m_code;
}

const QByteArray& TrustedDevicePairing::channelKey() const
{
    return m_state->channelKey;
}

// Empty until handshake() completes. The reference points into the shared state, so after cancel()
// it shows the wiped key.
const QByteArray& TrustedDevicePairing::sessionKey() const
{
    return m_state->sessionKey;
}

bool TrustedDevicePairing::cancelled() const
{
    return m_state->cancelled;
}

// The coroutine gets copies of both shared pointers and never touches this object, which may be
// destroyed while it waits.
QCoro::Task<QString> TrustedDevicePairing::handshake()
{
    return runHandshake(m_relay, m_state, true);
}

QCoro::Task<> TrustedDevicePairing::approveAndDeliver()
{
    return deliver(m_relay, m_state, m_masterKey);
}

QCoro::Task<> TrustedDevicePairing::awaitClaim()
{
    return waitForClaim(m_relay, m_state);
}

void TrustedDevicePairing::cancel()
{
    cancelState(*m_state);
}

// --- new device ---------------------------------------------------------------------------

NewDevicePairing::NewDevicePairing(std::shared_ptr<HttpRelay> relay, QString pairingId, QByteArray channelKey,
                                   PairingTiming timing)
    : m_relay(std::move(relay)), m_state(newState(std::move(pairingId), std::move(channelKey), timing))
{
}

NewDevicePairing::~NewDevicePairing()
{
    cancelState(*m_state);
}

std::unique_ptr<NewDevicePairing> NewDevicePairing::fromCode(std::shared_ptr<HttpRelay> relay, const QString& typed,
                                                             const QString& userId, PairingTiming timing)
{
    const PairingCode code = PairingCode::parse(typed);
    // Turns away a code from another account before any request. Two accounts can share these two
    // characters, so a match doesn't replace checking the received key against the account's
    // record.
    if (code.hint() != PairingCrypto::accountHint(userId).left(2))
        throw PairingAccountMismatch();
    PairingCrypto::CodeKeys keys = code.derive();
    return std::unique_ptr<NewDevicePairing>(
        new NewDevicePairing(std::move(relay), keys.pairingId, std::move(keys.channelKey), timing));
}

const QString& NewDevicePairing::pairingId() const
{
    return m_state->pairingId;
}

const QByteArray& NewDevicePairing::channelKey() const
{
    return m_state->channelKey;
}

const QByteArray& NewDevicePairing::sessionKey() const
{
    return m_state->sessionKey;
}

bool NewDevicePairing::cancelled() const
{
    return m_state->cancelled;
}

QCoro::Task<QString> NewDevicePairing::handshake()
{
    return runHandshake(m_relay, m_state, false);
}

// Needs a completed handshake() on this same session, whose session key opens what arrives.
QCoro::Task<QByteArray> NewDevicePairing::receiveMk()
{
    return receive(m_relay, m_state);
}

void NewDevicePairing::cancel()
{
    cancelState(*m_state);
}

} // namespace vemba

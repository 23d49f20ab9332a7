/*
 * Takes a new device through pairing: run() creates the pairing, publishes its QR text and waits
 * for the handshake, approve() starts deliver(), and that sends the key and waits until it is
 * claimed. Without an account id a timer also reads the device list, and a device new to that list
 * ends the flow as done. Each coroutine carries the generation it was started with. Raising
 * m_generation makes the older ones stale, so they end without touching the state when they
 * resume. The phase and its data are set before changed() is emitted.
 */
#include "ui/account/logic/add_device_flow.h"

#include "sync/http_relay.h"
#include "sync/onboarding_service.h"

#include <QPointer>

namespace vemba {

namespace {

QString failureText(const VembaError& e)
{
    if (const auto* relay = dynamic_cast<const PairingHttpError*>(&e))
        return relay->userText();
    // The prefix is 12 characters long, so "StateError: no key" is shown as "no key".
    return e.message().startsWith(QLatin1String("StateError: ")) ? e.message().mid(12) : e.message();
}

} // namespace

AddDeviceFlow::AddDeviceFlow(AddDeviceSetup setup, QObject* parent) : QObject(parent), m_setup(std::move(setup)) {}

AddDeviceFlow::~AddDeviceFlow()
{
    // Nothing may reach a device that answers the old code later.
    dropPairing();
}

QString AddDeviceFlow::errorText() const
{
    // An error that is absent or empty gives the general text, so the page has something to show
    // either way.
    return m_error && !m_error->isEmpty() ? *m_error : QStringLiteral("Something went wrong.");
}

void AddDeviceFlow::start()
{
    // Raised before the call, so a run still waiting from an earlier start is stale from here on.
    run(++m_generation);
}

void AddDeviceFlow::tryAgain()
{
    // The old pairing is cancelled and its data cleared before the signal, so a listener sees a
    // blank starting state and no code that has stopped working. start() then raises the
    // generation.
    dropPairing();
    m_qr.clear();
    m_code.reset();
    m_match.clear();
    m_error.reset();
    m_keySent = false;
    m_joined.reset();
    m_phase = AddDevicePhase::starting;
    emit changed();
    start();
}

void AddDeviceFlow::cancel()
{
    // The generation goes first: a coroutine woken by the cancelling then already finds itself
    // stale. No change is signalled and the phase stays as it was.
    ++m_generation;
    dropPairing();
}

void AddDeviceFlow::approve()
{
    // Leaving the confirm phase below makes a second press do nothing. The generation is kept, as
    // delivery belongs to the same attempt.
    if (m_phase != AddDevicePhase::confirm || !m_pairing)
        return;
    m_phase = AddDevicePhase::delivering;
    emit changed();
    deliver(m_generation);
}

void AddDeviceFlow::showPreview(AddDevicePhase phase, QString qr, std::optional<QString> code, QString match,
                                std::optional<QString> error)
{
    // Sets the state without a pairing behind it, so approve() has no effect even when the confirm
    // phase is shown.
    ++m_generation;
    dropPairing();
    m_phase = phase;
    m_qr = std::move(qr);
    m_code = std::move(code);
    m_match = std::move(match);
    m_error = std::move(error);
    emit changed();
}

void AddDeviceFlow::dropPairing()
{
    stopWatch();
    if (m_pairing)
        m_pairing->cancel();
    m_pairing.reset();
}

Scheduler& AddDeviceFlow::scheduler()
{
    // Without a scheduler in the setup, one is made at first use and kept, because a timer must be
    // cancelled on the scheduler that started it.
    if (m_setup.timing.scheduler)
        return *m_setup.timing.scheduler;
    if (!m_ownScheduler)
        m_ownScheduler = std::make_unique<QtScheduler>();
    return *m_ownScheduler;
}

void AddDeviceFlow::watchJoins()
{
    // Only a QR pairing on one's own server: another computer joins it by connecting to
    // the server, and shows up in the device list, not in the relay.
    if (m_setup.accountId || m_watch)
        return;
    // Forgets the earlier list, so the next one read becomes the new baseline.
    m_known.reset();
    m_watch = scheduler().repeating(joinPollMs, [this] {
        // Skips the tick while a listing is under way, so a slow server does not gather
        // overlapping requests.
        if (!m_listing)
            checkJoins(m_generation);
    });
    // Reads the list at once, without waiting for the first tick, to get the baseline early.
    checkJoins(m_generation);
}

void AddDeviceFlow::stopWatch()
{
    if (m_watch)
        scheduler().cancel(*m_watch);
    m_watch.reset();
}

QCoro::Task<> AddDeviceFlow::checkJoins(quint64 generation)
{
    QPointer<AddDeviceFlow> self(this);
    m_listing = true;
    QList<DeviceEntry> devices;
    try {
        if (!m_directory) {
            const std::optional<QString> deviceId = m_setup.deviceId ? m_setup.deviceId() : std::nullopt;
            if (!deviceId || deviceId->isEmpty()) {
                m_listing = false;
                co_return;
            }
            m_directory = OnboardingService(*m_setup.nam, m_setup.serverBase, *deviceId).devicesWith(m_setup.accessToken);
        }
        auto listing = m_directory->list();
        devices = co_await std::move(listing);
    }
    catch (const std::exception&) {
        // The list is read again at the next tick; the pairing goes on regardless.
    }
    if (!self)
        co_return;
    // Cleared before the tests for a stale answer; otherwise one such answer would block every
    // later tick.
    m_listing = false;
    // A failed read leaves the list empty and ends here too, so it can never become the baseline.
    if (generation != m_generation || m_phase != AddDevicePhase::waiting || devices.isEmpty())
        co_return;
    // The first list only records who is there already. If it held A and B and a later one holds
    // A, B and C, then C is taken as the device that joined.
    if (!m_known) {
        m_known.emplace();
        for (const DeviceEntry& d : devices)
            m_known->insert(d.deviceId);
        co_return;
    }
    for (const DeviceEntry& d : devices) {
        if (d.thisDevice || m_known->contains(d.deviceId))
            continue;
        // Makes the run() that still waits for the handshake stale before its pairing is
        // cancelled.
        ++m_generation;
        dropPairing();
        m_joined = d.label;
        m_phase = AddDevicePhase::done;
        emit changed();
        co_return;
    }
}

void AddDeviceFlow::fail(const QString& text)
{
    // Ends the polling but leaves the pairing to the caller or to a later dropPairing(). Callers
    // check the generation first, so an old attempt cannot overwrite a newer one's phase.
    stopWatch();
    m_error = text;
    m_phase = AddDevicePhase::error;
    emit changed();
}

QCoro::Task<> AddDeviceFlow::run(quint64 generation)
{
    QPointer<AddDeviceFlow> self(this);
    // A copy in the coroutine, so the values used across the waits do not depend on this object.
    const AddDeviceSetup setup = m_setup;
    try {
        const std::optional<QString> deviceId = setup.deviceId ? setup.deviceId() : std::nullopt;
        if (!deviceId || deviceId->isEmpty())
            throw VembaError(QStringLiteral("This device's id could not be read from the keychain."));
        const OnboardingService service(*setup.nam, setup.serverBase, *deviceId);
        std::shared_ptr<HttpRelay> relay = service.relayWith(setup.accessToken);
        std::unique_ptr<TrustedDevicePairing> pairing;
        // With an account id the pairing is made at once and has a code to type as well; without
        // one it has to be awaited and offers the QR only.
        if (setup.accountId) {
            pairing = TrustedDevicePairing::displayWithCode(relay, setup.masterKey, *setup.accountId, setup.timing);
        }
        else {
            auto displayed = TrustedDevicePairing::display(relay, setup.masterKey, setup.timing);
            pairing = co_await std::move(displayed);
        }
        // This pairing is not yet in m_pairing, so no dropPairing() could have reached it; it has
        // to be cancelled here.
        if (!self || generation != m_generation) {
            pairing->cancel();
            co_return;
        }
        m_pairing = std::move(pairing);
        m_qr = m_pairing->qr();
        if (setup.accountId)
            m_code = m_pairing->code();
        m_phase = AddDevicePhase::waiting;
        emit changed();
        // Comes after the phase is set, as checkJoins() ignores lists read outside the waiting
        // phase.
        watchJoins();

        auto handshake = m_pairing->handshake();
        const QString match = co_await std::move(handshake);
        if (!self || generation != m_generation)
            co_return;
        stopWatch();
        m_match = match;
        m_phase = AddDevicePhase::confirm;
        emit changed();
    }
    catch (const PairingCancelled&) {
        // Cancelled by this screen itself.
    }
    catch (const PairingTimeout&) {
        // The handlers run from special to general, because the first one that matches is taken.
        if (self && generation == m_generation)
            fail(QString::fromLatin1(timeoutText));
    }
    catch (const VembaError& e) {
        if (self && generation == m_generation)
            fail(failureText(e));
    }
    catch (const std::exception& e) {
        if (self && generation == m_generation)
            fail(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> AddDeviceFlow::deliver(quint64 generation)
{
    QPointer<AddDeviceFlow> self(this);
    try {
        auto delivering = m_pairing->approveAndDeliver();
        co_await std::move(delivering);
        if (!self || generation != m_generation)
            co_return;
        // A refusal on the new device sends nothing back: only its claim of the key tells
        // that it took it, so the page says the device was added only then.
        m_keySent = true;
        emit changed();
        auto claimed = m_pairing->awaitClaim();
        co_await std::move(claimed);
        if (!self || generation != m_generation)
            co_return;
        m_phase = AddDevicePhase::done;
        emit changed();
    }
    catch (const PairingCancelled&) {
    }
    catch (const PairingTimeout&) {
        if (self && generation == m_generation) {
            // The unclaimed pairing is cancelled before the error shows, so the old code is not
            // left open behind it.
            dropPairing();
            fail(QString::fromLatin1(notClaimedText));
        }
    }
    catch (const VembaError& e) {
        if (self && generation == m_generation)
            fail(failureText(e));
    }
    catch (const std::exception& e) {
        if (self && generation == m_generation)
            fail(QString::fromUtf8(e.what()));
    }
}

} // namespace vemba

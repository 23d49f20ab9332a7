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
    return m_error && !m_error->isEmpty() ? *m_error : QStringLiteral("Something went wrong.");
}

void AddDeviceFlow::start()
{
    run(++m_generation);
}

void AddDeviceFlow::tryAgain()
{
    dropPairing();
    m_qr.clear();
    m_code.reset();
    m_match.clear();
    m_error.reset();
    m_phase = AddDevicePhase::starting;
    emit changed();
    start();
}

void AddDeviceFlow::cancel()
{
    ++m_generation;
    dropPairing();
}

void AddDeviceFlow::approve()
{
    if (m_phase != AddDevicePhase::confirm || !m_pairing)
        return;
    m_phase = AddDevicePhase::delivering;
    emit changed();
    deliver(m_generation);
}

void AddDeviceFlow::showPreview(AddDevicePhase phase, QString qr, std::optional<QString> code, QString match,
                                std::optional<QString> error)
{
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
    if (m_pairing)
        m_pairing->cancel();
    m_pairing.reset();
}

void AddDeviceFlow::fail(const QString& text)
{
    m_error = text;
    m_phase = AddDevicePhase::error;
    emit changed();
}

QCoro::Task<> AddDeviceFlow::run(quint64 generation)
{
    QPointer<AddDeviceFlow> self(this);
    const AddDeviceSetup setup = m_setup;
    try {
        const std::optional<QString> deviceId = setup.deviceId ? setup.deviceId() : std::nullopt;
        if (!deviceId || deviceId->isEmpty())
            throw VembaError(QStringLiteral("This device's id could not be read from the keychain."));
        const OnboardingService service(*setup.nam, setup.serverBase, *deviceId);
        std::shared_ptr<HttpRelay> relay = service.relayWith(setup.accessToken);
        std::unique_ptr<TrustedDevicePairing> pairing;
        if (setup.accountId) {
            pairing = TrustedDevicePairing::displayWithCode(relay, setup.masterKey, *setup.accountId, setup.timing);
        }
        else {
            auto displayed = TrustedDevicePairing::display(relay, setup.masterKey, setup.timing);
            pairing = co_await std::move(displayed);
        }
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

        auto handshake = m_pairing->handshake();
        const QString match = co_await std::move(handshake);
        if (!self || generation != m_generation)
            co_return;
        m_match = match;
        m_phase = AddDevicePhase::confirm;
        emit changed();
    }
    catch (const PairingCancelled&) {
        // Cancelled by this screen itself.
    }
    catch (const PairingTimeout&) {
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
        m_phase = AddDevicePhase::done;
        emit changed();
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

#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/scheduler.h"
#include "sync/http_relay.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

// No answer in a slot before the wait's deadline.
class PairingTimeout : public VembaError {
  public:
    explicit PairingTimeout(const QString& slot);
    const QString& slot() const { return m_slot; }

  private:
    QString m_slot;
};

class PairingCancelled : public VembaError {
  public:
    PairingCancelled();
};

// The typed code was minted for another account.
class PairingAccountMismatch : public VembaError {
  public:
    PairingAccountMismatch();
};

// The key a paired device sent does not open this account's vault.
class PairedKeyMismatch : public VembaError {
  public:
    PairedKeyMismatch();
};

// Time as the pairing waits see it: each wait for a slot has its own deadline and polls
// with a pause in between. Tests hand in virtual time.
struct PairingTiming {
    const Clock* clock = nullptr;   // the system clock when absent
    Scheduler* scheduler = nullptr; // Qt timers when absent
    qint64 waitMs = 110'000;
    qint64 pollMs = 700;
};

namespace detail {
struct PairingState;
}

// The device that holds the master key: shows a QR text (and, in the second version, a
// typed code), meets the new device through the relay, shows the match code and, once the
// user confirmed it, sends the key sealed under the session key.
class TrustedDevicePairing {
  public:
    // Version 1: a pairing id from the relay and a random channel key; QR only.
    static QCoro::Task<std::unique_ptr<TrustedDevicePairing>> display(std::shared_ptr<HttpRelay> relay,
                                                                      QByteArray masterKey, PairingTiming timing = {});
    // Version 2: id and channel key derived from a fresh typed code; no request yet.
    static std::unique_ptr<TrustedDevicePairing> displayWithCode(std::shared_ptr<HttpRelay> relay, QByteArray masterKey,
                                                                 const QString& userId, PairingTiming timing = {});
    ~TrustedDevicePairing();

    const QString& pairingId() const;
    const QString& qr() const { return m_qr; }
    // The grouped typed code; a version-1 session has none ("Bad state: this session has
    // no typed code").
    QString code() const;
    const QByteArray& channelKey() const;
    const QByteArray& sessionKey() const;
    bool cancelled() const;

    // Posts this side's public key, waits for the new device's, answers the match code.
    QCoro::Task<QString> handshake();
    // After the user confirmed the match codes: the sealed key into the slot "mk".
    QCoro::Task<> approveAndDeliver();
    // After the delivery: completes once the new device has claimed the key from the relay
    // (the slot reads empty again). Nothing is sent when the new device refuses the match
    // code, so a refusal ends this wait with PairingTimeout for the slot "mk".
    QCoro::Task<> awaitClaim();
    // Ends every wait at its next poll and overwrites the channel and session keys with
    // zeros. The master key is the caller's and is not touched.
    void cancel();

  private:
    TrustedDevicePairing(std::shared_ptr<HttpRelay> relay, QByteArray masterKey, QString pairingId,
                         QByteArray channelKey, QString qr, std::optional<QString> code, PairingTiming timing);

    std::shared_ptr<HttpRelay> m_relay;
    QByteArray m_masterKey;
    std::shared_ptr<detail::PairingState> m_state;
    QString m_qr;
    std::optional<QString> m_code;
};

// The device that receives the master key, joining by the typed code.
class NewDevicePairing {
  public:
    // Throws PairingCodeException for a mistyped code and PairingAccountMismatch for a code
    // of another account, before any request.
    static std::unique_ptr<NewDevicePairing> fromCode(std::shared_ptr<HttpRelay> relay, const QString& typed,
                                                      const QString& userId, PairingTiming timing = {});
    ~NewDevicePairing();

    const QString& pairingId() const;
    const QByteArray& channelKey() const;
    const QByteArray& sessionKey() const;
    bool cancelled() const;

    QCoro::Task<QString> handshake();
    // Claims the sealed key and opens it; the caller checks it against the account's key
    // record before using it.
    QCoro::Task<QByteArray> receiveMk();
    void cancel();

  private:
    NewDevicePairing(std::shared_ptr<HttpRelay> relay, QString pairingId, QByteArray channelKey, PairingTiming timing);

    std::shared_ptr<HttpRelay> m_relay;
    std::shared_ptr<detail::PairingState> m_state;
};

} // namespace vemba

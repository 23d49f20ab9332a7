#pragma once

#include "sync/device_directory.h"
#include "sync/http_relay.h"
#include "sync/pairing.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vemba {

// The phases of handing the vault key to a new device, in order.
enum class AddDevicePhase { starting, waiting, confirm, delivering, done, error };

// What a pairing from this device needs. The relay is the one of the server this device
// syncs with, reached with that server's token: a self-hosted connection never sends its
// token to the hosted service.
struct AddDeviceSetup {
    QNetworkAccessManager* nam = nullptr;
    QString serverBase;
    // This installation's id; nothing when the keychain cannot give it.
    std::function<std::optional<QString>()> deviceId;
    AccessTokenSource accessToken;
    QByteArray masterKey;
    // The signed-in user's id: a typed-code pairing. Absent: QR only.
    std::optional<QString> accountId;
    PairingTiming timing;
};

// The add-device screen without pixels: creates the pairing, waits for the new device,
// holds the match code until the user approves or cancels, and delivers the key only on
// approval. At most one pairing is live; going away cancels it.
class AddDeviceFlow : public QObject {
    Q_OBJECT
  public:
    explicit AddDeviceFlow(AddDeviceSetup setup, QObject* parent = nullptr);
    ~AddDeviceFlow() override;

    AddDevicePhase phase() const { return m_phase; }
    const QString& qrText() const { return m_qr; }
    const std::optional<QString>& typedCode() const { return m_code; }
    const QString& matchCode() const { return m_match; }
    // The error line of the error phase.
    QString errorText() const;
    bool typedCodePairing() const { return m_setup.accountId.has_value(); }
    // The server the vault syncs with (for a QR-only pairing, the address another computer connects to).
    const QString& serverBase() const { return m_setup.serverBase; }
    // A pairing can start (a preview has no network to start one on).
    bool canStart() const { return m_setup.nam != nullptr; }

    // Starts a pairing (the screen's first show).
    void start();
    // "Yes, approve this device".
    void approve();
    // "No, cancel": the pairing ends here and nothing is shared.
    void cancel();
    // "Try again": the old pairing is cancelled and a new one starts.
    void tryAgain();

    // Shows a phase without any relay (the design gallery and the screenshots).
    void showPreview(AddDevicePhase phase, QString qr, std::optional<QString> code, QString match,
                     std::optional<QString> error = std::nullopt);

    // The sealed key is in the relay and the page waits for the new device to take it.
    bool keySent() const { return m_keySent; }
    // The name of a computer that joined one's own server while the page waited (it does
    // not pair: it connects to the server with the passphrase).
    const std::optional<QString>& joined() const { return m_joined; }
    // How often the device list is read for such a computer.
    static constexpr qint64 joinPollMs = 3000;

    static constexpr auto timeoutText = "No device connected in time. The code is only live for about two minutes.";
    static constexpr auto keySentText = "Key sent. Waiting for your other device to take it…";
    static constexpr auto notClaimedText = "Your other device didn't take the key, so it was not added. If the codes "
                                           "didn't match there, start again on both devices.";

  signals:
    void changed();

  private:
    QCoro::Task<> run(quint64 generation);
    QCoro::Task<> deliver(quint64 generation);
    void fail(const QString& text);
    void dropPairing();
    Scheduler& scheduler();
    void watchJoins();
    void stopWatch();
    QCoro::Task<> checkJoins(quint64 generation);

    AddDeviceSetup m_setup;
    AddDevicePhase m_phase = AddDevicePhase::starting;
    QString m_qr;
    std::optional<QString> m_code;
    QString m_match;
    std::optional<QString> m_error;
    std::unique_ptr<TrustedDevicePairing> m_pairing;
    bool m_keySent = false;
    quint64 m_generation = 0;
    // The watch for a computer joining one's own server.
    std::unique_ptr<Scheduler> m_ownScheduler;
    std::optional<Scheduler::TimerId> m_watch;
    std::unique_ptr<DeviceDirectory> m_directory;
    std::optional<QSet<QString>> m_known;
    bool m_listing = false;
    std::optional<QString> m_joined;
};

} // namespace vemba

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// What the Sync & account pane and its drill-in screens read and call on the desk
// controller. The app adapts the real controller to it; the design gallery and the
// screen tests hand in their own.
class AccountDesk {
  public:
    virtual ~AccountDesk() = default;

    // --- the connection, read afresh on every rebuild ---
    // Sync is on exactly while the vault's master key is held.
    virtual std::optional<QByteArray> masterKey() const = 0;
    bool connected() const { return masterKey().has_value(); }
    virtual bool selfHost() const = 0;
    // An account session is bound (not a self-hosted or token connection).
    virtual bool accountSession() const = 0;
    virtual std::optional<QString> email() const = 0;
    virtual std::optional<QString> userId() const = 0;
    // The server this device syncs with: the hosted service's or the user's own.
    virtual std::optional<QString> baseUrl() const = 0;
    // The bearer token for that server as held now (not refreshed).
    virtual std::optional<QString> accessToken() const = 0;
    // Epoch seconds of the last successful pull, on the clock of nowSecs.
    virtual std::optional<qint64> lastSyncedAt() const = 0;
    // Why sync does not go through now, in the user's words; nothing while it does.
    virtual std::optional<QString> syncFailure() const { return std::nullopt; }
    // The account's session is no longer taken: sync comes back by signing in again.
    virtual bool signInExpired() const { return false; }
    // Now, in epoch seconds, on the clock the controller stamps with: the sync server's
    // time as this device tells it. The server's own times (a device last seen) and the
    // last pull read against it, so a device whose clock is wrong still shows their age.
    virtual qint64 nowSecs() const { return QDateTime::currentSecsSinceEpoch(); }
    // Items held back from a previous account, whether or not the offer was dismissed.
    virtual int heldCount() const = 0;
    virtual bool mergeOfferDismissed() const = 0;
    // The stored device name ("" when unset).
    virtual QString deviceName() const = 0;
    // The label this device and the account's device list last agreed on.
    virtual std::optional<QString> listedDeviceName() const { return std::nullopt; }
    // This device was registered in the device list under `label` (a label given there
    // becomes its name).
    virtual void deviceListed(const QString& label) { Q_UNUSED(label); }
    // The name this device goes by while none is stored (its host name).
    virtual QString defaultDeviceName() const { return QString(); }
    // This installation's id; nothing when the keychain cannot give it.
    virtual std::optional<QString> deviceId() = 0;
    virtual QNetworkAccessManager& network() = 0;

    // --- operations ---
    // A manual sync cycle; fails with its error.
    virtual QCoro::Task<> syncNow() = 0;
    virtual QCoro::Task<> connectSelfHost(QString serverUrl, QString passphrase,
                                          std::optional<QString> enrollmentSecret) = 0;
    // Turns sync off: the key and the connection are forgotten, the local history stays.
    virtual void disconnectSync() = 0;
    virtual void acceptMergeOffer() = 0;
    virtual void deleteMergeOffer() = 0;
    virtual void dismissMergeOffer() = 0;
    virtual void setDeviceName(const QString& name) = 0;
    virtual QCoro::Task<> changePassphrase(QString newPassphrase) = 0;
    virtual QCoro::Task<> changeEmail(QString newEmail) = 0;
    virtual QCoro::Task<> signOutEverywhere() = 0;
    virtual QCoro::Task<> deleteAccount() = 0;
    // Completes when the passphrase opens this vault's key record on the server; fails
    // with the text to show otherwise.
    virtual QCoro::Task<> checkPassphrase(QString passphrase) = 0;

    // Every change of the controller; answers an id for unlisten.
    virtual int listen(std::function<void()> listener) = 0;
    virtual void unlisten(int id) = 0;
};

} // namespace vemba

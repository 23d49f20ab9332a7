#pragma once

#include "sync/device_directory.h"
#include "sync/http_relay.h"
#include "sync/supabase_auth.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// The small client of the hosted account API that the first run, the add-device and
// devices screens and the shell's after-connect step use: whether the account has a
// vault, whether a key received by pairing opens it, and the pairing relay and device
// directory for a session. Keeps nothing beyond its two strings.
class OnboardingService {
  public:
    OnboardingService(QNetworkAccessManager& nam, QString baseUrl, QString deviceId);

    const QString& baseUrl() const { return m_baseUrl; }
    const QString& deviceId() const { return m_deviceId; }

    // True when the account holds a key record, false when it has none. Any other status
    // fails with "Could not check your account (<status>).".
    QCoro::Task<bool> hasVault(SupabaseSession session);
    // Completes when the key is this account's: the account has no key record yet, the
    // record's fingerprint matches, or (for a record without one) the newest item opens
    // under the key. Throws PairedKeyMismatch when it does not match. An answer that
    // proves nothing (a server error, no answer at all) is a failure, never an acceptance.
    QCoro::Task<> verifyPairedMk(SupabaseSession session, QByteArray masterKey);

    std::shared_ptr<HttpRelay> relayForSession(const SupabaseSession& session) const;
    std::shared_ptr<HttpRelay> relayWith(AccessTokenSource accessToken) const;
    std::unique_ptr<DeviceDirectory> devicesWith(AccessTokenSource accessToken) const;

  private:
    HttpHeaders authHeaders(const QString& accessToken) const;

    QNetworkAccessManager& m_nam;
    QString m_baseUrl;
    QString m_deviceId;
};

} // namespace vemba

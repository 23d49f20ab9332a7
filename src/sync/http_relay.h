#pragma once

#include "core/error.h"
#include "sync/sync_http.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// Answers the signed-in session's access token when a request is made, or nothing.
using AccessTokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
// A token source that always answers the same token (the one held when it was made).
AccessTokenSource fixedAccessToken(std::optional<QString> token);

// The answer of a relay request that the pairing sessions do not accept.
class PairingHttpError : public VembaError {
  public:
    explicit PairingHttpError(int status);
    int status() const { return m_status; }
    // What a screen says: the text form above names the class, which no user should read.
    QString userText() const;

  private:
    int m_status;
};

// The client of the account API's pairing relay: named slots of sealed bytes per pairing
// id, into which one device posts and from which the other polls. Everything it carries is
// sealed; it never sees a key.
class HttpRelay {
  public:
    HttpRelay(QNetworkAccessManager& nam, QString baseUrl, AccessTokenSource accessToken, QString deviceId);

    const QString& baseUrl() const { return m_baseUrl; }
    const QString& deviceId() const { return m_deviceId; }

    // A new pairing id (POST /pair/start). Throws PairingHttpError on any status but 200,
    // VembaError when no answer came.
    QCoro::Task<QString> allocate();
    // Posts sealed bytes into a slot (POST /pair/offer); 200 and 204 pass.
    QCoro::Task<> put(QString pairingId, QString slot, QByteArray bytes);
    // The bytes in a slot, or nothing yet. With consume the slot is claimed (GET
    // /pair/claim, the only way the key message is read), else only looked at.
    QCoro::Task<std::optional<QByteArray>> read(QString pairingId, QString slot, bool consume = false);

  private:
    QCoro::Task<HttpHeaders> headers(bool jsonBody);
    QUrl slotUrl(const QString& path, const QString& pairingId, const QString& slot) const;

    QNetworkAccessManager& m_nam;
    QString m_baseUrl;
    AccessTokenSource m_accessToken;
    QString m_deviceId;
};

} // namespace vemba

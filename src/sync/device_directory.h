#pragma once

#include "core/json.h"
#include "sync/http_relay.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// One device of the account as the directory lists it.
struct DeviceEntry {
    QString deviceId;
    QString label = QStringLiteral("Device");
    QString platform;
    std::optional<qint64> lastSeenAt;
    std::optional<QString> appVersion;
    bool thisDevice = false;

    // Throws VembaError when the element is not an object or has no "device_id".
    static DeviceEntry fromJson(const Json& element);
};

// The client of the account's device directory: this device registers itself, the
// devices screen lists, renames and removes devices.
class DeviceDirectory {
  public:
    DeviceDirectory(QNetworkAccessManager& nam, QString baseUrl, AccessTokenSource accessToken, QString deviceId);

    // POST /account/devices with this device's id, the label, the platform and the app
    // version. Throws "Exception: device register failed (<status>)" on any status but 200.
    QCoro::Task<> registerDevice(QString label);
    // Registers this device without undoing a rename made on another device's list: when
    // the directory lists it under another label while `label` is still the one this device
    // and the directory last agreed on (`agreed`; nothing when not known), the directory's
    // label is kept. Answers the label this device is registered under.
    QCoro::Task<QString> registerKeepingRename(QString label, std::optional<QString> agreed);
    // Any status but 200 lists nothing; a 200 body that is not an object of devices fails.
    QCoro::Task<QList<DeviceEntry>> list();
    // Throws "Exception: device rename failed (<status>)" on any status but 200.
    QCoro::Task<> rename(QString deviceId, QString label);
    // Reports nothing: the screen lists again and shows what the server kept.
    QCoro::Task<> remove(QString deviceId);

    // Orders app versions by their leading run of digits and dots ("1.2" equals "1.2.0",
    // "1.2.3-beta" equals "1.2.3"): negative, 0 or positive.
    static int compareVersions(const QString& a, const QString& b);
    // The app's own version, read once per process; empty when it cannot be read.
    static QString appVersion();
    // The label this device registers under: the name the user gave it (in the settings or
    // by renaming it in the device list), the host name only while none is set. A
    // registration under the host name would undo the user's name on the server.
    static QString registrationLabel(const QString& deviceName);

  private:
    QCoro::Task<HttpHeaders> headers(bool jsonBody);
    // "/account/devices/" and the id as one path segment. Throws for an id that would
    // leave its segment.
    QUrl deviceUrl(const QString& deviceId) const;

    QNetworkAccessManager& m_nam;
    QString m_baseUrl;
    AccessTokenSource m_accessToken;
    QString m_deviceId;
};

} // namespace vemba

#pragma once

#include "sync/device_directory.h"
#include "sync/http_relay.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// Where the devices screen reaches the account's directory: the server this device syncs
// with and its token, never another server.
struct DevicesSetup {
    QNetworkAccessManager* nam = nullptr;
    QString serverBase;
    std::function<std::optional<QString>()> deviceId;
    AccessTokenSource accessToken;
    // This computer's host name: the label this device registers with.
    QString hostname;
    // Called after this device itself got a new label.
    std::function<QCoro::Task<>(QString label)> onRename;
    // The label this device and the directory last agreed on, and what is told the label
    // this device was registered under: a rename made on another device's list is kept.
    std::optional<QString> listedLabel;
    std::function<void(QString label)> onListed;
    // Now, in epoch seconds, on the clock the server's times are read against; the
    // device's own clock when not given.
    std::function<qint64()> now;
};

// The devices screen without pixels: the first load registers this device, then lists;
// rename and remove go to the directory and list again.
class DevicesModel : public QObject {
    Q_OBJECT
  public:
    explicit DevicesModel(DevicesSetup setup, QObject* parent = nullptr);
    ~DevicesModel() override;

    const std::optional<QList<DeviceEntry>>& devices() const { return m_devices; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const std::optional<QString>& rowError() const { return m_rowError; }
    const std::optional<QString>& appVersion() const { return m_appVersion; }
    void setAppVersion(std::optional<QString> version);
    bool loading() const { return m_loading; }
    // A list can be loaded (a preview has no network).
    bool canLoad() const { return m_setup.nam != nullptr; }
    // Now, on the clock the devices' times are read against.
    qint64 nowSecs() const;

    void load();
    // Shows a list without any directory (the design gallery and the screenshots).
    void showPreview(QList<DeviceEntry> devices);
    // After the rename dialog answered: nothing, blanks or the same label send nothing.
    void rename(const DeviceEntry& device, const std::optional<QString>& answer);
    // After "Remove" was confirmed.
    void remove(const DeviceEntry& device);
    void clearRowError();

    // "This device", the platform, when it was last seen and its version, joined by " · ".
    QString metaLine(const DeviceEntry& device, qint64 nowSecs) const;
    // Another device that runs an older app version than this one.
    bool outdated(const DeviceEntry& device) const;
    QString outdatedTooltip(const DeviceEntry& device) const;
    static char32_t iconFor(const QString& platform);
    static QString removeQuestion(const DeviceEntry& device);

    // The product web site's download page, named in the outdated badge's tooltip.
    static constexpr auto downloadPage = "vemba.app/download";

  signals:
    void changed();

  private:
    QCoro::Task<> runLoad();
    QCoro::Task<> runRename(DeviceEntry device, QString label);
    QCoro::Task<> runRemove(QString deviceId);

    DevicesSetup m_setup;
    std::unique_ptr<DeviceDirectory> m_directory;
    std::optional<QList<DeviceEntry>> m_devices;
    std::optional<QString> m_loadError;
    std::optional<QString> m_rowError;
    std::optional<QString> m_appVersion;
    bool m_loading = false;
    bool m_listedOnce = false;
};

} // namespace vemba

/*
 * Keeps the device list in step with the account's directory. A load reads this device's id,
 * builds the directory client once, registers this device until a first list has been read, and
 * then lists. Rename and remove use that same client, so they need an earlier load, and both end
 * in a new load instead of editing the list in place. The coroutines run detached and hold a
 * QPointer to the model, which they test after a wait before touching members.
 */
#include "ui/account/logic/devices_model.h"

#include "model/display.h"
#include "sync/onboarding_service.h"

#include <QDateTime>
#include <QPointer>

namespace vemba {

DevicesModel::DevicesModel(DevicesSetup setup, QObject* parent) : QObject(parent), m_setup(std::move(setup)) {}

DevicesModel::~DevicesModel() = default;

void DevicesModel::setAppVersion(std::optional<QString> version)
{
    m_appVersion = std::move(version);
    emit changed();
}

void DevicesModel::load()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    runLoad();
}

void DevicesModel::showPreview(QList<DeviceEntry> devices)
{
    m_devices = std::move(devices);
    m_listedOnce = true;
    m_loadError.reset();
    emit changed();
}

void DevicesModel::clearRowError()
{
    m_rowError.reset();
}

QCoro::Task<> DevicesModel::runLoad()
{
    QPointer<DevicesModel> self(this);
    m_loadError.reset();
    m_loading = true;
    emit changed();
    try {
        const std::optional<QString> deviceId = m_setup.deviceId ? m_setup.deviceId() : std::nullopt;
        // A missing callback, no id and an empty id are treated alike. The throw lands in the
        // handler below and becomes the load error.
        if (!deviceId || deviceId->isEmpty())
            throw VembaError(QStringLiteral("This device's id could not be read from the keychain."));
        if (!m_directory)
            m_directory = OnboardingService(*m_setup.nam, m_setup.serverBase, *deviceId)
                              .devicesWith(m_setup.accessToken);
        DeviceDirectory* directory = m_directory.get();
        if (!m_listedOnce) {
            try {
                auto registering = directory->registerKeepingRename(m_setup.hostname, m_setup.listedLabel);
                const QString listed = co_await std::move(registering);
                // The label that came back is passed on, not the host name, because the directory
                // may have kept a rename made elsewhere.
                if (self && m_setup.onListed)
                    m_setup.onListed(listed);
            }
            catch (const std::exception&) {
                // The list is still worth showing; a later load registers again.
            }
            // Stands after the inner catch because the model can be gone whether registering
            // succeeded or failed.
            if (!self)
                co_return;
        }
        auto listing = directory->list();
        QList<DeviceEntry> listed = co_await std::move(listing);
        if (!self)
            co_return;
        // Replaced only after a complete answer: when listing fails, the earlier list stays beside
        // the error.
        m_devices = std::move(listed);
        m_listedOnce = true;
    }
    catch (const VembaError& e) {
        if (!self)
            co_return;
        m_loadError = e.message();
    }
    catch (const std::exception& e) {
        if (!self)
            co_return;
        m_loadError = QString::fromUtf8(e.what());
    }
    // Success and failure both arrive here; the early returns above are taken only when the model
    // is gone, so the loading flag does not stick.
    m_loading = false;
    emit changed();
}

void DevicesModel::rename(const DeviceEntry& device, const std::optional<QString>& answer)
{
    m_rowError.reset();
    emit changed();
    if (!answer)
        return;
    // The dialog's field takes a pasted line break; the directory keeps one line.
    const QString label = cleanDeviceName(*answer);
    // With the label "Laptop", the answers "Laptop" and a blank one both stop here without a
    // request.
    if (label.isEmpty() || label == device.label)
        return;
    runRename(device, label);
}

// Takes copies because the caller's entry may sit in m_devices, which a load can replace during
// the wait.
QCoro::Task<> DevicesModel::runRename(DeviceEntry device, QString label)
{
    QPointer<DevicesModel> self(this);
    bool failed = false;
    try {
        if (!m_directory)
            throw VembaError(QStringLiteral("No device list yet."));
        auto renaming = m_directory->rename(device.deviceId, label);
        co_await std::move(renaming);
        if (!self)
            co_return;
        // Runs only once the directory has accepted the label. A failure in the callback also
        // counts as a failed rename.
        if (device.thisDevice && m_setup.onRename) {
            auto renamed = m_setup.onRename(label);
            co_await std::move(renamed);
        }
    }
    catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        m_rowError = QStringLiteral("Could not rename the device.");
    // Lists again after a failure too, so the rows show what the directory holds. runLoad leaves
    // m_rowError alone and emits changed(), which brings the message to the screen.
    runLoad();
}

void DevicesModel::remove(const DeviceEntry& device)
{
    m_rowError.reset();
    emit changed();
    runRemove(device.deviceId);
}

QCoro::Task<> DevicesModel::runRemove(QString deviceId)
{
    QPointer<DevicesModel> self(this);
    try {
        // No load has built the directory yet, as in a preview, so there is nothing to remove
        // from.
        if (!m_directory)
            co_return;
        auto removing = m_directory->remove(deviceId);
        co_await std::move(removing);
    }
    catch (const std::exception&) {
        co_return; // not shown; the list stays as it was
    }
    if (self)
        runLoad();
}

qint64 DevicesModel::nowSecs() const
{
    return m_setup.now ? m_setup.now() : QDateTime::currentSecsSinceEpoch();
}

QString DevicesModel::metaLine(const DeviceEntry& device, qint64 nowSecs) const
{
    QStringList parts;
    if (device.thisDevice)
        parts << QStringLiteral("This device");
    if (!device.platform.isEmpty())
        parts << device.platform;
    if (device.lastSeenAt) {
        // Seen 89 seconds ago is "just now", 90 seconds ago gets a relative age. A time ahead of
        // nowSecs gives a negative difference and also reads as just now.
        if (nowSecs - *device.lastSeenAt < 90)
            parts << QStringLiteral("seen just now");
        else
            parts << QStringLiteral("seen ") + relativeAge(*device.lastSeenAt, nowSecs);
    }
    // For this device the running app's version wins over the one listed; without it, and for
    // other devices, the directory's is used.
    const std::optional<QString> version = device.thisDevice && m_appVersion ? m_appVersion : device.appVersion;
    if (version && !version->isEmpty())
        parts << QStringLiteral("v") + *version;
    return parts.join(QStringLiteral(" · "));
}

bool DevicesModel::outdated(const DeviceEntry& device) const
{
    // A version unknown on either side gives no badge.
    return !device.thisDevice && m_appVersion && device.appVersion &&
           DeviceDirectory::compareVersions(*device.appVersion, *m_appVersion) < 0;
}

QString DevicesModel::outdatedTooltip(const DeviceEntry& device) const
{
    return QStringLiteral("Running v") + device.appVersion.value_or(QString()) +
           QStringLiteral(". This device runs v") + m_appVersion.value_or(QString()) +
           QStringLiteral(". Update it from ") + QString::fromLatin1(downloadPage) + QLatin1Char('.');
}

char32_t DevicesModel::iconFor(const QString& platform)
{
    if (platform == QLatin1String("android") || platform == QLatin1String("ios"))
        return 0xE163;
    if (platform == QLatin1String("windows") || platform == QLatin1String("macos") ||
        platform == QLatin1String("linux"))
        return 0xE11D;
    // The names are matched exactly, so "Windows" with a capital or an empty platform gets this
    // icon.
    return 0xE3A2;
}

QString DevicesModel::removeQuestion(const DeviceEntry& device)
{
    return QStringLiteral("Remove \"") + device.label +
           QStringLiteral("\"? It will lose access to your vault on its next sync.");
}

} // namespace vemba

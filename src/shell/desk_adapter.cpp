/*
 * Carries out the adapter calls that take more than a plain forward to the repo. Listeners become
 * Qt connections to the repo's change signal, kept by number so that they can be cut one by one or
 * all together. First-run detection combines sync state, a mark file, the stored items and the
 * saved configuration, in that order. The account calls are coroutines that borrow the repo's sync
 * part, and device registration allows for the repo going away while it waits.
 */
#include "shell/desk_adapter.h"

#include "core/clock.h"
#include "core/error.h"
#include "desk/sync_config.h"
#include "platform/crash_log.h"
#include "sync/device_directory.h"
#include "vault/recovery_kit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace vemba {

DeskShellAdapter::~DeskShellAdapter()
{
    // The connections have the repo as both sender and context, so the end of the adapter would
    // not cut them. Without this loop the listeners would still be called afterwards.
    for (const QMetaObject::Connection& connection : std::as_const(m_listeners))
        QObject::disconnect(connection);
}

void DeskShellAdapter::installCallbacks(const DeskCallbacks& callbacks)
{
    // Each assignment replaces the earlier callback, so a second call takes over completely and an
    // empty member clears its hook.
    m_repo.onHotkeysChanged = callbacks.hotkeysChanged;
    m_repo.onTrayVisibilityChanged = callbacks.trayVisibilityChanged;
    m_repo.onAppearanceChanged = callbacks.appearanceChanged;
    m_repo.onTooLarge = callbacks.tooLarge;
    m_repo.onRemindersDue = callbacks.remindersDue;
    m_repo.onCaptureFailed = callbacks.captureFailed;
    m_repo.onStoreDamaged = callbacks.storeDamaged;
}

int DeskShellAdapter::listen(std::function<void()> listener)
{
    // The number is raised before use, so the first listener gets 1.
    m_listeners.insert(++m_lastListener, QObject::connect(&m_repo, &LocalDeskRepo::changed, &m_repo,
                                                          [listener = std::move(listener)] { listener(); }));
    return m_lastListener;
}

void DeskShellAdapter::unlisten(int id)
{
    // An unknown or already removed id yields an empty connection, and disconnecting that does
    // nothing.
    QObject::disconnect(m_listeners.take(id));
}

std::optional<AnnotateCapture> DeskShellAdapter::captureForAnnotate(const std::optional<QByteArray>& image,
                                                                    const std::optional<QString>& sourceApp,
                                                                    const std::optional<QString>& text)
{
    const auto target = m_repo.captureForAnnotate(image, sourceApp, text);
    if (!target)
        return std::nullopt;
    return AnnotateCapture{target->item, target->promoted, target->movedIn};
}

namespace {

// Present while the first-run page waits for a choice: a copy made meanwhile (and kept when
// the app ends) must not count as the user having chosen.
const QString kFirstRunOpenFile = QStringLiteral("first-run-open");

} // namespace

bool DeskShellAdapter::isFirstRun() const
{
    if (m_repo.syncEnabled())
        return false;
    // Tested before the item count: with three items copied while the page waits, the repo is no
    // longer empty, yet the mark still makes this a first run.
    if (QFileInfo::exists(QDir(m_repo.dataDirPath()).filePath(kFirstRunOpenFile)))
        return true;
    if (!m_repo.isEmpty())
        return false;
    return !SyncConfig::read(QDir(m_repo.dataDirPath()).filePath(QStringLiteral("config.json")));
}

void DeskShellAdapter::setFirstRunOpen(bool open)
{
    const QString path = QDir(m_repo.dataDirPath()).filePath(kFirstRunOpenFile);
    if (!open) {
        QFile::remove(path);
        return;
    }
    // Without the mark the page only shows again when nothing was copied meanwhile.
    QFile mark(path);
    // Opening for writing creates the file, and its existence is all that isFirstRun looks at, so
    // nothing is written into it.
    if (!mark.open(QIODevice::WriteOnly))
        appendSyncLog(QStringLiteral("The first-run mark could not be written: ") + mark.errorString(),
                      QStringLiteral("shell"));
}

QCoro::Task<> DeskShellAdapter::resendSignupConfirmation(QString email)
{
    DeskSync& sync = m_repo.syncPart();
    SupabaseAuth auth(sync.network(), sync.accountConfig(), SystemClock::instance());
    co_await auth.resendSignupConfirmation(std::move(email));
}

QCoro::Task<> DeskShellAdapter::registerThisDevice(QString label)
{
    DeskSync& sync = m_repo.syncPart();
    // Has to come before the check below, which refuses to go on without a device id.
    sync.ensureDeviceId();
    // The server this device syncs with keeps its device list; a self-hosted token
    // never goes anywhere else.
    if (!sync.baseUrl() || !sync.deviceId() || !sync.accessToken())
        throw VembaError(QStringLiteral("Not connected."));
    // The repo can be destroyed while the request is pending, so both the token source and the
    // final step test this pointer first.
    QPointer<LocalDeskRepo> repo(&m_repo);
    AccessTokenSource token = [repo]() -> QCoro::Task<std::optional<QString>> {
        if (!repo)
            co_return std::nullopt;
        co_return repo->syncPart().accessToken();
    };
    DeviceDirectory directory(sync.network(), *sync.baseUrl(), std::move(token), *sync.deviceId());
    // Copied before the wait, so the request works with the name agreed when it began.
    const std::optional<QString> agreed = m_repo.prefs().listedDeviceName;
    auto registering = directory.registerKeepingRename(std::move(label), agreed);
    const QString listed = co_await std::move(registering);
    if (repo)
        repo->deviceListed(listed);
}

std::optional<QString> DeskShellAdapter::takeKitReveal()
{
    DeskSync& sync = m_repo.syncPart();
    if (!sync.vaultJustCreated() || !sync.masterKey())
        return std::nullopt;
    // Cleared only once a key is known to be present, so a call made too early does not use up the
    // reveal. After this a second call returns nothing.
    sync.clearVaultJustCreated();
    return RecoveryKit::fromMk(*sync.masterKey(), sync.email().value_or(QString()));
}

} // namespace vemba

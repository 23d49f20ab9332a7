/*
 * Checks for updates on timers or on request, records each result for the tray menu, and installs
 * an update or falls back to its download page. Both kinds of check go through checkAndRecord()
 * and differ in what they tell the user afterwards. A click on an update notice leads to
 * runSelfUpdate(), where m_updating keeps a second install from starting. The work runs in
 * coroutines that can outlive this object, so each one takes a weak reference to m_alive before it
 * waits and tests it before touching members again.
 */
#include "shell/shell_updates.h"

#include "core/error.h"
#include "ui/install_offer/install_offer_view.h"
#include "update/app_install.h"
#include "update/self_update.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>

namespace vemba {

ShellUpdates::ShellUpdates(ShellNotices& notices, TrayMenu& tray, Scheduler& scheduler, const Clock& clock,
                           Hooks hooks)
    : m_notices(notices), m_tray(tray), m_scheduler(scheduler), m_clock(clock), m_hooks(std::move(hooks))
{
    // Without a check hook the tray leaves out its "Check for updates…" entry, which would have
    // nothing to run.
    m_tray.setUpdateChecks(bool(m_hooks.check));
}

ShellUpdates::~ShellUpdates()
{
    // This expires the weak references held by waiting coroutines and posted click handlers, so
    // they return early instead of using the destroyed object.
    m_alive.reset();
    if (m_firstCheck)
        m_scheduler.cancel(*m_firstCheck);
    if (m_updateTimer)
        m_scheduler.cancel(*m_updateTimer);
}

void ShellUpdates::scheduleChecks()
{
    if (!m_hooks.check)
        return;
    m_firstCheck = m_scheduler.singleShot(kFirstCheckMs, [this] {
        // The timer has fired, so its id is dropped first and the destructor won't cancel a timer
        // that is already over.
        m_firstCheck.reset();
        automaticCheck();
    });
    m_updateTimer = m_scheduler.repeating(kCheckEveryMs, [this] { automaticCheck(); });
}

void ShellUpdates::checkNow()
{
    if (m_hooks.check)
        manualCheck();
}

QCoro::Task<> ShellUpdates::automaticCheck()
{
    // A check that falls into a running install is skipped; the repeating timer brings the next
    // one.
    if (m_updating)
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<UpdateResult> checked = co_await checkAndRecord();
    if (!checked)
        co_return;
    const UpdateResult& result = *checked;
    if (result.outcome != UpdateOutcome::available || !result.info ||
        m_notifiedVersions.contains(result.info->version))
        co_return;
    // The click handler needs its own copy, because the result lives in this coroutine's frame and
    // is gone once the coroutine ends.
    const UpdateInfo info = *result.info;
    m_notifiedVersions.insert(info.version);
    m_notices.notify(QStringLiteral("Vemba ") + info.version + QStringLiteral(" is available"), updateBody(info),
                     [this, alive, info] {
                         if (!alive.expired())
                             runSelfUpdate(info);
                     });
}

QCoro::Task<std::optional<UpdateResult>> ShellUpdates::checkAndRecord()
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString version = m_hooks.appVersion ? m_hooks.appVersion() : QString();
    const UpdateResult result = co_await m_hooks.check(version);
    // The object may have been destroyed during the wait. The empty answer tells the calling
    // coroutine to stop without touching any member.
    if (alive.expired())
        co_return std::nullopt;
    recordResult(result);
    co_return result;
}

QCoro::Task<> ShellUpdates::manualCheck()
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<UpdateResult> checked = co_await checkAndRecord();
    if (!checked)
        co_return;
    const UpdateResult& result = *checked;
    // Unlike automaticCheck(), this neither reads nor fills m_notifiedVersions: asking twice tells
    // twice, and a later automatic check can still announce the same version.
    switch (result.outcome) {
    case UpdateOutcome::available: {
        const UpdateInfo info = result.info.value_or(UpdateInfo{});
        m_notices.notify(QStringLiteral("Update available: ") + info.version, updateBody(info), [this, alive, info] {
            if (!alive.expired())
                runSelfUpdate(info);
        });
        break;
    }
    case UpdateOutcome::upToDate:
        m_notices.notify(QStringLiteral("Vemba is up to date"), QStringLiteral("You're on the latest version."));
        break;
    case UpdateOutcome::failed:
        m_notices.notify(QStringLiteral("Vemba couldn't check for updates"),
                         result.message.value_or(QStringLiteral("The check did not complete.")));
        break;
    }
}

void ShellUpdates::recordResult(const UpdateResult& result)
{
    const QString time = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs()).toString(QStringLiteral("HH:mm"));
    QString note;
    switch (result.outcome) {
    case UpdateOutcome::failed:
        note = QStringLiteral("Update check failed at ") + time;
        break;
    case UpdateOutcome::upToDate:
        note = QStringLiteral("Up to date, checked ") + time;
        break;
    case UpdateOutcome::available:
        note = QStringLiteral("Checked ") + time;
        break;
    }
    // Each found update is a new record, so only repeated failures and up-to-date
    // results within one minute leave the menu alone.
    std::shared_ptr<const UpdateInfo> info;
    if (result.outcome == UpdateOutcome::available && result.info)
        info = std::make_shared<const UpdateInfo>(*result.info);
    // The note carries hours and minutes only, so two up-to-date results at 14:05 both read "Up to
    // date, checked 14:05" and the second returns here. A held m_update rules out the shortcut, as
    // the menu must then drop its install entry.
    if (!info && !m_update && note == m_menuNote)
        return;
    m_update = std::move(info);
    m_menuNote = note;
    m_tray.setUpdate(m_update ? std::optional<QString>(m_update->version) : std::nullopt, m_menuNote);
}

QString ShellUpdates::updateBody(const UpdateInfo& info)
{
    static const QString sentence = QStringLiteral("Click to update. Vemba restarts by itself in a few seconds.");
    // Notes of "\n  Faster search \nFixes" give "Faster search" above the click sentence; empty or
    // blank notes give the sentence alone.
    for (const QString& line : info.notes.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed + QLatin1Char('\n') + sentence;
    }
    return sentence;
}

void ShellUpdates::runSelfUpdate(const UpdateInfo& info)
{
    if (m_updating || !m_hooks.install)
        return;
    // Set before the coroutine starts, so that a second click during the install returns at the
    // guard above.
    m_updating = true;
    selfUpdate(info);
}

QCoro::Task<> ShellUpdates::selfUpdate(UpdateInfo info)
{
    const std::weak_ptr<bool> alive = m_alive;
    // Shared rather than a plain bool, because std::function may be copied and all copies must
    // agree that the notice went out. Only the first status call posts; the status text itself is
    // not shown.
    auto told = std::make_shared<bool>(false);
    std::function<void(const QString&)> status = [this, alive, told, version = info.version](const QString&) {
        if (*told || alive.expired())
            return;
        *told = true;
        m_notices.notify(QStringLiteral("Updating Vemba to ") + version,
                         QStringLiteral("Downloading now. Vemba will restart by itself."));
    };
    bool unsupported = false;
    QString why;
    try {
        QCoro::Task<QString> installing = m_hooks.install(info, status);
        co_await std::move(installing);
        if (alive.expired())
            co_return;
        // The new copy starts once this process has ended; the flag stays set.
        if (m_hooks.endProcess)
            m_hooks.endProcess();
        co_return;
    }
    catch (const SelfUpdateUnsupported&) {
        unsupported = true;
    }
    catch (const VembaError& e) {
        why = e.message();
    }
    catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    if (alive.expired())
        co_return;
    // The failed attempt is over: clearing the flag lets the user try again and lets automatic
    // checks resume.
    m_updating = false;
    if (unsupported)
        m_notices.notify(QStringLiteral("Vemba ") + info.version + QStringLiteral(" is ready"),
                         QStringLiteral("Opening the download page in your browser."));
    else {
        // Why it failed comes first (a full disk, a download cut short): the user can mend it.
        if (!why.isEmpty())
            why = why.left(1).toUpper() + why.mid(1) +
                  (why.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". "));
        // An error "disk is full" arrives here as "Disk is full. "; one that already ends in a
        // full stop gains only the space, and an empty one leaves the fixed sentence alone.
        m_notices.notify(QStringLiteral("Update could not install itself"),
                         why + QStringLiteral("Opening the download page instead."));
    }
    openDownloadPage(info);
}

QCoro::Task<> ShellUpdates::installAndRestart(UpdateInfo info, std::function<void(const QString&)> status)
{
    // As this is a coroutine, the exception is kept in the task and reaches the caller when it
    // awaits the result.
    if (!m_hooks.install)
        throw SelfUpdateUnsupported();
    const std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<QString> installing = m_hooks.install(std::move(info), std::move(status));
    co_await std::move(installing);
    // The alive test must come first, since m_hooks is itself a member of the object that may be
    // gone.
    if (!alive.expired() && m_hooks.endProcess)
        m_hooks.endProcess();
}

void ShellUpdates::openDownloadPage(const UpdateInfo& info)
{
    // The address comes from the manifest: only a web page over https is handed on,
    // never a file, a program's scheme or plain http.
    const QUrl url(info.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty() || !m_hooks.openUrl)
        return;
    m_hooks.openUrl(url);
}

ShellUpdates::Hooks appUpdateHooks()
{
    // endProcess stays empty here and is for the caller to fill in; without it an install
    // completes but this process keeps running.
    ShellUpdates::Hooks hooks;
    hooks.appVersion = [] { return QCoreApplication::applicationVersion(); };
    hooks.check = [](QString version) {
        return checkForUpdate(std::move(version), UpdateCheckOptions::fromEnvironment());
    };
    hooks.install = [](UpdateInfo info, std::function<void(const QString&)> status) {
        return installUpdate(std::move(info), std::move(status), SelfUpdatePlan::forThisProcess());
    };
    hooks.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return hooks;
}

std::optional<QString> installOfferForThisProcess()
{
    if (const std::optional<BundleLocation> offer = applicationsInstallOfferForThisProcess())
        return bundleLocationName(*offer);
    return std::nullopt;
}

SurfaceEntry<InstallOfferParams> installOfferSurface()
{
    SurfaceEntry<InstallOfferParams> entry;
    entry.create = [](const InstallOfferParams& p) -> QWidget* {
        // The values are matched by position, in a different order from InstallOfferParams. The
        // last two have the same type, so swapping them would still compile.
        return new InstallOfferView({p.location, p.install, p.revealApplicationsFolder, p.onQuit});
    };
    return entry;
}

} // namespace vemba

#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "shell/shell_notices.h"
#include "shell/surfaces.h"
#include "shell/tray_menu.h"
#include "update/update_check.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

// The root view's update roads: the checks at 120 s and every 24 h, the tray's manual
// check and install entries, the notifications that announce an update once per
// version, the note in the tray menu, and the self-update with its fall-back to the
// download page.
class ShellUpdates {
  public:
    static constexpr qint64 kFirstCheckMs = 120'000;
    static constexpr qint64 kCheckEveryMs = 86'400'000;

    struct Hooks {
        // The app's own version; "" when it cannot be read.
        std::function<QString()> appVersion;
        std::function<QCoro::Task<UpdateResult>(QString version)> check;
        // Installs and schedules the relaunch; throws SelfUpdateUnsupported or an error.
        std::function<QCoro::Task<QString>(UpdateInfo, std::function<void(const QString&)> status)> install;
        // Hands an address to the desktop's URL handler.
        std::function<void(const QUrl&)> openUrl;
        // Removes the tray icon and ends the process with exit code 0.
        std::function<void()> endProcess;
    };

    ShellUpdates(ShellNotices& notices, TrayMenu& tray, Scheduler& scheduler, const Clock& clock, Hooks hooks);
    ~ShellUpdates();

    void scheduleChecks();
    // The tray's "Check for updates…": always tells its result.
    void checkNow();
    // The tray's install entry and a click on an update notification.
    void runSelfUpdate(const UpdateInfo& info);
    // Opens the update's address in the browser; only an https address is opened.
    void openDownloadPage(const UpdateInfo& info);
    void recordResult(const UpdateResult& result);
    // The settings window's "Update now": installs and ends the process, or throws.
    QCoro::Task<> installAndRestart(UpdateInfo info, std::function<void(const QString&)> status);

    // The first non-empty line of the notes, then the click sentence.
    static QString updateBody(const UpdateInfo& info);

    bool updating() const { return m_updating; }
    const QSet<QString>& notifiedVersions() const { return m_notifiedVersions; }
    const std::shared_ptr<const UpdateInfo>& update() const { return m_update; }
    const QString& menuNote() const { return m_menuNote; }

  private:
    // Runs the check and records it; nothing when this object went away meanwhile.
    QCoro::Task<std::optional<UpdateResult>> checkAndRecord();
    QCoro::Task<> automaticCheck();
    QCoro::Task<> manualCheck();
    QCoro::Task<> selfUpdate(UpdateInfo info);

    ShellNotices& m_notices;
    TrayMenu& m_tray;
    Scheduler& m_scheduler;
    const Clock& m_clock;
    Hooks m_hooks;
    // Coroutines that resume after this object is gone see it expired.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::optional<Scheduler::TimerId> m_firstCheck;
    std::optional<Scheduler::TimerId> m_updateTimer;
    QSet<QString> m_notifiedVersions;
    bool m_updating = false;
    std::shared_ptr<const UpdateInfo> m_update;
    QString m_menuNote;
};

// The app's own update roads: the version it was built as, the manifest and key from
// the environment's settings, the running release folder, the desktop's URL handler.
ShellUpdates::Hooks appUpdateHooks();
// The install offer's location name for the running executable, or nothing.
std::optional<QString> installOfferForThisProcess();
// The install offer window as the root view's surface.
SurfaceEntry<InstallOfferParams> installOfferSurface();

} // namespace vemba

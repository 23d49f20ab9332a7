#pragma once

#include "update/update_check.h"

#include <QUrl>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

namespace vemba {

class Scheduler;

// What the About pane reaches outside itself; each is called only when set.
struct AboutServices {
    std::function<QString()> appVersion;
    std::function<QCoro::Task<UpdateResult>(QString version)> checkForUpdate;
    // Installs the update and ends the process; throws on any failure.
    std::function<QCoro::Task<>(UpdateInfo info, std::function<void(const QString&)> status)> installUpdate;
    std::function<bool(const QUrl&)> openUrl;
    std::function<void()> openLogs;
    std::function<QString()> deviceName;
    std::function<QString()> osVersion;
    // The environment's `COMPUTERNAME`; empty when it is not set.
    std::function<QString()> computerName;
    std::function<void(const QString&)> copyText;
    // Shows a full page over the settings window (the licences).
    std::function<void(QWidget* page)> pushPage;
    Scheduler* scheduler = nullptr; // the 2 s of "Copied"; a Qt timer when none is given
};

} // namespace vemba

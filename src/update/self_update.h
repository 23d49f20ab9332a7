#pragma once

#include "platform/desktop_tools.h"
#include "update/update_check.h"

#include <QProcessEnvironment>
#include <QString>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

class Scheduler;

// The update cannot install itself here: it has no trusted digest, or the app does not
// run from a release folder it can replace. The user gets the download page instead.
class SelfUpdateUnsupported : public std::exception {
  public:
    const char* what() const noexcept override { return "the update cannot install itself"; }
};

// What installing an update works with; `forThisProcess` fills it for the running app.
struct SelfUpdatePlan {
    QString executablePath; // the running executable, links resolved
    qint64 pid = 0;         // the process the relaunch waits for
    QString downloadDir;
    Scheduler* scheduler = nullptr;       // a Qt timer when none is given
    QNetworkAccessManager* nam = nullptr; // a manager of its own when none is given
    ProcessLauncher launch = detachedLauncher();
    qint64 startMs = 30'000;    // until the download's response starts
    qint64 stallMs = 30'000;    // without a byte of the body
    qint64 totalMs = 1'800'000; // the whole download: a byte now and then never ends it otherwise
    // No release is larger; the manifest's size, when it gives one, is the cap below this.
    qint64 maxBytes = qint64(1) << 30;

    static SelfUpdatePlan forThisProcess();
};

// "vemba/update" in the user's cache folder (`XDG_CACHE_HOME` when absolute, else
// "~/.cache").
QString updateDownloadDir(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// Creates the folder for this user alone (mode 0700); false when it is a link, belongs
// to someone else or cannot be made so.
bool prepareDownloadDir(const QString& dir);

// Returns when the file's SHA-256 equals `expected` (any case); otherwise deletes the
// file and throws VembaError "installer hash mismatch".
void verifyInstaller(const QString& file, const QString& expected);

// Unpacks the release archive into a folder of its own inside `workDir` and, when it
// holds a release folder with the running executable's name, copies that over
// `releaseRoot` (staging and swap). The unpacked files are removed on every road.
QCoro::Task<bool> installUpdateFromArchive(QString archive, QString releaseRoot, QString executableName,
                                           QString workDir);

// Downloads, verifies and installs the update over the running release folder, and
// schedules the new copy to start once this process has ended. Answers the executable
// that will start; the caller then ends the process. Throws SelfUpdateUnsupported
// before anything is downloaded when the update cannot install itself here, and
// VembaError for every other failure. The download goes to disk as it arrives; archives
// of earlier attempts and the archive of a failed one are removed.
QCoro::Task<QString> installUpdate(UpdateInfo info, std::function<void(const QString&)> status, SelfUpdatePlan plan);

} // namespace vemba

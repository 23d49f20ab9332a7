#pragma once

#include "platform/desktop_tools.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

// Where the running app lives. `diskImage`: it runs from a read-only mount (a disk
// image, a read-only medium); `translocated`: a throw-away copy the system made.
enum class BundleLocation { settled, diskImage, translocated };
QString bundleLocationName(BundleLocation location);
std::optional<BundleLocation> bundleLocationFromName(const QString& name);

// The path rules of a bundled desktop app ("…/Name.app/Contents/MacOS/exe", volumes
// under "/Volumes/"). Kept exact so that release folders laid out that way are read
// the same; a Linux release folder answers through the functions further down.
std::optional<QString> bundleRootFor(const QString& executablePath);
BundleLocation bundleLocationFor(const QString& executablePath);
std::optional<QString> volumeRootFor(const QString& executablePath);
// A volume root, when there is one, can take and lose a probe file; no volume is writable.
bool volumeWritable(const QString& executablePath);
// Nothing for `settled`, and nothing for `diskImage` on a writable volume.
std::optional<BundleLocation> applicationsInstallOffer(const QString& executablePath, bool volumeWritable);

// The file that marks a self-contained release folder (the app, the analysis engine
// and the assets side by side); it holds the release's version.
inline constexpr char kReleaseMarker[] = "vemba-release";
// The release archive holds one folder of this name.
inline constexpr char kReleaseFolderName[] = "vemba";

// The release folder the executable runs from: its own folder when that holds the
// marker; nothing for any other layout (a build tree, a system package).
std::optional<QString> releaseRootFor(const QString& executablePath);
// Whether the folder sits on a read-only mount.
bool onReadOnlyMount(const QString& path);
// Whether the folder and the folder it stands in can take a probe file. Replacing a
// release folder needs both.
bool releaseFolderWritable(const QString& releaseRoot);
// Where the running release folder stands on this system: `diskImage` from a read-only
// mount, else `settled` (there is no translocation here).
BundleLocation releaseLocationFor(const QString& executablePath);
// The install offer for the running executable: a release folder on a read-only mount.
std::optional<BundleLocation> applicationsInstallOfferForThisProcess();

// The folder a release installs into when it runs from a read-only mount:
// "Applications/vemba" in the home folder.
QString applicationsFolder();
QString installedReleasePath();

// "." + the target's name + "-installing", beside the target.
QString stagingPathFor(const QString& target);
// "." + the target's name + "-previous", beside the target: the old copy while the new
// one moves in.
QString asidePathFor(const QString& target);

// Copies the release folder `source` to the staging folder beside `target`, then swaps
// it in by rename. The old copy is moved aside first and put back when the new one
// cannot take its place, so a failure never leaves no app. Answers whether the new copy
// is in place. Never throws.
bool copyReleaseInto(const QString& source, const QString& target);

// Starts "/bin/sh" detached; it waits until process `pid` has ended, then starts
// `executable`. Both reach the script as arguments, never as part of its text.
bool relaunchAfterExit(qint64 pid, const QString& executable, const ProcessLauncher& launch = detachedLauncher());

// Installs the running release folder into the applications folder and schedules the
// installed copy to start once this process ends; answers false when the release
// folder cannot be found or copied (then nothing else happened). On true the caller
// ends the process.
bool installIntoApplications(const QString& executablePath, const QString& target, qint64 pid,
                             const ProcessLauncher& launch = detachedLauncher());

// The same with the copy on a worker thread, so the window keeps drawing meanwhile.
QCoro::Task<bool> installIntoApplicationsInBackground(QString executablePath, QString target, qint64 pid,
                                                      ProcessLauncher launch = detachedLauncher());

} // namespace vemba

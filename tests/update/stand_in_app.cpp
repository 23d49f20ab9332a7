// A stand-in for the app in a release folder: it tells its version (the release
// marker beside it) and, with "--update", updates itself the way the app does.
#include "core/error.h"
#include "sync/await_task.h"
#include "update/app_install.h"
#include "update/self_update.h"
#include "update/update_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

using namespace vemba;

namespace {

// Reports each step as one line on standard output and, if STANDIN_LOG names a file, appends it
// there too. main() reads its version, runs the check and the install to their end one after the
// other, and turns the ending into an exit code: 0 for a plain start or a finished install, 2 for
// a failed one, 3 for an unsupported one and 4 when the check offered nothing.
void note(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    // Standard output is usually fully buffered when it is a pipe, so a reader would otherwise get
    // the lines late.
    std::fflush(stdout);
    QFile log(qEnvironmentVariable("STANDIN_LOG"));
    if (!log.fileName().isEmpty() && log.open(QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QFile marker(QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kReleaseMarker)));
    // Without a readable marker the version is empty.
    const QString version = marker.open(QIODevice::ReadOnly) ? QString::fromUtf8(marker.readAll()).trimmed() : QString();
    note(QStringLiteral("started ") + version);
    if (!QCoreApplication::arguments().contains(QStringLiteral("--update")))
        return 0;
    const UpdateResult result = awaitTask(checkForUpdate(version, UpdateCheckOptions::fromEnvironment()));
    if (result.outcome != UpdateOutcome::available) {
        // Up to date and a failed check both end here; only the text tells them apart.
        note(QStringLiteral("check: ") + result.message.value_or(QStringLiteral("up to date")));
        return 4;
    }
    try {
        const QString next = awaitTask(installUpdate(*result.info, [](const QString& s) { note(QStringLiteral("status ") + s); },
                                                     SelfUpdatePlan::forThisProcess()));
        note(QStringLiteral("installed ") + next);
        return 0;
    }
    catch (const SelfUpdateUnsupported&) {
        note(QStringLiteral("unsupported"));
        return 3;
    }
    catch (const VembaError& e) {
        note(QStringLiteral("failed: ") + e.message());
        return 2;
    }
}

// Quitting the real app as a logout, `systemctl --user stop` or `kill` does: from SIGTERM
// to the process's end, with stores of 100,000 and 1,000,000 items, at three moments: at
// once after the history hotkey brought the popup up (the start's background work may
// still run), after the app has been idle a while, and at once after the app read a copy
// made then (the copy must be in the store when the app has ended). Then, in runs of their
// own, a second start made right after the signal, as a user who starts the app again at
// once: it should neither hand its start to the app that is quitting nor give up, but wait
// for the store and run.
//
// Needs an X server with a window manager and a session bus:
//   tests/support/with-xvfb.sh dbus-run-session --config-file=tests/platform/data/session-bus.conf --
//   build/bench/quit_app_bench [--items=100000,1000000] [--runs=5] [--idle-ms=5000] [--app=PATH]
// (one line). The stores are made once in $VEMBA_BENCH_DIR (default ~/.cache/vemba-bench)
// and copied to a folder the app may write to.
// Goal: within 2 s of the signal at 1,000,000 items.

#include "bench_stores.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
// Last: X11's macros (Status, None) clash with Qt's headers and the store's.
#include "app_desktop.h"

using namespace vemba;

namespace {

constexpr int kChordEveryMs = 15;
constexpr int kGiveUpMs = 30'000;
// How long a second start is given to show what became of it once the first has ended.
constexpr int kSecondStartMs = 5000;

QString g_appPath;

QString appPath()
{
    return g_appPath.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/vemba")
                               : g_appPath;
}

// Starts the app as at login and waits until the hotkey brings its window up.
bool startAndSummon(bench::Desktop& desktop, QProcess& app, const QProcessEnvironment& env)
{
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    desktop.forget();
    app.start(appPath(), {QStringLiteral("--autostart")});
    if (!app.waitForStarted(kGiveUpMs))
        qFatal("could not start %s", qPrintable(appPath()));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kGiveUpMs && app.state() == QProcess::Running)
        if (desktop.watchAppWindows() || (desktop.typeChord(), desktop.waitForMap(kChordEveryMs)))
            return true;
    return false;
}

void stop(QProcess& app)
{
    if (app.state() == QProcess::NotRunning)
        return;
    app.terminate();
    if (!app.waitForFinished(kGiveUpMs)) {
        app.kill();
        app.waitForFinished();
    }
}

struct QuitResult {
    double quitMs = 0;
    int exitCode = 0;
    bool crashed = false;
};

// Copies `text` as another app does and waits until the app has read it: xclip serves the
// one request and ends. False when it was never read.
bool copyRead(const QString& text)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-loops"), QStringLiteral("1"), QStringLiteral("-quiet")});
    if (!xclip.waitForStarted(kGiveUpMs))
        qFatal("xclip is missing");
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    if (xclip.waitForFinished(kGiveUpMs))
        return true;
    xclip.kill();
    xclip.waitForFinished();
    return false;
}

// SIGTERM to the end of the process; the app is killed when it has not ended in 30 s.
// With `copy`, the signal comes at once after the app read a copy made after the idle
// time, and the copy is looked for in the store afterwards.
std::optional<QuitResult> runOnce(bench::Desktop& desktop, const QString& dataDir, int idleMs, bool copy = false)
{
    QTemporaryDir home;
    QProcess app;
    if (!startAndSummon(desktop, app, bench::appEnvironment(home, dataDir))) {
        stop(app);
        std::fprintf(stderr, "the popup never came up\n");
        return std::nullopt;
    }
    if (idleMs > 0)
        QThread::msleep(unsigned(idleMs));
    const QString copied = QStringLiteral("copied before quitting %1").arg(QDateTime::currentMSecsSinceEpoch());
    if (copy) {
        desktop.typeKey(XK_Escape); // back to the app the copy is made in
        if (!copyRead(copied)) {
            stop(app);
            std::fprintf(stderr, "the app never read the copy\n");
            return std::nullopt;
        }
    }
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(app.processId()), SIGTERM);
    const bool ended = app.waitForFinished(kGiveUpMs);
    QuitResult result{double(timer.nsecsElapsed()) / 1e6, app.exitCode(), app.exitStatus() == QProcess::CrashExit};
    if (!ended) {
        app.kill();
        app.waitForFinished();
        result.crashed = true;
    }
    if (copy && !VembaDb::openReader(dataDir + QStringLiteral("/vembas.db"))->uidByContent(copied))
        std::fprintf(stderr, "the copy read before the signal is not in the store\n");
    return result;
}

// SIGTERM, then at once a plain start (as from the applications menu) on the same data
// folder. Answers what became of the second start.
QString secondStart(bench::Desktop& desktop, const QString& dataDir)
{
    QTemporaryDir home;
    const QProcessEnvironment env = bench::appEnvironment(home, dataDir);
    QProcess first;
    if (!startAndSummon(desktop, first, env)) {
        stop(first);
        return QStringLiteral("the first start's popup never came up");
    }
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(first.processId()), SIGTERM);
    second.start(appPath(), {});
    first.waitForFinished(kGiveUpMs);
    const double firstEndedMs = double(timer.nsecsElapsed()) / 1e6;
    second.waitForFinished(kSecondStartMs);
    QString outcome;
    if (second.state() == QProcess::Running)
        outcome = QStringLiteral("ran");
    else if (second.exitCode() == 0)
        outcome = QStringLiteral("handed over to the quitting app");
    else
        outcome = QStringLiteral("gave up (status %1)").arg(second.exitCode());
    stop(second);
    stop(first);
    return outcome + QStringLiteral(", the first ended %1 ms after the signal").arg(firstEndedMs, 0, 'f', 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes = {100'000, 1'000'000};
    int runs = 5;
    int idleMs = 5000;
    for (const QString& arg : app.arguments().mid(1)) {
        if (bench::readSizesOrRuns(arg, sizes, runs))
            continue;
        if (arg.startsWith(QStringLiteral("--idle-ms="))) {
            idleMs = std::max(0, arg.mid(10).toInt());
        }
        else if (arg.startsWith(QStringLiteral("--app="))) {
            g_appPath = arg.mid(6); // another build of the app, to compare
        }
        else {
            std::fprintf(stderr, "usage: quit_app_bench [--items=100000,1000000] [--runs=5] [--idle-ms=5000] "
                                 "[--app=PATH]\n");
            return 2;
        }
    }
    if (!QFileInfo::exists(appPath()))
        qFatal("the app is not built: %s", qPrintable(appPath()));

    bench::Desktop desktop;
    const qint64 windowManager = bench::ensureWindowManager(desktop);

    std::printf("SIGTERM to the app's end (ms; median and worst), at once after the popup came up, after %d ms "
                "idle, and at once after a copy made then was read\n",
                idleMs);
    std::printf("%-8s %-8s %7s %7s  %-15s %s\n", "items", "moment", "median", "worst", "load average", "runs");
    for (int n : sizes) {
        const QString dataDir = bench::appStoreOf(n);
        struct Moment {
            const char* name;
            int idleMs;
            bool copy;
        };
        for (const Moment& moment :
             {Moment{"shown", 0, false}, Moment{"idle", idleMs, false}, Moment{"copied", idleMs, true}}) {
            QList<double> quits;
            // The first start warms the page cache; it is left out.
            for (int i = 0; i <= runs; ++i) {
                const auto result = runOnce(desktop, dataDir, moment.idleMs, moment.copy);
                if (!result)
                    return 1;
                if (result->crashed || result->exitCode != 0)
                    std::fprintf(stderr, "the app ended with status %d%s\n", result->exitCode,
                                 result->crashed ? " (crashed or killed)" : "");
                if (i > 0)
                    quits << result->quitMs;
            }
            std::printf("%-8d %-8s %7.0f %7.0f  %-15s %s\n", n, moment.name, bench::median(quits),
                        *std::max_element(quits.begin(), quits.end()), qPrintable(bench::loadAverage()),
                        qPrintable(bench::joined(quits)));
            std::fflush(stdout);
        }
        for (int i = 0; i < std::min(runs, 3); ++i)
            std::printf("%-8d second start right after the signal: %s\n", n, qPrintable(secondStart(desktop, dataDir)));
        std::fflush(stdout);
    }
    if (windowManager > 0)
        ::kill(pid_t(windowManager), SIGTERM);
    return 0;
}

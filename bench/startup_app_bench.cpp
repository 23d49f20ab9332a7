// Start-up of the real app as a user meets it: from the moment the process is started
// to the first moment the history hotkey brings the popup up, with stores of 0,
// 100,000 and 1,000,000 items. The chord is typed through XTest again and again until
// the app's window maps, so the figure holds everything between exec and an answered
// hotkey: linking, Qt's start, the store's load, the shell, the event loop and the
// popup's show.
//
// Needs an X server with a window manager and a session bus; the window manager is
// started here when none runs and openbox is installed:
//   tests/support/with-xvfb.sh dbus-run-session --config-file=tests/platform/data/session-bus.conf --
//   build/bench/startup_app_bench [--items=0,100000,1000000] [--runs=7] [--app=PATH]
// (one line).
// The stores are made once in $VEMBA_BENCH_DIR (default: a temporary folder) and copied
// to a folder of their own for the app, which may write to them.
// Goal: under 300 ms at 100,000 items, and at 1,000,000 no more than 100 ms above that.

#include "bench_stores.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <poll.h>
// Last: X11's macros (Status, None) clash with Qt's headers and the store's.
#include "app_desktop.h"

using namespace vemba;

namespace {

constexpr int kChordEveryMs = 15;
constexpr int kGiveUpMs = 30'000;

QString g_appPath;

QString appPath()
{
    return g_appPath.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/vemba")
                               : g_appPath;
}

QString dataFolderOf(int n, const QTemporaryDir& scratch)
{
    return n == 0 ? scratch.filePath(QStringLiteral("data")) : bench::appStoreOf(n);
}

// The app's own marks (milliseconds from its main()) that the table breaks the
// figure down by.
const QStringList kMarks = {QStringLiteral("store loaded"), QStringLiteral("event loop"),
                            QStringLiteral("first summon"), QStringLiteral("first frame drawn")};

struct RunResult {
    double shownMs = 0;
    double cpuMs = 0;              // the app's own CPU time (all its threads) until then
    std::optional<double> mainMs;  // exec to the app's main()
    std::optional<double> drawnMs; // exec to the popup's first frame drawn
    QMap<QString, double> marks;
};

std::optional<double> bootMark(const QString& log, const QString& label)
{
    for (const QString& line : log.split(u'\n'))
        if (line.startsWith(QStringLiteral("vemba boot: ")) && line.endsWith(u' ' + label))
            return line.section(u' ', 2, 2).toDouble();
    return std::nullopt;
}

std::optional<RunResult> runOnce(bench::Desktop& desktop, const QString& dataDir)
{
    QTemporaryDir home;
    QProcessEnvironment env = bench::appEnvironment(home, dataDir);
    env.insert(QStringLiteral("VEMBA_BOOT_TRACE"), QStringLiteral("1"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    desktop.forget();
    QElapsedTimer timer;
    timer.start();
    const qint64 execAt = QDateTime::currentMSecsSinceEpoch();
    // As started at login: it stays hidden even on a first run, so only the hotkey
    // can bring the window up.
    app.start(appPath(), {QStringLiteral("--autostart")});
    if (!app.waitForStarted(kGiveUpMs))
        qFatal("could not start %s", qPrintable(appPath()));
    std::optional<double> shown;
    double cpuMs = 0;
    while (!shown && timer.elapsed() < kGiveUpMs && app.state() == QProcess::Running) {
        if (desktop.watchAppWindows() || (desktop.typeChord(), desktop.waitForMap(kChordEveryMs))) {
            shown = double(timer.nsecsElapsed()) / 1e6;
            cpuMs = bench::cpuMsOf(app.processId());
        }
    }
    // The app's mark of its first frame comes just after the window maps.
    QString log;
    QElapsedTimer drawing;
    drawing.start();
    while (shown && !log.contains(QStringLiteral("first frame drawn")) && drawing.elapsed() < 3000 &&
           app.state() == QProcess::Running) {
        app.waitForReadyRead(50);
        log += QString::fromLocal8Bit(app.readAllStandardError());
    }
    app.terminate();
    if (!app.waitForFinished(kGiveUpMs)) {
        app.kill();
        app.waitForFinished();
    }
    log += QString::fromLocal8Bit(app.readAllStandardError());
    if (!shown) {
        std::fprintf(stderr, "the popup never came up:\n%s\n", qPrintable(log));
        return std::nullopt;
    }
    RunResult result{*shown, cpuMs, {}, {}};
    for (const QString& line : log.split(u'\n'))
        if (line.startsWith(QStringLiteral("vemba boot: began at ")))
            result.mainMs = double(line.section(u' ', 4, 4).toLongLong() - execAt);
    for (const QString& label : kMarks)
        if (const auto at = bootMark(log, label))
            result.marks[label] = *at;
    if (result.mainMs && result.marks.contains(QStringLiteral("first frame drawn")))
        result.drawnMs = *result.mainMs + result.marks[QStringLiteral("first frame drawn")];
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes = {0, 100'000, 1'000'000};
    int runs = 7;
    for (const QString& arg : app.arguments().mid(1)) {
        if (bench::readSizesOrRuns(arg, sizes, runs))
            continue;
        if (arg.startsWith(QStringLiteral("--app="))) {
            g_appPath = arg.mid(6); // another build of the app, to compare
        }
        else {
            std::fprintf(stderr, "usage: startup_app_bench [--items=0,100000,1000000] [--runs=7] [--app=PATH]\n");
            return 2;
        }
    }
    if (!QFileInfo::exists(appPath()))
        qFatal("the app is not built: %s", qPrintable(appPath()));

    bench::Desktop desktop;
    const qint64 windowManager = bench::ensureWindowManager(desktop);

    std::printf("exec to the popup shown by the hotkey (ms; medians, the first start of each size left out);\n"
                "shown: the window mapped; drawn: exec to its first frame drawn (the app's own mark);\n"
                "cpu: the app's CPU time until shown; main: exec to its main(); the marks are from its main()\n");
    std::printf("%-8s %7s %7s %6s %6s", "items", "shown", "drawn", "cpu", "main");
    for (const QString& label : kMarks)
        std::printf(" %12s", qPrintable(label.left(12)));
    std::printf("  %-15s %s\n", "load average", "runs");
    for (int n : sizes) {
        QTemporaryDir scratch;
        const QString dataDir = dataFolderOf(n, scratch);
        // The first start warms the page cache and lets a first start's one-time work
        // (an empty store's creation, a check recorded) happen outside the figures.
        QList<double> shown;
        QList<double> cpu;
        QList<double> mains;
        QList<double> drawn;
        QMap<QString, QList<double>> marks;
        for (int i = 0; i <= runs; ++i) {
            if (n == 0)
                QDir(dataDir).removeRecursively();
            const auto result = runOnce(desktop, dataDir);
            if (!result)
                return 1;
            if (i == 0)
                continue;
            shown << result->shownMs;
            cpu << result->cpuMs;
            if (result->mainMs)
                mains << *result->mainMs;
            if (result->drawnMs)
                drawn << *result->drawnMs;
            for (auto it = result->marks.cbegin(); it != result->marks.cend(); ++it)
                marks[it.key()] << it.value();
        }
        std::printf("%-8d %7.0f %7s %6.0f %6s", n, bench::median(shown),
                    drawn.isEmpty() ? "-" : qPrintable(QString::number(bench::median(drawn), 'f', 0)),
                    bench::median(cpu),
                    mains.isEmpty() ? "-" : qPrintable(QString::number(bench::median(mains), 'f', 0)));
        for (const QString& label : kMarks)
            std::printf(" %12s", marks[label].isEmpty()
                                     ? "-"
                                     : qPrintable(QString::number(bench::median(marks[label]), 'f', 0)));
        std::printf("  %-15s %s\n", qPrintable(bench::loadAverage()), qPrintable(bench::joined(shown)));
        std::fflush(stdout);
    }
    if (windowManager > 0)
        ::kill(pid_t(windowManager), SIGTERM);
    return 0;
}

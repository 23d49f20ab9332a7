// The real app's memory as a user's tools show it, with stores of 100,000 and 1,000,000
// clipboard-like items (links, code, prose, numbers, a few long texts): resident size (Rss) and proportional size (Pss,
// where a page shared with other processes counts in part) of the main process, and of the analysis engine's servers it
// runs, at four moments:
//   idle     after start-up (10 s at least), once the app's CPU time stops growing
//            (at most 60 s);
//   searched after the history hotkey and five searches typed into the popup (a one-letter
//            prefix, a word, two words, a four-word miss, another word), each settled;
//   hidden   5 s and 15 s after the window is hidden with Escape.
// The keys are typed through XTest into the real window, 80 ms apart, as a person types.
//
// Needs an X server with a window manager (openbox is started when none runs) and a
// session bus:
//   tests/support/with-xvfb.sh dbus-run-session --config-file=tests/platform/data/session-bus.conf --
//   build/bench/memory_app_bench [--items=100000,1000000] [--runs=3] [--app=PATH[,PATH...]]
// (one line). Several apps (builds to compare) take turns run by run, so that the
// machine's load falls on each alike. The stores are made once in $VEMBA_BENCH_DIR
// (default ~/.cache/vemba-bench) and copied to a folder the app may write to.
// Goals: at 100,000 items idle under 50 MiB, searched under 120 MiB, hidden 15 s under
// 60 MiB; at 1,000,000 idle under 80 MiB and searched under 160 MiB; each engine server
// under 60 MiB.

#include "bench_corpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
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

constexpr int kGiveUpMs = 30'000;
constexpr int kKeyEveryMs = 80;
constexpr int kSettleMs = 1500;

const QStringList kSearches = {QStringLiteral("e"), QStringLiteral("meeting"), QStringLiteral("budget review"),
                               QStringLiteral("zebra quantum velvet harbour"), QStringLiteral("invoice")};

struct Memory {
    double rssMb = 0;
    double pssMb = 0;
    double pssFileMb = 0;
    double pssAnonMb = 0;
};

// A process's figures from the kernel's summary of its mappings, in MiB.
std::optional<Memory> memoryOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromLatin1(f.readAll());
    auto field = [&](const char* name) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(name)),
                               QRegularExpression::MultilineOption)
                .match(text);
        return m.captured(1).toDouble() / 1024.0;
    };
    return Memory{field("Rss"), field("Pss"), field("Pss_File"), field("Pss_Anon")};
}

// The app's child processes (the analysis engine's servers), by process id.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The command's name is in parentheses and may hold spaces: the fields after it.
        const QString line = QString::fromLatin1(stat.readAll());
        const QStringList after = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
        if (after.size() > 1 && after[1].toLongLong() == pid)
            out << child;
    }
    return out;
}

QString commandOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> parts = f.readAll().split('\0');
    QStringList words;
    for (const QByteArray& p : parts)
        if (!p.isEmpty())
            words << QFileInfo(QString::fromLocal8Bit(p)).fileName();
    return words.mid(0, 2).join(u' ');
}

// Keeps the event loop of this process out of it: plain waiting.
void pause(int ms)
{
    QThread::msleep(ulong(ms));
}

struct Moment {
    Memory app;
    QMap<QString, Memory> servers; // by command
};

Moment momentOf(qint64 pid, const QString& name)
{
    // With $VEMBA_BENCH_SMAPS naming a folder, the app's whole list of mappings at each
    // moment goes there, to see what makes the figures.
    if (const QString dir = qEnvironmentVariable("VEMBA_BENCH_SMAPS"); !dir.isEmpty()) {
        QFile from(QStringLiteral("/proc/%1/smaps").arg(pid));
        QFile to(dir + QStringLiteral("/%1-%2.smaps").arg(pid).arg(QString(name).replace(u' ', u'-')));
        // Read, not copied: the kernel's files have no size.
        if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly))
            to.write(from.readAll());
    }
    Moment m;
    m.app = memoryOf(pid).value_or(Memory{});
    for (qint64 child : childrenOf(pid))
        if (const auto mem = memoryOf(child))
            m.servers[commandOf(child) + QStringLiteral(" [%1]").arg(child)] = *mem;
    return m;
}

const QStringList kMoments = {QStringLiteral("idle"), QStringLiteral("searched"), QStringLiteral("hidden 5 s"),
                              QStringLiteral("hidden 15 s")};

std::optional<QMap<QString, Moment>> runOnce(bench::Desktop& desktop, const QString& appPath, const QString& dataDir)
{
    QTemporaryDir home;
    const QProcessEnvironment env = bench::appEnvironment(home, dataDir);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    desktop.forget();
    app.start(appPath, {QStringLiteral("--autostart")});
    if (!app.waitForStarted(kGiveUpMs))
        qFatal("could not start %s", qPrintable(appPath));
    const qint64 pid = app.processId();
    QMap<QString, Moment> out;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        app.kill();
        app.waitForFinished();
        return std::nullopt;
    };

    // Idle: 10 s after the start at least (the checks after start-up read the whole
    // file), and the app's CPU time grew by less than 20 ms in each of the last 2 s.
    QElapsedTimer started;
    started.start();
    double cpu = bench::cpuMsOf(pid);
    int quiet = 0;
    while (started.elapsed() < 60'000) {
        pause(1000);
        const double now = bench::cpuMsOf(pid);
        quiet = now - cpu < 20 ? quiet + 1 : 0;
        cpu = now;
        if (quiet >= 2 && started.elapsed() >= 10'000)
            break;
    }
    out[kMoments[0]] = momentOf(pid, kMoments[0]);

    // The hotkey until the window is up, again whenever it went down meanwhile (a start
    // under load may take the first summon back, or lose the focus with it).
    auto summon = [&] {
        QElapsedTimer waiting;
        waiting.start();
        while (waiting.elapsed() < kGiveUpMs && app.state() == QProcess::Running) {
            if (desktop.watchAppWindows())
                return true;
            desktop.typeChord();
            desktop.waitForMap(50);
            pause(300);
        }
        return false;
    };
    QString typed;
    for (const QString& search : kSearches) {
        if (!desktop.watchAppWindows()) {
            if (!summon())
                return fail("the popup never came up");
            pause(500);
            typed.clear();
        }
        for (qsizetype i = 0; i < typed.size(); ++i) {
            desktop.typeKey(XK_BackSpace);
            pause(10);
        }
        for (QChar c : search) {
            desktop.typeText(QString(c));
            pause(kKeyEveryMs);
        }
        typed = search;
        pause(kSettleMs);
    }
    if (!desktop.watchAppWindows())
        return fail("the popup went down while searching");
    out[kMoments[1]] = momentOf(pid, kMoments[1]);
    if (qEnvironmentVariableIsSet("VEMBA_BENCH_SHOT"))
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     qEnvironmentVariable("VEMBA_BENCH_SHOT")});

    // Escape clears the search first, then hides the window.
    QElapsedTimer waiting;
    waiting.start();
    while (desktop.watchAppWindows() && waiting.elapsed() < 5000) {
        desktop.typeKey(XK_Escape);
        pause(300);
    }
    if (desktop.watchAppWindows())
        return fail("Escape did not hide the window");
    QElapsedTimer hidden;
    hidden.start();
    pause(5000);
    out[kMoments[2]] = momentOf(pid, kMoments[2]);
    pause(int(std::max<qint64>(0, 15'000 - hidden.elapsed())));
    out[kMoments[3]] = momentOf(pid, kMoments[3]);

    app.terminate();
    if (!app.waitForFinished(kGiveUpMs)) {
        app.kill();
        app.waitForFinished();
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    QList<int> sizes = {100'000, 1'000'000};
    int runs = 3;
    QStringList apps = {QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/vemba")};
    for (const QString& arg : qapp.arguments().mid(1)) {
        if (bench::readSizesOrRuns(arg, sizes, runs))
            continue;
        if (arg.startsWith(QStringLiteral("--app="))) {
            apps = arg.mid(6).split(u',');
        }
        else {
            std::fprintf(stderr,
                         "usage: memory_app_bench [--items=100000,1000000] [--runs=3] [--app=PATH[,PATH...]]\n");
            return 2;
        }
    }
    for (const QString& path : apps)
        if (!QFileInfo::exists(path))
            qFatal("the app is not built: %s", qPrintable(path));

    bench::Desktop desktop;
    const qint64 windowManager = bench::ensureWindowManager(desktop);

    std::printf("resident (Rss) and proportional (Pss) size in MiB, medians of the runs; file: Pss of mapped\n"
                "files, anon: Pss of the process's own memory; servers: the analysis engine's, worst one\n");
    std::printf("%-8s %-12s %-13s %7s %7s %7s %7s %12s  %s\n", "items", "app", "moment", "rss", "pss", "file", "anon",
                "server rss", "load average");
    for (int n : sizes) {
        const QString source = bench::corpusStoreOf(n);
        // Each run gets its own copy: the app writes to its store, and a summon's reads
        // should find the file as a restarted app does.
        QMap<QString, QMap<QString, QList<Memory>>> byApp;
        QMap<QString, QMap<QString, QList<double>>> serverRss;
        for (int r = 0; r < runs; ++r)
            for (const QString& path : apps) {
                QTemporaryDir data;
                QFile::copy(source + QStringLiteral("/vembas.db"), data.filePath(QStringLiteral("vembas.db")));
                QFile prefs(data.filePath(QStringLiteral("prefs.json")));
                // The first-run tour would take the typed keys.
                if (prefs.open(QIODevice::WriteOnly))
                    prefs.write("{\"coach_seen\": true}\n");
                prefs.close();
                const auto moments = runOnce(desktop, path, data.path());
                if (!moments) {
                    std::fprintf(stderr, "run %d of %s failed: left out\n", r, qPrintable(path));
                    continue;
                }
                for (auto it = moments->cbegin(); it != moments->cend(); ++it) {
                    byApp[path][it.key()] << it->app;
                    double worst = 0;
                    for (const Memory& s : it->servers)
                        worst = std::max(worst, s.rssMb);
                    serverRss[path][it.key()] << worst;
                    std::fprintf(stderr, "run %d %s %s: rss %.1f pss %.1f file %.1f anon %.1f server rss %.1f\n", r,
                                 qPrintable(path), qPrintable(it.key()), it->app.rssMb, it->app.pssMb,
                                 it->app.pssFileMb, it->app.pssAnonMb, worst);
                    if (!it->servers.isEmpty()) {
                        QStringList names = it->servers.keys();
                        std::fprintf(stderr, "run %d %s %s: servers %s\n", r, qPrintable(QFileInfo(path).path()),
                                     qPrintable(it.key()), qPrintable(names.join(QStringLiteral(", "))));
                    }
                }
            }
        for (const QString& path : apps)
            for (const QString& moment : kMoments) {
                const QList<Memory>& m = byApp[path][moment];
                auto med = [&](double Memory::*f) {
                    QList<double> v;
                    for (const Memory& x : m)
                        v << x.*f;
                    return bench::median(v);
                };
                std::printf("%-8d %-12s %-13s %7.1f %7.1f %7.1f %7.1f %12.1f  %s\n", n,
                            qPrintable(QFileInfo(path).absoluteDir().dirName().right(12)), qPrintable(moment),
                            med(&Memory::rssMb), med(&Memory::pssMb), med(&Memory::pssFileMb), med(&Memory::pssAnonMb),
                            bench::median(serverRss[path][moment]), qPrintable(bench::loadAverage()));
            }
        std::fflush(stdout);
    }
    if (windowManager > 0)
        ::kill(pid_t(windowManager), SIGTERM);
    return 0;
}

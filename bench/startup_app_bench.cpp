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
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <poll.h>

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

// The app's data folder for a store of `n` items: a copy of the benchmark's store,
// made once, so the app's own writes never reach the store the other benchmarks read.
QString dataFolderOf(int n, const QTemporaryDir& scratch)
{
    if (n == 0)
        return scratch.filePath(QStringLiteral("data"));
    const QString dir = bench::benchDir() + QStringLiteral("/app-%1").arg(n);
    const QString file = dir + QStringLiteral("/vembas.db");
    if (QFile::exists(file))
        return dir;
    const QString source = bench::storeOf(n) + QStringLiteral("/vembas.db");
    QDir().mkpath(dir);
    if (!QFile::copy(source, file + QStringLiteral(".part")) || !QFile::rename(file + QStringLiteral(".part"), file))
        qFatal("could not copy %s", qPrintable(source));
    return dir;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(u' ', 0, 2);
}

// Windows come and go while the tree is walked; a window gone meanwhile is no fault.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

class Desktop {
  public:
    Desktop() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            qFatal("no X display: run under tests/support/with-xvfb.sh");
        XSetErrorHandler(ignoreXError);
        m_codes = {XKeysymToKeycode(m_display, XK_Control_L), XKeysymToKeycode(m_display, XK_Shift_L),
                   XKeysymToKeycode(m_display, XK_q)};
    }
    ~Desktop() { XCloseDisplay(m_display); }

    void typeChord()
    {
        for (KeyCode code : m_codes)
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        for (auto it = m_codes.rbegin(); it != m_codes.rend(); ++it)
            XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
        XFlush(m_display);
    }

    // Starts watching every window named "Vemba" not watched yet; true when one is
    // already mapped.
    bool watchAppWindows()
    {
        bool viewable = false;
        watchUnder(DefaultRootWindow(m_display), 0, viewable);
        XSync(m_display, False);
        return viewable;
    }

    // Waits up to `ms` for one of the watched windows to map.
    bool waitForMap(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (XPending(m_display)) {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type == MapNotify && m_watched.contains(e.xmap.window))
                    return true;
            }
            const qint64 left = ms - timer.elapsed();
            if (left <= 0)
                return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, int(left));
        }
    }

    void forget() { m_watched.clear(); }

    bool windowManagerRuns()
    {
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", True);
        if (check == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False,
                                              AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                           count > 0;
        if (data)
            XFree(data);
        return found;
    }

  private:
    void watchUnder(Window parent, int depth, bool& viewable)
    {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, parent, &root, &up, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(m_display, children[i], &name) && name) {
                if (qstrcmp(name, "Vemba") == 0 && !m_watched.contains(children[i])) {
                    m_watched << children[i];
                    XSelectInput(m_display, children[i], StructureNotifyMask);
                    XWindowAttributes attributes;
                    if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable)
                        viewable = true;
                }
                XFree(name);
            }
            // The window manager's frames hold the app's windows one or two levels down.
            if (depth < 2)
                watchUnder(children[i], depth + 1, viewable);
        }
        if (children)
            XFree(children);
    }

    Display* m_display;
    QList<KeyCode> m_codes;
    QList<Window> m_watched;
};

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

// CPU time of every thread of a process so far, from the scheduler's own counters.
double cpuMsOf(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            ns += QString::fromLatin1(f.readAll()).section(u' ', 0, 0).toDouble();
    }
    return ns / 1e6;
}

std::optional<double> bootMark(const QString& log, const QString& label)
{
    for (const QString& line : log.split(u'\n'))
        if (line.startsWith(QStringLiteral("vemba boot: ")) && line.endsWith(u' ' + label))
            return line.section(u' ', 2, 2).toDouble();
    return std::nullopt;
}

std::optional<RunResult> runOnce(Desktop& desktop, const QString& dataDir)
{
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("VEMBA_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("VEMBA_BOOT_TRACE"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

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
            cpuMs = cpuMsOf(app.processId());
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

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString joined(const QList<double>& values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 0);
    return parts.join(u' ');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes = {0, 100'000, 1'000'000};
    int runs = 7;
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg.startsWith(QStringLiteral("--items="))) {
            sizes.clear();
            for (const QString& n : arg.mid(8).split(u','))
                sizes << n.toInt();
        }
        else if (arg.startsWith(QStringLiteral("--runs="))) {
            runs = std::max(1, arg.mid(7).toInt());
        }
        else if (arg.startsWith(QStringLiteral("--app="))) {
            g_appPath = arg.mid(6); // another build of the app, to compare
        }
        else {
            std::fprintf(stderr, "usage: startup_app_bench [--items=0,100000,1000000] [--runs=7] [--app=PATH]\n");
            return 2;
        }
    }
    if (!QFileInfo::exists(appPath()))
        qFatal("the app is not built: %s", qPrintable(appPath()));

    Desktop desktop;
    qint64 windowManager = 0;
    if (!desktop.windowManagerRuns()) {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            qFatal("no window manager runs and openbox is not installed");
        if (!QProcess::startDetached(openbox, {}, {}, &windowManager))
            qFatal("openbox did not start");
        QElapsedTimer waited;
        waited.start();
        while (!desktop.windowManagerRuns() && waited.elapsed() < 5000)
            QThread::msleep(20);
    }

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
        std::printf("%-8d %7.0f %7s %6.0f %6s", n, median(shown),
                    drawn.isEmpty() ? "-" : qPrintable(QString::number(median(drawn), 'f', 0)), median(cpu),
                    mains.isEmpty() ? "-" : qPrintable(QString::number(median(mains), 'f', 0)));
        for (const QString& label : kMarks)
            std::printf(" %12s",
                        marks[label].isEmpty() ? "-" : qPrintable(QString::number(median(marks[label]), 'f', 0)));
        std::printf("  %-15s %s\n", qPrintable(loadAverage()), qPrintable(joined(shown)));
        std::fflush(stdout);
    }
    if (windowManager > 0)
        ::kill(pid_t(windowManager), SIGTERM);
    return 0;
}

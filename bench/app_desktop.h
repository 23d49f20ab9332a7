#pragma once

// The X desktop the real-app benchmarks drive: the history hotkey typed through XTest,
// keys typed into the focused window, and the app's windows watched until they map.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>

namespace vemba::bench {

// Reads the options every app benchmark takes: --items=N,M (the store sizes) and --runs=N.
// Answers false for any other argument.
inline bool readSizesOrRuns(const QString& arg, QList<int>& sizes, int& runs)
{
    if (arg.startsWith(QStringLiteral("--items="))) {
        sizes.clear();
        for (const QString& n : arg.mid(8).split(u','))
            sizes << n.toInt();
        return true;
    }
    if (arg.startsWith(QStringLiteral("--runs="))) {
        runs = std::max(1, arg.mid(7).toInt());
        return true;
    }
    return false;
}

// The middle of the runs (the mean of the two middle ones of an even count; 0 for none).
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The runs in whole milliseconds, as the figures list them.
inline QString joined(const QList<double>& values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 0);
    return parts.join(u' ');
}

inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(u' ', 0, 2);
}

// Windows come and go while the tree is walked; a window gone meanwhile is no fault.
inline int ignoreXError(Display*, XErrorEvent*)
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
    // mapped.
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

    // Presses and releases the key, with the modifiers held around it.
    void typeKey(KeySym key, const QList<KeySym>& modifiers = {})
    {
        QList<KeyCode> codes;
        for (KeySym m : modifiers)
            codes << XKeysymToKeycode(m_display, m);
        for (KeyCode code : codes)
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
        XFlush(m_display);
    }

    // Lower-case letters, digits and spaces, as typed on the keyboard.
    void typeText(const QString& text)
    {
        for (QChar c : text)
            typeKey(c == u' ' ? XK_space : KeySym(c.unicode()));
    }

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
                if (qstrcmp(name, "Vemba") == 0) {
                    if (!m_watched.contains(children[i])) {
                        m_watched << children[i];
                        XSelectInput(m_display, children[i], StructureNotifyMask);
                    }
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

// The app's environment for one run: a home, settings and runtime folder of its own in
// `home`, the store in `dataDir`, on the X display.
inline QProcessEnvironment appEnvironment(const QTemporaryDir& home, const QString& dataDir)
{
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("VEMBA_DATA_DIR"), dataDir);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// CPU time of every thread of a process so far, from the scheduler's own counters.
inline double cpuMsOf(qint64 pid)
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

// Starts openbox when no window manager runs; answers its process id (0 when one ran).
inline qint64 ensureWindowManager(Desktop& desktop)
{
    qint64 windowManager = 0;
    if (desktop.windowManagerRuns())
        return 0;
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        qFatal("no window manager runs and openbox is not installed");
    if (!QProcess::startDetached(openbox, {}, {}, &windowManager))
        qFatal("openbox did not start");
    QElapsedTimer waited;
    waited.start();
    while (!desktop.windowManagerRuns() && waited.elapsed() < 5000)
        QThread::msleep(20);
    return windowManager;
}

} // namespace vemba::bench

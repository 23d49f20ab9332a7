#pragma once

// Helpers for tests that run against a real X server (each test gets its own Xvfb).

#include "platform/x11/x11_connection.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Xlib's macros clash with names in gtest and in the code under test.
#undef KeyPress
#undef KeyRelease
#undef None

namespace vemba::testing {

// A second client of the same X server: another program as far as the server knows.
class OtherClient {
  public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    Display* display() const { return m_display; }
    KeyCode keycode(KeySym sym) const { return XKeysymToKeycode(m_display, sym); }
    void key(KeySym sym, bool down) const
    {
        XTestFakeKeyEvent(m_display, keycode(sym), down, CurrentTime);
        XSync(m_display, False);
    }
    void tap(KeySym sym) const
    {
        key(sym, true);
        key(sym, false);
    }
    // Presses the modifiers, taps the key, releases the modifiers in reverse.
    void chord(std::initializer_list<KeySym> modifiers, KeySym sym) const
    {
        for (KeySym m : modifiers)
            key(m, true);
        tap(sym);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
            key(*it, false);
    }
    bool isDown(KeySym sym) const
    {
        char keys[32];
        XQueryKeymap(m_display, keys);
        const KeyCode code = keycode(sym);
        return keys[code / 8] & (1 << (code % 8));
    }

  private:
    Display* m_display;
};

// Runs a command line tool and waits for it while this process keeps answering the
// X server (a tool that reads our clipboard needs that). Answers its standard output.
inline QByteArray runTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    // A tool that never ends fails the test instead of stalling the run.
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    return process.readAllStandardOutput();
}

inline bool haveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

} // namespace vemba::testing

// Skips a test that has no X server to talk to.
#define VEMBA_REQUIRE_X11()                                                                                            \
    do {                                                                                                               \
        if (!vemba::x11::Connection::fromQt())                                                                         \
            GTEST_SKIP() << "needs an X server (the test runs under xvfb-run)";                                        \
    } while (0)

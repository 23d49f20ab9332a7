// From the history hotkey to the window shown with the popup, on a real X server (run it under
// tests/support/with-xvfb.sh), with the app's real controller on a store of 100,000
// items. The hotkey is typed through XTest by a second X client, as a keyboard
// would; the window counts as shown once the X server has mapped and exposed it and
// the popup has painted itself into it.

#include "desk/local_desk_repo.h"
#include "placeholder_surfaces.h"
#include "platform/desktop_notifications.h"
#include "platform/x11/x11_global_hotkeys.h"
#include "platform/x11/x11_platform_bridge.h"
#include "shell/desk_adapter.h"
#include "shell/popup_surface.h"
#include "shell/qt_desktop.h"
#include "shell/real_app.h"
#include "store/vemba_db.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

using namespace vemba;

namespace {

// Sets how many rows the store holds before the first keypress, and so how long the fill in
// Desktop's constructor takes. None of that time enters the figures, which start at the chord.
constexpr int kItems = 100'000;

QList<Vemba> manyItems()
{
    QList<Vemba> out;
    out.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        Vemba v;
        // The index is padded to 12 digits, so item 42 ends in 000000000042 and each uid is
        // distinct and keeps the shape of a UUID.
        v.uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        v.createdAt = 1'700'000'000 + i;
        v.updatedAt = v.createdAt;
        v.content = QStringLiteral("item %1 meeting notes https://example.com/%1 budget review").arg(i);
        v.preview = v.content;
        v.byteSize = v.content->size();
        out << v;
    }
    return out;
}

// The app as main() puts it together, minus the session bus.
struct Desktop {
    // Order matters from here down: members are destroyed in reverse, so app goes before the desk
    // and services it was given, and the folder goes last.
    QTemporaryDir dir;
    QtScheduler scheduler;
    X11PlatformBridge platform{scheduler, {}};
    RootWindow window;
    FakeNotificationService notifications;
    QtTrayIcon tray;
    X11GlobalHotkeys hotkeys;
    std::unique_ptr<LocalDeskRepo> repo;
    std::unique_ptr<DeskShellAdapter> desk;
    DesktopLinks links;
    QtScreenInfo screens;
    std::unique_ptr<RealApp> app;

    Desktop()
    {
        // The handle returned by open() is a temporary, gone at the end of this statement, so the
        // rows are written before repo loads from the same folder.
        VembaDb::open(dir.filePath(QStringLiteral("vembas.db")))->bulkLoad(manyItems(), nullptr);
        // Asking for the id forces the native window into being; until then windowHandle() is null
        // and the platform would get no window.
        window.winId();
        platform.setWindow(window.windowHandle());
        repo = std::make_unique<LocalDeskRepo>(platform, dir.path(), SystemClock::instance(), &scheduler);
        repo->load();
        desk = std::make_unique<DeskShellAdapter>(*repo);
        app = std::make_unique<RealApp>(
            *desk,
            ShellServices{platform, hotkeys, notifications, tray, screens, SystemClock::instance(), scheduler, links},
            window, true, placeholderSurfaces());
        app->start();
        QCoreApplication::processEvents();
    }
    // isVisible() is Qt's own flag and turns true before the server has answered, so exposure is
    // asked for as well.
    bool shown() const { return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed(); }
};

// A keyboard of its own: another client of the same X server.
class Keyboard {
  public:
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // Presses the keys in the order given and releases them in reverse, so Control and Shift are
    // already down when Q goes down and are still held when it comes up.
    void chord(std::initializer_list<KeySym> keys)
    {
        for (KeySym k : keys)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *it), False, CurrentTime);
        // Xlib buffers requests; without the flush the keys could sit in this client while the
        // benchmark waits for the window.
        XFlush(m_display);
    }

  private:
    Display* m_display;
};

// Notes the popup's paints.
class PaintWatch : public QObject {
  public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // Returning false lets the event go on to the widget, which still has to paint.
        return false;
    }
};

// Runs the app's own event loop on this thread, so the hotkey is handled inside this call. The
// condition is tested only between rounds of events, so a paint noted by PaintWatch has finished
// by then. Gives false after five seconds.
template <typename Pred> bool spinUntil(Pred pred)
{
    QElapsedTimer limit;
    limit.start();
    while (!pred()) {
        if (limit.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void historyHotkeyToWindowShown(benchmark::State& state)
{
    static Desktop desktop;
    Keyboard keyboard;
    PaintWatch paints;
    desktop.window.content()->installEventFilter(&paints);
    std::vector<double> ms;
    for (auto _ : state) {
        // Cleared before the chord, or a paint from the previous round would count for this one.
        paints.painted = false;
        QElapsedTimer timer;
        timer.start();
        keyboard.chord({XK_Control_L, XK_Shift_L, XK_q});
        if (!spinUntil([&] { return desktop.shown() && paints.painted; })) {
            state.SkipWithError("the window did not come up");
            return;
        }
        // SetIterationTime takes seconds, while the list behind the percentiles holds
        // milliseconds: 0.012 s is stored as 12.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);

        // Hiding comes after the time is recorded, so it costs the figure nothing. The next round
        // needs a hidden window, or shown() would be true at once.
        desktop.app->summoner().hide();
        spinUntil([&] { return !desktop.shown(); });
    }
    std::sort(ms.begin(), ms.end());
    // Picks from the sorted list by rank: with 200 samples, 0.95 gives index 190. The min keeps a
    // share of 1 on the last sample.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["max_ms"] = ms.back();
    state.counters["items"] = desktop.repo->matchCount();
}
BENCHMARK(historyHotkeyToWindowShown)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Tested before QApplication is built, because Qt's X11 platform aborts the process when it
    // finds no display.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "shell_bench needs an X server: run it under tests/support/with-xvfb.sh\n");
        return 1;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

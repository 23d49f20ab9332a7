#include "platform/foreground_app.h"
#include "platform/running_apps.h"
#include "platform/x11/gem_toast.h"
#include "platform/x11/x11_platform_bridge.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QWidget>

#include "x11_test_support.h" // last: it tames Xlib's macros

using namespace vemba;
using namespace vemba::testing;

namespace {

class X11Windows : public ::testing::Test {
  protected:
    void SetUp() override
    {
        VEMBA_REQUIRE_X11();
        ASSERT_TRUE(other.display());
        // A running program to stand behind the foreign windows.
        program.start("cat", {});
        ASSERT_TRUE(program.waitForStarted());
    }
    void TearDown() override
    {
        // A window manager played in one test must not linger for the next.
        if (Display* d = other.display()) {
            for (const char* name : {"_NET_SUPPORTED", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"})
                XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False));
            XSync(d, False);
        }
        program.kill();
        program.waitForFinished();
    }

    // A top-level window of another program, named like one of the given class.
    Window foreignWindow(const char* instance, const char* wmClass, qint64 pid)
    {
        Display* d = other.display();
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(wmClass)};
        XSetClassHint(d, w, &hint);
        if (pid > 0) {
            const unsigned long value = static_cast<unsigned long>(pid);
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        XMapWindow(d, w);
        XSync(d, False);
        return w;
    }
    void focus(Window w)
    {
        XSetInputFocus(other.display(), w, RevertToPointerRoot, CurrentTime);
        XSync(other.display(), False);
    }
    Window focused()
    {
        Window w;
        int revert;
        XGetInputFocus(other.display(), &w, &revert);
        return w;
    }
    // Plays an EWMH window manager's part: announces support and names the active window.
    void announceActive(Window w, QList<Window> clients = {})
    {
        Display* d = other.display();
        const Window root = DefaultRootWindow(d);
        const unsigned long supported[] = {XInternAtom(d, "_NET_ACTIVE_WINDOW", False)};
        XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 1);
        const unsigned long active = w;
        XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&active), 1);
        std::vector<unsigned long> list(clients.begin(), clients.end());
        XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        XSync(d, False);
    }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    X11PlatformBridge bridge{scheduler, X11PlatformOptions{}};
    OtherClient other;
    QProcess program;
};

} // namespace

TEST_F(X11Windows, FrontmostWithoutAWindowManagerIsTheFocusedWindow)
{
    EXPECT_FALSE(bridge.frontmostApp()); // the focus is on the root
    const Window terminal = foreignWindow("gnome-terminal-server", "Gnome-terminal", program.processId());
    focus(terminal);
    const auto app = bridge.frontmostApp();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleId, "Gnome-terminal");
    EXPECT_EQ(app->name, "cat");
    EXPECT_EQ(foregroundAppTag(bridge), QString("terminal"));
    EXPECT_FALSE(bridge.caretScreenPoint());
}

TEST_F(X11Windows, FrontmostByTheWindowManagerAndNeverThisApp)
{
    const Window chrome = foreignWindow("google-chrome", "Google-chrome", program.processId());
    const Window unnamed = foreignWindow("tool", "Tool", 0);
    QWidget own;
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));

    announceActive(chrome, {chrome, unnamed, Window(own.winId())});
    ASSERT_TRUE(bridge.frontmostApp());
    EXPECT_EQ(foregroundAppKey(bridge), QString("chrome"));

    // Without a process the class names the app.
    announceActive(unnamed, {chrome, unnamed, Window(own.winId())});
    EXPECT_EQ(bridge.frontmostApp(), (AppIdentity{"Tool", QString()}));

    announceActive(Window(own.winId()), {chrome, unnamed, Window(own.winId())});
    EXPECT_FALSE(bridge.frontmostApp());

    EXPECT_EQ(runningApps(bridge), (QList<RunningApp>{{"chrome", "cat"}, {"tool", "tool"}}));
}

TEST_F(X11Windows, PresentTakesTheFocusAndDismissGivesItBack)
{
    const Window editor = foreignWindow("gedit", "Gedit", program.processId());
    focus(editor);

    EXPECT_FALSE(bridge.presentWindow(true)); // no window yet: the caller falls back
    QLineEdit popup;
    popup.resize(320, 200);
    popup.winId();
    bridge.setWindow(popup.windowHandle());

    ASSERT_TRUE(bridge.presentWindow(true));
    EXPECT_TRUE(popup.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popup, 5000));
    EXPECT_EQ(focused(), Window(popup.winId()));

    ASSERT_TRUE(bridge.dismissWindow());
    EXPECT_FALSE(popup.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return focused() == editor; }, 5000));
}

TEST_F(X11Windows, GemToastShowsBrieflyWithoutTakingTheFocus)
{
    QLineEdit field;
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field, 5000));

    ASSERT_TRUE(bridge.showNativeGemToast());
    GemToast* toast = nullptr;
    for (QWindow* w : QGuiApplication::allWindows())
        if (auto* t = qobject_cast<GemToast*>(w))
            toast = t;
    ASSERT_TRUE(toast);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(toast, 5000));
    EXPECT_TRUE(toast->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(focused(), Window(field.winId()));

    scheduler.advance(GemToast::kShownMs - 1);
    EXPECT_TRUE(toast->isVisible());
    scheduler.advance(1);
    EXPECT_FALSE(toast->isVisible());
}

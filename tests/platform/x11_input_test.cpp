/*
 * Checks that the bridge's injected paste and copy keystrokes reach the window in focus with the
 * right modifiers. The fixture's tests use a real Qt line edit and read the outcome from the
 * field, the clipboard or the key state, while a second client holds down the keys of a hotkey.
 * The last test puts that client's own window in front under a chosen window class and records
 * which modifiers accompany V.
 */
#include "platform/x11/x11_platform_bridge.h"

#include <QApplication>
#include <QLineEdit>
#include <optional>
#include <X11/keysym.h>

#include "x11_test_support.h" // last: it tames Xlib's macros

using namespace vemba;
using namespace vemba::testing;

namespace {

class X11Input : public ::testing::Test {
  protected:
    void SetUp() override
    {
        VEMBA_REQUIRE_X11();
        ASSERT_TRUE(other.display());
        field.resize(300, 40);
        field.show();
        field.activateWindow();
        // Injected keys go to whatever holds the focus, so a test may start only once the window
        // is active and the field itself has the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&field, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return field.hasFocus(); }, 5000));
    }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    X11PlatformBridge bridge{scheduler, X11PlatformOptions{}};
    OtherClient other;
    QLineEdit field;
};

} // namespace

TEST_F(X11Input, PasteChordReachesTheFocusedField)
{
    EXPECT_TRUE(bridge.inputInjectionAvailable());
    EXPECT_TRUE(bridge.inputInjectionAvailable(true)); // nothing to prompt for
    ASSERT_TRUE(bridge.writeTextToClipboard("pasted text"));
    bridge.sendPaste();
    // The keystroke travels through the X server and back into this event loop, so the text can
    // appear after sendPaste has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.text() == "pasted text"; }, 5000)) << field.text().toStdString();
}

TEST_F(X11Input, ChordSafePasteReleasesTheHotkeysKeysFirst)
{
    // The hotkey Shift+Alt+F9 is still held when its handler pastes: Ctrl+V would
    // arrive as Ctrl+Shift+Alt+V, which pastes nothing.
    other.key(XK_Shift_L, true);
    other.key(XK_Alt_L, true);
    other.key(XK_F9, true);
    // If the hold had not reached the server, the releases checked below would prove nothing.
    ASSERT_TRUE(other.isDown(XK_Shift_L));

    ASSERT_TRUE(bridge.writeTextToClipboard("chord safe"));
    bridge.sendPasteChordSafe();
    EXPECT_TRUE(QTest::qWaitFor([&] { return field.text() == "chord safe"; }, 5000)) << field.text().toStdString();
    // The hotkey's keys are not pressed again after the paste, and the Control used for the paste
    // itself is up as well.
    EXPECT_FALSE(other.isDown(XK_Shift_L));
    EXPECT_FALSE(other.isDown(XK_Alt_L));
    EXPECT_FALSE(other.isDown(XK_F9));
    EXPECT_FALSE(other.isDown(XK_Control_L));
}

TEST_F(X11Input, ChordSafeCopyPutsTheSelectionOnTheClipboard)
{
    field.setText("copy me");
    field.selectAll();
    other.key(XK_Control_L, true);
    other.key(XK_Shift_L, true);
    // The field's own copy takes the clipboard, so a changed number is the sign that the copy
    // keystroke arrived.
    const qint64 before = bridge.clipboardSequence();
    bridge.sendCopyChordSafe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.clipboardSequence() != before; }, 5000));
    EXPECT_EQ(bridge.clipboardText(), QString("copy me"));
}

namespace {

// A top-level window of another client that takes the input focus and keeps the key
// presses it gets, as the app in front would.
class FocusedWindow {
  public:
    FocusedWindow(const OtherClient& other, const char* instance, const char* className) : m_display(other.display())
    {
        // WM_CLASS holds two strings, each closed by a zero byte: for kitty that is 5 + 1 + 5 + 1
        // = 12 bytes.
        const QByteArray wmClass = QByteArray(instance) + '\0' + QByteArray(className) + '\0';
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 300, 80, 0, 0, 0);
        XChangeProperty(m_display, m_window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(wmClass.constData()), int(wmClass.size()));
        // Selected before mapping, or the MapNotify awaited below could be missed. That wait is
        // needed because X answers with an error when the focus is set to a window not yet
        // viewable.
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do
            XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~FocusedWindow()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    // Waits for a press of `sym` and answers the modifiers that were held with it.
    std::optional<unsigned> modifiersOfPress(KeySym sym)
    {
        std::optional<unsigned> found;
        const bool pressed = QTest::qWaitFor(
            [&] {
                XEvent event;
                // Presses of other keys, such as Control itself, are taken off the queue and
                // passed over. Index 0 gives the keysym without Shift, so Ctrl+Shift+V still
                // matches XK_v, and the mask then drops the lock bits.
                while (!found && XCheckWindowEvent(m_display, m_window, KeyPressMask, &event))
                    if (XLookupKeysym(&event.xkey, 0) == sym)
                        found = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask);
                return found.has_value();
            },
            5000);
        return pressed ? found : std::nullopt;
    }

  private:
    Display* m_display;
    Window m_window = 0;
};

} // namespace

// Terminals paste the clipboard with Ctrl+Shift+V; in them Ctrl+V quotes the next
// key into the shell instead.
TEST(X11PasteTarget, TerminalsGetCtrlShiftVOthersCtrlV)
{
    VEMBA_REQUIRE_X11();
    ManualClock clock;
    ManualScheduler scheduler{clock};
    X11PlatformBridge bridge{scheduler, X11PlatformOptions{}};
    OtherClient other;
    ASSERT_TRUE(other.display());

    // The last row has "terminal" in its name yet expects plain Ctrl+V: matching on a part of the
    // class would send it the wrong chord.
    const struct {
        const char* instance;
        const char* className;
        bool chordSafe;
        unsigned modifiers;
    } cases[] = {
        {"xfce4-terminal", "Xfce4-terminal", false, ControlMask | ShiftMask},
        {"kitty", "kitty", true, ControlMask | ShiftMask},
        {"konsole", "konsole", false, ControlMask | ShiftMask},
        {"gedit", "Gedit", false, ControlMask},
        {"gedit", "Gedit", true, ControlMask},
        {"terminal-notes", "Terminal-notes", true, ControlMask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.className) + (c.chordSafe ? " chord-safe" : ""));
        // Each case gets a new window, destroyed at the end of its round, so no key press carries
        // over from the one before.
        FocusedWindow target(other, c.instance, c.className);
        if (c.chordSafe) {
            // The quick-paste hotkey's modifiers are still held.
            other.key(XK_Shift_L, true);
            other.key(XK_Alt_L, true);
            bridge.sendPasteChordSafe();
        }
        else {
            bridge.sendPaste();
        }
        // The chord-safe rows hold Shift and Alt, so gedit's result of Control alone shows that
        // both were released before V went down. No press within the limit gives an empty
        // optional, which fails here too.
        EXPECT_EQ(target.modifiersOfPress(XK_v), std::optional<unsigned>(c.modifiers));
        EXPECT_FALSE(other.isDown(XK_Shift_L));
        EXPECT_FALSE(other.isDown(XK_Control_L));
        EXPECT_FALSE(other.isDown(XK_Alt_L));
    }
}

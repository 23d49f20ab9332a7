/*
 * Checks the global hotkeys against a second X connection that types keys and competes for the
 * same chords. Typed chords reach the callbacks through this thread's event loop, so the tests
 * wait with qWaitFor instead of looking at once. Held and released grabs are probed from the other
 * side, because X refuses one client a combination that another has grabbed. The last test leaves
 * grabs aside and turns key events into bindings from the keys held on the keyboard.
 */
#include "platform/x11/x11_global_hotkeys.h"
#include "platform/x11/x11_key_events.h"

#include <X11/keysym.h>

#include "x11_test_support.h" // last: it tames Xlib's macros

using namespace vemba;
using namespace vemba::testing;

namespace {

int g_lastXError = 0;
// An Xlib error handler gets no user data, so the code travels through a global. Returning lets
// the test go on; Xlib's default handler would end the process on a refused grab.
int recordError(Display*, XErrorEvent* e)
{
    g_lastXError = e->error_code;
    return 0;
}

class X11Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override
    {
        VEMBA_REQUIRE_X11();
        ASSERT_TRUE(other.display());
    }
    // Whether the other client may grab the chord on the root window itself.
    bool otherCanGrab(KeySym sym, unsigned modifiers)
    {
        Display* d = other.display();
        auto previous = XSetErrorHandler(recordError);
        // Zero means no error, so a code left by an earlier probe has to be cleared first.
        g_lastXError = 0;
        XGrabKey(d, other.keycode(sym), modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        // XGrabKey has no reply; only this round trip brings a BadAccess back before the code is
        // looked at.
        XSync(d, False);
        const bool granted = g_lastXError == 0;
        if (granted)
            XUngrabKey(d, other.keycode(sym), modifiers, DefaultRootWindow(d));
        // The grab given back must reach the server before hotkeys tries the chord on its own
        // connection, and an error must arrive while recordError is still installed.
        XSync(d, False);
        XSetErrorHandler(previous);
        return granted;
    }

    OtherClient other;
    X11GlobalHotkeys hotkeys;
};

HotKey hotKey(bool ctrl, bool shift, bool alt, bool win, qint64 usage)
{
    return HotkeyBinding{ctrl, shift, alt, win, usage, QStringLiteral("?")}.toHotKey();
}

} // namespace

TEST_F(X11Hotkeys, GrabbedChordFiresWhateverTheLockKeys)
{
    int fired = 0;
    QString error;
    ASSERT_TRUE(hotkeys.registerHotKey(
        hotKey(true, true, false, false, 0x70014), [&] { ++fired; }, &error))
        << error.toStdString();

    other.chord({XK_Control_L, XK_Shift_L}, XK_q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));

    // Q alone, or with other modifiers, is not the hotkey; the next chord shows that
    // they were passed over rather than still on their way.
    other.tap(XK_q);
    other.chord({XK_Control_L}, XK_q);
    other.chord({XK_Control_L, XK_Shift_L, XK_Alt_L}, XK_q);
    other.tap(XK_Caps_Lock); // Caps Lock on
    // X reports lock keys as modifier bits and matches a grab's modifiers exactly, so with Caps
    // Lock on this chord arrives only through a grab that includes LockMask.
    other.chord({XK_Control_L, XK_Shift_L}, XK_q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 2; }, 5000));
    other.tap(XK_Num_Lock); // and Num Lock
    other.chord({XK_Control_L, XK_Shift_L}, XK_q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 3; }, 5000));
    // The locks are toggles kept by the server; a second tap turns them off again for later tests.
    other.tap(XK_Caps_Lock);
    other.tap(XK_Num_Lock);
    other.chord({XK_Control_L, XK_Shift_L}, XK_q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 4; }, 5000));
    EXPECT_EQ(fired, 4);
}

TEST_F(X11Hotkeys, AHeldKeyRepeatingFiresOnce)
{
    int fired = 0;
    ASSERT_TRUE(hotkeys.registerHotKey(hotKey(true, false, false, false, 0x70008), [&] { ++fired; }));
    // The server's own repeats cannot be made with XTest: feed the events as they
    // arrive from a keyboard that repeats (presses without releases in between).
    auto event = [&](quint8 type, quint32 time) {
        xcb_key_press_event_t e{};
        e.response_type = type;
        e.detail = other.keycode(XK_e);
        e.root = e.event = DefaultRootWindow(other.display());
        e.state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK;
        e.time = time;
        return hotkeys.nativeEventFilter("xcb_generic_event_t", &e, nullptr);
    };
    // The presses at 1000, 1600 and 5000 fire. Those at 1500 and 1530 are repeats of a key still
    // down and are consumed without firing. The one at 5000 has no release before it either, but a
    // gap of 3400 ms is too long for a repeat, while the 500 ms before 1500 was not.
    EXPECT_TRUE(event(XCB_KEY_PRESS, 1000));
    EXPECT_TRUE(event(XCB_KEY_PRESS, 1500));
    EXPECT_TRUE(event(XCB_KEY_PRESS, 1530));
    EXPECT_TRUE(event(XCB_KEY_RELEASE, 1540));
    EXPECT_TRUE(event(XCB_KEY_PRESS, 1600)); // pressed again
    // A release that never came (the grab ended elsewhere) does not block the hotkey.
    EXPECT_TRUE(event(XCB_KEY_PRESS, 5000));
    // Lets a callback that was queued rather than called directly run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 3);
}

TEST_F(X11Hotkeys, CommandFlagIsTheSuperKey)
{
    int fired = 0;
    ASSERT_TRUE(hotkeys.registerHotKey(hotKey(false, false, false, true, 0x70008), [&] { ++fired; }));
    other.chord({XK_Super_L}, XK_e);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
}

TEST_F(X11Hotkeys, AChordTakenByAnotherProgramIsReportedAndLeavesNoGrabBehind)
{
    Display* d = other.display();
    // Only the Caps Lock variant is taken; the plain chord stays free, so the refusal must come
    // from a variant.
    XGrabKey(d, other.keycode(XK_k), ControlMask | Mod1Mask | LockMask, DefaultRootWindow(d), False, GrabModeAsync,
             GrabModeAsync);
    // Requests on two connections have no common order: without this round trip the registration
    // could reach the server first and win.
    XSync(d, False);

    QString error;
    EXPECT_FALSE(hotkeys.registerHotKey(
        hotKey(true, false, true, false, 0x7000E), [] {}, &error));
    EXPECT_EQ(error, "the chord is taken by another program");
    // The variants granted before the refusal were given back.
    EXPECT_TRUE(otherCanGrab(XK_k, ControlMask | Mod1Mask));

    XUngrabKey(d, other.keycode(XK_k), ControlMask | Mod1Mask | LockMask, DefaultRootWindow(d));
    XSync(d, False);
    // A refused chord must not be remembered as used, or this second try would fail.
    EXPECT_TRUE(hotkeys.registerHotKey(
        hotKey(true, false, true, false, 0x7000E), [] {}, &error));
    EXPECT_FALSE(otherCanGrab(XK_k, ControlMask | Mod1Mask));
    EXPECT_FALSE(otherCanGrab(XK_k, ControlMask | Mod1Mask | LockMask));

    hotkeys.unregisterAll();
    EXPECT_TRUE(otherCanGrab(XK_k, ControlMask | Mod1Mask));
    EXPECT_TRUE(otherCanGrab(XK_k, ControlMask | Mod1Mask | LockMask));
}

TEST_F(X11Hotkeys, EveryChordHoldsAllItsLockVariantsUntilAllAreGivenBack)
{
    struct Chord {
        qint64 usage;
        KeySym sym;
    };
    const QList<Chord> chords = {{0x7000E, XK_k}, {0x7000F, XK_l}, {0x70010, XK_m}};
    const unsigned ctrlAlt = ControlMask | Mod1Mask;
    // Lock and Num Lock (Mod2 on this server's map), alone and together.
    const QList<unsigned> locks = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    // The second round shows that unregisterAll leaves nothing behind that hinders registering the
    // same chords again.
    for (int round = 0; round < 2; ++round) {
        for (const Chord& c : chords)
            ASSERT_TRUE(hotkeys.registerHotKey(hotKey(true, false, true, false, c.usage), [] {}));
        // A chord taken elsewhere is refused without loosening the ones already held.
        Display* d = other.display();
        XGrabKey(d, other.keycode(XK_n), ctrlAlt | Mod2Mask, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(d, False);
        EXPECT_FALSE(hotkeys.registerHotKey(hotKey(true, false, true, false, 0x70011), [] {}));
        XUngrabKey(d, other.keycode(XK_n), ctrlAlt | Mod2Mask, DefaultRootWindow(d));
        XSync(d, False);
        EXPECT_TRUE(otherCanGrab(XK_n, ctrlAlt));
        // 3 chords in 4 lock states make 12 combinations, each of which must still be held after
        // the refusal.
        for (const Chord& c : chords)
            for (unsigned lock : locks)
                EXPECT_FALSE(otherCanGrab(c.sym, ctrlAlt | lock)) << round << " " << c.sym << " " << lock;

        hotkeys.unregisterAll();
        for (const Chord& c : chords)
            for (unsigned lock : locks)
                EXPECT_TRUE(otherCanGrab(c.sym, ctrlAlt | lock)) << round << " " << c.sym << " " << lock;
    }
}

TEST_F(X11Hotkeys, RefusesUnknownKeysAndASecondUseOfOneChord)
{
    QString error;
    EXPECT_FALSE(hotkeys.registerHotKey(
        hotKey(true, false, false, false, 0x7FFFF), [] {}, &error));
    EXPECT_EQ(error, "no key for usage 0x7ffff");
    EXPECT_TRUE(hotkeys.registerHotKey(
        hotKey(true, false, false, false, 0x7001E), [] {}, &error));
    // X lets one client repeat its own grab without an error, so this clash has to be found in the
    // class's own records, and it gets a message of its own.
    EXPECT_FALSE(hotkeys.registerHotKey(
        hotKey(true, false, false, false, 0x7001E), [] {}, &error));
    EXPECT_EQ(error, "the chord is already used by another hotkey");
}

TEST_F(X11Hotkeys, KeyEventsBecomeBindingsFromTheKeysHeldDown)
{
    Display* d = other.display();
    auto press = [&](KeySym sym, Qt::Key key, const QString& text) {
        return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, other.keycode(sym), sym, 0, text);
    };

    // The event carries no modifiers; the keys held on the keyboard count.
    other.key(XK_Control_L, true);
    other.key(XK_Shift_R, true);
    EXPECT_EQ(hotkeyBindingFromKeyEvent(press(XK_q, Qt::Key_Q, "q")),
              (HotkeyBinding{true, true, false, false, 0x70014, "Q"}));
    // Shift+1 is still the key "1".
    EXPECT_EQ(hotkeyBindingFromKeyEvent(press(XK_1, Qt::Key_Exclam, "!")),
              (HotkeyBinding{true, true, false, false, 0x7001E, "1"}));
    // A modifier alone makes no binding.
    EXPECT_FALSE(hotkeyBindingFromKeyEvent(press(XK_Control_L, Qt::Key_Control, "")));
    // Held keys are state of the server, so they are let go here; otherwise Control and Shift
    // would show up in the next bindings too.
    other.key(XK_Shift_R, false);
    other.key(XK_Control_L, false);

    other.key(XK_Super_L, true);
    other.key(XK_Alt_L, true);
    // Alt sets the third flag and Super the fourth. The label is a name for the key, not the
    // event's text, which is a blank here and empty for F5.
    EXPECT_EQ(hotkeyBindingFromKeyEvent(press(XK_space, Qt::Key_Space, " ")),
              (HotkeyBinding{false, false, true, true, 0x7002C, "SPACE"}));
    EXPECT_EQ(hotkeyBindingFromKeyEvent(press(XK_F5, Qt::Key_F5, "")),
              (HotkeyBinding{false, false, true, true, 0x7003E, "F5"}));
    other.key(XK_Alt_L, false);
    other.key(XK_Super_L, false);
    XSync(d, False);
}

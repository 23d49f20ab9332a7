#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_platform_bridge.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vemba {

namespace {

bool isLockKey(KeySym sym)
{
    return sym == XK_Caps_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock || sym == XK_Shift_Lock;
}

bool hasXTest(Display* display)
{
    int event, error, major, minor;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

} // namespace

bool X11PlatformBridge::inputInjectionAvailable(bool)
{
    const auto x = x11::Connection::fromQt();
    return x && hasXTest(x->display());
}

void X11PlatformBridge::sendChord(unsigned long keysym, bool withShift, bool releaseHeldKeys)
{
    const auto x = x11::Connection::fromQt();
    if (!x || !hasXTest(x->display()))
        return;
    Display* display = x->display();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(display, KeySym(keysym));
    if (!control || !key || (withShift && !shift))
        return;

    if (releaseHeldKeys) {
        // Right after a global hotkey its keys may still be down: Shift or Alt would
        // turn Ctrl+V into another chord, and the hotkey's own key keeps the key grab
        // active, which would send the chord to us instead of the app in front.
        char keys[32];
        XQueryKeymap(display, keys);
        for (int code = 8; code < 256; ++code) {
            if (!(keys[code / 8] & (1 << (code % 8))))
                continue;
            if (isLockKey(XkbKeycodeToKeysym(display, KeyCode(code), 0, 0)))
                continue;
            XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
        }
    }
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
}

// Terminal emulators paste the clipboard with Ctrl+Shift+V: there Ctrl+V makes the
// shell take the next key literally.
void X11PlatformBridge::sendPaste()
{
    sendChord(XK_v, pasteTargetIsTerminal(), false);
}

void X11PlatformBridge::sendPasteChordSafe()
{
    sendChord(XK_v, pasteTargetIsTerminal(), true);
}

void X11PlatformBridge::sendCopyChordSafe()
{
    sendChord(XK_c, false, true);
}

} // namespace vemba

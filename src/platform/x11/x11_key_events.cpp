/*
 * Turns a Qt key press into the usage, label and held modifiers that a hotkey binding is made
 * from. With an X connection and a scan code from 8 to 255, the key and the modifiers come from
 * the server's keyboard map; otherwise Qt's virtual key and modifier flags stand in. The binding
 * function passes the result straight on to HotkeyBinding::fromEvent.
 */
#include "platform/x11/x11_key_events.h"

#include "platform/x11/hid_keymap.h"
#include "platform/x11/x11_connection.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vemba {

namespace {

// The character a keysym types, when it is a visible one.
QString printable(unsigned long keysym)
{
    char32_t c = 0;
    // Latin-1 keysyms equal their code points, so 0x61 gives "a". A top byte of 0x01 marks a
    // Unicode keysym: 0x010020AC gives U+20AC. Space and no-break space are left out.
    if ((keysym > 0x20 && keysym < 0x7F) || (keysym > 0xA0 && keysym <= 0xFF))
        c = char32_t(keysym);
    else if ((keysym & 0xFF000000) == 0x01000000)
        c = char32_t(keysym & 0x00FFFFFF);
    if (!c || !QChar::isPrint(c))
        return {};
    return QString::fromUcs4(&c, 1);
}

QList<qint64> heldModifiersFromQt()
{
    // Qt's flags do not tell left from right, so the left key stands for both.
    QList<qint64> held;
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    if (mods & Qt::ControlModifier)
        held << hid::leftControl;
    if (mods & Qt::ShiftModifier)
        held << hid::leftShift;
    if (mods & Qt::AltModifier)
        held << hid::leftAlt;
    if (mods & Qt::MetaModifier)
        held << hid::leftMeta;
    return held;
}

} // namespace

KeyDown keyDownFromKeyEvent(const QKeyEvent& event)
{
    KeyDown press;
    const auto x = x11::Connection::fromQt();
    unsigned long keysym = event.nativeVirtualKey();
    if (x && event.nativeScanCode() > 7 && event.nativeScanCode() < 256) {
        // The key's first symbol, whatever modifiers are held: Shift+1 is still "1".
        keysym = XkbKeycodeToKeysym(x->display(), KeyCode(event.nativeScanCode()), 0, 0);
        char keys[32];
        XQueryKeymap(x->display(), keys);
        for (int code = 8; code < 256; ++code) {
            // One bit per keycode: code 37 is bit 5 of byte 4.
            if (!(keys[code / 8] & (1 << (code % 8))))
                continue;
            const qint64 usage = x11::usageForKeysym(XkbKeycodeToKeysym(x->display(), KeyCode(code), 0, 0));
            if (hid::isModifierUsage(usage))
                press.heldUsages << usage;
        }
    }
    else {
        press.heldUsages = heldModifiersFromQt();
    }
    press.usage = x11::usageForKeysym(keysym);
    // A key with no usage could never be registered: leave it without a label, which
    // no binding is made from.
    if (!press.usage)
        return press;
    press.label = printable(keysym);
    if (press.label.isEmpty())
        press.label = x11::labelForUsage(press.usage);
    if (press.label.isEmpty())
        press.label = QKeySequence(event.key()).toString(QKeySequence::PortableText);
    return press;
}

std::optional<HotkeyBinding> hotkeyBindingFromKeyEvent(const QKeyEvent& event)
{
    return HotkeyBinding::fromEvent(keyDownFromKeyEvent(event));
}

} // namespace vemba

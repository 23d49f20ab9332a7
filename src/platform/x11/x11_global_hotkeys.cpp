#include "platform/x11/x11_global_hotkeys.h"

#include "platform/x11/hid_keymap.h"
#include "platform/x11/x11_connection.h"

#include <QCoreApplication>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cstdlib>

namespace vemba {

namespace {

constexpr int kBadAccess = 10;
// A repeat of a held key arrives as another press without a release in between;
// presses that close together while the key is down are such repeats.
constexpr quint32 kRepeatGapMs = 600;

quint16 maskFor(const QList<HotKeyModifier>& modifiers)
{
    quint16 mask = 0;
    for (HotKeyModifier m : modifiers) {
        switch (m) {
        case HotKeyModifier::control:
            mask |= XCB_MOD_MASK_CONTROL;
            break;
        case HotKeyModifier::shift:
            mask |= XCB_MOD_MASK_SHIFT;
            break;
        case HotKeyModifier::alt:
            mask |= XCB_MOD_MASK_1;
            break;
        case HotKeyModifier::meta:
            mask |= XCB_MOD_MASK_4;
            break;
        }
    }
    return mask;
}

} // namespace

X11GlobalHotkeys::X11GlobalHotkeys(QObject* parent) : QObject(parent)
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
}

X11GlobalHotkeys::~X11GlobalHotkeys()
{
    unregisterAll();
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

quint16 X11GlobalHotkeys::numLockMask() const
{
    const auto x = x11::Connection::fromQt();
    if (!x)
        return 0;
    const KeyCode numLock = XKeysymToKeycode(x->display(), XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(x->display());
    if (!map)
        return 0;
    quint16 mask = 0;
    for (int i = 0; numLock && i < 8 * map->max_keypermod; ++i) {
        if (map->modifiermap[i] == numLock) {
            mask = quint16(1 << (i / map->max_keypermod));
            break;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

QList<quint16> X11GlobalHotkeys::lockVariants()
{
    // Read once for all the grabs standing together: the mapping is a round trip to the
    // server, and a start grabs nine chords. The grabs are also given back with the
    // variants they were made with, whatever the mapping has become since.
    if (!m_variants) {
        const quint16 num = numLockMask();
        m_variants = QList<quint16>{0, XCB_MOD_MASK_LOCK};
        if (num)
            *m_variants << num << quint16(num | XCB_MOD_MASK_LOCK);
    }
    return *m_variants;
}

void X11GlobalHotkeys::ungrab(const QList<Grab>& grabs, const QList<quint16>& variants) const
{
    const auto x = x11::Connection::fromQt();
    if (!x)
        return;
    // All the requests go out before the first answer is awaited: one round trip, not one each.
    QList<xcb_void_cookie_t> sent;
    for (const Grab& grab : grabs)
        for (quint16 v : variants)
            sent << xcb_ungrab_key_checked(x->xcb(), grab.keycode, x->root(), quint16(grab.modifiers | v));
    for (xcb_void_cookie_t cookie : sent)
        std::free(xcb_request_check(x->xcb(), cookie));
}

bool X11GlobalHotkeys::registerHotKey(const HotKey& hotKey, std::function<void()> onPressed, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const auto x = x11::Connection::fromQt();
    if (!x)
        return fail(QStringLiteral("no X11 display"));
    const unsigned long keysym = x11::keysymForUsage(hotKey.usage);
    if (!keysym)
        return fail(QStringLiteral("no key for usage 0x%1").arg(hotKey.usage, 0, 16));
    const KeyCode keycode = XKeysymToKeycode(x->display(), keysym);
    if (!keycode)
        return fail(QStringLiteral("the keyboard has no key %1").arg(x11::labelForUsage(hotKey.usage)));

    Grab grab{quint8(keycode), maskFor(hotKey.modifiers), std::move(onPressed)};
    for (const Grab& g : m_grabs)
        if (g.keycode == grab.keycode && g.modifiers == grab.modifiers)
            return fail(QStringLiteral("the chord is already used by another hotkey"));

    const QList<quint16> variants = lockVariants();
    // Reports to the root window only (no owner events), so the chord acts as a hotkey
    // even while one of our own windows has the focus.
    QList<xcb_void_cookie_t> sent;
    for (quint16 v : variants)
        sent << xcb_grab_key_checked(x->xcb(), 0, x->root(), quint16(grab.modifiers | v), grab.keycode,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    QList<quint16> granted;
    int refusal = 0;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        if (xcb_generic_error_t* e = xcb_request_check(x->xcb(), sent[i])) {
            if (!refusal)
                refusal = e->error_code;
            std::free(e);
        }
        else {
            granted << variants[i];
        }
    }
    if (refusal) {
        ungrab({grab}, granted);
        if (m_grabs.isEmpty())
            m_variants.reset();
        return fail(refusal == kBadAccess ? QStringLiteral("the chord is taken by another program")
                                          : QStringLiteral("X error %1").arg(refusal));
    }
    m_grabs.append(std::move(grab));
    return true;
}

void X11GlobalHotkeys::unregisterAll()
{
    if (!m_grabs.isEmpty())
        ungrab(m_grabs, *m_variants);
    m_grabs.clear();
    m_variants.reset();
}

bool X11GlobalHotkeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_grabs.isEmpty() || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const quint8 type = event->response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const auto x = x11::Connection::fromQt();
    if (!x || key->event != x->root())
        return false;

    if (type == XCB_KEY_RELEASE) {
        bool ours = false;
        for (Grab& g : m_grabs) {
            if (g.keycode == key->detail) {
                g.down = false;
                ours = true;
            }
        }
        return ours;
    }

    // The lock modifiers the grabs were made with: a press reaches us only in one of them,
    // and reading the map again would cost each press a round trip.
    quint16 locks = 0;
    for (quint16 v : m_variants.value_or(QList<quint16>{}))
        locks |= v;
    const quint16 modifiers = quint16(key->state & ~locks & 0xFF);
    for (Grab& g : m_grabs) {
        if (g.keycode != key->detail || g.modifiers != modifiers)
            continue;
        const bool repeat = g.down && key->time - g.lastPressTime < kRepeatGapMs;
        g.down = true;
        g.lastPressTime = key->time;
        if (!repeat) {
            // Later, out of the event filter: the handler may show windows or send keys.
            QMetaObject::invokeMethod(
                this, [handler = g.onPressed] { handler(); }, Qt::QueuedConnection);
        }
        return true;
    }
    return false;
}

} // namespace vemba

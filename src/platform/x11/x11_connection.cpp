/*
 * Wraps the X connection that Qt already holds and answers questions about windows, mostly by
 * blocking on one xcb reply at a time. The typed property getters go through property32(), which
 * turns a failed request, a missing property or a wrong type into an empty list. Names become
 * atoms through atom() and its cache, which all Connection objects share. activeWindow() and
 * activate() first ask whether the window manager announces _NET_ACTIVE_WINDOW and otherwise work
 * with the input focus directly.
 */
#include "platform/x11/x11_connection.h"

#include <QGuiApplication>
#include <QHash>
#include <X11/Xlib.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vemba::x11 {

namespace {

// xcb allocates replies with malloc, so they have to be released with free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

// The result borrows Qt's display and connection and closes neither, so it can be copied freely
// but must not be used after the application object is gone.
std::optional<Connection> Connection::fromQt()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return std::nullopt;
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!native || !native->display() || !native->connection())
        return std::nullopt;
    Display* display = native->display();
    return Connection(display, native->connection(), xcb_window_t(DefaultRootWindow(display)));
}

// The cache has no lock, so calls have to stay on one thread.
xcb_atom_t Connection::atom(const char* name) const
{
    // Atoms live as long as the server; one round trip per name is enough.
    static QHash<QByteArray, xcb_atom_t> cache;
    const QByteArray key(name);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(name)), name), nullptr));
    if (!reply)
        return XCB_ATOM_NONE;
    cache.insert(key, reply->atom);
    return reply->atom;
}

QList<quint32> Connection::property32(xcb_window_t window, const char* name, xcb_atom_t type) const
{
    QList<quint32> out;
    const xcb_atom_t property = atom(name);
    if (!window || property == XCB_ATOM_NONE)
        return out;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, window, property, type, 0, 4096), nullptr));
    // A property that is not set comes back as a valid reply with format 0, so the format has to
    // be tested as well as the reply.
    if (!reply || reply->format != 32 || reply->type != type)
        return out;
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make 3 values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        out.append(values[i]);
    return out;
}

std::optional<xcb_window_t> Connection::windowProperty(xcb_window_t window, const char* name) const
{
    const auto values = property32(window, name, XCB_ATOM_WINDOW);
    // A window property can be present and hold 0, meaning no window; that counts as absent here.
    // cardinalProperty() differs, since 0 is a real value there.
    if (values.isEmpty() || values.first() == XCB_WINDOW_NONE)
        return std::nullopt;
    return values.first();
}

QList<xcb_window_t> Connection::windowListProperty(xcb_window_t window, const char* name) const
{
    return property32(window, name, XCB_ATOM_WINDOW);
}

std::optional<quint32> Connection::cardinalProperty(xcb_window_t window, const char* name) const
{
    const auto values = property32(window, name, XCB_ATOM_CARDINAL);
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

QList<xcb_atom_t> Connection::atomListProperty(xcb_window_t window, const char* name) const
{
    return property32(window, name, XCB_ATOM_ATOM);
}

QStringList Connection::wmClass(xcb_window_t window) const
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024), nullptr));
    if (!reply || reply->format != 8)
        return {};
    const QByteArray raw(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         xcb_get_property_value_length(reply.get()));
    // Two NUL-terminated Latin-1 strings: instance name, then class name.
    QStringList parts;
    // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty tail, which is dropped.
    for (const QByteArray& part : raw.split('\0'))
        if (!part.isEmpty())
            parts << QString::fromLatin1(part);
    return parts.mid(0, 2);
}

// The root window has no parent, so it gives XCB_WINDOW_NONE, as a failed request does. Walks up
// the tree can therefore stop on 0.
xcb_window_t Connection::parentOf(xcb_window_t window) const
{
    Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, window), nullptr));
    return reply ? reply->parent : xcb_window_t(XCB_WINDOW_NONE);
}

bool Connection::windowManagerSupports(const char* atomName) const
{
    // Read from the root window at each call, so a window manager that starts or is replaced later
    // is noticed.
    return atomListProperty(m_root, "_NET_SUPPORTED").contains(atom(atomName));
}

std::optional<xcb_window_t> Connection::activeWindow() const
{
    if (windowManagerSupports("_NET_ACTIVE_WINDOW"))
        return windowProperty(m_root, "_NET_ACTIVE_WINDOW");
    return focusedWindow();
}

std::optional<xcb_window_t> Connection::focusedWindow() const
{
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    // These two values are special focus states, not window ids, so there is no window to walk up
    // from.
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return std::nullopt;
    // The focus may sit on a child; the application is named on its top-level window.
    for (xcb_window_t w = focus->focus; w && w != m_root; w = parentOf(w)) {
        if (!wmClass(w).isEmpty())
            return w;
    }
    return std::nullopt;
}

// Returns no outcome: the window manager may act later or refuse, and errors in the direct path
// are discarded.
void Connection::activate(xcb_window_t window) const
{
    if (!window)
        return;
    if (windowManagerSupports("_NET_ACTIVE_WINDOW")) {
        // Zeroed first, so the data fields not set below go out as 0.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2; // source: a pager, which focus-stealing prevention lets through
        event.data.data32[1] = XCB_CURRENT_TIME;
        // The message goes to the root window with these two masks because that is where a window
        // manager listens; event.window names the window to activate.
        xcb_send_event(m_conn, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    else {
        // Checked, so that a window that is gone or unmapped answers an error to us
        // rather than to Qt's event handling.
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        // The check waits for the server and returns null or an allocated error; free accepts
        // both.
        std::free(xcb_request_check(
            m_conn, xcb_configure_window_checked(m_conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above)));
        std::free(xcb_request_check(
            m_conn, xcb_set_input_focus_checked(m_conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME)));
    }
    // xcb buffers requests, so without this the client message could sit unsent until something
    // else flushes the connection.
    xcb_flush(m_conn);
}

} // namespace vemba::x11

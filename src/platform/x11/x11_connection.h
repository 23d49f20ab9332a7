#pragma once

#include <QList>
#include <QStringList>
#include <optional>
#include <xcb/xcb.h>

typedef struct _XDisplay Display;

namespace vemba::x11 {

// Qt's own connection to the X server, for the few requests Qt has no API for.
// Property reads go through xcb with their replies checked, so a window that
// vanished mid-way answers nothing instead of raising an X error.
class Connection {
  public:
    // Nothing unless the application runs on Qt's X11 platform.
    static std::optional<Connection> fromQt();

    Display* display() const { return m_display; }
    xcb_connection_t* xcb() const { return m_conn; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char* name) const;
    std::optional<xcb_window_t> windowProperty(xcb_window_t window, const char* name) const;
    QList<xcb_window_t> windowListProperty(xcb_window_t window, const char* name) const;
    std::optional<quint32> cardinalProperty(xcb_window_t window, const char* name) const;
    QList<xcb_atom_t> atomListProperty(xcb_window_t window, const char* name) const;
    // WM_CLASS as (instance, class); empty when the window has none.
    QStringList wmClass(xcb_window_t window) const;
    xcb_window_t parentOf(xcb_window_t window) const;

    // The window in front by EWMH; without such a window manager, focusedWindow().
    std::optional<xcb_window_t> activeWindow() const;
    // The top-level window (the one naming a WM_CLASS) that holds the input focus, which
    // is where keystrokes go. Nothing when the focus is on no such window.
    std::optional<xcb_window_t> focusedWindow() const;
    bool windowManagerSupports(const char* atomName) const;
    // Asks the window manager to activate a window (as a pager would, which window
    // managers honour); without one, moves the input focus and raises it directly.
    void activate(xcb_window_t window) const;

  private:
    Connection(Display* display, xcb_connection_t* conn, xcb_window_t root)
        : m_display(display), m_conn(conn), m_root(root)
    {
    }
    QList<quint32> property32(xcb_window_t window, const char* name, xcb_atom_t type) const;

    Display* m_display;
    xcb_connection_t* m_conn;
    xcb_window_t m_root;
};

} // namespace vemba::x11

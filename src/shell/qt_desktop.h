#pragma once

#include "shell/tray_menu.h"
#include "shell/window_summoner.h"
#include "theme/tokens.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>

namespace vemba {

// The displays and the cursor as Qt sees them.
class QtScreenInfo final : public ScreenInfo {
  public:
    std::optional<QPointF> cursorPos() const override;
    QList<QRectF> workAreas() const override;
    std::optional<QRectF> primaryWorkArea() const override;
};

// The app's one window: frameless, above other windows, out of the taskbar, hidden
// until summoned. It hosts one surface at a time and reports focus, Escape and the
// desktop's theme changes.
class RootWindow final : public QWidget, public ShellWindow {
    Q_OBJECT
  public:
    static constexpr int kStartWidth = 460;
    static constexpr int kStartHeight = 560;

    explicit RootWindow(QWidget* parent = nullptr);

    // Replaces the surface (the old one is deleted).
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Takes the surface out without deleting it (hidden, still owned by the window), so
    // that a page can stand in its place and hand it back with putBackContent.
    QWidget* takeContent();
    // Shows a surface taken out before in place of the current one (which is deleted).
    void putBackContent(QWidget* content);
    // The palette's background and text colours for the window and its surface.
    void setColors(const VembaColors& colors);

    void setBounds(const QRectF& bounds) override;
    void acceptMouseEvents() override;
    void setAlwaysOnTop(bool onTop) override;
    void showAndFocus() override;
    void hideWindow() override;

    std::function<void()> onFocusGained;
    std::function<void()> onFocusLost;
    // Escape that no surface took; answers whether it was used.
    std::function<bool()> onEscape;
    std::function<void()> onThemeChanged;
    // The window manager asked to close the window.
    std::function<void()> onCloseRequested;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* m_content = nullptr;
};

// The tray icon through QSystemTrayIcon. Without a tray host (a bare X server) the
// icon cannot be shown; everything else keeps working.
class QtTrayIcon final : public QObject, public TrayIconHost {
    Q_OBJECT
  public:
    explicit QtTrayIcon(QObject* parent = nullptr);
    ~QtTrayIcon() override;

    bool showIcon() override;
    void removeIcon() override;
    void setToolTip(const QString& text) override;
    void setMenu(const QList<TrayMenuItem>& menu) override;
    void popUpMenu() override;

    // The tray's own balloon, where the desktop has no notification service.
    bool showMessage(const QString& title, const QString& body);

  private:
    void addItems(QMenu* menu, const QList<TrayMenuItem>& items);

    QSystemTrayIcon m_icon;
    QMenu m_menu;
};

// Calls back on every change of the system clipboard (not the X selection).
class ClipboardWatcher final : public QObject {
    Q_OBJECT
  public:
    explicit ClipboardWatcher(std::function<void()> onChange, QObject* parent = nullptr);
    void start();
    void stop();
    bool running() const { return bool(m_connection); }

  private:
    std::function<void()> m_onChange;
    QMetaObject::Connection m_connection;
};

} // namespace vemba

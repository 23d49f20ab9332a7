#pragma once

// The real app, started as a separate program on an X server and a session bus of
// its own, driven the way a person and the desktop would: xclip copies, xdotool
// presses hotkeys and types, a text field of the test process receives the paste,
// and the test process plays the desktop's notification service and tray host.
#include "platform/x11_test_support.h"

// More of Xlib's macros that clash with Qt's names.
#undef Bool
#undef Status

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <optional>

namespace vemba::testing {

// Generous: a loaded CI machine may take seconds to start a process or run a query.
// Every wait ends as soon as its condition holds.
constexpr int kAppWaitMs = 20'000;

// The desktop's notification service.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList summaries;
    QStringList bodies;
  public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        summaries << summary;
        bodies << body;
        return uint(summaries.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions")}; }
};

// What a tray host runs: the watcher that tray icons register with.
class TrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  public:
    QStringList registered;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }
  public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
    void RegisterStatusNotifierHost(const QString&) {}
};

// One entry of a tray icon's menu as the dbusmenu protocol lays it out.
struct MenuNode {
    int id = 0;
    QVariantMap props;
    QList<MenuNode> children;

    std::optional<int> idOf(const QString& label) const;
};
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuNode& node);

// One item as the app stored it.
struct Row {
    QString kind;
    QString tags;
    QString content;
};

// Starts and stops the app and offers what a test drives it with.
class AppProcess : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void serveTray();

    static QString executable();
    QProcessEnvironment environment() const;
    void start(QProcess& process, const QStringList& args);
    // Starts the app (by default as launched at login). It is up once its history hotkey
    // is grabbed: the clipboard watcher starts in the same step.
    void startApp(const QStringList& args = {QStringLiteral("--autostart")});
    // Whether another client holds Ctrl+Shift+Q: a grab of our own is refused.
    bool historyHotkeyTaken();
    // Whether another client holds the key (an X keysym) with the modifier mask.
    bool chordTaken(unsigned long keysym, unsigned modifiers);
    // Everything the app has written to its standard error so far.
    QString appOutput();

    // The app's one window, when it is mapped.
    static std::optional<unsigned long> visibleWindow();
    static bool windowExists(bool visibleOnly);
    // Where the window is on the screen, frame and all (there is no window manager).
    std::optional<QRect> windowGeometry() const;
    static QString focusedWindowName();
    static void key(const QString& chord);
    static void type(const QString& text);
    static void moveMouse(int x, int y);
    static void copyText(const QString& text);
    static void copyPng();
    // Copies each text and waits until the app has stored it.
    void capture(const QStringList& texts);

    QList<Row> rows() const;
    std::optional<Row> rowWith(const QString& content) const;

    // The tray icon's menu, as the tray host reads it.
    MenuNode trayMenu() const;
    void clickTray(const QString& label);
    bool trayOffers(const QString& label) const { return trayMenu().idOf(label).has_value(); }

    QTemporaryDir home;
    QString runtime;
    QString dataDir;
    QDBusConnection bus{QString()};
    NotificationServer notifications;
    TrayWatcher watcher;
    QProcess app;
    QProcess second;
    QString appLog;
    OtherClient other;
};

} // namespace vemba::testing

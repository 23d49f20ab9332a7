#pragma once

#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

namespace vemba {

// Notifications through the org.freedesktop.Notifications D-Bus service. Calls are
// asynchronous; a click arrives as the service's ActionInvoked signal for the
// "default" action.
class FreedesktopNotifications final : public QObject, public NotificationService {
    Q_OBJECT
  public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      QString appName = QStringLiteral("Vemba"), QObject* parent = nullptr);

    void post(const DesktopNotification& notification) override;

    // Clicks still waiting for their notification (for tests and diagnostics).
    qsizetype pendingClicks() const { return m_clicks.size(); }
    // The service said it reads markup in bodies, so item text is escaped for it.
    bool escapesBodies() const { return m_bodyMarkup; }

  private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

  private:
    QDBusConnection m_bus;
    QString m_appName;
    bool m_bodyMarkup = false;
    QHash<uint, std::function<void()>> m_clicks;
};

} // namespace vemba

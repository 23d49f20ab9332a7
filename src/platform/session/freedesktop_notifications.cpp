/*
 * Posts desktop notifications over D-Bus and runs a callback when one is clicked. The constructor
 * subscribes to the service's signals and asks for its capabilities, which decide whether bodies
 * are escaped. A post stores its click callback under the id from the service's reply; the signals
 * later look it up by that id. A click or a close removes the entry, so callbacks do not pile up.
 */
#include "platform/session/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace vemba {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QString appName, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_appName(std::move(appName))
{
    if (!m_bus.isConnected())
        return;
    // Naming the service makes the bus deliver only signals sent by the name's owner.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));

    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        if (reply.isValid())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

void FreedesktopNotifications::post(const DesktopNotification& notification)
{
    if (!m_bus.isConnected()) {
        failed(notification);
        return;
    }
    QStringList actions;
    // The list alternates action keys and labels; without a callback it stays empty and no action
    // is offered.
    if (notification.onClick)
        actions << kDefaultAction << QStringLiteral("Open");
    // Servers that understand markup would read item text as markup.
    const QString body = m_bodyMarkup ? notification.body.toHtmlEscaped() : notification.body;

    QDBusMessage message = call(QStringLiteral("Notify"));
    // The types must match the Notify signature, hence the explicit uint and int. The 0 replaces
    // no earlier notification, and -1 leaves the expiry time to the server.
    message << m_appName << uint(0) << QString() << notification.title << body << actions << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    // The lambda holds its own copy of the notification, as the caller's may be gone when the
    // reply arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (!reply.isValid())
            failed(notification);
        else if (notification.onClick)
            m_clicks.insert(reply.value(), notification.onClick);
        w->deleteLater();
    });
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    if (actionKey != kDefaultAction)
        return;
    // Taken out before it runs, so a repeated signal does nothing; an unknown id gives an empty
    // function.
    const auto click = m_clicks.take(id);
    if (click)
        click();
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    // The service announces a click before it closes the notification.
    m_clicks.remove(id);
}

} // namespace vemba

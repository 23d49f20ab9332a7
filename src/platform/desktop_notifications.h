#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace vemba {

struct DesktopNotification {
    QString id; // a fresh UUID version 4 per notification
    QString title;
    QString body;
    // Runs on the UI thread when the user clicks the notification; empty for none.
    std::function<void()> onClick;
};

// The desktop's notification service. Posting never throws and never blocks; a
// notification the service could not take goes to the failure handler (the shell
// falls back to the tray's own message there).
class NotificationService {
  public:
    virtual ~NotificationService() = default;
    virtual void post(const DesktopNotification& notification) = 0;
    void setFailureHandler(std::function<void(const DesktopNotification&)> handler)
    {
        m_onFailure = std::move(handler);
    }

  protected:
    void failed(const DesktopNotification& notification) const
    {
        if (m_onFailure)
            m_onFailure(notification);
    }

  private:
    std::function<void(const DesktopNotification&)> m_onFailure;
};

// Keeps what was posted; `unavailable` makes every post fail.
class FakeNotificationService final : public NotificationService {
  public:
    QList<DesktopNotification> posted;
    bool unavailable = false;

    void post(const DesktopNotification& notification) override
    {
        if (unavailable) {
            failed(notification);
            return;
        }
        posted.append(notification);
    }
    // Clicks the i-th posted notification; false when it has no click action.
    bool click(qsizetype i) const
    {
        if (i < 0 || i >= posted.size() || !posted.at(i).onClick)
            return false;
        posted.at(i).onClick();
        return true;
    }
};

} // namespace vemba

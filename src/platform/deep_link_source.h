#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vemba {

// The platform side of deep links: the link that started the app, and the links
// handed over later (by further starts of the app). Links are passed on as given;
// the dispatcher filters them by scheme.
class DeepLinkSource {
  public:
    virtual ~DeepLinkSource() = default;
    virtual std::optional<QString> initialLink() const = 0;
    // One listener; later links reach it on the UI thread, in arrival order.
    virtual void onLink(std::function<void(const QString&)> listener) = 0;
};

class FakeDeepLinkSource final : public DeepLinkSource {
  public:
    std::optional<QString> initial;
    std::optional<QString> initialLink() const override { return initial; }
    void onLink(std::function<void(const QString&)> listener) override { m_listener = std::move(listener); }
    void deliver(const QString& link) const
    {
        if (m_listener)
            m_listener(link);
    }

  private:
    std::function<void(const QString&)> m_listener;
};

} // namespace vemba

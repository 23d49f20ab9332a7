#pragma once

#include "platform/deep_link_source.h"

#include <QUrl>
#include <functional>
#include <optional>

namespace vemba {

// Whether `link` is one the app takes: a valid link in the "vemba:" scheme, in any case.
bool isVembaLink(const QString& link);

// Between the platform's deep links and the one handler the root view installs:
// only "vemba:" links pass, and the latest link that arrives while no handler is
// installed is held for the next one.
class DesktopLinks {
  public:
    // Subscribes to later links once, then dispatches the link the app started with.
    void init(DeepLinkSource& source);
    // An empty handler removes it; a held link goes to a new handler at once.
    void onLink(std::function<void(const QUrl&)> handler);
    void dispatch(const QString& link);

    bool holding() const { return m_held.has_value(); }

  private:
    std::function<void(const QUrl&)> m_handler;
    std::optional<QUrl> m_held;
    bool m_initialised = false;
};

} // namespace vemba

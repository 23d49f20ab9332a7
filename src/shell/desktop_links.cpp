/*
 * Filters links by scheme and passes them to the handler, or keeps the latest until a handler is
 * installed.
 */
#include "shell/desktop_links.h"

namespace vemba {

bool isVembaLink(const QString& link)
{
    const QUrl url(link);
    return url.isValid() && url.scheme().toLower() == QLatin1String("vemba");
}

void DesktopLinks::init(DeepLinkSource& source)
{
    if (m_initialised)
        return;
    m_initialised = true;
    source.onLink([this](const QString& link) { dispatch(link); });
    if (const auto initial = source.initialLink())
        dispatch(*initial);
}

void DesktopLinks::onLink(std::function<void(const QUrl&)> handler)
{
    m_handler = std::move(handler);
    if (m_handler && m_held) {
        const QUrl link = *m_held;
        // Emptied before the handler runs, so a handler that calls onLink again does not get the
        // same link twice.
        m_held.reset();
        m_handler(link);
    }
}

void DesktopLinks::dispatch(const QString& link)
{
    if (!isVembaLink(link))
        return;
    const QUrl url(link);
    if (m_handler)
        m_handler(url);
    else
        m_held = url;
}

} // namespace vemba

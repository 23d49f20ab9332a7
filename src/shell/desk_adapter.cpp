#include "shell/desk_adapter.h"

namespace vemba {

DeskShellAdapter::~DeskShellAdapter()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_listeners))
        QObject::disconnect(connection);
}

void DeskShellAdapter::installCallbacks(const DeskCallbacks& callbacks)
{
    m_repo.onHotkeysChanged = callbacks.hotkeysChanged;
    m_repo.onTrayVisibilityChanged = callbacks.trayVisibilityChanged;
    m_repo.onAppearanceChanged = callbacks.appearanceChanged;
    m_repo.onTooLarge = callbacks.tooLarge;
    m_repo.onRemindersDue = callbacks.remindersDue;
    m_repo.onCaptureFailed = callbacks.captureFailed;
    m_repo.onStoreDamaged = callbacks.storeDamaged;
}

int DeskShellAdapter::listen(std::function<void()> listener)
{
    m_listeners.insert(++m_lastListener, QObject::connect(&m_repo, &LocalDeskRepo::changed, &m_repo,
                                                          [listener = std::move(listener)] { listener(); }));
    return m_lastListener;
}

void DeskShellAdapter::unlisten(int id)
{
    QObject::disconnect(m_listeners.take(id));
}

std::optional<AnnotateCapture> DeskShellAdapter::captureForAnnotate(const std::optional<QByteArray>& image,
                                                                    const std::optional<QString>& sourceApp,
                                                                    const std::optional<QString>& text)
{
    const auto target = m_repo.captureForAnnotate(image, sourceApp, text);
    if (!target)
        return std::nullopt;
    return AnnotateCapture{target->item, target->promoted};
}

} // namespace vemba

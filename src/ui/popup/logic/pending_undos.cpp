/*
 * Ties each deletion's restore callback to the toast that announces it. offer() lists an entry and
 * shows its toast; that toast's action and undoNewest() both lead to run(), which marks the entry
 * done. A change of the toast queue prunes the entries whose toast has left it.
 */
#include "ui/popup/logic/pending_undos.h"

#include <QPointer>
#include <algorithm>

namespace vemba::popup {

PendingUndos::PendingUndos(ToastQueue& toasts, QObject* parent) : QObject(parent), m_toasts(toasts)
{
    connect(&m_toasts, &ToastQueue::changed, this, &PendingUndos::forgetGoneToasts);
}

Toast PendingUndos::offer(const QString& text, std::function<void()> restore)
{
    auto entry = std::make_shared<Entry>();
    entry->restore = std::move(restore);
    // The toast's action holds its own deletion, so pressing an older toast's Undo
    // restores that deletion and not whichever came last.
    QPointer<PendingUndos> self(this);
    const Toast toast =
        makeToast(ToastMsg{text, ToastSeverity::neutral, glyph::trash, ToastArt::glyph, QStringLiteral("Undo"),
                           [self, entry] {
                               if (self)
                                   self->run(entry);
                           },
                           kUndoToastMs});
    // A plain pointer, because the toast's action already owns the entry: an owning pointer back
    // would form a cycle that frees neither.
    entry->toast = toast.get();
    m_entries.push_back(entry);
    m_toasts.show(toast);
    return toast;
}

bool PendingUndos::undoNewest()
{
    if (m_entries.empty())
        return false;
    run(m_entries.back());
    return true;
}

void PendingUndos::run(const std::shared_ptr<Entry>& entry)
{
    if (entry->done)
        return;
    // Set before restore() runs, so a second press of the same Undo returns above.
    entry->done = true;
    std::erase(m_entries, entry);
    for (const Toast& t : m_toasts.items())
        if (t.get() == entry->toast)
            m_toasts.dismiss(t);
    if (entry->restore)
        entry->restore();
}

void PendingUndos::forgetGoneToasts()
{
    std::erase_if(m_entries, [this](const std::shared_ptr<Entry>& e) { return !m_toasts.contains(e->toast); });
}

} // namespace vemba::popup

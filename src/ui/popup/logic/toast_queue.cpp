/*
 * Holds the popup's queued toasts: showing one appends it and starts its timer, and the timer, a
 * direct dismissal and an action press all remove it through the same dismiss call.
 */
#include "ui/popup/logic/toast_queue.h"

namespace vemba::popup {

Toast makeToast(ToastMsg msg)
{
    return std::make_shared<const ToastMsg>(std::move(msg));
}

ToastQueue::ToastQueue(Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_self(std::make_shared<ToastQueue*>(this))
{
}

ToastQueue::~ToastQueue() = default;

void ToastQueue::show(const Toast& toast)
{
    if (!toast)
        return;
    m_items.append(toast);
    emit changed();
    std::weak_ptr<ToastQueue*> self = m_self;
    // The captured copy keeps the message alive until the timer fires, even after an early
    // dismissal.
    m_scheduler.singleShot(toast->durationMs, [self, toast] {
        if (const auto alive = self.lock())
            (*alive)->dismiss(toast);
    });
}

bool ToastQueue::dismiss(const Toast& toast)
{
    // Shared pointers are compared here, so a toast queued twice loses its older entry.
    if (!m_items.removeOne(toast))
        return false;
    emit changed();
    return true;
}

void ToastQueue::pressAction(const Toast& toast)
{
    if (!toast)
        return;
    dismiss(toast);
    if (toast->action)
        toast->action();
}

bool ToastQueue::contains(const ToastMsg* toast) const
{
    for (const Toast& t : m_items)
        if (t.get() == toast)
            return true;
    return false;
}

} // namespace vemba::popup

#pragma once

#include "ui/popup/logic/toast_queue.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace vemba::popup {

// The deletions that can still be undone, one per "Deleted" toast on screen. Each
// toast's Undo restores the deletion it announced, even after newer deletions; the
// undo key restores the newest one whose toast is still up. A deletion is forgotten
// when its toast leaves the queue, so after the toast has gone nothing restores it.
class PendingUndos final : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kUndoToastMs = 5000;

    explicit PendingUndos(ToastQueue& toasts, QObject* parent = nullptr);

    // Shows the undo toast for one deletion ("Deleted", "3 deleted"); restore runs at
    // most once, from the toast's Undo or the undo key.
    Toast offer(const QString& text, std::function<void()> restore);
    // True while some deletion can be undone with the undo key.
    bool pending() const { return !m_entries.empty(); }
    // The undo key: restores the newest pending deletion; false when there is none.
    bool undoNewest();

  private:
    struct Entry {
        const ToastMsg* toast = nullptr;
        std::function<void()> restore;
        bool done = false;
    };
    void run(const std::shared_ptr<Entry>& entry);
    void forgetGoneToasts();

    ToastQueue& m_toasts;
    std::vector<std::shared_ptr<Entry>> m_entries; // oldest first
};

} // namespace vemba::popup

#pragma once

#include "core/scheduler.h"
#include "ui/popup/logic/glyphs.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vemba::popup {

enum class ToastSeverity { success, accent, neutral, warning, danger };

// How the toast's icon is drawn: the glyph, or the filled brand gem mark in its place.
enum class ToastArt { glyph, gemMark };

struct ToastMsg {
    QString text;
    ToastSeverity severity = ToastSeverity::neutral;
    Glyph icon = 0;
    ToastArt art = ToastArt::glyph;
    std::optional<QString> actionLabel;
    std::function<void()> action;
    qint64 durationMs = 2400;
};

// Toasts are compared by identity: the same text shown twice is two toasts.
using Toast = std::shared_ptr<const ToastMsg>;
Toast makeToast(ToastMsg msg);

// The popup's transient messages, oldest first. Each toast stays for its own duration;
// its timer is never cancelled, so one dismissed early is simply not found later.
class ToastQueue final : public QObject {
    Q_OBJECT
  public:
    explicit ToastQueue(Scheduler& scheduler, QObject* parent = nullptr);
    ~ToastQueue() override;

    void show(const Toast& toast);
    // Removes one entry of the toast; true (and a change) only when it was queued.
    bool dismiss(const Toast& toast);
    // What the action chip does: the toast leaves first, then its action runs.
    void pressAction(const Toast& toast);

    QList<Toast> items() const { return m_items; }
    bool contains(const ToastMsg* toast) const;

  signals:
    void changed();

  private:
    Scheduler& m_scheduler;
    QList<Toast> m_items;
    // Timers that outlive the queue find it gone and do nothing.
    std::shared_ptr<ToastQueue*> m_self;
};

} // namespace vemba::popup

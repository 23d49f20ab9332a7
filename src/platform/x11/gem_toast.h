#pragma once

#include "core/scheduler.h"

#include <QRasterWindow>

namespace vemba {

// A small gem drawn over everything for a moment after a promotion. It never takes
// the focus, so the app in front keeps its keyboard.
class GemToast final : public QRasterWindow {
    Q_OBJECT
  public:
    static constexpr qint64 kShownMs = 1200;
    static constexpr int kSize = 88;

    explicit GemToast(Scheduler& scheduler);
    ~GemToast() override;

    // Shows the toast on the screen under the cursor, or restarts its time.
    void showBriefly();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Scheduler& m_scheduler;
    Scheduler::TimerId m_hideTimer = 0;
};

} // namespace vemba

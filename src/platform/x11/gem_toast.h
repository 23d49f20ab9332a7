#pragma once

#include "core/scheduler.h"

#include <QRasterWindow>

class QPainter;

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

// The gem itself, drawn into a square of side `size` (also the tray's icon).
void paintGem(QPainter& painter, double size, const QColor& fill, const QColor& lines);

} // namespace vemba

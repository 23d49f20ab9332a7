#pragma once

#include "core/scheduler.h"

#include <QString>
#include <QWidget>
#include <optional>

namespace vemba {

// A short message at the bottom of a window, over whatever it shows, gone after its
// time. A new message replaces the one shown.
class SnackBar : public QWidget {
    Q_OBJECT
  public:
    SnackBar(Scheduler& scheduler, QWidget* window);
    ~SnackBar() override;

    void show(const QString& text, qint64 ms = 4000);
    // The message shown, or nothing.
    std::optional<QString> shown() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    Scheduler& m_scheduler;
    QString m_text;
    std::optional<Scheduler::TimerId> m_timer;
};

} // namespace vemba

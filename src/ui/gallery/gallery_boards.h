#pragma once

#include "ui/popup/logic/toast_queue.h"

#include <QWidget>

namespace vemba {
class ToastStack;
}

namespace vemba::gallery {

// Fills a new queue with the board's five toasts, one of each severity, each lasting a
// day so that all of them stay on the board.
void fillToastBoard(popup::ToastQueue& queue);

// The toast column over the gallery's queue, 380 wide.
class ToastBoard : public QWidget {
    Q_OBJECT
  public:
    explicit ToastBoard(popup::ToastQueue& queue, QWidget* parent = nullptr);
    ToastStack* stack() const { return m_stack; }

  private:
    ToastStack* m_stack;
};

// The shared controls in each of their looks and the newer palette tokens as swatches,
// on one 560-wide panel. Every tap does nothing.
class ComponentsBoard : public QWidget {
    Q_OBJECT
  public:
    explicit ComponentsBoard(QWidget* parent = nullptr);

    // The section titles, top to bottom.
    QStringList sectionTitles() const { return m_titles; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList m_titles;
};

} // namespace vemba::gallery

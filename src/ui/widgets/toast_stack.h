#pragma once

#include "ui/popup/logic/toast_queue.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace vemba {

// Draws the popup's toasts, oldest on top and newest at the bottom. The parent places
// it with setBottomEdge; it sizes itself to its toasts (nothing at all when the queue
// is empty) and only the action chips react to the pointer.
class ToastStack : public QWidget {
    Q_OBJECT
  public:
    explicit ToastStack(popup::ToastQueue& queue, QWidget* parent = nullptr);

    // Lays the stack over `width` with its toasts ending `margin` above `bottom`.
    void place(int width, int bottom, int margin = 12);

    struct Box {
        popup::Toast toast;
        QRectF rect;     // the toast's box
        QRectF iconRect; // 16 x 16
        QRectF textRect; // wrapped text
        QRectF chipRect; // empty without an action label
    };
    // The toasts' boxes in stack coordinates, oldest first.
    const QList<Box>& boxes() const { return m_boxes; }
    // Lays the toasts out for a stack of `width`; answers the height of the toasts.
    static QList<Box> layout(const QList<popup::Toast>& toasts, qreal width);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void relayout();
    int chipAt(const QPointF& pos) const;

    popup::ToastQueue& m_queue;
    QList<Box> m_boxes;
    int m_hoverChip = -1;
    int m_pressedChip = -1;
    int m_width = 0;
    int m_bottom = 0;
    int m_margin = 12;
};

} // namespace vemba

#pragma once

#include "ui/widgets/controls.h"

#include <QStringList>
#include <functional>

class QVariantAnimation;

namespace vemba::settings {

// The on/off switch: a 40 x 23 pill whose knob slides over 120 ms when the value
// changes. A tap anywhere on it runs the tap action; the value changes only when the
// parent sets a new one. Holding the keyboard, it is ringed.
class SettingsToggle final : public Hoverable {
    Q_OBJECT
  public:
    SettingsToggle(bool value, std::function<void()> onTap, QWidget* parent = nullptr);
    bool value() const { return m_value; }
    void setValue(bool value);
    void setOnTapAction(std::function<void()> onTap);
    QSize sizeHint() const override { return {40, 23}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool m_value;
    qreal m_position; // 0 off, 1 on
    QVariantAnimation* m_animation;
};

// A row of segments, one per label; tapping segment i reports i, also when it is the
// selected one. From the keyboard it takes Tab, and the arrow keys report the segment
// beside the selected one.
class SettingsSegmented final : public QWidget {
    Q_OBJECT
  public:
    SettingsSegmented(QStringList labels, int selected, std::function<void(int)> onChanged,
                      QWidget* parent = nullptr);
    int selected() const { return m_selected; }
    void setSelected(int selected);
    const QStringList& labels() const { return m_labels; }
    // The segment's box, for tests and the pointer.
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    int segmentAt(QPointF pos) const;

    QStringList m_labels;
    int m_selected;
    std::function<void(int)> m_onChanged;
    int m_pressed = -1;
};

// The size slider over the whole megabytes 1 to 100: a press and every drag step
// report the value under the pointer. From the keyboard it takes Tab; the arrow keys
// report one more or less, Page Up and Page Down ten, Home and End the ends.
class SizeSlider final : public QWidget {
    Q_OBJECT
  public:
    SizeSlider(int mb, std::function<void(int)> onChanged, QWidget* parent = nullptr);
    int mb() const { return m_mb; }
    void setMb(int mb);
    QSize sizeHint() const override { return {200, 18}; }
    QSize minimumSizeHint() const override { return {40, 18}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void report(qreal x);

    int m_mb;
    std::function<void(int)> m_onChanged;
};

} // namespace vemba::settings

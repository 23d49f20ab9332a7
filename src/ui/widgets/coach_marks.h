#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace vemba {

class GhostButton;

// One step of a tour: where the control it spotlights is, in global coordinates (none
// when it is not on screen), a title and a short text.
struct CoachMarkStep {
    std::function<std::optional<QRect>()> target;
    QString title;
    QString body;
};

// A tour over a window: each step darkens everything except its target, rings the
// target and shows a callout with progress dots, "Skip" and "Next" ("Got it" on the
// last). The overlay absorbs every click and takes no keyboard focus.
// The on-screen rectangle of a shown, laid-out widget in global coordinates.
std::optional<QRect> globalRectOf(const QWidget* widget);

class CoachMarks : public QWidget {
  public:
    CoachMarks(QList<CoachMarkStep> steps, std::function<void()> onDone, QWidget* parent);

    int index() const { return m_index; }
    void next();
    // The target's rectangle in overlay coordinates grown by 5, when it is on screen.
    std::optional<QRectF> targetRect() const;
    QRectF calloutRect() const;
    QWidget* callout() const { return m_callout; }
    // Re-places the callout (after the window or the target moved).
    void relayout();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildCallout();
    QList<CoachMarkStep> m_steps;
    std::function<void()> m_onDone;
    int m_index = 0;
    QWidget* m_callout = nullptr;
};

} // namespace vemba

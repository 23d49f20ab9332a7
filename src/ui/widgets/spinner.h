#pragma once

#include "theme/tokens.h"

#include <QWidget>

class QVariantAnimation;

namespace vemba {

// The busy indicator of every screen: a 26 px faint ring in a palette colour with an arc
// over it that turns once every 800 ms while the spinner is shown.
class Spinner : public QWidget {
    Q_OBJECT
  public:
    explicit Spinner(QRgb VembaColors::*color, QWidget* parent = nullptr);
    bool running() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QRgb VembaColors::*m_color;
    QVariantAnimation* m_turn;
};

} // namespace vemba

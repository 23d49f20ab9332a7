#pragma once

#include "theme/tokens.h"
#include "ui/widgets/controls.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace vemba {

class GhostButton;

// The full-width buttons of the first-run forms, their label centred.
class FormButton : public Hoverable {
    Q_OBJECT
  public:
    enum class Look { primary, secondary, accent, danger };
    FormButton(const QString& label, Look look, std::function<void()> action, qreal height, QWidget* parent);
    const QString& label() const { return m_label; }
    // No action draws it disabled.
    void setOnPressed(std::function<void()> action);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_label;
    Look m_look;
    qreal m_height;
};

// The building blocks of the first-run screens, in the palette of the nearest theme.
namespace onboarding_parts {

QLabel* textLabel(const QString& text, const QFont& font, QRgb color, QWidget* parent,
                  Qt::Alignment align = Qt::AlignLeft);
// A title over a subtitle in the muted colour.
QWidget* header(const QString& title, const QString& subtitle, QWidget* parent);
// The filled box a field's input sits in (the input is reparented into it).
QWidget* fieldBox(QWidget* input, QWidget* parent);
// A filled accent button 48 px high; no action draws it disabled.
FormButton* primaryButton(const QString& label, std::function<void()> action, QWidget* parent);
// A 48 px text button.
FormButton* secondaryButton(const QString& label, std::function<void()> action, QWidget* parent);
// The small muted text button that goes back a step.
GhostButton* backButton(const QString& label, std::function<void()> action, QWidget* parent);
// A tile with an icon, a title over a subtitle and a chevron.
QWidget* door(char32_t icon, const QString& title, const QString& subtitle, std::function<void()> action,
              QWidget* parent);
// The error line (the shared failure line) or the information line (accent); hidden
// when empty.
QWidget* errorLine(const std::optional<QString>& text, QWidget* parent, Qt::Alignment align = Qt::AlignLeft);
QLabel* infoLine(const std::optional<QString>& text, QWidget* parent);
// A rounded box in the palette's `fill` colour with a hairline in `border` (none when null).
QWidget* card(QRgb VembaColors::*fill, QRgb VembaColors::*border, QWidget* parent);
// A boxed note with an information icon.
QWidget* note(const QString& text, QWidget* parent);

} // namespace onboarding_parts
} // namespace vemba

#pragma once

#include "ui/settings/settings_controls.h"

#include <QString>
#include <functional>
#include <optional>

class QLayout;

namespace vemba {
class GhostButton;
}

namespace vemba::settings {

// The rows every pane is made of. Colours are taken from the palette in force when
// they are drawn, so a change of appearance only repaints them.

// The caption of a group of rows: upper-cased monospace in the fixed caption colour.
QWidget* sectionLabel(const QString& text);

// The frame of one row: 13 px above and below the content and a hairline under it,
// left out for the last row of a group.
class SettingsRow : public QWidget {
  public:
    explicit SettingsRow(bool last = false, QWidget* parent = nullptr);
    // The row's own layout (left to right); replace it with setChild for other shapes.
    QLayout* content() const { return layout(); }
    void setLast(bool last);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool m_last;
};
// A row holding `child` alone.
SettingsRow* row(QWidget* child, bool last = false);

// One switch row: an optional leading mark ("Aa" or an icon), the label with an
// optional "recommended" badge and subtitle, and the switch on the right. A tap on the
// switch calls the setter with the opposite of the value shown; the rest of the row
// does not react.
struct ToggleRowSpec {
    QString label;
    bool value = false;
    std::function<void(bool)> setter;
    bool last = false;
    std::optional<char32_t> leading;
    bool leadingTx = false;
    bool recommended = false;
    QString sub;
};
class ToggleRow final : public SettingsRow {
  public:
    explicit ToggleRow(ToggleRowSpec spec, QWidget* parent = nullptr);
    bool value() const { return m_value; }
    // A new stored value: the switch slides to it.
    void setValue(bool value);
    SettingsToggle* toggle() const { return m_toggle; }
    const QString& label() const { return m_label; }

  private:
    QString m_label;
    bool m_value;
    SettingsToggle* m_toggle;
};
ToggleRow* toggleRow(ToggleRowSpec spec);

// A button: with `accent` the primary button 30 px high, else a ghost button 28 px
// high, in the danger look with `danger`. No action shows it disabled.
struct BtnLook {
    bool accent = false;
    bool danger = false;
};
GhostButton* btn(const QString& label, std::optional<char32_t> icon, std::function<void()> action,
                 BtnLook look = {});

// A label on the left and a monospace value on the right.
SettingsRow* aboutRow(const QString& label, const QString& value, bool last = false);

// A small accent-coloured text that runs its action when tapped.
QWidget* accentLink(const QString& label, std::function<void()> action);

// Texts of the rows, for panes that lay out rows of their own.
QWidget* titleText(const QString& text, qreal size = 13, int weight = 400);
// A muted paragraph (11.5 pt) wrapped to the width it gets.
QWidget* subText(const QString& text, qreal lineHeight = 0);

} // namespace vemba::settings

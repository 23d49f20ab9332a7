#pragma once

#include "theme/tokens.h"

#include <QFont>
#include <QWidget>
#include <optional>

namespace vemba {

// The warning mark every failure line starts with.
inline constexpr char32_t kFailureMark = 0xE193;

// A line of text in one font and palette colour, wrapped to the width it gets, with an
// optional mark of the icon font before its first line (in a colour of its own).
class MarkedLine : public QWidget {
    Q_OBJECT
  public:
    MarkedLine(QString text, QFont font, QRgb VembaColors::*color, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setColor(QRgb VembaColors::*color);
    QRgb VembaColors::*color() const { return m_color; }
    // No mark when `glyph` is empty; the mark takes the text's colour unless given one.
    void setMark(std::optional<char32_t> glyph, QRgb VembaColors::*color = nullptr, qreal size = 14);
    std::optional<char32_t> mark() const { return m_mark; }
    QRgb VembaColors::*markColor() const { return m_markColor ? m_markColor : m_color; }
    // Left (the default) or centred: a line that fits stands in the middle with its mark.
    void setAlignment(Qt::Alignment alignment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal markWidth() const;
    qreal lineHeight() const;
    qreal textTop() const;

    QString m_text;
    QFont m_font;
    QRgb VembaColors::*m_color;
    std::optional<char32_t> m_mark;
    QRgb VembaColors::*m_markColor = nullptr;
    qreal m_markSize = 14;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

// A failure as every screen shows it: the warning mark and the text, both in the danger
// colour (or `color`).
MarkedLine* failureLine(const QString& text, const QFont& font, QWidget* parent = nullptr,
                        QRgb VembaColors::*color = &VembaColors::dangerText);

} // namespace vemba

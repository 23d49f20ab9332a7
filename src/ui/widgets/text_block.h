#pragma once

#include "theme/tokens.h"

#include <QFont>
#include <QWidget>

namespace vemba {

// A paragraph drawn in one font and one palette colour, wrapped to the width it gets,
// with an optional line height (a multiple of the font size) and a width limit.
class TextBlock : public QWidget {
  public:
    TextBlock(QString text, QFont font, QRgb VembaColors::*color, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setColor(QRgb VembaColors::*color);
    const QString& text() const { return m_text; }
    const QFont& textFont() const { return m_font; }
    void setLineHeight(qreal factor);
    void setAlignment(Qt::Alignment alignment);
    void setMaxTextWidth(qreal width);
    void setElideSingleLine(bool elide);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The wrapped height of `text` in `width` with the given line height factor (0 = the font's own).
    static qreal measure(const QString& text, const QFont& font, qreal width, qreal lineHeight);
    // At most `maxLines` lines of `text` wrapped to `width`, the last one ending in an
    // ellipsis when the text goes on.
    static QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines);
    // Draws `text` wrapped to `box`'s width from its top, each line aligned in the box.
    static void drawParagraph(QPainter& p, const QString& text, const QFont& font, const QColor& color,
                              const QRectF& box, qreal lineHeight, Qt::Alignment alignment);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal textWidthFor(int width) const;

    QString m_text;
    QFont m_font;
    QRgb VembaColors::*m_color;
    qreal m_lineHeight = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    qreal m_maxWidth = 0;
    bool m_elide = false;
};

} // namespace vemba

/*
 * Measures, wraps and draws a paragraph in one font and one palette colour. Measuring and drawing
 * of wrapped text share withLineBreaks() and layoutLines(), so the height a block asks for is the
 * height its lines take at that width. No layout is cached: a fresh QTextLayout is built for each
 * call. Setters that affect the size call updateGeometry(), and an eliding block skips wrapping
 * and asks for the height of a single line.
 */
#include "ui/widgets/text_block.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace vemba {
namespace {

// The text as the layout breaks it: a text layout ends a line only at a line separator,
// so the text's own line ends become separators. The length stays the same, so the
// layout's positions still point into the text.
QString withLineBreaks(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only the line feed of a CRLF pair breaks the line, and the carriage return turns into a
        // space: "a", CR, LF, "b" stays four characters long. A lone CR breaks the line by itself.
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            text[i] = QLatin1Char(' ');
        else if (text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('\r'))
            text[i] = QChar::LineSeparator;
    }
    return text;
}

// Lays the text out in lines of at most `width`; answers the total height.
qreal layoutLines(QTextLayout& layout, qreal width, qreal lineHeight, const QFont& font)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF fm(font);
    // Dividing by 0.75 turns points into pixels at 96 dpi: 9.75 pt is 13 px, so a factor of 1.5
    // gives a step of 19.5. With a factor set, the font must have a point size, as Qt answers -1
    // for one sized in pixels.
    const qreal step = lineHeight > 0 ? lineHeight * font.pointSizeF() / 0.75 : fm.height();
    qreal y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        // An invalid line means that the text is used up.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Centre the glyphs in the taller line box, as a line height does.
        line.setPosition(QPointF(0, y + (step - fm.height()) / 2));
        y += step;
    }
    layout.endLayout();
    return y;
}

} // namespace

TextBlock::TextBlock(QString text, QFont font, QRgb VembaColors::*color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Qt's layouts ask heightForWidth() only of items that declare this.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setColor(QRgb VembaColors::*color)
{
    if (m_color == color)
        return;
    m_color = color;
    // A colour leaves the size alone, so a repaint is enough.
    update();
}

void TextBlock::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

void TextBlock::setLineHeight(qreal factor)
{
    m_lineHeight = factor;
    updateGeometry();
}

void TextBlock::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TextBlock::setMaxTextWidth(qreal width)
{
    m_maxWidth = width;
    updateGeometry();
}

void TextBlock::setElideSingleLine(bool elide)
{
    m_elide = elide;
    updateGeometry();
}

qreal TextBlock::measure(const QString& text, const QFont& font, qreal width, qreal lineHeight)
{
    QTextLayout layout(withLineBreaks(text), font);
    return layoutLines(layout, width, lineHeight, font);
}

qreal TextBlock::textWidthFor(int width) const
{
    // A limit of 0 means no limit.
    return m_maxWidth > 0 ? std::min<qreal>(width, m_maxWidth) : width;
}

int TextBlock::heightForWidth(int width) const
{
    if (m_elide)
        return int(std::ceil(QFontMetricsF(m_font).height()));
    return int(std::ceil(measure(m_text, m_font, textWidthFor(width), m_lineHeight)));
}

QSize TextBlock::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    qreal natural = 0;
    // The natural width is that of the longest line as the text itself breaks, before any
    // wrapping.
    for (const QString& line : QString(m_text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n')))
        natural = std::max(natural, fm.horizontalAdvance(line));
    // Rounded up, because a width even a fraction too small would wrap the longest line.
    const int w = int(std::ceil(m_maxWidth > 0 ? std::min(natural, m_maxWidth) : natural));
    return QSize(w, heightForWidth(w));
}

QSize TextBlock::minimumSizeHint() const
{
    // The minimum width of 0 lets a layout squeeze the block, while the height still follows the
    // current width, or the hinted one while there is none.
    return QSize(0, heightForWidth(width() > 0 ? width() : sizeHint().width()));
}

void TextBlock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_font);
    p.setPen(tokenColor(colorsOf(this).*m_color));
    const qreal w = textWidthFor(width());
    // With a width limit the whole text column is centred first: a limit of 200 in a widget 300
    // wide gives x = 50. The lines are then aligned within that column.
    const qreal x = (m_alignment & Qt::AlignHCenter) ? (width() - w) / 2 : 0;
    if (m_elide) {
        const QString shown = QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, w);
        p.drawText(QRectF(x, 0, w, height()), Qt::AlignVCenter | (m_alignment & Qt::AlignHorizontal_Mask), shown);
        return;
    }
    drawParagraph(p, m_text, m_font, p.pen().color(), QRectF(x, 0, w, height()), m_lineHeight, m_alignment);
}

QStringList TextBlock::wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QTextLayout layout(withLineBreaks(text), font);
    layoutLines(layout, width, 0, font);
    QStringList out;
    for (int i = 0; i < layout.lineCount() && out.size() < maxLines; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (out.size() == maxLines - 1 && i < layout.lineCount() - 1) {
            out << QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    // Callers get at least one entry, even when maxLines is 0.
    if (out.isEmpty())
        out << QString();
    return out;
}

void TextBlock::drawParagraph(QPainter& p, const QString& text, const QFont& font, const QColor& color,
                              const QRectF& box, qreal lineHeight, Qt::Alignment alignment)
{
    QTextLayout layout(withLineBreaks(text), font);
    layoutLines(layout, box.width(), lineHeight, font);
    p.save();
    p.setPen(color);
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        qreal dx = 0;
        if (alignment & Qt::AlignHCenter)
            dx = (box.width() - line.naturalTextWidth()) / 2;
        else if (alignment & Qt::AlignRight)
            dx = box.width() - line.naturalTextWidth();
        // layoutLines() has already given the line its y position, so only the box's top is added.
        line.draw(&p, QPointF(box.left() + dx, box.top()));
    }
    p.restore();
}

} // namespace vemba

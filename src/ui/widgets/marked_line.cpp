/*
 * Lays out and paints one wrapped paragraph with an optional glyph before its first line.
 * markWidth(), lineHeight() and textTop() feed both the size calculations and paintEvent(), so the
 * height a layout reserves agrees with what is drawn; a change to the spacing belongs in those
 * helpers. Setters that can alter the size call updateGeometry() as well as update(), while colour
 * and alignment only need a repaint.
 */
#include "ui/widgets/marked_line.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace vemba {

namespace {

constexpr qreal kMarkGap = 6;

} // namespace

MarkedLine::MarkedLine(QString text, QFont font, QRgb VembaColors::*color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MarkedLine::setText(const QString& text)
{
    // Unchanged text costs neither a new layout pass nor a repaint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void MarkedLine::setColor(QRgb VembaColors::*color)
{
    m_color = color;
    update();
}

void MarkedLine::setMark(std::optional<char32_t> glyph, QRgb VembaColors::*color, qreal size)
{
    m_mark = glyph;
    m_markColor = color;
    m_markSize = size;
    updateGeometry();
    update();
}

void MarkedLine::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

qreal MarkedLine::markWidth() const
{
    // The mark's column with its gap: the default size of 14 takes 14 + 6 = 20 px, and no mark
    // takes none.
    return m_mark ? m_markSize + kMarkGap : 0;
}

qreal MarkedLine::textTop() const
{
    // A mark taller than the text's line: the first line stands in the middle of it.
    return m_mark && m_markSize > lineHeight() ? (m_markSize - lineHeight()) / 2 : 0;
}

qreal MarkedLine::lineHeight() const
{
    return QFontMetricsF(m_font).height();
}

int MarkedLine::heightForWidth(int width) const
{
    // A width narrower than the mark still measures the text against 1 px, never zero or less.
    const qreal textWidth = std::max<qreal>(1, width - markWidth());
    // Empty text keeps the height of one line.
    const qreal text = std::max(TextBlock::measure(m_text, m_font, textWidth, 0), lineHeight());
    return int(std::ceil(std::max(textTop() + text, m_mark ? m_markSize : 0.0)));
}

QSize MarkedLine::sizeHint() const
{
    const qreal natural = QFontMetricsF(m_font).horizontalAdvance(m_text);
    const int w = int(std::ceil(markWidth() + natural));
    return QSize(w, heightForWidth(w));
}

QSize MarkedLine::minimumSizeHint() const
{
    // The width floor is the mark plus one pixel, so a narrow column can wrap the text instead of
    // being forced wider by it.
    return QSize(int(std::ceil(markWidth())) + 1, heightForWidth(width() > 0 ? width() : sizeHint().width()));
}

void MarkedLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const VembaColors& colors = colorsOf(this);
    const qreal mark = markWidth();
    const qreal natural = QFontMetricsF(m_font).horizontalAdvance(m_text);
    // A line that fits is centred with its mark; one that wraps starts at the left.
    qreal x = 0;
    // For example, 200 px with a 20 px mark and 100 px of text starts at x = 40.
    if ((m_alignment & Qt::AlignHCenter) && mark + natural <= width())
        x = (width() - mark - natural) / 2;
    if (m_mark)
        drawGlyph(p, QRectF(x, 0, m_markSize, std::max(lineHeight(), m_markSize)), *m_mark, m_markSize,
                  tokenColor(colors.*markColor()));
    const qreal top = textTop();
    TextBlock::drawParagraph(p, m_text, m_font, tokenColor(colors.*m_color),
                             QRectF(x + mark, top, width() - x - mark, height() - top), 0, Qt::AlignLeft);
}

MarkedLine* failureLine(const QString& text, const QFont& font, QWidget* parent, QRgb VembaColors::*color)
{
    auto* line = new MarkedLine(text, font, color, parent);
    line->setMark(kFailureMark);
    return line;
}

} // namespace vemba

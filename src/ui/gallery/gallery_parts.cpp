/*
 * Paints the pieces the gallery's mock screens are made of: text in a palette colour, a framed
 * window with a shadow, input fields, buttons, tiles and glyphs. They are pictures of controls: a
 * field's focus, error and dots come from values handed to its constructor, not from typing.
 * Colours are kept as pointers to VembaColors members and resolved against the widget's current
 * palette at each paint, so update() is enough after a palette change. Frames and fields reserve
 * room for shadow and halo inside their own rectangle, because painting is clipped to the widget.
 */
#include "ui/gallery/gallery_parts.h"

#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace vemba::gallery {

namespace {

constexpr int kFieldHeight = 44;
// Width of the halo around a focused field. It is reserved on all sides even when no halo is
// drawn, so focused and plain fields have the same size.
constexpr int kGlowPad = 3;
// Height offered when measuring text, large enough that only the width limits the wrapping.
constexpr int kUnbounded = 100'000;

QColor token(const QWidget* w, Token t)
{
    return tokenColor(colorsOf(w).*t);
}

} // namespace

// ---- TokenLabel ------------------------------------------------------------------------

TokenLabel::TokenLabel(const QString& text, const QFont& font, Token color, QWidget* parent, Qt::Alignment align,
                       bool wrap)
    : QWidget(parent), m_text(text), m_color(color), m_align(align), m_wrap(wrap)
{
    // Kept as the widget's font, from which both measuring and painting read it.
    setFont(font);
    QSizePolicy policy(wrap ? QSizePolicy::Preferred : QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Makes layouts ask heightForWidth() for wrapped text, whose height depends on the width it
    // gets.
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
}

void TokenLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // A new text can need another size, so the layout is told as well; setColor() gets by with a
    // repaint.
    updateGeometry();
    update();
}

void TokenLabel::setColor(Token color)
{
    m_color = color;
    update();
}

int TokenLabel::flags() const
{
    // Shared by measuring and painting: with different flags the text could break into other lines
    // than those measured.
    return int(m_align) | (m_wrap ? int(Qt::TextWordWrap) : 0);
}

QSize TokenLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    if (m_wrap) {
        // Wraps at 380 at most. A shorter text gives its own smaller width, as the bounding box is
        // tight around the text.
        const QRectF box = metrics.boundingRect(QRectF(0, 0, 380, kUnbounded), flags(), m_text);
        return QSize(int(std::ceil(box.width())), int(std::ceil(box.height())));
    }
    // Rounded up with one pixel to spare, so that the last letter is not cut: an advance of 57.2
    // gives a width of 59.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 1, int(std::ceil(metrics.height())));
}

QSize TokenLabel::minimumSizeHint() const
{
    // Wrapped text may be squeezed to any width. Its least height is the one needed at the present
    // width, or at 380 while the width is still 0.
    if (m_wrap)
        return QSize(0, heightForWidth(width() > 0 ? width() : 380));
    return sizeHint();
}

int TokenLabel::heightForWidth(int width) const
{
    const QFontMetricsF metrics(font());
    // Rounded up to whole pixels: a text height of 49.5 gives 50.
    return int(std::ceil(metrics.boundingRect(QRectF(0, 0, width, kUnbounded), flags(), m_text).height()));
}

void TokenLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(token(this, m_color));
    p.drawText(QRectF(rect()), flags(), m_text);
}

// ---- MockFrame -------------------------------------------------------------------------

MockFrame::MockFrame(int width, std::optional<int> height, QWidget* parent) : QWidget(parent)
{
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(kShadowPad, kShadowPad, kShadowPad, kShadowPad);
    m_content->setSpacing(0);
    // The caller's width is that of the visible frame; the widget is wider by the shadow's room on
    // both sides.
    setFixedWidth(width + 2 * kShadowPad);
    // Without a height only the width is fixed, and the contents decide how tall the frame
    // becomes.
    if (height)
        setFixedHeight(*height + 2 * kShadowPad);
}

// Takes the shadow's room off again, giving the visible frame in widget coordinates.
QRect MockFrame::frameRect() const
{
    return rect().adjusted(kShadowPad, kShadowPad, -kShadowPad, -kShadowPad);
}

void MockFrame::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(frameRect());
    // The shadow goes first, so the background covers the part of it under the frame. A shadow
    // colour set on the frame wins over the palette's.
    drawBoxShadow(p, frame, 0, tokenColor(m_shadow.value_or(c.windowShadow)), QPointF(0, 10), 28, 0);
    p.fillRect(frame, tokenColor(c.bg));
    // Painted over the background but before the border, so the border line stays visible across
    // the bar.
    if (m_accentBar)
        p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), 3), tokenColor(c.accent));
    p.setPen(QPen(tokenColor(c.border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- Wordmark --------------------------------------------------------------------------

Wordmark::Wordmark(qreal gem, qreal text, QWidget* parent) : QWidget(parent), m_gem(gem), m_text(text)
{
    // Measured once from the sizes set in the initialisers; the widget does not resize afterwards.
    setFixedSize(sizeHint());
}

// Hides QWidget::font(), so measuring and painting here use the same font. The last argument is 22
// percent of the text size and grows with it: a size of 10 gives 2.2.
QFont Wordmark::font() const
{
    return monoFont(m_text, 600, m_text * 0.22);
}

QSize Wordmark::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(QStringLiteral("VEMBA"));
    // Gem, gap and text side by side, where the gap is 0.45 of the gem: a gem of 20 puts the text
    // at 29. paintEvent() uses the same sum, so the two must change together.
    return QSize(int(std::ceil(m_gem + m_gem * 0.45 + textWidth)),
                 int(std::ceil(std::max(m_gem, QFontMetricsF(font()).height()))));
}

void Wordmark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Centres the gem when the text is the taller of the two.
    const qreal top = (height() - m_gem) / 2;
    VembaIcon::paint(p, QRectF(0, top, m_gem, m_gem), colorsOf(this));
    p.setFont(font());
    p.setPen(token(this, &VembaColors::textMuted));
    p.drawText(QRectF(m_gem + m_gem * 0.45, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("VEMBA"));
}

// ---- Fields ----------------------------------------------------------------------------

namespace {

// The rounded input box in `border`; `thick` draws the focused width, `glow` a faint accent halo.
void paintFieldBox(QPainter& p, const QRectF& box, const VembaColors& c, QRgb border, bool thick, bool glow)
{
    // Drawn before the box, which then covers its middle. The radius grows with the padding, 10 +
    // 3 = 13, so the halo's corners run parallel to the box's.
    if (glow)
        fillRounded(p, box.adjusted(-kGlowPad, -kGlowPad, kGlowPad, kGlowPad), 10 + kGlowPad, tokenAt(c.accent, 0.16));
    fillRounded(p, box, 10, tokenColor(c.card), tokenColor(border), thick ? 2 : 1);
}

void paintDots(QPainter& p, const QRectF& box, int count, const QColor& color)
{
    p.setFont(monoFont(15, 600, 2));
    p.setPen(color);
    // A string of `count` bullet characters; no typed text is involved.
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, QString(count, QChar(0x2022)));
}

} // namespace

DrawnField::DrawnField(Look look, QWidget* parent) : QWidget(parent), m_look(look)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 44 for the box and 3 above and below for the halo, 50 in all.
    setFixedHeight(kFieldHeight + 2 * kGlowPad);
}

QSize DrawnField::sizeHint() const
{
    return QSize(300, kFieldHeight + 2 * kGlowPad);
}

void DrawnField::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kGlowPad, kGlowPad, -kGlowPad, -kGlowPad);
    paintFieldBox(p, box, c, c.*m_look.border, m_look.thick, m_look.glow);
    // Left edge of the next thing to draw. The dots start 14 inside the box, or 40 inside when a
    // leading glyph with its gap has taken 26.
    qreal left = box.left() + 14;
    if (m_look.leading) {
        drawGlyph(p, QRectF(left, box.top(), 16, box.height()), *m_look.leading, 16, tokenColor(c.textMuted));
        left += 26;
    }
    // The last 40 pixels stay free of dots whether or not there is an eye, which takes the stretch
    // from 30 to 14 before the right edge.
    paintDots(p, QRectF(left, box.top(), box.right() - 40 - left, box.height()), m_look.dots, tokenColor(c.text));
    if (m_look.eye)
        drawGlyph(p, QRectF(box.right() - 30, box.top(), 16, box.height()), 0xE0BB, 16, tokenColor(c.textMuted));
}

// The values fill Look by position: dots, border, thick, glow, leading glyph, eye. Focus turns on
// the accent border, the thick line and the halo together.
PassField::PassField(bool focused, std::optional<char32_t> leading, QWidget* parent)
    : DrawnField({12, focused ? &VembaColors::accent : &VembaColors::borderStrong, focused, focused, leading, true},
                 parent)
{
}

// The error look has 8 dots, the danger border and no halo; the normal one has 10 dots, the accent
// border and the halo. The line is thick in both, and there is no eye.
LockField::LockField(bool showError, QWidget* parent)
    : DrawnField({showError ? 8 : 10, showError ? &VembaColors::danger : &VembaColors::accent, true, !showError,
                  char32_t(0xE4A3), false},
                 parent)
{
}

// ---- AmberButton -----------------------------------------------------------------------

AmberButton::AmberButton(const QString& label, bool enabled, QWidget* parent)
    : QWidget(parent), m_label(label), m_enabled(enabled)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(44);
}

// Changes the painting only. Qt's own enabled state is left as it was.
void AmberButton::setLooksEnabled(bool enabled)
{
    m_enabled = enabled;
    update();
}

QSize AmberButton::sizeHint() const
{
    return QSize(300, 44);
}

void AmberButton::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The enabled look is a plain accent fill; the disabled one uses the hover colour and needs a
    // border to stand out.
    if (m_enabled)
        fillRounded(p, box, 10, tokenColor(c.accent));
    else
        fillRounded(p, box, 10, tokenColor(c.hover), tokenColor(c.border));
    p.setFont(sansFont(14, 600));
    p.setPen(tokenColor(m_enabled ? c.onAccent : c.textHint));
    p.drawText(box, Qt::AlignCenter, m_label);
}

// ---- Texts -----------------------------------------------------------------------------

TokenLabel* fieldLabel(const QString& text, QWidget* parent)
{
    // Capitals are made here, so callers pass the text in normal case.
    return new TokenLabel(text.toUpper(), monoFont(10.5, 500, 1.2), &VembaColors::textMuted, parent);
}

TokenLabel* title(const QString& text, QWidget* parent)
{
    return new TokenLabel(text, sansFont(22, 600), &VembaColors::text, parent, Qt::AlignLeft | Qt::AlignTop, true);
}

// The caller chooses the horizontal alignment only; the top alignment is added here.
TokenLabel* subtitle(const QString& text, QWidget* parent, Qt::Alignment align)
{
    return new TokenLabel(text, sansFont(13.5), &VembaColors::textMuted, parent, align | Qt::AlignTop, true);
}

// ---- IconTile, GlyphLabel --------------------------------------------------------------

IconTile::IconTile(char32_t icon, Token fill, Token border, Token iconColor, int size, bool glow, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_fill(fill), m_border(border), m_iconColor(iconColor), m_glow(glow)
{
    // Leaves 4 pixels on each side of the tile: a size of 40 makes a widget of 48.
    setFixedSize(size + 8, size + 8);
}

void IconTile::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
    // The glow takes the border's colour, at 35 percent, and is drawn first so that the tile lies
    // on top of it.
    if (m_glow)
        drawBoxShadow(p, box, 12, tokenAt(c.*m_border, 0.35), QPointF(0, 0), 14, 0);
    fillRounded(p, box, 12, tokenColor(c.*m_fill), tokenAt(c.*m_border, 0.45));
    // The glyph scales with the tile: 40 gives 18.
    drawGlyph(p, box, m_icon, box.width() * 0.45, tokenColor(c.*m_iconColor));
}

GlyphLabel::GlyphLabel(char32_t glyph, qreal px, Token color, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_px(px), m_color(color)
{
    // Two pixels more than the glyph, rounded up, so that a size of 15.5 gets a square of 18.
    const int side = int(std::ceil(px + 2));
    setFixedSize(side, side);
}

void GlyphLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    drawGlyph(p, QRectF(rect()), m_glyph, m_px, token(this, m_color));
}

} // namespace vemba::gallery

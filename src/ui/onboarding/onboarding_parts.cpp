/*
 * Builds the labels, boxes, tiles and buttons that the first-run pages are put together from. The
 * functions return new widgets owned by the parent they are given, and most read their colours
 * from that parent's palette. Label colours are fixed when the label is made, while the boxes,
 * tiles and form buttons look up their palette at each paint. A page that changes palette
 * therefore has to make its labels again. Clickable parts rest on Hoverable: whether it has a tap
 * action decides both how a part reacts and how it is drawn.
 */
#include "ui/onboarding/onboarding_parts.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/paint.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vemba::onboarding_parts {

namespace {

// A rounded card behind its children.
class Card : public QWidget {
  public:
    // Holds pointers to palette members rather than colours, so the same card paints correctly
    // under whichever palette is nearest at that moment.
    Card(QRgb VembaColors::*fill, QRgb VembaColors::*border, QWidget* parent)
        : QWidget(parent), m_fill(fill), m_border(border)
    {
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts a one-pixel outline on pixel centres, so that antialiasing
        // does not smear it over two rows. A null border member gives an invalid QColor, which
        // stands for no outline.
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, tokenColor(c.*m_fill),
                    m_border ? tokenColor(c.*m_border) : QColor());
    }

  private:
    QRgb VembaColors::*m_fill;
    QRgb VembaColors::*m_border;
};

class Door : public Hoverable {
  public:
    Door(char32_t icon, const QString& title, const QString& subtitle, std::function<void()> action, QWidget* parent)
        : Hoverable(parent), m_icon(icon)
    {
        // Has to come before the title label is made, since hasTap() picks the title's colour
        // there. That colour is not chosen again if the action changes later.
        setOnTap(std::move(action));
        setMinimumHeight(64);
        const VembaColors& c = colorsOf(parent);
        auto* row = new QHBoxLayout(this);
        // The side margins keep the text clear of the two glyphs that paintEvent() draws: the icon
        // ends at x = 38, before the text at 52, and the chevron begins about 30 from the right
        // edge, inside the 36 left free.
        row->setContentsMargins(52, 10, 36, 10);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(textLabel(title, sansFont(13.5, 600), hasTap() ? c.text : c.textHint, this));
        auto* sub = textLabel(subtitle, sansFont(12), c.textMuted, this);
        sub->setWordWrap(true);
        column->addWidget(sub);
        row->addLayout(column, 1);
        setAccessibleName(title);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // The hover fill needs an action too, so a door without one does not light up under the
        // pointer.
        fillRounded(p, box, 12, tokenColor(hovered() && hasTap() ? c.hover : c.card), tokenColor(c.border));
        // Centred on the box, not tied to the title: at the minimum height of 64 the centre is 32,
        // and the 22 px icon area runs from 21 to 43.
        drawGlyph(p, QRectF(16, box.center().y() - 11, 22, 22), m_icon, 18, tokenColor(c.accent));
        drawGlyph(p, QRectF(box.right() - 30, box.center().y() - 9, 18, 18), 0xE06F, 16, tokenColor(c.textMuted));
    }

  private:
    char32_t m_icon;
};

GhostButton* textButton(const QString& label, std::function<void()> action, qreal height, qreal fontSize,
                        QWidget* parent)
{
    GhostButtonSpec spec;
    spec.label = label;
    spec.height = height;
    spec.fontSize = fontSize;
    spec.style = GhostStyle::ghost;
    return new GhostButton(spec, std::move(action), parent);
}

} // namespace

QLabel* textLabel(const QString& text, const QFont& font, QRgb color, QWidget* parent, Qt::Alignment align)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(align);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    // QLabel draws its text in the WindowText role, so the colour is set there on a copy of the
    // label's own palette.
    pal.setColor(QPalette::WindowText, tokenColor(color));
    label->setPalette(pal);
    return label;
}

QWidget* header(const QString& title, const QString& subtitle, QWidget* parent)
{
    const VembaColors& c = colorsOf(parent);
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(6);
    column->addWidget(textLabel(title, sansFont(20, 600), c.text, box));
    column->addWidget(textLabel(subtitle, sansFont(13), c.textMuted, box));
    return box;
}

QWidget* fieldBox(QWidget* input, QWidget* parent)
{
    auto* box = new Card(&VembaColors::card, &VembaColors::border, parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    input->setParent(box);
    // Changing a widget's parent hides it in Qt, so the input has to be shown again or the box
    // would stay empty.
    input->show();
    row->addWidget(input);
    return box;
}

FormButton* primaryButton(const QString& label, std::function<void()> action, QWidget* parent)
{
    return new FormButton(label, FormButton::Look::primary, std::move(action), 48, parent);
}

FormButton* secondaryButton(const QString& label, std::function<void()> action, QWidget* parent)
{
    return new FormButton(label, FormButton::Look::secondary, std::move(action), 48, parent);
}

GhostButton* backButton(const QString& label, std::function<void()> action, QWidget* parent)
{
    GhostButton* button = textButton(label, std::move(action), 30, 12.5, parent);
    button->setAccessibleName(label);
    return button;
}

QWidget* door(char32_t icon, const QString& title, const QString& subtitle, std::function<void()> action,
              QWidget* parent)
{
    return new Door(icon, title, subtitle, std::move(action), parent);
}

QWidget* errorLine(const std::optional<QString>& text, QWidget* parent, Qt::Alignment align)
{
    MarkedLine* line = failureLine(text.value_or(QString()), sansFont(12.5), parent);
    line->setAlignment(align);
    line->setObjectName(QStringLiteral("errorLine"));
    // No text and an empty text both hide the line. The widget is made in either case, so a caller
    // can add it to its layout without checking.
    line->setVisible(text.has_value() && !text->isEmpty());
    return line;
}

QLabel* infoLine(const std::optional<QString>& text, QWidget* parent)
{
    QLabel* line = textLabel(text.value_or(QString()), sansFont(12.5), colorsOf(parent).accent, parent);
    line->setObjectName(QStringLiteral("infoLine"));
    line->setVisible(text.has_value() && !text->isEmpty());
    return line;
}

QWidget* card(QRgb VembaColors::*fill, QRgb VembaColors::*border, QWidget* parent)
{
    return new Card(fill, border, parent);
}

QWidget* note(const QString& text, QWidget* parent)
{
    const VembaColors& c = colorsOf(parent);
    auto* box = new Card(&VembaColors::inset, &VembaColors::border, parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* icon = textLabel(QString::fromUcs4(U"\uE0F9"), iconFont(16), c.accent, box, Qt::AlignTop);
    // textLabel() turns wrapping on for every label; a single glyph has nothing to wrap.
    icon->setWordWrap(false);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(textLabel(text, sansFont(12.5), c.textSecondary, box), 1);
    return box;
}

} // namespace vemba::onboarding_parts

namespace vemba {

FormButton::FormButton(const QString& label, Look look, std::function<void()> action, qreal height, QWidget* parent)
    : Hoverable(parent), m_label(label), m_look(look), m_height(height)
{
    setAccessibleName(label);
    // Takes the full width offered by the layout, while the height stays as given.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(height));
    setOnPressed(std::move(action));
}

void FormButton::setOnPressed(std::function<void()> action)
{
    setOnTap(std::move(action));
    // The look depends on hasTap(), so giving or removing the action needs a repaint.
    update();
}

QSize FormButton::sizeHint() const
{
    // Measured in the primary look's font, the largest and heaviest that paintEvent() uses, plus
    // 20 px on each side: a label 60 px wide asks for 100.
    return {int(QFontMetricsF(sansFont(14, 600)).horizontalAdvance(m_label)) + 40, int(m_height)};
}

void FormButton::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = hasTap();
    // Hover counts only when there is an action, so the disabled colours below win under the
    // pointer as well.
    const bool hover = enabled && hovered();
    QColor fill(Qt::transparent);
    QColor text;
    // The primary look is filled in each state; the other three are bare text until hovered, and
    // so stay transparent when disabled.
    switch (m_look) {
    case Look::primary:
        fill = tokenColor(!enabled ? c.track : hover ? c.accentText : c.accent);
        text = tokenColor(enabled ? c.onAccent : c.textHint);
        break;
    case Look::secondary:
        fill = hover ? tokenColor(c.ghostHover) : QColor(Qt::transparent);
        text = tokenColor(!enabled ? c.textHint : hover ? c.text : c.textSecondary);
        break;
    case Look::accent:
        fill = hover ? tokenColor(c.ghostHover) : QColor(Qt::transparent);
        text = tokenColor(enabled ? c.accent : c.textHint);
        break;
    case Look::danger:
        fill = hover ? tokenColor(c.dangerBg) : QColor(Qt::transparent);
        text = tokenColor(enabled ? c.dangerText : c.textHint);
        break;
    }
    fillRounded(p, QRectF(rect()), 10, fill);
    p.setFont(sansFont(m_look == Look::accent ? 13 : 14, m_look == Look::primary ? 600 : 500));
    p.setPen(text);
    p.drawText(QRectF(rect()), Qt::AlignCenter, m_label);
}

} // namespace vemba

/*
 * Makes the widgets that settings panes stack into rows: captions, framed rows, switch rows,
 * buttons and links. SettingsRow installs a horizontal layout with the row margins and paints the
 * hairline, and the row builders fill that layout through content(). The free functions make their
 * widgets without naming a parent, so the caller must add each one to a layout, which gives it an
 * owner.
 */
#include "ui/settings/settings_rows.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vemba::settings {

namespace {

constexpr QRgb kCaptionColor = 0xFFB5832A;

QWidget* recommendedBadge()
{
    auto* badge = new Box({token(&VembaColors::vaultBg), token(&VembaColors::vault, 0.35), 5, 1});
    auto* l = new QHBoxLayout(badge);
    l->setContentsMargins(5, 1, 5, 1);
    l->addWidget(new LineText(QStringLiteral("recommended"), monoFont(9), token(&VembaColors::vault)));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

} // namespace

QWidget* sectionLabel(const QString& text)
{
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 18, 0, 2);
    l->addWidget(new LineText(text.toUpper(), monoFont(10, 400, 1.2), fixedColor(kCaptionColor)));
    return holder;
}

SettingsRow::SettingsRow(bool last, QWidget* parent) : QWidget(parent), m_last(last)
{
    auto* l = new QHBoxLayout(this);
    // The extra pixel makes room for the hairline: 13 + 1 = 14 below the content when another row
    // follows, plain 13 for the last row, so the line does not eat into the padding.
    l->setContentsMargins(0, 13, 0, 13 + (last ? 0 : 1));
    l->setSpacing(0);
}

// Changes the margin together with the hairline: turning a row into the last one takes the bottom
// margin from 14 to 13, so the row asks for one pixel less.
void SettingsRow::setLast(bool last)
{
    if (last == m_last)
        return;
    m_last = last;
    const QMargins m = layout()->contentsMargins();
    layout()->setContentsMargins(m.left(), m.top(), m.right(), 13 + (last ? 0 : 1));
    update();
}

void SettingsRow::paintEvent(QPaintEvent*)
{
    if (m_last)
        return;
    QPainter p(this);
    p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(colorsOf(this).border));
}

SettingsRow* row(QWidget* child, bool last)
{
    auto* r = new SettingsRow(last);
    r->content()->addWidget(child);
    return r;
}

QWidget* titleText(const QString& text, qreal size, int weight)
{
    return new LineText(text, sansFont(size, weight), token(&VembaColors::text));
}

QWidget* subText(const QString& text, qreal lineHeight)
{
    auto* block = new TextBlock(text, sansFont(11.5), &VembaColors::textMuted);
    // Zero, the default, leaves the block's own line height in force.
    if (lineHeight > 0)
        block->setLineHeight(lineHeight);
    return block;
}

ToggleRow::ToggleRow(ToggleRowSpec spec, QWidget* parent)
    : SettingsRow(spec.last, parent), m_label(spec.label), m_value(spec.value)
{
    auto* l = static_cast<QHBoxLayout*>(content());
    // The "Aa" mark wins when the spec asks for both marks.
    if (spec.leadingTx) {
        l->addWidget(new LineText(QStringLiteral("Aa"), monoFont(14, 700, -0.5), token(&VembaColors::textSecondary)));
        l->addSpacing(10);
    }
    else if (spec.leading) {
        l->addWidget(new GlyphView(*spec.leading, 17, token(&VembaColors::textSecondary)));
        l->addSpacing(10);
    }
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(0);
    titleLine->addWidget(titleText(spec.label));
    if (spec.recommended) {
        titleLine->addSpacing(8);
        titleLine->addWidget(recommendedBadge());
    }
    titleLine->addStretch(1);
    column->addLayout(titleLine);
    if (!spec.sub.isEmpty()) {
        column->addSpacing(2);
        column->addWidget(subText(spec.sub));
    }
    l->addLayout(column, 1);
    l->addSpacing(16);
    auto setter = std::move(spec.setter);
    // A tap does not change m_value; it asks the setter for the opposite, read at the moment of
    // the tap. With false stored, a tap asks for true, and so does the next one until
    // setValue(true) has arrived.
    m_toggle = new SettingsToggle(m_value, [this, setter] {
        if (setter)
            setter(!m_value);
    });
    l->addWidget(m_toggle, 0, Qt::AlignVCenter);
}

// Both copies must move together: the switch draws its own, while the next tap is worked out from
// m_value.
void ToggleRow::setValue(bool value)
{
    m_value = value;
    m_toggle->setValue(value);
}

ToggleRow* toggleRow(ToggleRowSpec spec)
{
    return new ToggleRow(std::move(spec));
}

GhostButton* btn(const QString& label, std::optional<char32_t> icon, std::function<void()> action, BtnLook look)
{
    // Accent is tested first, so a look with both flags set gets the primary button.
    if (look.accent)
        return makePrimaryButton(icon, label, std::move(action), 30);
    GhostButtonSpec spec;
    spec.icon = icon;
    spec.label = label;
    spec.height = 28;
    spec.style = look.danger ? GhostStyle::danger : GhostStyle::ghost;
    auto* b = new GhostButton(spec, std::move(action));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

SettingsRow* aboutRow(const QString& label, const QString& value, bool last)
{
    auto* r = new SettingsRow(last);
    auto* l = static_cast<QHBoxLayout*>(r->content());
    l->addWidget(titleText(label), 1);
    l->addWidget(new LineText(value, monoFont(11.5), token(&VembaColors::textSecondary)));
    return r;
}

QWidget* accentLink(const QString& label, std::function<void()> action)
{
    auto* link = new LineText(label, sansFont(11.5), token(&VembaColors::accent));
    link->setOnTap(std::move(action));
    // Keeps the link as wide as its text, so the empty space beside it takes no taps.
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return link;
}

} // namespace vemba::settings

/*
 * Builds two boards for the gallery: a column of sample toasts and a panel of shared controls and
 * palette swatches. fillToastBoard() has to run before a ToastBoard is made, because the board
 * fixes its height from the toasts then in the queue; the queue stays the caller's and must
 * outlive the board. The panel is filled from two tables, one of button styles, used twice, and
 * one of palette tokens. Panel and swatches look up their colours while painting, so a palette
 * switch needs only a repaint.
 */
#include "ui/gallery/gallery_boards.h"

#include "ui/gallery/gallery_parts.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/toast_stack.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <array>
#include <cmath>

namespace vemba::gallery {

namespace {

// 24 x 60 x 60 x 1000 milliseconds.
constexpr qint64 kDayMs = 86'400'000;
// Used both to measure the toasts and to size the board; with two different widths the measured
// height would not fit the toasts shown.
constexpr int kToastWidth = 380;

// Passed where a control should look usable but do nothing. An empty handler is different: the
// disabled primary button below is made with one.
void nothing() {}

// One button style with its sample icon and text; the icon-only row uses the same entries and
// leaves the label out.
struct StyleSample {
    char32_t icon;
    const char* label;
    GhostStyle style;
};
// The size is written out, so a new style also means raising the 5.
constexpr std::array<StyleSample, 5> kStyles{{
    {0xE09E, "Ghost", GhostStyle::ghost},
    {0xE06C, "Filled", GhostStyle::filled},
    {0xE18E, "Danger", GhostStyle::danger},
    {0xE18E, "Danger tint", GhostStyle::dangerTint},
    {0xE259, "Active", GhostStyle::active},
}};

// The token points to a member of VembaColors, so a sample names a slot in the palette and not a
// fixed colour.
struct TokenSample {
    const char* name;
    Token token;
};
const std::array<TokenSample, 5> kTokens{{
    {"ghostHover", &VembaColors::ghostHover},
    {"selectedCard", &VembaColors::selectedCard},
    {"surfaceRaised", &VembaColors::surfaceRaised},
    {"track", &VembaColors::track},
    {"inset", &VembaColors::inset},
}};

// One palette token as an 84 x 44 tile with its name under it.
class Swatch : public QWidget {
  public:
    Swatch(const TokenSample& sample, QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        // The tile is painted and is not a widget, so this spacing keeps its 44 pixels free above
        // the name.
        layout->addSpacing(44);
        layout->addWidget(
            new TokenLabel(QString::fromLatin1(sample.name), monoFont(10), &VembaColors::textMuted, this));
        m_token = sample.token;
        // Item 0 is the spacing, which makes the label item 1. The tile's 84 is the least width: a
        // name 60 wide gives 84, one 100 wide gives 100.
        setFixedWidth(std::max(84, layout->itemAt(1)->widget()->sizeHint().width()));
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel offset makes a one-pixel border cover whole pixels, from 0 to 84 across
        // and 0 to 44 down.
        fillRounded(p, QRectF(0.5, 0.5, 83, 43), 8, tokenColor(c.*m_token), tokenColor(c.border));
    }

  private:
    Token m_token;
};

// The row stays on one line however many items it gets. It has no parent yet; the column takes it
// over when section() adds it.
QHBoxLayout* wrapRow()
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    return row;
}

} // namespace

void fillToastBoard(popup::ToastQueue& queue)
{
    using popup::ToastSeverity;
    const auto add = [&queue](const QString& text, ToastSeverity severity, char32_t icon,
                              std::optional<QString> action = std::nullopt) {
        popup::ToastMsg msg;
        msg.text = text;
        msg.severity = severity;
        msg.icon = icon;
        msg.durationMs = kDayMs;
        // Label and handler are set together, so a toast with a button also has something to call.
        if (action) {
            msg.actionLabel = action;
            msg.action = nothing;
        }
        queue.show(popup::makeToast(std::move(msg)));
    };
    add(QStringLiteral("Saved to Vault"), ToastSeverity::success, 0xE176);
    add(QStringLiteral("Copied to clipboard"), ToastSeverity::accent, 0xE09E);
    // The only sample with an action button.
    add(QStringLiteral("Vemba deleted"), ToastSeverity::neutral, 0xE18E, QStringLiteral("Undo"));
    add(QStringLiteral("Sync paused, offline"), ToastSeverity::warning, 0xE193);
    add(QStringLiteral("Couldn\u2019t reach the server"), ToastSeverity::danger, 0xE084);
}

ToastBoard::ToastBoard(popup::ToastQueue& queue, QWidget* parent) : QWidget(parent)
{
    const QList<ToastStack::Box> boxes = ToastStack::layout(queue.items(), kToastWidth);
    // Takes the last box as the lowest and rounds up, so that a bottom edge at 251.3 gives 252 and
    // is not cut off. The empty queue is handled apart because last() needs an element.
    const int height = boxes.isEmpty() ? 0 : int(std::ceil(boxes.last().rect.bottom()));
    setFixedSize(kToastWidth, height);
    m_stack = new ToastStack(queue, this);
    m_stack->place(kToastWidth, height, 0);
}

ComponentsBoard::ComponentsBoard(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 24);
    column->setSpacing(0);
    // Adds one titled block to the column. The gap goes in front of each block but the first,
    // which is recognised by m_titles still being empty, so the test must come before the title is
    // appended.
    const auto section = [&](const QString& title, QLayout* items) {
        if (!m_titles.isEmpty())
            column->addSpacing(22);
        m_titles << title;
        column->addWidget(new TokenLabel(title, monoFont(10.5, 500, 1.2), &VembaColors::textMuted, this));
        column->addSpacing(12);
        column->addLayout(items);
    };

    QHBoxLayout* styles = wrapRow();
    for (const StyleSample& s : kStyles) {
        GhostButtonSpec spec;
        spec.icon = s.icon;
        spec.label = QString::fromLatin1(s.label);
        spec.style = s.style;
        spec.height = 28;
        styles->addWidget(new GhostButton(spec, nothing, this));
    }
    // The stretch takes up the spare width and keeps the buttons together at the left.
    styles->addStretch(1);
    section(QStringLiteral("GHOST BUTTON \u00b7 STYLES"), styles);

    QHBoxLayout* icons = wrapRow();
    for (const StyleSample& s : kStyles) {
        // No label is set, which leaves the button with its icon alone.
        GhostButtonSpec spec;
        spec.icon = s.icon;
        spec.style = s.style;
        spec.height = 28;
        icons->addWidget(new GhostButton(spec, nothing, this));
    }
    icons->addWidget(makeGhostIconButton(0xE1B2, nothing, 28, std::nullopt, QString(), false, this));
    icons->addStretch(1);
    section(QStringLiteral("GHOST BUTTON \u00b7 ICON-ONLY"), icons);

    QHBoxLayout* primary = wrapRow();
    primary->addWidget(makePrimaryButton(char32_t(0xE06C), QStringLiteral("Enabled"), nothing, 30, this));
    primary->addWidget(makePrimaryButton(char32_t(0xE06C), QStringLiteral("Disabled"), {}, 30, this));
    primary->addStretch(1);
    section(QStringLiteral("PRIMARY BUTTON"), primary);

    QHBoxLayout* swatches = wrapRow();
    swatches->setSpacing(14);
    for (const TokenSample& t : kTokens)
        swatches->addWidget(new Swatch(t, this));
    swatches->addStretch(1);
    section(QStringLiteral("NEW TOKENS"), swatches);
}

// Paints the panel behind the controls, inset by half a pixel so that the border is not clipped at
// the widget's edge.
void ComponentsBoard::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, tokenColor(c.surface), tokenColor(c.border));
}

} // namespace vemba::gallery

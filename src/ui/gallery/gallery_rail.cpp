/*
 * Builds and paints the gallery's left column: a brand row, a scrolling list with one entry per
 * surface, and a palette switch kept below the list. A tap runs the callback handed to Rail's
 * constructor; neither the entry nor the switch changes its own state. The owner has to answer
 * with Rail::setCurrent, which passes the new surface and palette down to the widgets, and these
 * then repaint. Palette colours are looked up at paint time, so no widget here keeps a copy of
 * one.
 */
#include "ui/gallery/gallery_rail.h"

#include "ui/gallery/gallery_app.h"
#include "ui/gallery/gallery_parts.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/kit_scrollbar.h"
#include "ui/widgets/paint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vemba::gallery {

namespace {

// The brand tile keeps the dark page colour in both palettes.
constexpr QRgb kBrandTile = 0xFF16130E;

class BrandTile : public QWidget {
  public:
    explicit BrandTile(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()), 8, tokenColor(kBrandTile));
        VembaIcon::paint(p, QRectF(rect()).adjusted(6, 6, -6, -6), colorsOf(this));
    }
};

} // namespace

RailItem::RailItem(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : Hoverable(parent), m_label(label), m_selected(selected)
{
    setOnTap(std::move(onTap));
    setFixedHeight(32);
}

void RailItem::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

QSize RailItem::sizeHint() const
{
    return QSize(200, 32);
}

void RailItem::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The selection fill is tested first, so a selected entry looks the same whether or not the
    // pointer is over it.
    if (m_selected)
        fillRounded(p, QRectF(rect()), 8, tokenColor(c.selection));
    else if (hovered())
        fillRounded(p, QRectF(rect()), 8, tokenAt(c.hover, 0.6));
    p.setFont(sansFont(13, m_selected ? 600 : 400));
    p.setPen(tokenColor(m_selected ? c.accent : c.textSecondary));
    p.drawText(QRectF(rect()).adjusted(12, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, m_label);
}

ThemeSwitch::ThemeSwitch(bool dark, std::function<void()> onTap, QWidget* parent) : Hoverable(parent), m_dark(dark)
{
    setOnTap(std::move(onTap));
    setFixedHeight(40);
}

QString ThemeSwitch::text() const
{
    return m_dark ? QStringLiteral("Dark theme") : QStringLiteral("Light theme");
}

void ThemeSwitch::setDark(bool dark)
{
    m_dark = dark;
    update();
}

void ThemeSwitch::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, tokenColor(hovered() ? c.hover : c.card),
                tokenColor(c.border));
    drawGlyph(p, QRectF(12, 0, 16, height()), m_dark ? 0xE11E : 0xE178, 16, tokenColor(c.accent));
    p.setFont(sansFont(13));
    p.setPen(tokenColor(c.textSecondary));
    // The text begins at 38, which is the icon's 12 + 16 plus a gap of 10, and stops 8 short of
    // the right edge: at a width of 202 it spans 38 to 194.
    p.drawText(QRectF(38, 0, width() - 46, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

Rail::Rail(GallerySurface current, bool dark, std::function<void(GallerySurface)> onSelect,
           std::function<void()> onToggleTheme, QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 18, 14, 16);
    column->setSpacing(0);

    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(4, 0, 0, 0);
    brand->setSpacing(10);
    brand->addWidget(new BrandTile(this));
    brand->addWidget(new TokenLabel(QStringLiteral("VEMBA"), monoFont(14, 700, 2), &VembaColors::text, this));
    brand->addStretch(1);
    column->addLayout(brand);
    column->addSpacing(18);

    auto* list = new QWidget;
    auto* entries = new QVBoxLayout(list);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(2);
    for (int i = 0; i < kSurfaceCount; ++i) {
        const auto surface = GallerySurface(i);
        // The lambda holds its own copy of onSelect, since the parameter is gone once the
        // constructor returns.
        auto* item = new RailItem(
            surfaceLabel(surface), surface == current, [onSelect, surface] { onSelect(surface); }, list);
        m_items << item;
        entries->addWidget(item);
    }
    // Takes up the spare height when the list is shorter than the viewport, so the entries stay
    // together at the top.
    entries->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget turns background filling on for its widget, so this must come after it; otherwise
    // the list would cover the rail's own bgAlt fill.
    list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    column->addSpacing(12);

    m_switch = new ThemeSwitch(dark, std::move(onToggleTheme), this);
    column->addWidget(m_switch);
}

void Rail::setCurrent(GallerySurface current, bool dark)
{
    // The position in m_items is the enum value, because the constructor appended the entries in
    // that order: for GallerySurface::lock, value 6, m_items[6] is selected and the rest are
    // cleared.
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(GallerySurface(i) == current);
    m_switch->setDark(dark);
}

void Rail::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.fillRect(rect(), tokenColor(c.bgAlt));
    p.fillRect(QRectF(width() - 1, 0, 1, height()), tokenColor(c.border));
}

} // namespace vemba::gallery

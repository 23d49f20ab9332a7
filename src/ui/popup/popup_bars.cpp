/*
 * Banner, collection chips, active filter pills, bulk action bar and help sheet of the popup,
 * largely painted by hand in the widget's palette. The bars take their state through setters and
 * the sheet through its constructor; they size themselves from font metrics and report clicks
 * through callbacks. Several size calculations repeat the offsets used in painting, so the two
 * must be changed together. The collections strip keeps its own scroll offset, while the bulk bar
 * moves a real scroll area and refits itself on each state change, resize and show.
 */
#include "ui/popup/popup_bars.h"

#include "ui/popup/logic/bulk_actions.h"
#include "ui/popup/logic/key_names.h"
#include "ui/popup/logic/popup_chrome_rules.h"

#include "ui/widgets/fonts.h"
#include "ui/widgets/kit_scrollbar.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace vemba::popup {
namespace {

qreal textWidth(const QFont& font, const QString& text)
{
    // The width stays fractional; callers that need whole pixels round it up so that the text is
    // not cut.
    return QFontMetricsF(font).horizontalAdvance(text);
}

} // namespace

// ---- banners ----------------------------------------------------------------------------------

PopupBanner::PopupBanner(Kind kind, QWidget* parent) : Hoverable(parent), m_kind(kind)
{
    // Only the paused kind owns a button, so m_resume is null for the others and the methods below
    // test it. It stays hidden until setAction() brings a callable action.
    if (kind == Kind::paused) {
        GhostButtonSpec spec;
        spec.label = QStringLiteral("Resume");
        spec.height = 26;
        spec.fontSize = 11;
        m_resume = new GhostButton(spec, {}, this);
        m_resume->hide();
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PopupBanner::setText(const QString& text)
{
    m_text = text;
    update();
}

void PopupBanner::setAction(std::function<void()> action)
{
    if (m_resume) {
        // Only the Resume button reacts to clicks on the paused banner.
        m_resume->setOnPressed(action);
        m_resume->setVisible(bool(action));
        // The button is positioned only while it is not hidden, so it must be placed now that it
        // may have appeared. The handler ignores its argument, which makes null fine.
        resizeEvent(nullptr);
    }
    else {
        setOnTap(std::move(action));
    }
    // The paused banner's height depends on whether the button is there, so the parent layout has
    // to ask again.
    updateGeometry();
}

QString PopupBanner::pillLabel() const
{
    return m_kind == Kind::connect ? QStringLiteral("Sign in") : QStringLiteral("Review");
}

QSize PopupBanner::sizeHint() const
{
    if (m_kind == Kind::paused) {
        const int inner = std::max(26, int(std::ceil(QFontMetricsF(sansFont(11.5)).height())));
        // isHidden() tells whether the button itself was hidden, whereas isVisible() would also be
        // false while the banner is not yet on screen. With a 26 px inner height the banner takes
        // 7 + 26 + 7 + 1 = 41 px, without the button 31. The last pixel is the bottom line.
        return QSize(200, 7 + (m_resume && !m_resume->isHidden() ? inner : 16) + 7 + 1);
    }
    return QSize(200, 8 + 22 + 8 + 1);
}

void PopupBanner::resizeEvent(QResizeEvent*)
{
    if (m_resume && !m_resume->isHidden()) {
        const QSize s = m_resume->sizeHint();
        // The bottom line is left out of the centring: in a 41 px banner a 26 px button starts at
        // (41 - 1 - 26) / 2 = 7.
        m_resume->setGeometry(width() - 12 - s.width(), (height() - 1 - s.height()) / 2, s.width(), s.height());
    }
}

void PopupBanner::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool paused = m_kind == Kind::paused;
    const QRgb tint = paused ? c.warningText : c.accent;
    p.fillRect(rect(), tokenAt(tint, 0.10));
    p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(c.border));
    const qreal mid = (height() - 1) / 2.0;
    const qreal iconSize = paused ? 13 : 14;
    const char32_t icon = paused ? 0xE12E : (m_kind == Kind::connect ? 0xE088 : 0xE08D);
    drawGlyph(p, QRectF(14, mid - iconSize / 2, iconSize, iconSize), icon, iconSize, tokenColor(tint));
    const qreal textLeft = 14 + iconSize + 9;
    qreal right = width() - 12;
    if (paused) {
        // The text ends 8 px before the button, or at the right inset when there is none.
        if (m_resume && !m_resume->isHidden())
            right = m_resume->geometry().left() - 8;
    }
    else {
        const QFont pillFont = sansFont(11, 600);
        // The pill is only painted, with 11 px of padding at each side and 4 px above and below.
        // The click belongs to the whole banner, through the tap set in setAction().
        const qreal pw = textWidth(pillFont, pillLabel()) + 22;
        const qreal ph = QFontMetricsF(pillFont).height() + 8;
        const QRectF pill(width() - 12 - pw, mid - ph / 2, pw, ph);
        fillRounded(p, pill, 6, tokenColor(c.accent));
        p.setFont(pillFont);
        p.setPen(tokenColor(c.onAccent));
        p.drawText(pill, Qt::AlignCenter, pillLabel());
        right = pill.left() - 8;
    }
    const QFont font = sansFont(11.5);
    p.setFont(font);
    p.setPen(tokenColor(c.textSecondary));
    // On a very narrow banner the right limit can lie left of the text's start, so the width is
    // held at 0 or more.
    const QRectF textBox(textLeft, 0, std::max<qreal>(0, right - textLeft), height() - 1);
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, textBox.width()));
}

// ---- collections strip ------------------------------------------------------------------------

namespace {
constexpr qreal kStripInset = 12;
constexpr qreal kChipGap = 6;
} // namespace

CollectionsStrip::CollectionsStrip(std::function<void(const QString&)> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setMouseTracking(true);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CollectionsStrip::setCollections(QList<Collection> present, QMap<QString, int> counts)
{
    m_present = std::move(present);
    m_counts = std::move(counts);
    // Fewer or narrower chips shorten the scroll range, so the old offset is clamped again.
    // scrollTo() repaints only when the offset changes, hence the separate update.
    scrollTo(m_offset);
    update();
}

qreal CollectionsStrip::chipWidth(int i) const
{
    const Collection& col = m_present[i];
    // These steps must match paintEvent(): inset, icon, gap, label, gap, count, inset. A 40 px
    // label with a 14 px count gives 10 + 13 + 6 + 40 + 6 + 14 + 10 = 99 px. A tag without a count
    // shows 0.
    return 10 + 13 + 6 + textWidth(sansFont(12), col.label) + 6 +
           textWidth(monoFont(10.5), QString::number(m_counts.value(col.tag))) + 10;
}

QRectF CollectionsStrip::chipRect(int i) const
{
    // A chip's place is the sum of those before it, shifted by the scroll offset. With 99 px chips
    // and no offset, chip 2 starts at 12 + 2 * 105 = 222.
    qreal x = kStripInset - m_offset;
    for (int k = 0; k < i; ++k)
        x += chipWidth(k) + kChipGap;
    return QRectF(x, 0, chipWidth(i), 32);
}

qreal CollectionsStrip::maxOffset() const
{
    if (m_present.isEmpty())
        return 0;
    // Both end insets count as content. Three 99 px chips need 24 + 297 + 12 = 333 px, so a 300 px
    // strip can scroll by 33.
    qreal total = 2 * kStripInset;
    for (int i = 0; i < m_present.size(); ++i)
        total += chipWidth(i) + (i ? kChipGap : 0);
    return std::max<qreal>(0, total - width());
}

void CollectionsStrip::scrollTo(qreal offset)
{
    const qreal clamped = std::clamp(offset, qreal(0), maxOffset());
    if (clamped != m_offset) {
        m_offset = clamped;
        update();
    }
}

int CollectionsStrip::chipAt(const QPointF& pos) const
{
    for (int i = 0; i < m_present.size(); ++i)
        if (chipRect(i).contains(pos))
            return i;
    return -1;
}

void CollectionsStrip::resizeEvent(QResizeEvent*)
{
    // A wider strip has a shorter scroll range, so the offset may have to come back.
    scrollTo(m_offset);
}

void CollectionsStrip::wheelEvent(QWheelEvent* event)
{
    // A plain vertical wheel scrolls the strip sideways.
    QPoint delta = event->pixelDelta();
    // Devices without pixel deltas report angles in eighths of a degree; a usual wheel notch of
    // 120 becomes 60 px.
    if (delta.isNull())
        delta = event->angleDelta() / 2;
    // Turning the wheel down gives a negative y, which has to raise the offset. The vertical part
    // wins when both are present.
    const int d = delta.y() != 0 ? -delta.y() : -delta.x();
    if (d != 0)
        scrollTo(m_offset + d);
    // Accepted even when the strip cannot move, so the turn does not go on to a parent widget.
    event->accept();
}

void CollectionsStrip::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        const qreal dx = event->position().x() - m_pressX;
        // Up to 4 px of movement still counts as a click. Once set, the flag lasts until the next
        // press, so moving back does not turn a drag into a click.
        if (std::abs(dx) > 4)
            m_dragging = true;
        // The offset is worked out from the press, not from the last move, so chips stay under the
        // pointer. Pressing at x 200 with offset 10 and moving to 150 gives offset 60.
        if (m_dragging)
            scrollTo(m_pressOffset - dx);
    }
    // Looked up after the scrolling above, since that may have put another chip under the pointer.
    const int hover = chipAt(event->position());
    if (hover != m_hover) {
        m_hover = hover;
        setCursor(hover >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void CollectionsStrip::mousePressEvent(QMouseEvent* event)
{
    // Another button stores -1, so its release finds no chip to tap.
    m_pressed = event->button() == Qt::LeftButton ? chipAt(event->position()) : -1;
    m_pressX = event->position().x();
    m_pressOffset = m_offset;
    m_dragging = false;
    event->accept();
}

void CollectionsStrip::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = m_pressed;
    m_pressed = -1;
    // A tap needs press and release on the same chip with no drag between. The chipAt() match also
    // proves that the index still fits the list if setCollections() ran in the meantime.
    if (m_dragging || pressed < 0 || chipAt(event->position()) != pressed)
        return;
    // The tag is copied first because the callback may lead to setCollections(), which replaces
    // the list it comes from.
    const QString tag = m_present[pressed].tag;
    if (m_onTap)
        m_onTap(tag);
}

void CollectionsStrip::leaveEvent(QEvent*)
{
    m_hover = -1;
    update();
}

void CollectionsStrip::paintEvent(QPaintEvent*)
{
    if (m_present.isEmpty() || width() <= 0)
        return;
    const VembaColors& c = colorsOf(this);
    const qreal dpr = devicePixelRatioF();
    // The chips are drawn on a transparent image of their own, because the edge fade below lowers
    // the alpha of whatever is already there; on the widget it would also affect the background.
    // The image has device pixels, so text stays sharp on scaled screens.
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        // This painter lives in its own block so that it has ended before the image is drawn on
        // the widget.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < m_present.size(); ++i) {
            const QRectF r = chipRect(i);
            // Chips wholly outside the strip are skipped; partly visible ones are still drawn.
            if (r.right() < 0 || r.left() > width())
                continue;
            if (i == m_hover)
                fillRounded(p, r, 16, tokenColor(c.ghostHover));
            const Collection& col = m_present[i];
            qreal x = r.left() + 10;
            drawGlyph(p, QRectF(x, r.center().y() - 6.5, 13, 13), col.icon, 13, tokenColor(c.accentMuted));
            x += 13 + 6;
            const QFont label = sansFont(12);
            p.setFont(label);
            p.setPen(tokenColor(c.textSecondary));
            const qreal lw = textWidth(label, col.label);
            // The extra pixel keeps rounding from clipping the last letter.
            p.drawText(QRectF(x, r.top(), lw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, col.label);
            x += lw + 6;
            const QFont count = monoFont(10.5);
            p.setFont(count);
            p.setPen(tokenColor(c.textHint));
            p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       QString::number(m_counts.value(col.tag)));
        }
        // The first and last 12 px fade out.
        const qreal f = std::clamp(kStripInset / qreal(width()), qreal(0), qreal(0.5));
        // Gradient stops are fractions of the width: at 300 px, f is 12 / 300 = 0.04. The cap of
        // 0.5 keeps the two fades from crossing when the strip is narrower than 24 px.
        QLinearGradient fade(0, 0, width(), 0);
        fade.setColorAt(0, Qt::transparent);
        fade.setColorAt(f, Qt::black);
        fade.setColorAt(1 - f, Qt::black);
        fade.setColorAt(1, Qt::transparent);
        // This mode keeps the pixels already drawn and multiplies them by the gradient's alpha, so
        // the black in the stops never shows.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(0, 0, width(), height()), fade);
    }
    QPainter p(this);
    p.drawImage(0, 0, layer);
}

// ---- active filters ---------------------------------------------------------------------------

namespace {

// A pill of the active-filter strip: the date chip, a tag chip, or the word "Clear".
class FilterChip : public Hoverable {
  public:
    // The date look adds a glyph before its text, the tag look starts with the text, and both end
    // in a second glyph. The clear look is bare text without a fill.
    enum class Look { date, tag, clear };
    FilterChip(Look look, QString text, std::function<void()> onTap, QWidget* parent)
        : Hoverable(parent), m_look(look), m_text(std::move(text))
    {
        setOnTap(std::move(onTap));
        // The text does not change after construction, so the size can be set once. It depends on
        // m_look and m_text, which are initialised before this body runs.
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override
    {
        if (m_look == Look::clear)
            return QSize(int(std::ceil(textWidth(monoFont(10.5), m_text) + 12)), 32);
        const qreal left = m_look == Look::date ? 9 + 12 + 5 : 10;
        // The parts are those paintEvent() steps through. For a text 50 px wide, a tag chip takes
        // 10 + 50 + 5 + 12 + 7 = 84 px and a date chip 26 + 50 + 24 = 100.
        return QSize(int(std::ceil(left + textWidth(monoFont(11.5), m_text) + 5 + 12 + 7)), 32);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        if (m_look == Look::clear) {
            p.setFont(monoFont(10.5));
            p.setPen(tokenColor(c.textHint));
            p.drawText(r, Qt::AlignCenter, m_text);
            return;
        }
        fillRounded(p, r, 16, tokenColor(c.accent));
        const QColor on = tokenColor(c.onAccent);
        qreal x = m_look == Look::date ? 9 : 10;
        if (m_look == Look::date) {
            drawGlyph(p, QRectF(x, r.center().y() - 6, 12, 12), 0xE063, 12, on);
            x += 12 + 5;
        }
        p.setFont(monoFont(11.5));
        p.setPen(on);
        const qreal tw = textWidth(monoFont(11.5), m_text);
        p.drawText(QRectF(x, 0, tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
        x += tw + 5;
        QColor faded = on;
        // Scales the palette colour's own alpha instead of replacing it. The trailing glyph is
        // only a picture; a tap anywhere on the chip runs the same callback.
        faded.setAlphaF(on.alphaF() * 0.8);
        drawGlyph(p, QRectF(x, r.center().y() - 6, 12, 12), 0xE1B2, 12, faded);
    }

  private:
    Look m_look;
    QString m_text;
};

} // namespace

ActiveFiltersStrip::ActiveFiltersStrip(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_callbacks(std::move(callbacks))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The strip has no layout of its own, so this flag is what makes a parent layout ask
    // heightForWidth() when chips wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ActiveFiltersStrip::setFilters(const QString& dateLabel, const QStringList& tags)
{
    // A flat list describing what the strip shows. The prefixes keep a date label apart from a tag
    // with the same text.
    QStringList entries;
    if (!dateLabel.isEmpty())
        entries << QStringLiteral("date:") + dateLabel;
    for (const QString& t : tags)
        entries << QStringLiteral("#") + t;
    // Clear appears from two tags on; the date chip does not count towards it.
    if (tags.size() >= 2)
        entries << QStringLiteral("Clear");
    // An unchanged set keeps its chips, and with them their hover state, instead of rebuilding
    // them.
    if (entries == m_entries)
        return;
    m_entries = entries;
    qDeleteAll(m_chips);
    m_chips.clear();
    if (!dateLabel.isEmpty())
        m_chips << new FilterChip(FilterChip::Look::date, dateLabel, m_callbacks.clearDate, this);
    for (const QString& t : tags)
        m_chips << new FilterChip(
            FilterChip::Look::tag, QStringLiteral("#") + t,
            [this, t] {
                if (m_callbacks.toggleTag)
                    m_callbacks.toggleTag(t);
            },
            this);
    if (tags.size() >= 2)
        m_chips << new FilterChip(FilterChip::Look::clear, QStringLiteral("Clear"), m_callbacks.clearTags, this);
    // Children added to a parent that is already visible stay hidden until they are shown.
    for (Hoverable* chip : m_chips)
        chip->show();
    // The new chips need places now, since a strip whose size stays the same gets no resize event.
    // The height may differ as well, so the layout is told afterwards.
    place(width(), true);
    updateGeometry();
}

QStringList ActiveFiltersStrip::entries() const
{
    return m_entries;
}

int ActiveFiltersStrip::place(int width, bool apply) const
{
    // Lines of chips 6 px apart both ways, each starting at the left inset and centred
    // across its height, inside 14 px insets.
    const int inner = std::max(1, width - 28);
    int x = 14, y = 0, lineHeight = 0, lines = 0;
    for (Hoverable* chip : m_chips) {
        const QSize s = chip->sizeHint();
        // The test for x > 14 keeps a chip wider than the line on a line of its own instead of
        // wrapping it again. At width 300 the limit is 286: chips of 120 px start at 14 and 140,
        // and a third at 266 would end at 386, so it wraps to y = 32 + 6 = 38.
        if (x > 14 && x + s.width() > 14 + inner) {
            x = 14;
            y += lineHeight + 6;
            lineHeight = 0;
        }
        if (x == 14)
            ++lines;
        lineHeight = std::max(lineHeight, s.height());
        // Measuring passes false, so heightForWidth() and sizeHint() share this walk without
        // moving a chip.
        if (apply)
            chip->setGeometry(x, y + (32 - s.height()) / 2, s.width(), s.height());
        x += s.width() + 6;
    }
    y += lineHeight;
    // An empty strip takes no height at all. Otherwise 8 px follow the last line, so two lines of
    // 32 px chips need 38 + 32 + 8 = 78.
    return lines == 0 ? 0 : y + 8;
}

int ActiveFiltersStrip::heightForWidth(int width) const
{
    return place(width, false);
}

QSize ActiveFiltersStrip::sizeHint() const
{
    // The floor of 200 keeps a strip that is still very narrow from asking for a tall stack of
    // single chips.
    return QSize(400, place(std::max(width(), 200), false));
}

void ActiveFiltersStrip::resizeEvent(QResizeEvent*)
{
    place(width(), true);
}

// ---- bulk bar -----------------------------------------------------------------------------------

namespace {

// The Combine separator chip: surface box, glyph and the separator's name.
class SeparatorChip : public Hoverable {
  public:
    explicit SeparatorChip(QWidget* parent) : Hoverable(parent) {}
    void setLabel(const QString& label)
    {
        m_label = label;
        // The width follows the label, and the bar reads it when it fits the second line.
        setFixedSize(sizeHint());
        update();
    }
    QSize sizeHint() const override
    {
        // The taller of glyph and text plus 5 px above and below, so a 13 px font height gives 23.
        const qreal h = std::max<qreal>(11, QFontMetricsF(monoFont(10)).height()) + 10;
        return QSize(int(std::ceil(8 + 11 + 5 + textWidth(monoFont(10), m_label) + 8)), int(std::ceil(h)));
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset centres the one pixel outline on whole pixels, which keeps it crisp
        // under antialiasing.
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, tokenColor(c.surface), tokenColor(c.border));
        drawGlyph(p, QRectF(8, height() / 2.0 - 5.5, 11, 11), 0xE1C8, 11, tokenColor(c.textHint));
        p.setFont(monoFont(10));
        p.setPen(tokenColor(c.textSecondary));
        p.drawText(QRectF(8 + 11 + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
    }

  private:
    QString m_label;
};

// The arrow over one end of the bulk bar's strip: the strip's buttons fade out under it.
class StripHint : public Hoverable {
  public:
    StripHint(bool towardsStart, QWidget* parent) : Hoverable(parent), m_start(towardsStart)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(26, 26);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Both ends of the gradient are the surface colour, so only the opacity changes across the
        // arrow's box.
        QColor clear = tokenColor(c.surface);
        clear.setAlpha(0);
        // Runs from the side facing the buttons to the bar's outer side. It is solid from 45 % on,
        // about 12 px into the 26, so the arrow stands on a nearly plain ground.
        QLinearGradient fade(m_start ? QPointF(width(), 0) : QPointF(0, 0), m_start ? QPointF(0, 0) : QPointF(width(), 0));
        fade.setColorAt(0, clear);
        fade.setColorAt(0.45, tokenColor(c.surface));
        fade.setColorAt(1, tokenColor(c.surface));
        p.fillRect(rect(), fade);
        const QRectF box = m_start ? QRectF(0, 0, 16, height()) : QRectF(width() - 16, 0, 16, height());
        drawGlyph(p, box, m_start ? 0xE06E : 0xE06F, 14, tokenColor(hovered() ? c.text : c.textSecondary));
    }

  private:
    bool m_start;
};

GhostButton* bulkButton(const QString& label, char32_t glyph, std::function<void()> action, bool danger,
                        QWidget* parent)
{
    GhostButtonSpec spec;
    spec.icon = glyph;
    spec.label = label;
    spec.height = 26;
    spec.iconSize = 12;
    spec.fontSize = 11.5;
    spec.style = danger ? GhostStyle::danger : GhostStyle::ghost;
    auto* b = new GhostButton(spec, std::move(action), parent);
    // button() finds a button by the first property, and resizeEvent() brings a dropped icon back
    // from the second, since the spec no longer holds it then.
    b->setProperty("action", label);
    b->setProperty("glyph", uint(glyph));
    // With a fixed size the layout cannot squeeze a button, so a lack of room turns into
    // scrolling.
    b->setFixedSize(b->sizeHint());
    return b;
}

} // namespace

BulkBar::BulkBar(Callbacks cb, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(m_lineHeight);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_strip = new QWidget;
    m_strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(m_strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The stretch in front pushes the buttons to the right end when there is room to spare.
    row->addStretch(1);
    m_buttons << bulkButton(QStringLiteral("Copy"), 0xE09E, cb.copy, false, m_strip);
    m_buttons << bulkButton(QStringLiteral("Keep"), 0xE242, cb.keep, false, m_strip);
    m_buttons << bulkButton(QStringLiteral("Tag"), 0xE0EF, cb.tag, false, m_strip);
    m_buttons << bulkButton(QStringLiteral("Delete"), 0xE18E, cb.remove, true, m_strip);
    m_buttons << bulkButton(QStringLiteral("Clear"), 0xE1B2, cb.clear, false, m_strip);
    for (GhostButton* b : m_buttons)
        row->addWidget(b, 0, Qt::AlignVCenter);
    // The second line sits outside the scroll area, so only the main buttons scroll. setState()
    // shows and hides it.
    m_second = new QWidget(this);
    auto* second = new QHBoxLayout(m_second);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(8);
    second->addStretch(1);
    auto* chip = new SeparatorChip(m_second);
    chip->setOnTap(cb.cycleSeparator);
    // setState() casts this back to SeparatorChip, so it must not hold any other kind of widget.
    m_sepChip = chip;
    second->addWidget(chip, 0, Qt::AlignVCenter);
    m_combine = bulkButton(QStringLiteral("Combine"), 0xE44C, cb.combine, false, m_second);
    second->addWidget(m_combine, 0, Qt::AlignVCenter);
    m_scroll->setWidget(m_strip);
    // The strip grows to the viewport when there is room, which lets its stretch work. The minimum
    // width set in resizeEvent() is what makes it scroll otherwise.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->installEventFilter(this);
    // The scroll area paints its widget's background; the bar's own fill shows instead.
    m_strip->setAutoFillBackground(false);
    m_back = new StripHint(true, this);
    m_forth = new StripHint(false, this);
    // One tap moves by half of the visible width, so some buttons stay in view as a guide.
    m_back->setOnTap([this] { scrollBy(-m_scroll->viewport()->width() / 2); });
    m_forth->setOnTap([this] { scrollBy(m_scroll->viewport()->width() / 2); });
    QScrollBar* sideways = m_scroll->horizontalScrollBar();
    connect(sideways, &QScrollBar::valueChanged, this, [this] { updateHints(); });
    // The range can change while the value stays the same, and that too decides which arrows are
    // needed.
    connect(sideways, &QScrollBar::rangeChanged, this, [this] { updateHints(); });
    // Comes last because it reaches the chip, both lines, the buttons and the arrows made above.
    setState(0, false, QStringLiteral("\n"));
}

GhostButton* BulkBar::button(const QString& label) const
{
    for (GhostButton* b : m_buttons)
        if (b->property("action").toString() == label)
            return b;
    // Combine is found only while its line is shown. isVisibleTo() asks relative to the bar, so
    // the answer holds even when the bar itself is hidden.
    return m_combine->property("action").toString() == label && m_combine->isVisibleTo(this) ? m_combine : nullptr;
}

void BulkBar::setLineHeight(int height)
{
    m_lineHeight = height;
    setFixedHeight(heightFor(m_second->isVisibleTo(this)));
}

void BulkBar::setState(int count, bool combine, const QString& separator)
{
    m_count = count;
    m_sepLabel = combineSeparatorLabel(separator);
    // The label and the line's visibility must be set before the refit below, which reads the
    // chip's width and asks whether the second line is shown.
    static_cast<SeparatorChip*>(m_sepChip)->setLabel(m_sepLabel);
    m_second->setVisible(combine);
    setFixedHeight(heightFor(combine));
    // A count going from 9 to 10 widens the text and moves the buttons' left edge, but with the
    // same height no resize event would come, so the refit is called directly.
    resizeEvent(nullptr);
    update();
}

void BulkBar::resizeEvent(QResizeEvent*)
{
    const QFont font = monoFont(11);
    // The same offsets as in paintEvent(), plus 10 px between the count and the buttons. If the
    // sum is 130.4, the buttons start at 131, and a 400 px bar leaves 400 - 131 - 14 = 255 for
    // them.
    const qreal left = 14 + 13 + 7 + textWidth(font, QStringLiteral("%1 selected").arg(m_count)) + 10;
    const int room = std::max(0, width() - int(std::ceil(left)) - 14);
    // Centres a 26 px button above the bottom line; a line height of 40 gives (40 - 1 - 26) / 2 =
    // 6.
    const int top = (m_lineHeight - 1 - 26) / 2;
    m_scroll->setGeometry(int(std::ceil(left)), top, room, 26);
    m_second->setGeometry(int(std::ceil(left)), top + kSecondLine, room, 26);
    // Every button keeps its word. Short of room the words go on without their icons, which
    // lets the usual five fit the default popup; what still does not fit scrolls, with an
    // arrow at each end that hides buttons.
    const auto lineWidth = [](const QList<GhostButton*>& line, int extra, bool icons) {
        // Widths come from a copy of each spec, so both variants can be measured whatever the
        // buttons show now. Five buttons of 50 px need 250 + 4 * 8 = 282.
        int w = extra;
        for (GhostButton* b : line) {
            GhostButtonSpec spec = b->spec();
            spec.icon = icons ? std::optional<char32_t>(b->property("glyph").toUInt()) : std::nullopt;
            w += int(std::ceil(ghostButtonWidth(spec)));
        }
        return w + 8 * int(line.size() - 1);
    };
    const bool combine = m_second->isVisibleTo(this);
    // Both lines are decided together, so icons show on all the buttons or on none. A hidden
    // second line has no say.
    const bool icons = lineWidth(m_buttons, 0, true) <= room &&
                       (!combine || lineWidth({m_combine}, m_sepChip->width() + 8, true) <= room);
    for (GhostButton* b : m_buttons + QList<GhostButton*>{m_combine}) {
        GhostButtonSpec spec = b->spec();
        spec.icon = icons ? std::optional<char32_t>(b->property("glyph").toUInt()) : std::nullopt;
        // Only a button whose icon changes is resized, which avoids needless layout work on each
        // refit.
        if (spec.icon != b->spec().icon) {
            b->setSpec(spec);
            b->setFixedSize(b->sizeHint());
        }
    }
    // The strip may not shrink below its buttons, so a narrower viewport gets a scroll range.
    // Icons must be settled first, as they change this width.
    m_strip->setMinimumWidth(m_strip->layout()->minimumSize().width());
    const QRect area = m_scroll->geometry();
    m_back->move(area.left(), area.top());
    // QRect::right() is the last pixel inside, hence the + 1. An area from 131 with width 255 has
    // right() 385, so a 26 px arrow starts at 386 - 26 = 360.
    m_forth->move(area.right() + 1 - m_forth->width(), area.top());
    // Each refit, and so each setState(), returns the strip to its end and drops an earlier scroll
    // position.
    scrollToEnd();
    updateHints();
}

void BulkBar::scrollBy(int dx)
{
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    bar->setValue(std::clamp(bar->value() + dx, bar->minimum(), bar->maximum()));
}

void BulkBar::updateHints()
{
    const QScrollBar* bar = m_scroll->horizontalScrollBar();
    // When everything fits, minimum and maximum are equal and both arrows hide.
    m_back->setVisible(bar->value() > bar->minimum());
    m_forth->setVisible(bar->value() < bar->maximum());
    m_back->raise();
    m_forth->raise();
}

void BulkBar::showEvent(QShowEvent*)
{
    resizeEvent(nullptr);
}

bool BulkBar::eventFilter(QObject* watched, QEvent* event)
{
    // A plain vertical wheel turn scrolls the strip sideways, as over the collections.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        // The viewport is the watched object because that is where the scroll area receives its
        // wheel events.
        auto* wheel = static_cast<QWheelEvent*>(event);
        QPoint delta = wheel->pixelDelta();
        if (delta.isNull())
            delta = wheel->angleDelta() / 2;
        scrollBy(delta.y() != 0 ? -delta.y() : -delta.x());
        // Stops the event here, so the scroll area does not also handle the same turn.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BulkBar::scrollToEnd()
{
    // The last buttons show first when the bar is short of room.
    m_scroll->horizontalScrollBar()->setValue(m_scroll->horizontalScrollBar()->maximum());
}

void BulkBar::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), tokenColor(c.surface));
    p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(c.border));
    // The count stands on the first line, beside the buttons.
    const qreal mid = (m_lineHeight - 1) / 2.0;
    drawGlyph(p, QRectF(14, mid - 6.5, 13, 13), 0xE3FB, 13, tokenColor(c.accentMuted));
    p.setFont(monoFont(11));
    p.setPen(tokenColor(c.textSecondary));
    p.drawText(QRectF(14 + 13 + 7, 0, width(), m_lineHeight - 1), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("%1 selected").arg(m_count));
}

// ---- help sheet ---------------------------------------------------------------------------------

namespace {

struct HelpSection {
    QString heading;
    QList<QPair<QString, QString>> rows;
};

QList<HelpSection> helpSections(const QList<QPair<QString, QString>>& hotkeys, bool enterPastes)
{
    // The left text of a row is also the key describe() looks up, after localKeys() has been
    // applied where it is used.
    QList<HelpSection> s = {
        {QStringLiteral("SEARCH"),
         {{"tag:work", "only items with a tag"},
          {"kind:image", "by type (image, text, file)"},
          {"is:kept", "only Vault items"},
          {"has:file", "only items with a file"},
          {"\"exact words\"", "literal phrase"},
          {"last week / June 20", "date phrases work inline"},
          {"oldest / newest", "sort words work inline"}}},
        {QStringLiteral("KEYBOARD"),
         {{"Up / Down", "move selection"},
          {"Enter", enterPastes ? "paste the selected item" : "copy the selected item"},
          {localKeys(u"\u2318F"), "jump back to the search box"},
          {localKeys(u"\u2318-click"), "multi-select"},
          {"Shift+Click", "select a range"},
          {localKeys(u"\u2318A"), "select all results"},
          {localKeys(u"\u2318Z"), "undo a delete (while the toast shows)"},
          {"Right-click", "row menu"},
          {"Double-click", "open the viewer"},
          {"Backspace", "edit the search from the list"},
          {"Esc", "close"}}},
        {QStringLiteral("MOUSE"),
         {{"Drag a row out", "drop text, images, or files into other apps"},
          {"Drop files in", "save them to your Vault"}}},
    };
    // Without hotkeys the whole section is left out, heading included.
    if (!hotkeys.isEmpty())
        s << HelpSection{QStringLiteral("ANYWHERE ON THE DESKTOP"), hotkeys};
    return s;
}

class HelpBody : public QWidget {
  public:
    explicit HelpBody(QList<HelpSection> sections, QWidget* parent = nullptr)
        : QWidget(parent), m_sections(std::move(sections))
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    const QList<HelpSection>& sections() const { return m_sections; }
    bool hasHeightForWidth() const override { return true; }
    // Descriptions wrap, so the height depends on the width. Measuring runs the same code as
    // painting, which keeps the two in step.
    int heightForWidth(int w) const override { return int(std::ceil(layoutFor(w, nullptr))); }
    // 398 is the sheet's 400 px less its 1 px margin at each side.
    QSize sizeHint() const override { return QSize(398, heightForWidth(398)); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        layoutFor(width(), &p);
    }

  private:
    // Lays out (and with a painter draws) the sections; answers the height.
    qreal layoutFor(int w, QPainter* p) const
    {
        // Null while only measuring, so the colours may be read only where a painter is present.
        const VembaColors* c = p ? &colorsOf(this) : nullptr;
        const QFont heading = monoFont(9.5, 400, 1.2);
        const QFont keys = monoFont(11);
        const QFont desc = sansFont(11.5);
        const qreal left = 16, inner = w - 32;
        QList<qreal> keyWidths;
        // Keys of all sections are measured together, so the descriptions line up in one column
        // down the sheet.
        for (const HelpSection& s : m_sections)
            for (const auto& row : s.rows)
                keyWidths << textWidth(keys, row.first);
        const qreal keyColumn = popup::helpKeyColumnWidth(keyWidths, inner);
        qreal y = 6;
        for (const HelpSection& s : m_sections) {
            const qreal hh = QFontMetricsF(heading).height();
            if (p) {
                p->setFont(heading);
                p->setPen(tokenColor(c->textHint));
                p->drawText(QRectF(left, y, inner, hh), Qt::AlignLeft | Qt::AlignVCenter, s.heading);
            }
            y += hh + 6;
            for (const auto& [k, d] : s.rows) {
                // Keeps a usable width for wrapping when the key column takes nearly all the room.
                const qreal dw = std::max<qreal>(20, inner - keyColumn);
                const qreal dh = TextBlock::measure(d, desc, dw, 0);
                const qreal kh = QFontMetricsF(keys).height();
                if (p) {
                    p->setFont(keys);
                    p->setPen(tokenColor(c->accentMuted));
                    p->drawText(QRectF(left, y, keyColumn, kh), Qt::AlignLeft | Qt::AlignVCenter, k);
                    TextBlock::drawParagraph(*p, d, desc, tokenColor(c->textSecondary),
                                             QRectF(left + keyColumn, y, dw, dh), 0, Qt::AlignLeft);
                }
                // The taller side sets the step: a 14 px key beside a 30 px description moves y by
                // 35.
                y += std::max(dh, kh) + 5;
            }
            y += 10;
        }
        // The gaps after the last row and section count as well, so 5 + 10 + 14 = 29 px stay free
        // below a final row.
        return y + 14;
    }
    QList<HelpSection> m_sections;
};

} // namespace

HelpSheet::HelpSheet(QList<QPair<QString, QString>> hotkeyHelp, bool enterPastes, std::function<void()> onClose,
                     QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    // The 1 px margin leaves the outline drawn by paintEvent() uncovered by the children.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    auto* title = new QWidget(this);
    // These 44 px are counted again in sizeHint(). The title row holds just the close button; its
    // glyph and text are painted by the sheet at matching offsets.
    title->setFixedHeight(14 + 24 + 6);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(16 + 15 + 8, 14, 10, 6);
    row->addStretch(1);
    row->addWidget(makeGhostIconButton(0xE1B2, std::move(onClose), 24, std::nullopt, QString(), true, title));
    column->addWidget(title);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width and gets its height from heightForWidth(), so long
    // descriptions wrap and only vertical scrolling is left.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_sections = new HelpBody(helpSections(hotkeyHelp, enterPastes));
    m_scroll->setWidget(m_sections);
    // Done after setWidget(), which turns the background filling on.
    m_sections->setAutoFillBackground(false);
    applyKitScrollBars(m_scroll);
    column->addWidget(m_scroll, 1);
}

QStringList HelpSheet::headings() const
{
    QStringList out;
    // The cast relies on the constructor having stored a HelpBody in m_sections.
    for (const HelpSection& s : static_cast<HelpBody*>(m_sections)->sections())
        out << s.heading;
    return out;
}

QString HelpSheet::describe(const QString& keys) const
{
    // The first exact match wins, and the keys must be spelled as they are shown. An unknown key
    // gives an empty string.
    for (const HelpSection& s : static_cast<HelpBody*>(m_sections)->sections())
        for (const auto& [k, what] : s.rows)
            if (k == keys)
                return what;
    return {};
}

QSize HelpSheet::sizeHint() const
{
    // Margins, title row and body, up to a limit of 460. A 300 px body gives 346, while a 600 px
    // one is cut to 460 and scrolls.
    return QSize(400, std::min(460, 2 + 44 + m_sections->heightForWidth(398)));
}

void HelpSheet::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, tokenColor(c.surface),
                tokenColor(c.borderStrong));
    // Centred on the 24 px title line that starts at 14: the middle is 26, so the 15 px glyph
    // starts at 18.5.
    drawGlyph(p, QRectF(16, 14 + 12 - 7.5, 15, 15), 0xE082, 15, tokenColor(c.accentMuted));
    p.setFont(sansFont(14, 600));
    p.setPen(tokenColor(c.text));
    // Starts 39 px from the left and is 80 px narrower than the sheet, which leaves 41 px at the
    // right for the close button.
    p.drawText(QRectF(16 + 15 + 8, 14, width() - 80, 24), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Search & shortcuts"));
}

} // namespace vemba::popup

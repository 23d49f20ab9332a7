/*
 * Draws the fixed parts of the popup: the header row, key labels, the search row, the scope switch
 * and the view for an empty result. Colours are looked up when painting, not stored, so a repaint
 * is enough to follow a palette change. Sizes come from font metrics, which means the font used to
 * measure a text and the one used to draw it must stay the same. User actions leave through
 * std::function callbacks, while SearchBar follows its line edit through signals and an event
 * filter, and LineEditSearchField lets the search logic read and write that same edit.
 */
#include "ui/popup/chrome.h"
#include "ui/popup/sync_chip.h"

#include "ui/popup/logic/glyphs.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionFrame>
#include <cmath>

namespace vemba::popup {

// `primary` wins over `active`: a button given both is drawn filled.
GhostButton* makeHeaderButton(char32_t glyph, const QString& tooltip, std::function<void()> onTap, bool active,
                              bool primary, QWidget* parent)
{
    GhostButtonSpec spec;
    spec.icon = glyph;
    spec.tooltip = tooltip;
    spec.height = 24;
    spec.radius = 6;
    spec.iconSize = 13;
    spec.style = primary ? GhostStyle::filled : active ? GhostStyle::active : GhostStyle::ghost;
    return new GhostButton(spec, std::move(onTap), parent);
}

// ---- header ----------------------------------------------------------------------------------

namespace {

// Names what a click will do, so it is the opposite of the state: a pinned popup offers "Unpin".
QString pinTooltip(bool pinned)
{
    return pinned ? QStringLiteral("Unpin: hide when another window is used")
                  : QStringLiteral("Pin: stay open when another window is used");
}

} // namespace

PopupHeader::PopupHeader(Callbacks cb, bool pinned, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(0);
    row->addWidget(new VembaIcon(16, this));
    row->addSpacing(8);
    auto* word = new QWidget(this);
    // This child only reserves room; the header's paintEvent draws the word into its geometry.
    // Font, weight and spacing must match the ones there. An advance of 47.3 gives 48 + 2 = 50 px.
    word->setFixedSize(int(std::ceil(QFontMetricsF(monoFont(11, 600, 2)).horizontalAdvance("VEMBA"))) + 2, 24);
    // Presses on the word go to the header behind it, as if the child were not there.
    word->setAttribute(Qt::WA_TransparentForMouseEvents);
    // paintEvent finds the child by this name; with a different one the word is not drawn.
    word->setObjectName(QStringLiteral("wordmark"));
    row->addWidget(word);
    row->addStretch(1);
    m_syncChip = new SyncChip(this);
    row->addWidget(m_syncChip);
    row->addSpacing(9);
    m_compose = makeHeaderButton(0xE13D, QStringLiteral("New vemba"), cb.onCompose, false, true, this);
    row->addWidget(m_compose);
    row->addSpacing(7);
    m_tags = makeHeaderButton(0xE0EF, QStringLiteral("Tags"), cb.onTags, false, false, this);
    row->addWidget(m_tags);
    // Without the callback neither the button nor its 7 px gap is added, and m_pin stays null,
    // which buttons() and setPinned() check for.
    if (cb.onTogglePin) {
        row->addSpacing(7);
        m_pin = makeHeaderButton(0xE259, pinTooltip(pinned), cb.onTogglePin, pinned, false, this);
        row->addWidget(m_pin);
    }
    row->addSpacing(7);
    m_settings = makeHeaderButton(0xE154, QStringLiteral("Settings"), cb.onOpenSettings, false, false, this);
    row->addWidget(m_settings);
    row->addSpacing(7);
    m_close = makeHeaderButton(0xE1B2, QStringLiteral("Close"), cb.onClose, false, false, this);
    row->addWidget(m_close);
    // 46 px in all. The layout's bottom margin of 11 is counted as 10 plus the 1 px line that
    // paintEvent draws along the lower edge.
    setFixedHeight(11 + 24 + 10 + 1);
    // The header's buttons are the keyboard's only way to compose, the tags and the
    // settings: Tab reaches them, Space or Enter presses them; any other key goes on to
    // the popup's key map as from the search field.
    Hoverable::setKeyboardTapsWithin(this, true);
}

// Follows the order in which the constructor adds them to the row, so a new button has to be put
// in both places.
QList<GhostButton*> PopupHeader::buttons() const
{
    QList<GhostButton*> out{m_compose, m_tags};
    if (m_pin)
        out << m_pin;
    return out << m_settings << m_close;
}

// Changes the look only and does not call onTogglePin, so it can be used to report a state that
// has already changed.
void PopupHeader::setPinned(bool pinned)
{
    if (!m_pin)
        return;
    // Works on a copy of the current spec, which keeps the glyph, size and radius the button was
    // made with.
    GhostButtonSpec spec = m_pin->spec();
    spec.style = pinned ? GhostStyle::active : GhostStyle::ghost;
    spec.tooltip = pinTooltip(pinned);
    m_pin->setSpec(spec);
}

void PopupHeader::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    if (auto* word = findChild<QWidget*>(QStringLiteral("wordmark"))) {
        p.setFont(monoFont(11, 600, 2));
        p.setPen(tokenColor(c.textMuted));
        p.drawText(QRectF(word->geometry()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VEMBA"));
    }
    p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(c.border));
}

// ---- keycap ----------------------------------------------------------------------------------

Keycap::Keycap(QString text, std::function<void()> onTap, QWidget* parent) : Hoverable(parent), m_text(std::move(text))
{
    setOnTap(std::move(onTap));
    // Measured once from m_text, which the initializer list has already set; the text has no
    // setter, so the size stays right.
    setFixedSize(sizeHint());
}

QSize Keycap::sizeHint() const
{
    // Padding and border add 14 px across and 6 px down before rounding up: a text of 18.2 by 12.5
    // gives 33 by 19. The text is drawn centred, so the extra is shared by both sides.
    const QFontMetricsF fm(monoFont(10));
    return QSize(int(std::ceil(fm.horizontalAdvance(m_text) + 12 + 2)), int(std::ceil(fm.height() + 4 + 2)));
}

void Keycap::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, QRectF(rect()), 6, QColor(), tokenColor(c.borderStrong));
    p.setFont(monoFont(10));
    p.setPen(tokenColor(c.textHint));
    p.drawText(QRectF(rect()), Qt::AlignCenter, m_text);
}

// ---- search --------------------------------------------------------------------------------

namespace {
// Qt draws the caret in the text colour; the field draws its own accent caret instead.
class NoCaretStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    // Only the caret width is replaced; every other metric comes from the underlying style.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};
} // namespace

SearchLineEdit::SearchLineEdit(QWidget* parent) : QLineEdit(parent)
{
    // One style serves all search fields. setStyle() does not take ownership, so the object is
    // kept for the life of the program and no field can outlive it.
    static NoCaretStyle* style = new NoCaretStyle;
    setStyle(style);
    setFrame(false);
    setFont(monoFont(14));
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    // No inner spacing: the input is one line of its font high. The line edit's own
    // hint adds a few pixels, and the mini picker, sized to its rows, has none to spare.
    setFixedHeight(int(std::ceil(QFontMetricsF(font()).height())));
    setPlaceholderText(QStringLiteral("Search vembas\u2026"));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The caret is on for 530 ms and off for 530 ms. The timer is not started here but when the
    // field gets focus.
    m_blink.setInterval(530);
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        update();
    });
    // Typing or moving the caret starts the blink again, so it stays visible while the user is
    // working.
    connect(this, &QLineEdit::cursorPositionChanged, this, &SearchLineEdit::restartBlink);
    connect(this, &QLineEdit::textChanged, this, &SearchLineEdit::restartBlink);
}

// Shows the caret and begins a full interval: a key pressed 500 ms into a phase still gives 530 ms
// of visible caret. Without focus the timer is left alone, since the signals also fire when code
// changes the text.
void SearchLineEdit::restartBlink()
{
    m_caretOn = true;
    if (hasFocus())
        m_blink.start();
    update();
}

void SearchLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    restartBlink();
}

void SearchLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // m_caretOn can be left at either value, because paintEvent asks for focus too and
    // restartBlink() sets it on return.
    m_blink.stop();
    update();
}

void SearchLineEdit::paintEvent(QPaintEvent* event)
{
    const VembaColors& c = colorsOf(this);
    QPalette pal = palette();
    // A transparent base lets the bar's background show through the field.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, tokenColor(c.text));
    pal.setColor(QPalette::PlaceholderText, tokenColor(c.textHint));
    pal.setColor(QPalette::Highlight, tokenAt(c.accent, 0.35));
    pal.setColor(QPalette::HighlightedText, tokenColor(c.text));
    // setPalette() causes another repaint, so setting it on every paint would never come to rest.
    // After the first paint in a theme the two are equal and this is skipped.
    if (pal != palette())
        setPalette(pal);
    QLineEdit::paintEvent(event);
    // Drawn after the base class so it lies on top of the text, and left out while a selection
    // marks the place.
    if (hasFocus() && m_caretOn && !hasSelectedText()) {
        QPainter p(this);
        const QRect r = cursorRect();
        // Two pixels wide around the middle of Qt's cursor rectangle: a centre at x = 40 fills 39
        // and 40.
        p.fillRect(QRectF(r.center().x() - 1, r.top(), 2, r.height()), tokenColor(c.accent));
    }
}

SearchBar::SearchBar(std::function<void()> onHelp, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    // The left margin leaves room for the icon, which is painted and not a widget: 16 px edge, 17
    // px icon and 11 px gap put the input at 44.
    row->setContentsMargins(16 + 17 + 11, 14, 16, 12);
    row->setSpacing(0);
    m_edit = new SearchLineEdit(this);
    row->addWidget(m_edit, 1);
    // Passed as a copy, because setHelp() below still needs the callback.
    m_help = new Keycap(QStringLiteral("?"), onHelp, this);
    m_help->setToolTip(QStringLiteral("Search operators & shortcuts"));
    row->addSpacing(8);
    row->addWidget(m_help);
    row->addSpacing(8);
    m_esc = new Keycap(QStringLiteral("Esc"), {}, this);
    row->addWidget(m_esc);
    // Has to come after the row is filled, since it looks up the gap by its index. It hides the
    // keycap when there is no help.
    setHelp(std::move(onHelp));
    // The icon belongs to the bar, so the edit repainting itself would not change its colour.
    connect(m_edit, &QLineEdit::textChanged, this, [this] { update(); });
    // The search icon lights up with the field's focus as well as with its text.
    m_edit->installEventFilter(this);
}

// Only watches: the event always goes on to the edit through the base class result. update()
// merely queues a paint, which reads the focus again when it runs.
bool SearchBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

// Can be called at any time to add, replace or remove the help. An empty function hides the keycap
// and closes its gap.
void SearchBar::setHelp(std::function<void()> onHelp)
{
    m_help->setOnTap(onHelp);
    m_help->setVisible(bool(onHelp));
    // The constructor installs a QHBoxLayout, which the cast relies on. Its items are edit, gap,
    // help, gap, Esc, so index 1 is the gap before the help keycap; inserting anything ahead of it
    // breaks this.
    if (auto* row = static_cast<QHBoxLayout*>(layout())) {
        // The 8 px before the help keycap goes with it.
        if (QLayoutItem* gap = row->itemAt(1); gap && gap->spacerItem())
            gap->spacerItem()->changeSize(onHelp ? 8 : 0, 0);
        // A spacer does not tell its layout about a new size, so the row must be made to measure
        // again.
        row->invalidate();
    }
}

void SearchBar::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    const bool lit = m_edit->hasFocus() || !m_edit->text().isEmpty();
    const QRect e = m_edit->geometry();
    // QRect::center() gives a whole pixel, and the added 0.5 moves to that pixel's middle. A field
    // at y = 14 and 21 high has centre 24, so the icon runs from 16 to 33, centred on 24.5.
    drawGlyph(p, QRectF(16, e.center().y() - 8.5 + 0.5, 17, 17), 0xE151, 17, tokenColor(lit ? c.accent : c.textHint));
}

// QLineEdit answers -1 when nothing is selected. The caret position is given instead, so start ==
// end means a plain caret, the same convention setSelection() takes.
int LineEditSearchField::selectionStart() const
{
    if (m_edit.hasSelectedText())
        return m_edit.selectionStart();
    return m_edit.cursorPosition();
}

int LineEditSearchField::selectionEnd() const
{
    if (m_edit.hasSelectedText())
        return m_edit.selectionEnd();
    return m_edit.cursorPosition();
}

void LineEditSearchField::setText(const QString& text)
{
    // Signals are held back so that text written by the logic does not reach textChanged listeners
    // as if it had been typed. The blocker ends with the method.
    const QSignalBlocker quiet(&m_edit);
    m_edit.setText(text);
    m_edit.update();
}

void LineEditSearchField::setSelection(int start, int end)
{
    // Takes two positions, while QLineEdit wants a start and a length: 3 and 7 become
    // setSelection(3, 4), which leaves the caret at 7. Equal positions only move the caret.
    if (start == end)
        m_edit.setCursorPosition(start);
    else
        m_edit.setSelection(start, end - start);
}

void LineEditSearchField::focus()
{
    m_edit.setFocus(Qt::OtherFocusReason);
}

// ---- scope bar ---------------------------------------------------------------------------------

namespace {
// Shared by segmentRect() and paintEvent(), so the labels fit the segments measured for them.
QFont scopeFont()
{
    return monoFont(11, 600, 0.4);
}
QString scopeLabel(Scope s)
{
    return s == Scope::all ? QStringLiteral("All") : QStringLiteral("Vault");
}
} // namespace

ScopeBar::ScopeBar(std::function<void(Scope)> onChanged, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged))
{
    // Without tracking, move events arrive only while a button is held and the cursor would not
    // change on hover.
    setMouseTracking(true);
    setFixedSize(sizeHint());
}

// The one source of the geometry for size, painting, hover and clicks. Each segment is its label
// plus 28 px, inside a 3 px rim, with no gap between the two. With labels 20 and 34 wide and a
// font 15 high, All spans x 3 to 51 and Vault 51 to 113, both 27 high.
QRectF ScopeBar::segmentRect(Scope scope) const
{
    const QFontMetricsF fm(scopeFont());
    const qreal h = std::ceil(fm.height()) + 12;
    const qreal allW = std::ceil(fm.horizontalAdvance(scopeLabel(Scope::all))) + 28;
    const qreal vaultW = std::ceil(fm.horizontalAdvance(scopeLabel(Scope::vault))) + 28;
    if (scope == Scope::all)
        return QRectF(3, 3, allW, h);
    return QRectF(3 + allW, 3, vaultW, h);
}

// Vault is the rightmost segment, so adding the rim to its far corner closes the box: 113 + 3 by
// 30 + 3 in the example of segmentRect().
QSize ScopeBar::sizeHint() const
{
    const QRectF v = segmentRect(Scope::vault);
    return QSize(int(std::ceil(v.right() + 3)), int(std::ceil(v.bottom() + 3)));
}

// Does not call m_onChanged, unlike a click, so the owner can set the scope without being called
// back.
void ScopeBar::setScope(Scope scope)
{
    if (scope == m_scope)
        return;
    m_scope = scope;
    update();
}

void ScopeBar::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, QRectF(rect()), 8, tokenColor(c.isDark ? c.surface : c.bgAlt));
    for (Scope s : {Scope::all, Scope::vault}) {
        const QRectF r = segmentRect(s);
        const bool current = s == m_scope;
        if (current)
            fillRounded(p, r, 6, tokenColor(c.selection));
        p.setFont(scopeFont());
        p.setPen(tokenColor(current ? c.textSelected : c.textMuted));
        p.drawText(r, Qt::AlignCenter, scopeLabel(s));
    }
}

void ScopeBar::mouseMoveEvent(QMouseEvent* event)
{
    const bool over =
        segmentRect(Scope::all).contains(event->position()) || segmentRect(Scope::vault).contains(event->position());
    // Over the 3 px rim the arrow comes back, because a click there does nothing.
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ScopeBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The place where the button is released decides. QRectF::contains() includes its edges, so a
    // point exactly on the shared border counts as All, which is tested first.
    for (Scope s : {Scope::all, Scope::vault}) {
        if (segmentRect(s).contains(event->position())) {
            // The current segment counts too: the query runs again.
            m_scope = s;
            update();
            // Called after m_scope is set, so a callback that reads scope() gets the new value.
            if (m_onChanged)
                m_onChanged(s);
            return;
        }
    }
}

// ---- empty views ---------------------------------------------------------------------------------

EmptyView::EmptyView(QWidget* parent) : QWidget(parent) {}

// Only noMatches shows the term. Leaving it out clears the previous one.
void EmptyView::setMode(Mode mode, const QString& term)
{
    m_mode = mode;
    m_term = term;
    update();
}

QString EmptyView::title() const
{
    switch (m_mode) {
    case Mode::noMatches:
        return QStringLiteral("No results for \u201c") + m_term + QStringLiteral("\u201d");
    case Mode::empty:
    case Mode::miniEmpty:
        return QStringLiteral("Nothing here yet");
    case Mode::miniNoMatches:
        return QStringLiteral("No matches");
    }
    // Each mode returns above; this is reached only by a value outside the enum.
    return QString();
}

// The mini modes draw one line and stop. The full modes first measure every part, then centre the
// whole block and draw downwards with y as the running position.
void EmptyView::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (m_mode == Mode::miniNoMatches || m_mode == Mode::miniEmpty) {
        p.setFont(sansFont(12));
        p.setPen(tokenColor(c.textHint));
        // A strip 30 px high at the top of the widget, not centred in its height.
        p.drawText(QRectF(0, 0, width(), 30), Qt::AlignCenter, title());
        return;
    }
    const bool noMatches = m_mode == Mode::noMatches;
    const QRectF area = QRectF(rect()).adjusted(30, 30, -30, -30);
    const QFont titleFont = sansFont(15, 500);
    const QFont bodyFont = sansFont(12.5);
    const QFont tipFont = monoFont(10.5);
    const QString body = noMatches ? QStringLiteral("Try a different term, or switch scope to search the Vault too.")
                                   : QStringLiteral("Copy anything (text, an image, a file) and it lands here "
                                                    "automatically.");
    // Narrows with the view. The same width is used to measure and to draw, otherwise the wrapped
    // lines would not match the height reserved for them.
    const qreal bodyW = std::min<qreal>(noMatches ? 250 : 240, area.width());
    const QString tip = QStringLiteral("Tip: narrow with kind:image, is:kept, tag:work, or dates like 'last week'.");
    const qreal tipW = std::min<qreal>(260, area.width());
    // Cutting in the middle keeps the opening words and the closing quote when the search term is
    // long.
    const QString titleShown = QFontMetricsF(titleFont).elidedText(title(), Qt::ElideMiddle, area.width());
    const qreal titleH = std::ceil(QFontMetricsF(titleFont).height());
    const qreal bodyH = TextBlock::measure(body, bodyFont, bodyW, 1.5);
    const qreal tipH = noMatches ? TextBlock::measure(tip, tipFont, tipW, 1.5) : 0;
    const QFont hintFont = monoFont(11);
    const QString hint = QStringLiteral("Or drop files to keep them");
    const qreal hintTextW = QFontMetricsF(hintFont).horizontalAdvance(hint);
    // Across: 14 padding, 14 icon, 8 gap, the text, 14 padding, so a text of 160 gives 210. Down:
    // 9 px above and below the taller of icon and text.
    const QSizeF hintBox(14 + 14 + 8 + hintTextW + 14, 9 + std::max<qreal>(14, QFontMetricsF(hintFont).height()) + 9);
    // Must add up the same steps that y takes below. With a title of 18, a body of 38 and a tip of
    // 32, noMatches gives 66 + 14 + 18 + 6 + 38 + 10 + 32 = 184.
    const qreal total =
        66 + (noMatches ? 14 : 16) + titleH + 6 + bodyH + (noMatches ? 10 + tipH : 20 + hintBox.height());
    // A block of 184 around a centre of 200 starts at 108. One taller than the area sticks out
    // equally above and below.
    qreal y = area.center().y() - total / 2;
    const qreal cx = area.center().x();

    const QRectF tile(cx - 33, y, 66, 66);
    fillRounded(p, tile, 12, tokenColor(c.surface), tokenColor(c.border));
    drawGlyph(p, tile, noMatches ? 0xE4AD : 0xE0F7, 28, tokenColor(c.textHint));
    y += 66 + (noMatches ? 14 : 16);

    p.setFont(titleFont);
    p.setPen(tokenColor(c.text));
    p.drawText(QRectF(area.left(), y, area.width(), titleH), Qt::AlignCenter, titleShown);
    y += titleH + 6;

    // Draws at the current y and then moves it past the paragraph, so the calls must come in order
    // from top to bottom. The line height of 1.5 has to equal the one given to
    // TextBlock::measure().
    auto paragraph = [&](const QString& text, const QFont& font, QRgb color, qreal w, qreal h) {
        TextBlock::drawParagraph(p, text, font, tokenColor(color), QRectF(cx - w / 2, y, w, h), 1.5, Qt::AlignHCenter);
        y += h;
    };
    paragraph(body, bodyFont, c.textMuted, bodyW, bodyH);
    // A search without results ends with the tip; the box about dropping files belongs to the
    // empty history alone.
    if (noMatches) {
        y += 10;
        paragraph(tip, tipFont, c.textHint, tipW, tipH);
        return;
    }
    y += 20;
    const QRectF box(cx - hintBox.width() / 2, y, hintBox.width(), hintBox.height());
    fillRounded(p, box, 9, QColor(), tokenAt(c.accent, 0.4), 1.5);
    drawGlyph(p, QRectF(box.left() + 14, box.center().y() - 7, 14, 14), 0xE19E, 14, tokenColor(c.accent));
    p.setFont(hintFont);
    p.setPen(tokenColor(c.accentMuted));
    // Starts 36 px in, after padding, icon and gap. The 2 px more than the measured width keep
    // rounding from clipping the last letter.
    p.drawText(QRectF(box.left() + 14 + 14 + 8, box.top(), hintTextW + 2, box.height()),
               Qt::AlignVCenter | Qt::AlignLeft, hint);
}

} // namespace vemba::popup

/*
 * Builds the painted boxes, text lines, inputs and chips that dialogs are put together from, and
 * runs their file picks. The painted widgets hold colours as functions of the palette and call
 * them at each paint, so a repaint under another theme needs no rebuilding. A pick passes through
 * runFilePicker and then takePicked, which may read on a pool thread but answers through the
 * application's event loop. Widgets removed by clearLayout live on, marked, until that loop
 * deletes them, and discarded() recognises them meanwhile.
 */
#include "ui/dialogs/dialog_parts.h"

#include "core/error.h"

#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QThreadPool>
#include <QVBoxLayout>

namespace vemba {

// Captures which palette member to read, not its present value, so one function yields a new
// colour when handed another palette.
ColorOf token(QRgb VembaColors::*role, qreal alpha)
{
    return [role, alpha](const VembaColors& c) { return alpha >= 1 ? tokenColor(c.*role) : tokenAt(c.*role, alpha); };
}

ColorOf fixedColor(QRgb value)
{
    // The top byte of the value is kept as alpha: 0xFF000000 is opaque black, while 0x00000000 is
    // fully transparent.
    return [value](const VembaColors&) { return QColor::fromRgba(value); };
}

// ---- Box -----------------------------------------------------------------------------------

Box::Box(BoxLook look, QWidget* parent) : Hoverable(parent), m_look(std::move(look)) {}

void Box::setLook(BoxLook look)
{
    // Only a repaint follows. The border width is not part of the layout's margins, so a thicker
    // border does not move the contents.
    m_look = std::move(look);
    update();
}

void Box::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Calling an empty std::function throws, so each colour is tested first. A missing fill
    // becomes transparent, a missing border an invalid QColor.
    const QColor fill = m_look.fill ? m_look.fill(c) : QColor(Qt::transparent);
    const QColor border = m_look.border ? m_look.border(c) : QColor();
    fillRounded(p, QRectF(rect()), m_look.radius, fill, border, m_look.borderWidth);
}

// ---- GlyphView -----------------------------------------------------------------------------

GlyphView::GlyphView(char32_t glyph, qreal size, ColorOf color, qreal box, QWidget* parent)
    : Hoverable(parent), m_glyph(glyph), m_size(size), m_color(std::move(color))
{
    // Rounds up so that a fractional size is not cut: 12.5 with no box gives a 13 px square.
    const int side = int(std::ceil(box > 0 ? box : size));
    setFixedSize(side, side);
}

void GlyphView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius starts at -1, meaning no hover fill; 0 is a valid choice and gives square
    // corners. A glyph without a tap action never lights up.
    if (m_hoverRadius >= 0 && hovered() && hasTap()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(colorsOf(this).ghostHover));
        p.drawRoundedRect(QRectF(rect()), m_hoverRadius, m_hoverRadius);
    }
    drawGlyph(p, QRectF(rect()), m_glyph, m_size, m_color(colorsOf(this)));
}

// ---- LineText ------------------------------------------------------------------------------

LineText::LineText(QString text, QFont font, ColorOf color, QWidget* parent)
    : Hoverable(parent), m_text(std::move(text)), m_font(std::move(font)), m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LineText::setText(const QString& text)
{
    m_text = text;
    // The width hint depends on the text, so the parent layout must ask again. The repaint is
    // requested separately because the new text may leave the size unchanged.
    updateGeometry();
    update();
}

void LineText::setStrikeOut(bool on)
{
    m_font.setStrikeOut(on);
    update();
}

void LineText::setColor(ColorOf color)
{
    m_color = std::move(color);
    update();
}

QSize LineText::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    // Beyond rounding up, one spare pixel is added, so text shown at its hinted width is not
    // elided over a rounding difference: an advance of 40.2 gives 42.
    return QSize(int(std::ceil(fm.horizontalAdvance(m_text))) + 1, int(std::ceil(fm.height())));
}

QSize LineText::minimumSizeHint() const
{
    // Lets a layout squeeze the line down to 10 px, where painting elides it, while its height
    // stays whole.
    return QSize(10, sizeHint().height());
}

void LineText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(m_color(colorsOf(this)));
    // The ellipsis is worked out for the current width at each paint and m_text stays complete, so
    // widening the widget brings the words back.
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width()));
}

// ---- FlowLayout ----------------------------------------------------------------------------

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    // doLayout starts at the corner of the rectangle it is given and reads no margins, so they are
    // held at zero.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, and QLayout's destructor does not free them. Deleting an item
    // leaves its widget alone, since that belongs to its parent widget.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    // Null past the end is part of the QLayout contract, and loops such as the one in clearLayout
    // stop on it. For a valid index the caller becomes the item's owner.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QSize FlowLayout::minimumSize() const
{
    // The widest and the tallest item count separately, because wrapping can give each item its
    // own line: 40x20 and 60x16 give 60x20. The height of several lines comes only from
    // heightForWidth.
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

// Returns the height used and moves items only when testOnly is false, so measuring and placing
// share the same wrapping. For width 100, spacing 6 and items 40x20, 50x16 and 30x20, the second
// ends at 96 and fits, 2 px down to be centred. The third would end at 132, so it wraps to y 26,
// and the result is 46.
int FlowLayout::doLayout(const QRect& rect, bool testOnly) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    // Items wait here until their line is complete, since centring needs the height of the tallest
    // one.
    QList<QPair<QLayoutItem*, QPoint>> line;
    auto flush = [&] {
        if (!testOnly)
            for (const auto& [item, at] : line) {
                const QSize s = item->sizeHint();
                item->setGeometry(QRect(QPoint(at.x(), at.y() + (lineHeight - s.height()) / 2), s));
            }
        line.clear();
    };
    for (QLayoutItem* item : m_items) {
        // Hidden widgets report themselves empty and take neither room nor spacing.
        if (item->isEmpty())
            continue;
        QSize s = item->sizeHint();
        s.setWidth(std::min(s.width(), rect.width()));
        // QRect::right() is the last pixel inside, hence the + 1 for the edge. The first item of a
        // line never wraps, as that would only leave an empty line above it.
        if (x + s.width() > rect.right() + 1 && x > rect.x()) {
            flush();
            x = rect.x();
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        line.append({item, QPoint(x, y)});
        x += s.width() + m_spacing;
        lineHeight = std::max(lineHeight, s.height());
    }
    // Wrapping flushes only the earlier lines, so the last one is still waiting.
    flush();
    return y + lineHeight - rect.y();
}

bool discarded(const QWidget* w)
{
    // Only the widget taken from the layout carries the mark, so its children are recognised by
    // climbing through their parents. A null widget counts as not discarded.
    for (; w; w = w->parentWidget())
        if (w->property("discarded").toBool())
            return true;
    return false;
}

Divider::Divider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), tokenColor(colorsOf(this).border));
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion is deferred, so the widget is marked and hidden at once: it stops showing
            // beside its replacements, and code that still meets it can tell.
            w->setProperty("discarded", true);
            w->hide();
            w->deleteLater();
        }
        else if (QLayout* inner = item->layout()) {
            // A nested layout is its own item, so the delete below frees it. Its widgets belong to
            // the parent widget and would stay on screen if it were not emptied first.
            clearLayout(inner);
        }
        delete item;
    }
}

// ---- inputs --------------------------------------------------------------------------------

void styleInput(QWidget* input, const VembaColors& c)
{
    // Starts from the input's own palette so that roles not set here survive. The colours are
    // stored as plain values, so this must run again when the theme changes.
    QPalette pal = input->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, tokenColor(c.text));
    pal.setColor(QPalette::PlaceholderText, tokenColor(c.textHint));
    pal.setColor(QPalette::Highlight, tokenAt(c.accent, 0.35));
    pal.setColor(QPalette::HighlightedText, tokenColor(c.text));
    input->setPalette(pal);
}

QLineEdit* makeLineInput(const QFont& font, const QString& hint, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setFont(font);
    edit->setPlaceholderText(hint);
    edit->setTextMargins(0, 0, 0, 0);
    return edit;
}

GrowingTextEdit::GrowingTextEdit(const QFont& font, int maxLines, int minHeight, QWidget* parent)
    : QPlainTextEdit(parent), m_maxLines(maxLines), m_minHeight(minHeight)
{
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves to the next field instead of typing a tab character.
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    // An empty editor has not sent textChanged yet, so its first height is set here.
    fit();
}

void GrowingTextEdit::setFill(bool fill)
{
    m_fill = fill;
    fit();
}

void GrowingTextEdit::fit()
{
    if (m_fill) {
        // An earlier fit() may have fixed both height limits, so the maximum has to be released as
        // well. When fill is turned off, the fixed height set below takes over again.
        setMinimumHeight(m_minHeight);
        setMaximumHeight(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return;
    }
    // For a plain text edit the document height is counted in lines, not pixels, and includes
    // wrapped lines.
    const int lines = std::max(1, int(document()->documentLayout()->documentSize().height()));
    const int shown = std::min(lines, m_maxLines);
    // The plain text view draws lines at the font's own spacing.
    const qreal line = QFontMetricsF(font()).lineSpacing();
    // With a line spacing of 16, at most 5 lines and a minimum of 60, 3 lines need 52 and get 60,
    // while 9 lines are held to 84 and scroll.
    const int h = std::max(m_minHeight, int(std::ceil(shown * line)) + 4);
    setFixedHeight(h);
}

// ---- chips ---------------------------------------------------------------------------------

TagChip::TagChip(const QString& tag, char32_t trailing, qreal trailingSize, std::function<void()> onTrailing,
                 QWidget* parent)
    : Box({token(&VembaColors::accent, 0.12), token(&VembaColors::accent, 0.3), 6, 1}, parent), m_tag(tag)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 5, 3);
    row->setSpacing(5);
    row->addWidget(new LineText(tag, monoFont(11), token(&VembaColors::accent), this));
    m_trailing = new GlyphView(trailing, trailingSize, token(&VembaColors::accent, 0.7), 0, this);
    // Without a callback the glyph gets no tap of its own and is a plain mark, such as a lock.
    if (onTrailing)
        m_trailing->setOnTap(std::move(onTrailing));
    row->addWidget(m_trailing);
}

SuggestionChip::SuggestionChip(const QString& tag, std::function<void()> onTap, QWidget* parent)
    : Box({token(&VembaColors::accent, 0.08), token(&VembaColors::accent, 0.25), 6, 1}, parent), m_tag(tag)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 8, 3);
    row->setSpacing(3);
    row->addWidget(new GlyphView(0xE13D, 11, token(&VembaColors::accent), 0, this));
    row->addWidget(new LineText(tag, monoFont(11), token(&VembaColors::accent), this));
    setOnTap(std::move(onTap));
}

Box* makeAddFilesButton(bool picking, std::function<void()> onTap, QWidget* parent)
{
    // `picking` changes only the label. The tap stays connected, so the callback must cope with
    // running during a pick, as pickFilesInto does by returning early.
    auto* box = new Box({token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1}, parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    row->addWidget(new GlyphView(0xE12D, 13, token(&VembaColors::textSecondary), 0, box));
    row->addWidget(new LineText(picking ? QStringLiteral("Adding\u2026") : QStringLiteral("Add files"), sansFont(12),
                                token(&VembaColors::textSecondary), box));
    box->setOnTap(std::move(onTap));
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

Box* makeSwitchCard(bool on, const QString& heading, const QString& detail, std::optional<char32_t> trailing,
                    std::function<void()> onTap, QWidget* parent)
{
    // The state is built into the look, glyph and colours, and the card does not flip itself: the
    // tap handler has to change the state and have a new card made.
    BoxLook look = on ? BoxLook{token(&VembaColors::accent, 0.1), token(&VembaColors::accent), 8, 1}
                      : BoxLook{token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1};
    auto* box = new Box(look, parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(9);
    row->addWidget(new GlyphView(on ? 0xE16A : 0xE167, 16,
                                 on ? token(&VembaColors::accent) : token(&VembaColors::textSecondary), 0, box),
                   0, Qt::AlignVCenter);
    auto* col = new QVBoxLayout;
    col->setSpacing(1);
    // With a trailing glyph the heading keeps the text colour in both states; without one it turns
    // to the accent colour when on.
    col->addWidget(new LineText(
        heading, sansFont(13),
        trailing ? token(&VembaColors::text) : (on ? token(&VembaColors::accent) : token(&VembaColors::text)), box));
    col->addWidget(new LineText(detail, sansFont(11),
                                trailing ? token(&VembaColors::textSecondary) : token(&VembaColors::textHint), box));
    row->addLayout(col, 1);
    if (trailing)
        row->addWidget(
            new GlyphView(*trailing, 15, on ? token(&VembaColors::accent) : token(&VembaColors::textHint), 0, box), 0,
            Qt::AlignVCenter);
    box->setOnTap(std::move(onTap));
    return box;
}

FilePick runFilePicker(QWidget* owner, const DialogServices& services)
{
    // Kept apart: the card and its services may be gone when the picker returns, and the
    // flag must still clear.
    const std::function<void(bool)> pickerOpen = services.setFilePickerOpen;
    const auto pick = services.pickFiles;
    if (pickerOpen)
        pickerOpen(true);
    // The picker may run an event loop in which the owner is deleted; this pointer then turns null
    // and the window is left alone.
    QPointer<QWidget> alive(owner);
    FilePick out;
    try {
        // Calling an empty function would throw std::bad_function_call, which the handler below
        // does not catch, so a missing picker is reported as an ordinary failure.
        if (!pick)
            throw VembaError(QStringLiteral("no file picker"));
        out.files = pick(owner);
    }
    catch (const VembaError& e) {
        out.failure = e.message();
    }
    if (alive && alive->window()) {
        alive->window()->raise();
        alive->window()->activateWindow();
    }
    // Cleared only after the window was asked to come forward, so the shell keeps it up during the
    // change of focus.
    if (pickerOpen)
        pickerOpen(false);
    return out;
}

namespace {

PickTaken takeWithinBudget(const QList<PickedFile>& files, qint64 used, qint64 limit)
{
    // Failures become text here because this may run on a pool thread, where an escaping exception
    // would end the program. After one, `outcome` stays empty, which is how endPick tells the
    // cases apart.
    PickTaken taken;
    try {
        taken.outcome = acceptWithinBudget(files, used, limit);
    }
    catch (const VembaError& e) {
        taken.failure = e.message();
    }
    catch (const std::exception& e) {
        // Memory running out for a large file included: that pick adds nothing.
        taken.failure = QString::fromUtf8(e.what());
    }
    return taken;
}

} // namespace

void takePicked(QObject* owner, const QList<PickedFile>& files, qint64 used, qint64 limit,
                std::function<void(const PickTaken&)> done)
{
    // With nothing to read, `done` runs before this function returns, so callers must be ready for
    // the answer both now and later.
    if (!needsReading(files)) {
        done(takeWithinBudget(files, used, limit));
        return;
    }
    QPointer<QObject> guard(owner);
    // The file list is copied into the task because the caller's list may be gone before the
    // worker starts.
    QThreadPool::globalInstance()->start([guard, files, used, limit, done = std::move(done)] {
        PickTaken taken = takeWithinBudget(files, used, limit);
        // The call is posted to qApp, not to the owner, since the owner could be destroyed while
        // the worker is using it. The guard is tested only back on the application's thread. That
        // test matters because `done` may refer into the dialog, as the one from pickFilesInto
        // does with its model.
        QMetaObject::invokeMethod(
            qApp,
            [guard, taken = std::move(taken), done] {
                if (guard)
                    done(taken);
            },
            Qt::QueuedConnection);
    });
}

namespace {

// A scroll area brings the focused input itself into view, and the tags input is a short
// line inside a taller box: with the input on screen the box could stay cut off at the
// bottom. So the keyboard landing in the input (by Tab, a click or in code) brings the
// whole box in.
class BoxInView final : public QObject {
  public:
    BoxInView(QWidget* box, QObject* parent) : QObject(parent), m_box(box) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn || !m_box)
            return false;
        // Climbs to the nearest scroll area above the box and moves only that one; with none,
        // nothing happens.
        for (QWidget* w = m_box->parentWidget(); w; w = w->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(m_box, 0, 0);
                break;
            }
        }
        // The event is only observed: the input must still receive it to take the focus.
        return false;
    }

  private:
    // The filter belongs to the input, whose parent may differ from the box's, so the box can be
    // deleted first.
    QPointer<QWidget> m_box;
};

} // namespace

TagEntry makeTagEntry(QWidget* owner, QWidget* boxParent, int maxInputWidth, std::function<bool(const QString&)> enter,
                      std::function<void()> changed)
{
    TagEntry t;
    t.box = new Box({token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1}, boxParent);
    auto* pad = new QVBoxLayout(t.box);
    pad->setContentsMargins(10, 9, 10, 9);
    auto* flowHost = new QWidget(t.box);
    t.flow = new FlowLayout(flowHost, 6);
    pad->addWidget(flowHost);
    // The input is returned without being placed in the flow, which is left to the caller. While
    // it sits there, clearLayout on the flow would delete it too, so it must be taken out before
    // the chips are cleared.
    t.input = makeLineInput(monoFont(12), QString(), owner);
    t.input->setFixedWidth(60);
    // The input is only as wide as its text: a click anywhere in the box types into it.
    t.box->setFocusPolicy(Qt::ClickFocus);
    t.box->setFocusProxy(t.input);
    t.box->setCursor(Qt::IBeamCursor);
    t.input->installEventFilter(new BoxInView(t.box, t.input));
    QLineEdit* input = t.input;
    FlowLayout* flow = t.flow;
    QObject::connect(input, &QLineEdit::returnPressed, owner,
                     [input, enter = std::move(enter), changed = std::move(changed)] {
                         // `enter` sees the text before it is cleared, and `changed` runs only if
                         // the tags changed. The field is emptied even when the text was refused,
                         // and takes the focus back in case the redraw moved it. `changed` must
                         // not delete the input outright, as it is used afterwards.
                         if (enter(input->text()))
                             changed();
                         input->clear();
                         input->setFocus(Qt::OtherFocusReason);
                     });
    QObject::connect(input, &QLineEdit::textChanged, owner, [input, flow, maxInputWidth] {
        const int w = QFontMetrics(input->font()).horizontalAdvance(input->text()) + 12;
        // Text 30 px wide asks for 42 and gets 60; 100 px gets 112, if the maximum allows.
        // `maxInputWidth` must be at least 60, because std::clamp needs its bounds in order.
        input->setFixedWidth(std::clamp(w, 60, maxInputWidth));
        // A wider input may no longer fit on its line, so the wrapping has to be worked out again.
        flow->invalidate();
    });
    return t;
}

} // namespace vemba

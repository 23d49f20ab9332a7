/*
 * Provides the frame shared by the dialogs: a painted card with a header, a scrolling body and a
 * footer. A dialog hands its parts to DialogCard, which puts the header above the scroll area and
 * the footer below it. The host asks sizeWithin() how large the card wants to be, and refit()
 * calls the host back when the contents have changed. On show the card styles its inputs with the
 * current palette and fits itself again.
 */
#include "ui/dialogs/dialog_chrome.h"

#include "ui/widgets/kit_scrollbar.h"

#include "core/ecma_regex.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vemba {

// Kept apart from paintCard because a shadow lies outside the card, where the card widget cannot
// paint. Whatever lies behind the card has to draw it.
void ModalDecoration::paintShadow(QPainter& p, const QRectF& card, const VembaColors& c)
{
    drawBoxShadow(p, card, radius, tokenColor(c.modalShadow), QPointF(0, 30), 70, -18);
}

void ModalDecoration::paintCard(QPainter& p, const QRectF& card, const VembaColors& c)
{
    fillRounded(p, card, radius, tokenColor(c.surface), tokenColor(c.border));
}

// ---- header ----------------------------------------------------------------------------

DialogHeader::DialogHeader(char32_t glyph, QRgb VembaColors::*glyphColor, QString title, std::function<void()> onClose,
                           QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_glyphColor(glyphColor), m_title(std::move(title))
{
    m_close = makeGhostIconButton(0xE1B2, std::move(onClose), 26, 15, QString(), false, this);
    // 14 above, 26 for the button's row, 14 below and 1 for the bottom line make 55. sizeHint()
    // must give the same sum.
    setFixedHeight(14 + 26 + 14 + 1);
}

void DialogHeader::setLead(char32_t glyph, const QString& title)
{
    m_glyph = glyph;
    m_title = title;
    // A repaint is enough: the height is fixed and a long title is cut with an ellipsis when
    // painted, so no layout depends on it.
    update();
}

QSize DialogHeader::sizeHint() const
{
    return QSize(200, 14 + 26 + 14 + 1);
}

void DialogHeader::resizeEvent(QResizeEvent*)
{
    // The header has no layout, so the button is placed by hand at each resize, 16 from the right
    // edge and on the same 14 as the top padding.
    m_close->move(width() - 16 - m_close->width(), 14);
}

void DialogHeader::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The middle of the 26-high button row, 27 from the top. The 15-high glyph runs from 19.5 to
    // 34.5 around it.
    const qreal mid = 14 + 13;
    // Glyph 0 stands for the drawn wave of a short plain text.
    if (m_glyph == 0)
        paintShortTextWave(p, QRectF(16, mid - 7.5, 15, 15), tokenColor(c.*m_glyphColor));
    else
        drawGlyph(p, QRectF(16, mid - 7.5, 15, 15), m_glyph, 15, tokenColor(c.*m_glyphColor));
    const QFont font = sansFont(14, 500);
    const qreal left = 16 + 15 + 9;
    // Ends the title 8 before the close button. In a header 458 wide with a button 26 wide, the
    // title runs from 40 to 408 and has 368 to fill.
    const qreal right = width() - 16 - m_close->width() - 8;
    p.setFont(font);
    p.setPen(tokenColor(c.text));
    p.drawText(QRectF(left, 0, right - left, 2 * mid), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(m_title, Qt::ElideRight, right - left));
    p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(c.border));
}

// ---- field label -------------------------------------------------------------------------

FieldLabel::FieldLabel(const QString& label, QWidget* parent) : QWidget(parent), m_text(label.toUpper())
{
    setFixedHeight(sizeHint().height());
}

QSize FieldLabel::sizeHint() const
{
    const QFontMetricsF fm(monoFont(10, 400, 0.8));
    // Rounded up so that a fraction of a pixel cannot clip the text. The extra 7 is the gap below
    // it, which paintEvent leaves out when centring.
    return QSize(int(std::ceil(fm.horizontalAdvance(m_text))), int(std::ceil(fm.height())) + 7);
}

void FieldLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(monoFont(10, 400, 0.8));
    p.setPen(tokenColor(colorsOf(this).textMuted));
    p.drawText(QRectF(0, 0, width(), height() - 7), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// ---- footer --------------------------------------------------------------------------------

DialogFooter::DialogFooter(QWidget* parent) : QWidget(parent), m_row(new QHBoxLayout(this)), m_left(new QHBoxLayout)
{
    // The top margin is one more than the bottom because its first pixel row holds the line from
    // paintEvent; 11 stay clear on either side.
    m_row->setContentsMargins(16, 12, 16, 11);
    m_row->setSpacing(0);
    m_left->setContentsMargins(0, 0, 0, 0);
    m_left->setSpacing(8);
    m_row->addLayout(m_left);
    // This stretch pushes everything added later to the right, so buttons appear in the order of
    // the addButton calls.
    m_row->addStretch(1);
}

void DialogFooter::addLeft(QWidget* w)
{
    m_left->addWidget(w, 0, Qt::AlignVCenter);
}

void DialogFooter::addButton(QWidget* button)
{
    // The gap goes before the second and later buttons only, so none is left over at the right
    // edge.
    if (m_buttons > 0)
        m_row->addSpacing(8);
    m_row->addWidget(button, 0, Qt::AlignVCenter);
    ++m_buttons;
}

void DialogFooter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRectF(0, 0, width(), 1), tokenColor(colorsOf(this).border));
}

PrimaryAction::PrimaryAction(std::optional<char32_t> icon, const QString& label, std::function<void()> action,
                             QWidget* parent)
    : QWidget(parent), m_action(std::move(action))
{
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    m_button = makePrimaryButton(
        icon, label,
        [this] {
            // The inner button still receives clicks while dimmed; this check is what stops the
            // action.
            if (m_allowed && m_action)
                m_action();
        },
        30, this);
    l->addWidget(m_button);
}

void PrimaryAction::setAllowed(bool allowed)
{
    m_allowed = allowed;
    if (allowed) {
        // The button owns its effect, and Qt deletes the old one when another or null is set, so
        // repeated calls do not pile up effects.
        m_button->setGraphicsEffect(nullptr);
    }
    else {
        auto* dim = new QGraphicsOpacityEffect(m_button);
        dim->setOpacity(0.4);
        m_button->setGraphicsEffect(dim);
    }
}

GhostButton* makeDismissButton(const QString& label, std::function<void()> onClose, QWidget* parent)
{
    GhostButtonSpec spec;
    spec.label = label;
    spec.height = 30;
    spec.style = GhostStyle::ghost;
    return new GhostButton(spec, std::move(onClose), parent);
}

// ---- card ----------------------------------------------------------------------------------

DialogCard::DialogCard(qreal width, bool fixedWidth, QWidget* parent)
    : QWidget(parent), m_width(width), m_fixedWidth(fixedWidth), m_column(new QVBoxLayout(this)),
      m_scroll(new QScrollArea(this))
{
    // One pixel on each side for the border drawn by paintCard; sizeWithin() counts the same
    // pixels as its 2.
    m_column->setContentsMargins(1, 1, 1, 1);
    m_column->setSpacing(0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_column->addWidget(m_scroll, 1);
    // Scrolls only when the host leaves too little height, with the palette's bar.
    applyKitScrollBars(m_scroll);
}

void DialogCard::setHeader(DialogHeader* header)
{
    m_header = header;
    header->setParent(this);
    // Index 0 puts the header above the scroll area whatever has been added before.
    m_column->insertWidget(0, header);
}

void DialogCard::setBody(QWidget* body)
{
    m_body = body;
    m_scroll->setWidget(body);
    // The scroll area fills its widget's background; the card's own surface shows instead.
    body->setAutoFillBackground(false);
}

void DialogCard::setFooter(DialogFooter* footer)
{
    m_footer = footer;
    footer->setParent(this);
    m_column->addWidget(footer);
}

// Sums the border, header, body and footer, then caps the result at the host's height, beyond
// which the body scrolls. With a header of 55, a body of 300 and a footer of 53 the height is 410;
// a host with 350 to give gets 350.
QSize DialogCard::sizeWithin(const QSize& available) const
{
    // Never wider than the host gives, the fixed-width cards included.
    const int w = std::min(int(m_width), available.width());
    const int inner = w - 2;
    int h = 2;
    if (m_header)
        h += m_header->height();
    // Brings the body's layout up to date first, so the hints below count widgets that were just
    // added or removed.
    if (m_body && m_body->layout())
        m_body->layout()->activate();
    // Wrapped text gets taller as it gets narrower, so such a body is measured at the real inner
    // width and not by its plain hint.
    if (m_body)
        h += m_body->hasHeightForWidth() ? m_body->heightForWidth(inner) : m_body->sizeHint().height();
    if (m_footer)
        h += m_footer->sizeHint().height();
    return QSize(w, m_fillHeight ? available.height() : std::min(h, available.height()));
}

void DialogCard::setFillHeight(bool fill)
{
    m_fillHeight = fill;
    refit();
}

void DialogCard::refit()
{
    if (m_body)
        m_body->updateGeometry();
    // Without a host callback there is nobody to resize the card, so no second fit is queued
    // either.
    if (!m_refit)
        return;
    m_refit();
    // Widgets just added to a shown card count in its layout only once they are shown,
    // which Qt does from the event loop: fit once more then.
    if (m_refitQueued)
        return;
    // Several refits before the timer fires share one late fit.
    m_refitQueued = true;
    // With the card as the timer's context, the call is dropped if the card is deleted first.
    QTimer::singleShot(0, this, [this] {
        m_refitQueued = false;
        if (m_refit)
            m_refit();
    });
}

void DialogCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Styles the inputs that exist at this moment, before the refit, so the card is measured with
    // their final look.
    polish(colorsOf(this));
    refit();
}

void DialogCard::polish(const VembaColors& colors)
{
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        styleInput(edit, colors);
    for (QPlainTextEdit* edit : findChildren<QPlainTextEdit*>())
        styleInput(edit, colors);
}

void DialogCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    ModalDecoration::paintCard(p, QRectF(rect()), colorsOf(this));
}

} // namespace vemba

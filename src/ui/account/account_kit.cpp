/*
 * Builds the widgets that account pages share: labels, inputs, tappable rows and a modal question
 * over the whole window. For a question, a card with two buttons is handed to a sheet that covers
 * the window and takes the keyboard. A button, Escape, a press outside the card or the destruction
 * of the sheet leads to one answered signal, which resumes the waiting coroutine. Label and input
 * colours are fixed when the widgets are built, while the custom paint methods of rows and cards
 * look the palette up at each paint.
 */
#include "ui/account/account_kit.h"

#include "theme/vemba_theme.h"
#include "ui/dialogs/dialog_chrome.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace vemba {

namespace {
// Set as the object name by the ModalSheet constructor and searched for by openSheet, so both must
// use this constant.
constexpr char kSheetName[] = "accountModalSheet";

QString rgba(QRgb v)
{
    // The alpha byte becomes a fraction of one: 0x12 is 18, and 18 / 255 is about 0.07.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(v)).arg(qGreen(v)).arg(qBlue(v)).arg(qAlpha(v) / 255.0);
}
} // namespace

PageHost stackPageHost(QWidget* anchor)
{
    // The callbacks can outlive the anchor, so it is held weakly. If the anchor or its stack is
    // gone at push time, the page is deleted and onClosed is not called.
    QPointer<QWidget> at(anchor);
    PageHost host;
    host.push = [at](QWidget* page, std::function<void()> onClosed) {
        PageStack* stack = at ? pageStackOf(at) : nullptr;
        if (!stack) {
            page->deleteLater();
            return;
        }
        stack->push(page, std::move(onClosed));
    };
    // Finds the stack from the page itself, so closing still works after the anchor has gone.
    host.close = [](QWidget* page) {
        if (PageStack* stack = pageStackOf(page))
            stack->close(page);
    };
    return host;
}

QLabel* makeText(const QString& text, const QFont& font, QRgb color, QWidget* parent, bool wrap)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokenColor(color));
    label->setPalette(pal);
    label->setWordWrap(wrap);
    // Plain text stops QLabel from guessing at rich text, so markup characters in a title or an
    // address are shown as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* makeServerJoin(const QString& serverUrl, const VembaColors& c, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto* computer = makeText(QStringLiteral("On another computer: open Vemba's Settings > Sync & account > Connect… > "
                                             "Your own server, then enter this address and the same vault passphrase:"),
                              sansFont(12.5), c.textSecondary, box, true);
    computer->setObjectName(QStringLiteral("computerHint"));
    computer->setAlignment(Qt::AlignHCenter);
    col->addWidget(computer);
    auto* address = makeText(serverUrl, monoFont(12.5, 600), c.accent, box, true);
    address->setObjectName(QStringLiteral("serverAddress"));
    address->setAlignment(Qt::AlignHCenter);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(address);
    // The lambda holds its own copy of the address, since the reference parameter may be gone by
    // the time the button is pressed.
    auto* copy = new GhostButton(GhostButtonSpec{char32_t(0xE09E), {}, QStringLiteral("Copy address"), 28}, [serverUrl] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(serverUrl);
    }, box);
    copy->setObjectName(QStringLiteral("copyAddress"));
    col->addWidget(copy, 0, Qt::AlignHCenter);
    return box;
}

ClampedText::ClampedText(QString text, const QFont& font, QRgb color, int maxLines, QWidget* parent)
    : QLabel(parent), m_full(std::move(text)), m_maxLines(maxLines)
{
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, tokenColor(color));
    setPalette(pal);
    setTextFormat(Qt::PlainText);
    // Ignoring the width hint keeps a long text from widening the layout. The layout decides the
    // width, and resizeEvent then fits the text to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(120);
    setText(m_full);
    setToolTip(QString());
}

void ClampedText::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Wraps the full text again rather than the shown one, so lines that were cut come back when
    // the label grows wider.
    const QStringList lines = TextBlock::wrappedLines(m_full, font(), width(), m_maxLines);
    const QString shown = lines.join(QLatin1Char('\n'));
    // Setting the text and height can cause another layout pass; doing so only on a change lets
    // the resizing settle. With a line spacing of 15, three lines give a height of 15 * 3 + 2 =
    // 47.
    if (shown != text()) {
        setText(shown);
        setFixedHeight(QFontMetrics(font()).lineSpacing() * int(lines.size()) + 2);
    }
}

QLabel* makeGlyph(char32_t glyph, qreal px, QRgb color, QWidget* parent)
{
    auto* label = makeText(QString::fromUcs4(&glyph, 1), iconFont(px), color, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void styleInput(QLineEdit* edit, const VembaColors& c, bool mono)
{
    edit->setFont(mono ? monoFont(12.5) : sansFont(13));
    edit->setMinimumHeight(34);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                                       " padding: 0 10px; selection-background-color: %4; selection-color: %2; }"
                                       "QLineEdit:focus { border: 1px solid %5; }")
                            .arg(rgba(c.card), rgba(c.text), rgba(c.borderStrong), rgba(c.selection), rgba(c.accent)));
    QPalette pal = edit->palette();
    pal.setColor(QPalette::PlaceholderText, tokenColor(c.textMuted));
    edit->setPalette(pal);
}

void obscure(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    // Asks input methods not to predict, capitalise or store what is typed. This call replaces the
    // whole set of hints, so hints set on the field earlier are lost.
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                              Qt::ImhSensitiveData);
}

// ---- DrillRow ----------------------------------------------------------------------------

DrillRow::DrillRow(Spec spec, QWidget* parent) : Hoverable(parent), m_title(spec.title), m_subtitle(spec.subtitle),
                                                   m_last(spec.last)
{
    const VembaColors& c = colorsOf(parent ? parent : this);
    setOnTap(spec.onTap);
    if (spec.onTap)
        setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 12, 10, 12);
    row->setSpacing(12);
    // The spec names a colour by pointer to member, and it is resolved here against the current
    // palette; the pointer must not be null.
    auto* icon = makeGlyph(spec.icon, 16, c.*spec.iconColor, this);
    icon->setFixedWidth(20);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = makeText(spec.title, sansFont(13), c.*spec.titleColor, this);
    title->setObjectName(QStringLiteral("drillTitle"));
    titleRow->addWidget(title);
    // The badge and the trailing widget are optional. Reparenting makes the row their owner.
    if (spec.badge) {
        spec.badge->setParent(this);
        titleRow->addWidget(spec.badge);
    }
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    auto* sub = new ClampedText(spec.subtitle, sansFont(11.5), c.textMuted, 3, this);
    sub->setObjectName(QStringLiteral("drillSubtitle"));
    column->addWidget(sub);
    row->addLayout(column, 1);
    if (spec.trailing) {
        spec.trailing->setParent(this);
        // The layout spacing is 12, so a spacer of 8 - 12 = -4 narrows the gap before the trailing
        // widget to 8.
        row->addSpacing(8 - 12);
        row->addWidget(spec.trailing, 0, Qt::AlignVCenter);
    }
}

void DrillRow::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keeps the hover fill clear of the divider: in a row 50 high the fill spans 2 to 47 and the
    // divider sits at 49.
    const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -3);
    if (hasTap() && hovered())
        fillRounded(p, box, 7, tokenColor(c.hover));
    if (!m_last)
        p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(c.border));
}

// ---- ModalSheet ---------------------------------------------------------------------------

ModalSheet::ModalSheet(QWidget* anchor, QWidget* card, QRgb scrim)
    : QWidget(anchor->window()), m_card(card), m_scrim(scrim)
{
    setObjectName(QLatin1String(kSheetName));
    // The sheet takes ownership of the card, which is therefore deleted with it.
    card->setParent(this);
    parentWidget()->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    // The card's buttons and choices can be pressed from the keyboard.
    Hoverable::setKeyboardTapsWithin(this, true);
    place();
    show();
    raise();
    // The sheet itself takes the focus, so Escape works at once and no button is preselected; Tab
    // then moves into the card.
    setFocus();
}

ModalSheet::~ModalSheet()
{
    // A sheet destroyed while still open, for example along with its window, answers no, so that
    // the waiting caller is not left without an answer.
    if (!m_done) {
        m_done = true;
        emit answered(false);
    }
}

void ModalSheet::finish(bool yes)
{
    if (m_done)
        return;
    // Set before the signal, so that a handler calling finish again, or the destructor later,
    // cannot answer twice.
    m_done = true;
    // Hidden before the signal so that openSheet no longer reports this sheet to code run by the
    // answer.
    hide();
    emit answered(yes);
    // Deletion is deferred because the call can come from a button or key handler inside this very
    // sheet.
    deleteLater();
}

void ModalSheet::place()
{
    setGeometry(parentWidget()->rect());
    // A card of fixed width answers a smaller hint when its texts are short; it is centred at
    // the width it will really have.
    const QSize hint = m_card->sizeHint().expandedTo(m_card->minimumSize()).boundedTo(m_card->maximumSize());
    const int w = qMin(hint.width(), width() - 32);
    // Wrapped text grows taller as it narrows, so the height is asked for at the final width. In a
    // window of 1000 by 700, a card of 400 by 200 lands at x 300, y 250.
    const int h = qMin(m_card->hasHeightForWidth() ? m_card->heightForWidth(w) : hint.height(), height() - 32);
    m_card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

bool ModalSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ModalSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), tokenColor(m_scrim));
}

void ModalSheet::mousePressEvent(QMouseEvent* event)
{
    // Presses that the card's widgets leave unhandled also arrive here, hence the test. The event
    // stays accepted, so it does not travel on to the window underneath.
    if (!m_card->geometry().contains(event->position().toPoint()))
        finish(false);
}

void ModalSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalSheet::focusNextPrevChild(bool next)
{
    // Tab from the card, or from the sheet itself, ends here: the controls under the scrim
    // must not take the keyboard (Space or Enter would work them unseen).
    QList<QWidget*> stops;
    // Walks the circular focus chain once, from this sheet back to itself, and keeps only
    // descendants that Tab could reach now.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            stops << w;
    // Returning true without moving the focus still stops Qt from looking for a stop outside the
    // sheet.
    if (stops.isEmpty())
        return true;
    const int at = stops.indexOf(QApplication::focusWidget());
    const int n = int(stops.size());
    // Wraps at both ends: with three stops, forward from 2 gives (2 + 1 + 3) % 3 = 0 and back from
    // 0 gives (0 - 1 + 3) % 3 = 2. Adding n avoids a negative remainder. Focus outside the list
    // starts at the first or last stop.
    const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : -1) + n) % n;
    stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

SheetCard::SheetCard(int width, const QString& title, const QString& cancel, const QString& action,
                     GhostStyle actionStyle, const VembaColors& c, int spacing)
{
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 14);
    column->setSpacing(spacing);
    column->addWidget(makeText(title, sansFont(17, 600), c.text, this, true));
    // A nested layout reserves the place between title and buttons, so content added later still
    // lands above the buttons.
    m_content = new QVBoxLayout;
    m_content->setSpacing(spacing);
    column->addLayout(m_content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Both buttons start with empty handlers; the code that shows the card must connect them
    // through setOnPressed.
    m_cancel = new GhostButton(GhostButtonSpec{std::nullopt, {}, cancel, 32}, {}, this);
    GhostButtonSpec actionSpec{std::nullopt, {}, action, 32};
    actionSpec.style = actionStyle;
    m_action = new GhostButton(actionSpec, {}, this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_action);
    column->addLayout(buttons);
}

void SheetCard::addContent(QWidget* content)
{
    content->setParent(this);
    m_content->addWidget(content);
}

void SheetCard::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, tokenColor(c.surface), tokenColor(c.borderStrong));
}

// The text is taken by value because a coroutine outlives the caller's arguments once it suspends.
// The anchor is used only before the wait, so it may disappear meanwhile.
QCoro::Task<bool> askConfirm(QWidget* anchor, ConfirmText text)
{
    const VembaColors& c = colorsOf(anchor);
    auto* card = new SheetCard(400, text.title, text.cancel, text.action,
                               text.destructive ? GhostStyle::danger : GhostStyle::active, c);
    card->addContent(makeText(text.body, sansFont(13.5), c.textSecondary, nullptr, true));
    card->cancelButton()->setObjectName(QStringLiteral("confirmCancel"));
    card->actionButton()->setObjectName(QStringLiteral("confirmAction"));
    card->adjustSize();
    QPointer<ModalSheet> sheet = new ModalSheet(anchor, card);
    // The handlers hold the sheet weakly and do nothing once it is gone.
    card->cancelButton()->setOnPressed([s = sheet] {
        if (s)
            s->finish(false);
    });
    card->actionButton()->setOnPressed([s = sheet] {
        if (s)
            s->finish(true);
    });
    // The sheet cannot answer before this wait begins, since presses and keys need the event loop
    // to run first. Only the action button yields true.
    const bool yes = co_await qCoro(sheet.data(), &ModalSheet::answered);
    co_return yes;
}

ModalSheet* openSheet(QWidget* anchor)
{
    const auto sheets = anchor->window()->findChildren<ModalSheet*>(QLatin1String(kSheetName));
    for (ModalSheet* s : sheets)
        if (s->isVisible())
            return s;
    return nullptr;
}

} // namespace vemba

/*
 * Two layers laid over the popup: one centres a single dialog on a dark scrim, the other paints a
 * row menu and hit-tests its entries itself. Both accept the mouse events they get and report a
 * dismissing click through a callback, leaving the closing to their owner. A left click is judged
 * on release, together with where its press landed. The dialog is placed again on resize, layout
 * request or card refit, while the menu's box is worked out once, when it opens.
 */
#include "ui/popup/overlays.h"

#include "ui/dialogs/dialog_chrome.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vemba::popup {

// ---- dialog host ---------------------------------------------------------------------------

DialogHost::DialogHost(std::function<void()> onScrimTap, QWidget* parent)
    : QWidget(parent), m_onScrimTap(std::move(onScrimTap))
{
    hide();
}

void DialogHost::setDialog(QWidget* dialog)
{
    // The old dialog disappears at once but is destroyed later, so one of its own handlers may ask
    // for the replacement and still return into a live object.
    if (m_dialog && m_dialog != dialog) {
        m_dialog->hide();
        m_dialog->deleteLater();
    }
    m_dialog = dialog;
    if (dialog) {
        dialog->setParent(this);
        // A card can ask for a new fit when its content changes. The repaint is needed as well,
        // because the card's shadow is painted by this layer and must follow it.
        if (auto* card = dynamic_cast<DialogCard*>(dialog))
            card->setRefit([this] {
                relayout();
                update();
            });
        relayout();
        // Changing a widget's parent hides it, so it has to be shown again here, after it has its
        // place.
        dialog->show();
        show();
        raise();
    }
    else {
        hide();
    }
    update();
}

QRect DialogHost::dialogGeometry() const
{
    if (!m_dialog)
        return {};
    // Leaves 18 px on each side. In a 400x300 layer a dialog gets at most 364x264, and one of
    // 200x100 is placed at (100, 100).
    const QSize available = size() - QSize(36, 36);
    QSize s;
    if (auto* card = dynamic_cast<DialogCard*>(m_dialog.data()))
        s = card->sizeWithin(available);
    else
        s = m_dialog->sizeHint().boundedTo(available);
    return QRect((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void DialogHost::relayout()
{
    if (m_dialog)
        m_dialog->setGeometry(dialogGeometry());
}

void DialogHost::resizeEvent(QResizeEvent*)
{
    relayout();
}

bool DialogHost::event(QEvent* event)
{
    // A dialog that changes its size (the date sheet opening its calendar) is centred again.
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

void DialogHost::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0x99000000));
    // The shadow falls outside the card's own rectangle, where the card cannot paint, so the layer
    // draws it beneath.
    if (m_dialog && dynamic_cast<DialogCard*>(m_dialog.data()))
        ModalDecoration::paintShadow(p, QRectF(m_dialog->geometry()), colorsOf(this));
}

void DialogHost::keyPressEvent(QKeyEvent* event)
{
    // The keys a dialog's controls pass on stop here, never reaching the list behind: Enter
    // that applied a tag and closed its dialog on the way would paste the highlighted row.
    // Esc alone goes on while a dialog is up, for the popup to close it.
    if (event->key() == Qt::Key_Escape && m_dialog) {
        event->ignore();
        return;
    }
    event->accept();
}

void DialogHost::mousePressEvent(QMouseEvent* event)
{
    // With no dialog set, any point counts as outside.
    m_pressedOutside = !m_dialog || !m_dialog->geometry().contains(event->position().toPoint());
    event->accept();
}

void DialogHost::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const bool outside = !m_dialog || !m_dialog->geometry().contains(event->position().toPoint());
    // Press and release must both be outside, so a press that starts in the dialog and slides onto
    // the scrim does not close it.
    if (outside && m_pressedOutside && event->button() == Qt::LeftButton && m_onScrimTap)
        m_onScrimTap();
    m_pressedOutside = false;
}

// ---- row menu ------------------------------------------------------------------------------

namespace {
constexpr qreal kMenuWidth = 150;
constexpr qreal kEntryHeight = 30;
constexpr qreal kHeaderHeight = 22;
} // namespace

RowMenuLayer::RowMenuLayer(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_onDismiss(std::move(onDismiss))
{
    setMouseTracking(true);
    hide();
}

QRectF RowMenuLayer::place(const QRectF& anchor, bool atPointer, int entryCount, bool withHeader, const QSizeF& size)
{
    // The 12 is 6 px of padding above and below the entries. Five entries with a header need 5 *
    // 30 + 12 + 22 = 184 px.
    const qreal height = entryCount * kEntryHeight + 12 + (withHeader ? kHeaderHeight : 0);
    qreal left = atPointer ? anchor.left() : anchor.right() - kMenuWidth;
    // The inner max keeps the upper bound from falling below 6, which std::clamp requires. On a
    // 140 px wide layer both bounds are 6.
    left = std::clamp(left, qreal(6), std::max(qreal(6), size.width() - kMenuWidth - 6));
    const qreal gap = atPointer ? 2 : 4;
    qreal top = anchor.bottom() + gap;
    // The menu flips above its anchor when it would cross the bottom margin. For an anchor from
    // 300 to 320 in a 480 px layer, a 184 px menu would end at 324 + 184 = 508, past 474, so it
    // starts at 300 - 184 - 4 = 112.
    if (top + height > size.height() - 6)
        top = anchor.top() - height - gap;
    return QRectF(left, top, kMenuWidth, height);
}

void RowMenuLayer::open(const QRectF& anchor, bool atPointer, QString header, QList<MenuEntry> entries)
{
    m_header = std::move(header);
    m_entries = std::move(entries);
    // Uses the layer's present size, so the layer must be sized before the menu is opened.
    m_rect = place(anchor, atPointer, int(m_entries.size()), !m_header.isEmpty(), QSizeF(size()));
    // Indices left from the previous menu would refer to entries of another list.
    m_hover = -1;
    m_pressed = -1;
    show();
    raise();
    update();
}

void RowMenuLayer::close()
{
    m_entries.clear();
    hide();
}

QRectF RowMenuLayer::entryRect(int i) const
{
    // The same padding and header height as in place(); painting and hit testing both go through
    // this rectangle.
    const qreal top = m_rect.top() + 6 + (m_header.isEmpty() ? 0 : kHeaderHeight);
    return QRectF(m_rect.left(), top + i * kEntryHeight, m_rect.width(), kEntryHeight);
}

int RowMenuLayer::entryAt(const QPointF& pos) const
{
    for (int i = 0; i < m_entries.size(); ++i)
        if (entryRect(i).contains(pos))
            return i;
    return -1;
}

void RowMenuLayer::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawBoxShadow(p, m_rect, 8, tokenColor(c.menuShadow), QPointF(0, 6), 16, 0);
    fillRounded(p, m_rect, 8, tokenColor(c.surface), tokenColor(c.borderStrong));
    if (!m_header.isEmpty()) {
        p.setFont(monoFont(9, 400, 1.2));
        p.setPen(tokenColor(c.textHint));
        p.drawText(QRectF(m_rect.left() + 12, m_rect.top() + 6, m_rect.width() - 24, kHeaderHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, m_header);
    }
    for (int i = 0; i < m_entries.size(); ++i) {
        const MenuEntry& e = m_entries[i];
        const QRectF r = entryRect(i);
        if (i == m_hover)
            p.fillRect(r.adjusted(1, 0, -1, 0), tokenColor(c.hover));
        qreal x = r.left() + 12;
        const QColor tint = tokenColor(e.danger ? c.dangerText : c.textSecondary);
        // An icon of 0 means none, and the label then starts where the icon would have been.
        if (e.icon) {
            drawGlyph(p, QRectF(x, r.center().y() - 6.5, 13, 13), e.icon, 13, tint);
            x += 13 + 8;
        }
        p.setFont(sansFont(12.5));
        p.setPen(tokenColor(e.danger ? c.dangerText : c.text));
        p.drawText(QRectF(x, r.top(), r.right() - 12 - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, e.label);
        if (e.submenu)
            drawGlyph(p, QRectF(r.right() - 12 - 13, r.center().y() - 6.5, 13, 13), 0xE06F, 13,
                      tokenColor(c.textFaint));
    }
}

void RowMenuLayer::mouseMoveEvent(QMouseEvent* event)
{
    const int i = entryAt(event->position());
    if (i != m_hover) {
        m_hover = i;
        setCursor(i >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void RowMenuLayer::leaveEvent(QEvent*)
{
    m_hover = -1;
    update();
}

void RowMenuLayer::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        // A secondary click anywhere closes the menu.
        m_pressed = -1;
        if (m_onDismiss)
            m_onDismiss();
        return;
    }
    m_pressed = entryAt(event->position());
}

void RowMenuLayer::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const int i = entryAt(event->position());
    const int pressed = m_pressed;
    m_pressed = -1;
    if (i >= 0 && i == pressed) {
        // The action is copied because it may close or reopen the menu, which replaces m_entries
        // and would destroy the function while it runs.
        const std::function<void()> action = m_entries[i].action;
        if (action)
            action();
        // An entry that was taken does not call the dismiss callback, so closing the menu is left
        // to its action.
        return;
    }
    // Reached on a release beside the entries, and also when press and release hit different
    // entries.
    if (m_onDismiss)
        m_onDismiss();
}

} // namespace vemba::popup

/*
 * Draws the popup's result list and turns mouse input on it into signals for its owner. The model
 * holds the rows plus cursor, multi-selection and paging state; the delegate turns these into a
 * row input, has that laid out and paints the layout. The view works out entry rectangles from
 * fixed heights and the scroll offset, and hit-tests with the same layout functions the delegate
 * paints from, so clicks land on what is drawn. A model reset leads to relayout(), while
 * dataChanged and looksChanged just repaint, so a change in the number or height of entries has to
 * be a reset.
 */
#include "ui/popup/result_list.h"

#include "theme/vemba_theme.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/kit_tooltip.h"
#include "ui/widgets/paint.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <cmath>

namespace vemba::popup {

// ---- model ---------------------------------------------------------------------------------

int ResultListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so an entry has no children.
    if (parent.isValid())
        return 0;
    // The load-more entry is one extra row after the last result, left out in mini mode. With 50
    // results and more to come this gives 51 in the full popup and 50 in the mini picker.
    return int(m_rows.size()) + ((!m_mini && m_hasMore) ? 1 : 0);
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const
{
    // The load-more entry lies one past the end of m_rows, so this check also gives it an empty
    // answer instead of an out-of-range read.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Vemba& item = m_rows[index.row()].item;
    if (role == Qt::DisplayRole)
        return safeDisplayTitle(item);
    if (role == ItemUidRole)
        return item.uid;
    return {};
}

void ResultListModel::setRows(QList<RowData> rows)
{
    // Compares the uids in order. A reset makes the view drop its hover and its half-finished
    // click pairs, so it is kept for a real change of rows: a, b becoming a, b with new titles
    // repaints, while b, a resets.
    bool same = rows.size() == m_rows.size();
    for (qsizetype i = 0; same && i < rows.size(); ++i)
        same = rows[i].item.uid == m_rows[i].item.uid;
    if (same) {
        m_rows = std::move(rows);
        // An empty list has no valid first or last index to report, but looksChanged below still
        // goes out.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
        emit looksChanged();
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The time feeds each full row's input and changes no geometry, so a repaint of the result rows is
// enough. The load-more entry does not depend on it.
void ResultListModel::refreshNow(qint64 now)
{
    if (now == m_now)
        return;
    m_now = now;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// Mode decides both the row height and whether the load-more entry exists, so the view must
// recompute its scroll range, which it does on a reset.
void ResultListModel::setMini(bool mini)
{
    if (mini == m_mini)
        return;
    beginResetModel();
    m_mini = mini;
    endResetModel();
}

// The cursor is stored without a range check. inputFor() and miniInputFor() compare it with the
// row index, so a value outside the list marks no row.
void ResultListModel::setCursor(int cursor)
{
    if (cursor == m_cursor)
        return;
    m_cursor = cursor;
    emit looksChanged();
}

// The selection is kept by uid rather than by index, so it stays with its items when the rows are
// reordered, and a uid without a row marks nothing.
void ResultListModel::setMultiSelected(QSet<QString> uids)
{
    if (uids == m_multi)
        return;
    m_multi = std::move(uids);
    emit looksChanged();
}

void ResultListModel::setLoadMore(bool hasMore, int total)
{
    // The total is stored before the branch because it can change alone: it is just text in the
    // load-more entry, so a repaint does. A change of hasMore adds or removes an entry and needs
    // the reset.
    m_total = total;
    if (hasMore == m_hasMore) {
        emit looksChanged();
        return;
    }
    beginResetModel();
    m_hasMore = hasMore;
    endResetModel();
}

// Joins the row's own data with the model-wide cursor, selection, time and provisional tags. The
// index must be a result row: the load-more entry has no RowData, and m_rows is read without a
// check.
RowInput ResultListModel::inputFor(int i, bool hovered) const
{
    const RowData& d = m_rows[i];
    RowInput in;
    in.item = d.item;
    in.selected = i == m_cursor;
    in.multiSelected = m_multi.contains(d.item.uid);
    in.hovered = hovered;
    in.now = m_now;
    in.analyzing = d.analyzing;
    in.sync = d.sync;
    in.uploadFraction = d.uploadFraction;
    in.hasImagePath = d.imagePath.has_value();
    in.imagePath = d.imagePath;
    in.dupDevices = d.dupDevices;
    in.provisionalTags = m_provisional;
    in.hasDownload = d.hasDownload;
    in.hasSyncIssue = d.hasSyncIssue;
    return in;
}

// The mini picker's counterpart of inputFor(), with the same demand on the index. It carries no
// multi-selection or time, and folds sync state and upload progress into one pending flag.
MiniRowInput ResultListModel::miniInputFor(int i, bool hovered) const
{
    const RowData& d = m_rows[i];
    MiniRowInput in;
    in.item = d.item;
    in.selected = i == m_cursor;
    in.hovered = hovered;
    in.hasImagePath = d.imagePath.has_value();
    in.imagePath = d.imagePath;
    in.hasEdit = m_miniEdit;
    in.pending = miniPending(d.sync, d.uploadFraction);
    return in;
}

// ---- delegate --------------------------------------------------------------------------------

ResultRowDelegate::ResultRowDelegate(ResultListModel& model, ThumbnailCache& thumbs, QObject* parent)
    : QAbstractItemDelegate(parent), m_model(model), m_thumbs(thumbs)
{
}

// Until a colour source is set the dark palette applies. The view sets itself as the source in its
// constructor.
const VembaColors& ResultRowDelegate::colors() const
{
    return m_colorsSource ? VembaTheme::of(m_colorsSource) : VembaColors::dark;
}

QSize ResultRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Mini mode is tested first because it has no load-more entry. The view places its entries by
    // entryRect(), not by this hint, so a height changed here alone does not move them.
    const int h = m_model.mini() ? int(kMiniRowHeight) : (m_model.isLoadMore(index.row()) ? 56 : int(kRowHeight));
    return QSize(option.rect.width(), h);
}

void ResultRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int i = index.row();
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (m_model.mini()) {
        const MiniRowInput in = m_model.miniInputFor(i, hovered);
        paintMiniRow(*painter, layoutMiniRow(in, QRectF(option.rect)), in);
    }
    else if (m_model.isLoadMore(i)) {
        paintLoadMore(*painter, QRectF(option.rect), hovered);
    }
    else {
        const RowInput in = m_model.inputFor(i, hovered);
        // fullLayout() uses this same inset for hit tests. If the two differed, clicks would land
        // beside the drawn controls.
        const QRectF rowRect = QRectF(option.rect).adjusted(kListInset, 0, -kListInset, 0);
        paintFullRow(*painter, layoutResultRow(in, rowRect), in);
    }
}

// Three outcomes: a ready image is drawn, a pending one leaves an empty outline, and a missing
// path or any other answer falls through to the placeholder. The request is made while painting;
// when the cache signals ready the view repaints and this asks again.
void ResultRowDelegate::paintThumb(QPainter& p, const QRectF& box, qreal size, qreal radius,
                                   const std::optional<QString>& path) const
{
    const VembaColors& c = colors();
    if (path) {
        const ThumbnailCache::Answer answer = m_thumbs.request(*path, thumbDecodeWidth(size));
        if (answer.state == ThumbnailCache::State::ready) {
            drawImageCover(p, box, answer.image, radius);
            // The outline comes after the image, which would otherwise cover it.
            fillRounded(p, box, radius, QColor(), tokenColor(c.border));
            return;
        }
        if (answer.state == ThumbnailCache::State::pending) {
            fillRounded(p, box, radius, QColor(), tokenColor(c.border));
            return;
        }
    }
    const QColor info = QColor::fromRgba(0xFF1F2A33);
    if (thumbPlaceholderFor(size) == ThumbPlaceholder::bars) {
        // The mock page is 50 by 50 from the box's top left corner, whatever the size of the box.
        const QRectF mock(box.topLeft(), QSizeF(50, 50));
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(mock, radius, radius);
        // The clip makes the header band follow the rounded corners. It is lifted before the
        // outline is drawn, as it would cut off any part of the line outside the shape.
        p.setClipPath(clip);
        p.fillRect(mock, info);
        p.fillRect(QRectF(mock.left(), mock.top(), mock.width(), 13), QColor::fromRgba(0xFF33485A));
        // Six pixels of margin on both sides leave 38, so the three bars are 30.4, 22.04 and 15.96
        // wide. They start 19, 26 and 33 below the top: a 13 high header, a gap of 6, then steps
        // of 7.
        const qreal inner = mock.width() - 12;
        qreal y = mock.top() + 13 + 6;
        for (const qreal f : {0.8, 0.58, 0.42}) {
            fillRounded(p, QRectF(mock.left() + 6, y, inner * f, 4), 2, QColor::fromRgba(0xFF3A4F5E));
            y += 4 + 3;
        }
        p.restore();
        fillRounded(p, mock, radius, QColor(), tokenColor(c.border));
        return;
    }
    fillRounded(p, box, radius, info, tokenColor(c.border));
    drawGlyph(p, box, glyph::image, 0.58 * size, tokenColor(c.textHint));
}

namespace {

QColor toneColor(const VembaColors& c, IconTone tone)
{
    switch (tone) {
    case IconTone::hint:
        return tokenColor(c.textHint);
    case IconTone::vault:
        return tokenColor(c.vault);
    case IconTone::accentText:
        return tokenColor(c.accentText);
    case IconTone::textSecondary:
        return tokenColor(c.textSecondary);
    }
    // Covers a value outside the listed tones, for which the switch returns nothing.
    return tokenColor(c.textSecondary);
}

void paintIcon(QPainter& p, const QRectF& box, const RowIcon& icon, const QColor& color)
{
    // Centres a square of the icon's own size in the box: a 20 pixel icon in a 44 pixel tile
    // starts 12 pixels in from the left and the top.
    const QRectF r(box.center().x() - icon.size / 2, box.center().y() - icon.size / 2, icon.size, icon.size);
    if (icon.wave)
        paintShortTextWave(p, r, color);
    else
        drawGlyph(p, r, icon.glyph, icon.size, color);
}

// Leaves its font and pen set on the painter, so callers work between save() and restore(). The
// half pixel of slack keeps a text that exactly fills its measured width from being elided through
// rounding.
void drawText(QPainter& p, const QRectF& r, const QFont& font, const QColor& color, const QString& text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, align, QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width() + 0.5));
}

} // namespace

// Paints back to front: card, tile, text and meta line, resting controls, the cursor row's
// cluster, then the check badge. The order matters, since the cluster is meant to cover what lies
// under the right end.
void ResultRowDelegate::paintFullRow(QPainter& p, const RowLayout& L, const RowInput& in) const
{
    const VembaColors& c = colors();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Card.
    switch (L.look) {
    case CardLook::selected:
        drawBoxShadow(p, L.card, 10.5, tokenColor(c.cardShadow), QPointF(0, 2), 8, 0);
        fillRounded(p, L.card, 10.5, tokenColor(c.selectedCard),
                    c.isDark ? tokenAt(c.accent, 0.35) : tokenColor(c.border));
        break;
    case CardLook::multiSelected:
        fillRounded(p, L.card, 10.5, tokenAt(c.selection, 0.45));
        break;
    case CardLook::hovered:
        fillRounded(p, L.card, 10.5, tokenColor(c.hover));
        break;
    case CardLook::plain:
        break;
    }

    // Tile.
    switch (L.tile.look) {
    case TileLook::photo:
        paintThumb(p, L.tileRect, 44, 9, in.imagePath);
        break;
    case TileLook::secret:
        fillRounded(p, L.tileRect, 9, tokenColor(c.vaultBg), tokenColor(c.vaultBorder));
        paintIcon(p, L.tileRect, L.tile.icon, toneColor(c, L.tile.icon.tone));
        break;
    case TileLook::selected:
        fillRounded(p, L.tileRect, 9, tokenColor(c.accentBg), tokenAt(c.accent, 0.25));
        paintIcon(p, L.tileRect, L.tile.icon, toneColor(c, L.tile.icon.tone));
        break;
    case TileLook::plain:
        fillRounded(p, L.tileRect, 9, tokenColor(c.card), tokenColor(c.border));
        paintIcon(p, L.tileRect, L.tile.icon, toneColor(c, L.tile.icon.tone));
        break;
    }

    // Body.
    const QColor metaColor = tokenColor(in.selected ? c.accentMuted : c.textFaint);
    if (L.secret) {
        // A secret row shows the fixed mask where other rows have their text, and its title
        // becomes a caption in the meta colour. value(0) gives an empty string if the layout has
        // no title line.
        drawText(p, L.maskRect, monoFont(13, 400, 1.4), tokenColor(c.vaultText), kSecretMask);
        drawText(p, L.title.rect, L.title.font, metaColor, L.title.lines.value(0));
    }
    else {
        p.setFont(L.title.font);
        p.setPen(tokenColor(c.text));
        // The lines come ready broken from the layout and are drawn without eliding. Line k sits k
        // line heights below the title's top, so with a height of 18 the third starts at 36.
        for (int k = 0; k < L.title.lines.size(); ++k)
            p.drawText(QRectF(L.title.rect.left(), L.title.rect.top() + k * L.title.lineHeight,
                              L.title.rect.width() + 1, L.title.lineHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, L.title.lines[k]);
    }
    for (const MetaPiece& m : L.meta) {
        switch (m.kind) {
        case MetaPiece::Kind::text:
        case MetaPiece::Kind::attachCount:
            drawText(p, m.rect, metaFont(MetaFont::meta), metaColor, m.text);
            break;
        case MetaPiece::Kind::attachGlyph:
            drawGlyph(p, m.rect, glyph::attachment, 10.5, metaColor);
            break;
        case MetaPiece::Kind::hashtag:
            drawText(p, m.rect, metaFont(MetaFont::hashtag), tokenColor(c.metaText), m.text);
            break;
        case MetaPiece::Kind::more:
            drawText(p, m.rect, metaFont(MetaFont::count), tokenColor(c.textHint), m.text);
            break;
        case MetaPiece::Kind::chip: {
            fillRounded(p, m.rect, 6, tokenAt(c.accent, 0.12), tokenAt(c.accent, 0.3));
            // The chip has 8 pixels of padding, and a tag with an icon takes 13 more for the icon
            // and its gap. In a chip starting at 100 the text begins at 108 without an icon and at
            // 121 with one.
            qreal x = m.rect.left() + 8;
            if (const auto g = tagIconFor(m.tag)) {
                drawGlyph(p, QRectF(x, m.rect.center().y() - 5, 10, 10), *g, 10, tokenColor(c.accent));
                x += 10 + 3;
            }
            drawText(p, QRectF(x, m.rect.top(), m.rect.right() - 8 - x + 1, m.rect.height()), metaFont(MetaFont::chip),
                     tokenColor(c.accent), m.tag);
            break;
        }
        case MetaPiece::Kind::ring:
            // m_spin is the phase the view sets before it paints the rows, so the rings of one
            // frame turn together.
            paintProgressRing(p, m.rect, 1.5, tokenColor(c.accentMuted), m.fraction, m_spin);
            break;
        case MetaPiece::Kind::warnGlyph:
            drawGlyph(p, m.rect, glyph::warning, 11, tokenColor(c.warningText));
            break;
        case MetaPiece::Kind::statusText:
            drawText(p, m.rect, metaFont(MetaFont::meta),
                     tokenColor(L.status.kind == MetaStatusKind::blocked ? c.warningText : c.accentMuted), m.text);
            break;
        }
    }

    // Resting trailing controls.
    switch (L.badge) {
    case StatusBadge::none:
        break;
    case StatusBadge::uploadRing:
    case StatusBadge::syncRing:
        paintProgressRing(p, L.badgeRect, 1.5, tokenColor(c.textHint), L.badgeFraction, m_spin);
        break;
    case StatusBadge::secret: {
        fillRounded(p, L.badgeRect, 6, tokenColor(c.vaultBg), tokenColor(c.vaultBorder));
        // Seven pixels of padding, then a 10 pixel keyhole and a gap of 4: in a badge starting at
        // 200 the glyph is at 207 and the word at 221.
        const QRectF inner = L.badgeRect.adjusted(7, 0, -7, 0);
        drawGlyph(p, QRectF(inner.left(), inner.center().y() - 5, 10, 10), glyph::keyhole, 10, tokenColor(c.vault));
        drawText(p, QRectF(inner.left() + 14, L.badgeRect.top(), inner.width() - 14 + 1, L.badgeRect.height()),
                 monoFont(9), tokenColor(c.vault), QStringLiteral("Secret"));
        break;
    }
    case StatusBadge::blocked:
        drawGlyph(p, L.badgeRect, glyph::warning, 13, tokenColor(c.warningText));
        break;
    case StatusBadge::vaultMark:
        paintGem(p, L.badgeRect, tokenColor(c.accent), true);
        break;
    }
    auto paintButton = [&](const RowButton& b) {
        // Both the kind of hit and its rectangle must match. The kind alone would light up the
        // same button in other rows.
        const bool hovered = m_hoverHit == b.hit && m_hoverRect == b.rect;
        GhostColors colorsNow = ghostColors(c, b.spec.style, hovered, true);
        GhostButtonSpec spec = b.spec;
        if (b.promoteMark) {
            const bool filled = b.promoteFilled;
            // The builder holds the palette by reference, which is fine because spec lives no
            // longer than this call; it must not be kept beyond it.
            spec.iconBuilder = [filled, &c](QPainter& painter, const QRectF& box, qreal, const QColor& fg) {
                paintGem(painter, box, filled ? tokenColor(c.accent) : fg, filled);
                return true;
            };
        }
        paintGhostButton(p, b.rect, spec, colorsNow);
    };
    for (const RowButton& b : L.resting)
        paintButton(b);

    // The cursor row's action cluster over the right end.
    if (!L.cluster.isEmpty()) {
        // The strip runs from transparent to the card's colour, so text beneath fades out towards
        // the buttons instead of ending at a hard edge. The cluster box is then filled with that
        // same colour and hides the resting controls below it.
        QLinearGradient fade(L.clusterStrip.topLeft(), L.clusterStrip.topRight());
        fade.setColorAt(0, tokenAt(c.selectedCard, 0));
        fade.setColorAt(1, tokenColor(c.selectedCard));
        p.fillRect(L.clusterStrip, fade);
        QPainterPath box;
        const QRectF b = L.clusterBox;
        const qreal r = 9.5;
        // The path runs clockwise. The left corners stay square and the right ones are rounded; Qt
        // counts angles anticlockwise from three o'clock, hence the negative sweeps from 90 to 0
        // and from 0 to -90.
        box.moveTo(b.topLeft());
        box.lineTo(b.right() - r, b.top());
        box.arcTo(QRectF(b.right() - 2 * r, b.top(), 2 * r, 2 * r), 90, -90);
        box.lineTo(b.right(), b.bottom() - r);
        box.arcTo(QRectF(b.right() - 2 * r, b.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        box.lineTo(b.bottomLeft());
        box.closeSubpath();
        p.fillPath(box, tokenColor(c.selectedCard));
        for (const RowButton& btn : L.cluster)
            paintButton(btn);
    }

    // Drawn last so that nothing else in the row covers it. The rectangle is optional, and without
    // one there is no badge.
    if (L.checkBadge) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(c.accent));
        p.drawEllipse(*L.checkBadge);
        drawGlyph(p, *L.checkBadge, glyph::check, 10, tokenColor(c.onAccent));
    }
    p.restore();
}

// Which parts appear is settled in L.decisions; this draws them at the rectangles of the layout
// and makes no choices of its own beyond the colours.
void ResultRowDelegate::paintMiniRow(QPainter& p, const MiniRowLayout& L, const MiniRowInput& in) const
{
    const VembaColors& c = colors();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (in.selected)
        fillRounded(p, L.box, 7, tokenAt(c.accent, 0.15));
    const MiniLeading& lead = L.decisions.leading;
    switch (lead.look) {
    case MiniLeadingLook::photo:
        paintThumb(p, L.leadingRect, 20, 5, in.imagePath);
        break;
    case MiniLeadingLook::vaultChit:
        fillRounded(p, L.leadingRect, 5, tokenColor(c.vaultBg), tokenColor(c.vaultBorder));
        paintIcon(p, L.leadingRect, lead.icon, toneColor(c, lead.icon.tone));
        break;
    case MiniLeadingLook::cardChit:
        fillRounded(p, L.leadingRect, 5, tokenColor(c.card), tokenColor(c.border));
        paintIcon(p, L.leadingRect, lead.icon, toneColor(c, lead.icon.tone));
        break;
    case MiniLeadingLook::bare:
        paintIcon(p, L.leadingRect, lead.icon, toneColor(c, lead.icon.tone));
        break;
    }
    drawText(p, L.titleRect, sansFont(12.5), tokenColor(in.selected ? c.textSelected : c.text), L.titleText);
    if (L.decisions.pendingDot) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(c.accentMuted));
        p.drawEllipse(L.dotRect);
    }
    if (L.decisions.snippetPill) {
        fillRounded(p, L.pillRect, 4, QColor(), tokenAt(c.accent, 0.45));
        drawText(p, L.pillRect, monoFont(8.5, 400, 0.7), tokenColor(c.accent), QStringLiteral("snippet"),
                 Qt::AlignCenter);
    }
    if (L.decisions.vaultMark)
        paintGem(p, L.markRect, tokenColor(c.accent), true);
    // Any other slot state draws nothing here. Whether the slot shows can depend on hover, which
    // is why updateHover() repeats its hit test once the row is hovered.
    if (L.decisions.editSlot == EditSlot::shown)
        drawGlyph(p, L.editRect, glyph::edit, 13, tokenColor(in.selected ? c.textSelected : c.textSecondary));
    p.restore();
}

// The hover flag is ignored, so the entry looks the same under the pointer; the cursor shape gives
// the feedback.
void ResultRowDelegate::paintLoadMore(QPainter& p, const QRectF& entry, bool) const
{
    const VembaColors& c = colors();
    const QRectF box = loadMoreBox(entry);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, box, 6, tokenColor(c.card), tokenColor(c.border));
    const QFont label = sansFont(12.5, 500);
    const QFont count = monoFont(10.5);
    const QString labelText = QStringLiteral("Load more");
    const QString countText = QStringLiteral("%1 of %2").arg(m_model.resultCount()).arg(m_model.total());
    const qreal lw = QFontMetricsF(label).horizontalAdvance(labelText);
    const qreal cw = QFontMetricsF(count).horizontalAdvance(countText);
    // Icon, label and count are centred as one group. With a 60 wide label and a 50 wide count the
    // group is 141 wide, so around a centre of 300 the icon starts at 229.5, the label at 252.5
    // and the count at 320.5.
    const qreal total = 15 + 8 + lw + 8 + cw;
    qreal x = box.center().x() - total / 2;
    drawGlyph(p, QRectF(x, box.center().y() - 7.5, 15, 15), 0xE06D, 15, tokenColor(c.textSecondary));
    x += 15 + 8;
    drawText(p, QRectF(x, box.top(), lw + 1, box.height()), label, tokenColor(c.textSecondary), labelText);
    x += lw + 8;
    drawText(p, QRectF(x, box.top(), cw + 1, box.height()), count, tokenColor(c.textHint), countText);
    p.restore();
}

// ---- view ------------------------------------------------------------------------------------

ResultListView::ResultListView(ResultListModel& model, ThumbnailCache& thumbs, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_thumbs(thumbs), m_delegate(model, thumbs, this),
      m_clock(&SystemClock::instance())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is hidden but still holds the scroll position and range; offset() and maxOffset()
    // read them from it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list takes whatever height is left, down to none: a scroll area's own minimum
    // (its hidden scroll bar's) would squeeze the search row of a one-row mini picker.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // Clicking a row must not take the keyboard focus away from the field being typed in.
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive just while a button is held, and rows would not react
    // to hovering.
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    m_delegate.setColorsSource(this);
    verticalScrollBar()->setSingleStep(24);
    // Click pairs are stored by row index, and after a reset an index can stand for another item.
    // Kept pairs could turn a first click on a new row into a double one.
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_taps.clear();
        relayout();
    });
    connect(&m_model, &QAbstractItemModel::dataChanged, this, [this] { viewport()->update(); });
    connect(&m_model, &ResultListModel::looksChanged, this, [this] { viewport()->update(); });
    connect(&m_thumbs, &ThumbnailCache::ready, this, [this] { viewport()->update(); });
    // A tick of 33 ms gives about 30 frames a second. paintEvent() starts the timer when it draws
    // a spinning row, and the tick stops it once none is in view, so an idle list costs no
    // repaints.
    m_spinTimer.setInterval(33);
    connect(&m_spinTimer, &QTimer::timeout, this, [this] {
        if (!anySpinnerVisible()) {
            m_spinTimer.stop();
            return;
        }
        viewport()->update();
    });
}

qreal ResultListView::rowHeight() const
{
    return m_model.mini() ? kMiniRowHeight : kRowHeight;
}

qreal ResultListView::topInset() const
{
    return m_model.mini() ? kMiniListInset : 0;
}

// The height relayout() derives the scroll range from. It has to agree with entryRect(), or the
// last entry could not be scrolled fully into view.
qreal ResultListView::contentHeight() const
{
    const int n = m_model.resultCount();
    if (m_model.mini())
        return n * kMiniRowHeight + 2 * kMiniListInset;
    return n * kRowHeight + (m_model.hasMore() ? kLoadMoreHeight : 0);
}

// Gives viewport coordinates, so the result moves with scrolling: with rows 60 high and an offset
// of 90, row 2 of the full list starts at 30. The index resultCount() stands for the load-more
// entry, which follows the last full-height row.
QRectF ResultListView::entryRect(int i) const
{
    const qreal y = topInset() + i * rowHeight() - offset();
    if (m_model.mini())
        return QRectF(kMiniInsetX, y, viewport()->width() - 2 * kMiniInsetX, kMiniRowHeight);
    if (m_model.isLoadMore(i))
        return QRectF(0, y, viewport()->width(), kLoadMoreHeight);
    return QRectF(0, y, viewport()->width(), kRowHeight);
}

// The reverse of entryRect(): adds the offset back and divides by the row height, then checks the
// rectangle, which rules out the side margins of mini rows. Answers -1 where there is no entry.
int ResultListView::entryAt(const QPointF& pos) const
{
    const qreal y = pos.y() + offset() - topInset();
    if (y < 0)
        return -1;
    const int i = int(std::floor(y / rowHeight()));
    if (i < m_model.resultCount())
        return entryRect(i).contains(pos) ? i : -1;
    // Matched by its slot alone; hitAt() narrows this to the drawn box.
    if (m_model.isLoadMore(m_model.resultCount()) && i == m_model.resultCount())
        return i;
    return -1;
}

qreal ResultListView::offset() const
{
    return verticalScrollBar()->value();
}

qreal ResultListView::maxOffset() const
{
    return verticalScrollBar()->maximum();
}

qreal ResultListView::viewportHeight() const
{
    return viewport()->height();
}

// The target is clamped to the range first, which relayout() keeps from going below zero. A
// changed value reaches scrollContentsBy(), which repaints, renews the hover and emits scrolled().
void ResultListView::jumpTo(qreal target)
{
    verticalScrollBar()->setValue(int(std::round(std::clamp(target, qreal(0), maxOffset()))));
}

QRectF ResultListView::globalRect(const QRectF& r) const
{
    return QRectF(viewport()->mapToGlobal(r.topLeft().toPoint()), r.size());
}

// Takes the current hover into account, as paintEvent() does, because hovering can change which
// controls a row lays out. Valid for result rows, not for the load-more entry.
RowLayout ResultListView::fullLayout(int i) const
{
    const bool hovered = i == m_hoverIndex;
    return layoutResultRow(m_model.inputFor(i, hovered), entryRect(i).adjusted(kListInset, 0, -kListInset, 0));
}

MiniRowLayout ResultListView::miniLayout(int i) const
{
    return layoutMiniRow(m_model.miniInputFor(i, i == m_hoverIndex), entryRect(i));
}

void ResultListView::relayout()
{
    // Rounded up so that a fraction of a pixel at the bottom can still be reached: 500.4 of
    // content in a 300 high viewport gives a range of 201. Content that fits gives zero.
    const int range = std::max(0, int(std::ceil(contentHeight() - viewport()->height())));
    verticalScrollBar()->setRange(0, range);
    verticalScrollBar()->setPageStep(viewport()->height());
    // Cleared after the range is set, because shrinking the range can move the bar and so run
    // updateHover() through scrollContentsBy(). The old index may also belong to a different row
    // by now.
    m_hoverIndex = -1;
    m_hoverHit = {};
    viewport()->update();
}

void ResultListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void ResultListView::scrollContentsBy(int, int)
{
    viewport()->update();
    // Scrolling moves the rows under a resting pointer without a mouse move event, so the hover is
    // taken from the pointer's actual position.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    if (viewport()->rect().contains(pos))
        updateHover(pos);
    emit scrolled();
}

bool ResultListView::anySpinnerVisible() const
{
    if (m_model.mini())
        return false;
    // The top edge may hit no entry, which gives -1; the search then starts at the first row.
    const int first = std::max(0, entryAt(QPointF(1, 0)));
    for (int i = first; i < m_model.resultCount(); ++i) {
        const QRectF r = entryRect(i);
        if (r.top() > viewport()->height())
            break;
        const RowData& d = m_model.row(i);
        // An upload fraction of zero or less is shown as a spinning ring and needs frames. A
        // fraction of 0.4 does not, unless the row is also syncing or analyzing. paintEvent()
        // applies the same test.
        if ((d.uploadFraction && *d.uploadFraction <= 0) || d.sync == RowSync::syncing || d.analyzing)
            return true;
    }
    return false;
}

void ResultListView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const int count = m_model.rowCount();
    if (count == 0)
        return;
    const qreal rh = rowHeight();
    // Starts at the entry crossing the top edge: rows 60 high scrolled by 130 begin with row 2.
    // The clamp handles the mini inset, where the result is negative, and keeps the start inside
    // the list. The loop ends at the first entry below the viewport.
    int first = int(std::floor((offset() - topInset()) / rh));
    first = std::clamp(first, 0, count - 1);
    bool spinning = false;
    // The phase comes from the clock and grows by one a second, so the speed of the rings does not
    // depend on how often the list is painted.
    m_delegate.setSpinTurns(m_clock->nowMs() / 1000.0);
    for (int i = first; i < count; ++i) {
        const QRectF r = entryRect(i);
        if (r.top() > viewport()->height())
            break;
        QStyleOptionViewItem option;
        option.rect = r.toAlignedRect();
        if (i == m_hoverIndex)
            option.state |= QStyle::State_MouseOver;
        if (i < m_model.resultCount()) {
            const RowData& d = m_model.row(i);
            spinning =
                spinning || (d.uploadFraction && *d.uploadFraction <= 0) || d.sync == RowSync::syncing || d.analyzing;
        }
        m_delegate.paint(&p, option, m_model.index(i));
    }
    if (spinning && !m_spinTimer.isActive())
        m_spinTimer.start();
}

// Index and hit are separate answers: beside the load-more box the index is set although nothing
// is hit. The index pointer is written without a check and must not be null.
RowHitResult ResultListView::hitAt(const QPointF& pos, int* index) const
{
    const int i = entryAt(pos);
    *index = i;
    if (i < 0)
        return {};
    // The load-more box reports itself as a plain row hit, so callers have to ask isLoadMore()
    // before treating it as an item.
    if (m_model.isLoadMore(i)) {
        const QRectF box = loadMoreBox(entryRect(i));
        return box.contains(pos) ? RowHitResult{RowHit::row, {}, box, {}} : RowHitResult{};
    }
    if (m_model.mini())
        return hitTestMiniRow(miniLayout(i), pos);
    return hitTestResultRow(fullLayout(i), pos);
}

void ResultListView::updateHover(const QPointF& pos)
{
    int i = -1;
    // This first pass still lays the row out with the previous hover, which is enough to find the
    // row.
    RowHitResult hit = hitAt(pos, &i);
    const bool rowChanged = i != m_hoverIndex;
    const int before = m_hoverIndex;
    m_hoverIndex = i;
    // The hit must be recomputed with the row hovered (the edit slot of a mini row shows then).
    if (rowChanged && i >= 0)
        hit = hitAt(pos, &i);
    m_hoverHit = hit;
    m_delegate.setHoveredHit(hit.hit, hit.rect);
    viewport()->setCursor(hit.hit == RowHit::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    viewport()->update();
    // Sent in mini mode on entering a row that is not the cursor already. Moves within the same
    // row stay silent, so a slight movement does not pull the cursor back after the keyboard has
    // moved it.
    if (rowChanged && m_model.mini() && i >= 0 && i < m_model.resultCount() && i != m_model.cursor())
        emit hoveredRow(i);
    Q_UNUSED(before);
}

void ResultListView::mouseMoveEvent(QMouseEvent* event)
{
    updateHover(event->position());
    // A drag needs a left press that began on a result row of the full popup and a long enough
    // way: with a drag distance of 10, six across and four down suffice.
    if ((event->buttons() & Qt::LeftButton) && m_pressIndex >= 0 && m_pressIndex < m_model.resultCount() &&
        !m_model.mini() && (event->position() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        const int index = m_pressIndex;
        // Forgetting the press makes the drag start once and keeps the later release from counting
        // as a click.
        m_pressIndex = -1;
        emit dragRequested(index);
    }
}

bool ResultListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        // The delegate holds its own copy of the hovered hit, so both have to be cleared or a
        // button would stay lit after the pointer has left.
        m_hoverIndex = -1;
        m_hoverHit = {};
        m_delegate.setHoveredHit(RowHit::none, {});
        viewport()->update();
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        int i = -1;
        // Rows and buttons are painted, not widgets, so the tooltip is looked up by hit test.
        // Moving to a spot without one hides the tooltip still showing, and returning true ends
        // Qt's own handling.
        const RowHitResult hit = hitAt(help->pos(), &i);
        if (!hit.tooltip.isEmpty())
            showKitTooltip(viewport(), help->globalPos(), hit.tooltip);
        else
            hideKitTooltip();
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ResultListView::mousePressEvent(QMouseEvent* event)
{
    int i = -1;
    const RowHitResult hit = hitAt(event->position(), &i);
    if (event->button() == Qt::RightButton) {
        // A right press drops a left press in progress, so its release does nothing. The row's
        // click tracker is told as well before the menu is requested.
        m_pressIndex = -1;
        if (i >= 0 && i < m_model.resultCount() && !m_model.mini()) {
            m_taps[i].secondary();
            emit contextMenu(i, event->globalPosition());
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A left press is just remembered; the release decides. The index may be -1 or the load-more
    // entry, which the later checks sort out.
    m_pressIndex = i;
    m_pressHit = hit;
    m_pressPos = event->position();
}

// Without this the second press would leave m_pressIndex at -1 and its release would be dropped.
void ResultListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt folds the second click into a double click; the row pairs clicks itself.
    mousePressEvent(event);
}

void ResultListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    int i = -1;
    const RowHitResult hit = hitAt(event->position(), &i);
    const int pressed = m_pressIndex;
    const RowHitResult pressedHit = m_pressHit;
    // Cleared before any return or signal, so one press leads to one click at most.
    m_pressIndex = -1;
    // A click counts when press and release meet the same control of the same row. The rectangle
    // is compared too, since two controls in a row can share a kind of hit, and sliding off a
    // button cancels it.
    if (i < 0 || i != pressed || hit.hit != pressedHit.hit || hit.rect != pressedHit.rect)
        return;
    if (m_model.isLoadMore(i)) {
        emit loadMoreClicked();
        return;
    }
    // A modifier counts if either the application state or the event reports it.
    const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers() | event->modifiers();
    switch (hit.hit) {
    case RowHit::none:
        return;
    case RowHit::row: {
        // Mini rows do not pair clicks, so a quick second click is another tap.
        if (m_model.mini()) {
            emit tapped(i, mods);
            return;
        }
        const bool modifier = mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier);
        // The tracker judges from the time and the modifiers whether this click completes a pair.
        // A completed pair sends doubleTapped in place of a second tapped; any other result sends
        // tapped at once, without waiting for a possible second click.
        if (m_taps[i].primary(m_clock->nowMs(), modifier) == RowTapTracker::Result::edit)
            emit doubleTapped(i);
        else
            emit tapped(i, mods);
        return;
    }
    default:
        // The control's rectangle goes out in screen coordinates, so the receiver can place a menu
        // or popover beside it without knowing the scroll position.
        emit action(i, hit.hit, globalRect(hit.rect), hit.tag);
        return;
    }
}

} // namespace vemba::popup

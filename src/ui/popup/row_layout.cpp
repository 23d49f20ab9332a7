/*
 * Turns the input for one row into finished geometry: rectangles, fitted text and button specs,
 * all in the coordinate system of the row rectangle passed in. Full rows and mini rows each have a
 * layout function and a hit test that reads nothing but that layout, so a control answers exactly
 * where its rectangle was placed. What to show is decided by helpers such as rowButtonsFor,
 * metaStatusFor and miniRowFor; the code here decides where it goes. Nothing is kept between
 * calls, so a layout holds only for the input and rectangle it was built from.
 */
#include "ui/popup/row_layout.h"

#include "model/display.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/text_block.h"

#include <QFontMetricsF>
#include <cmath>

namespace vemba::popup {
namespace {

constexpr qreal kRowPadX = 12;
constexpr qreal kRowPadY = 9;
constexpr qreal kTile = 44;

qreal textW(const QString& text, const QFont& font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

qreal lineH(const QFont& font)
{
    // Rounded up to whole pixels so that stacked lines never get less height than the font
    // reports.
    return std::ceil(QFontMetricsF(font).height());
}

// Every icon says what it does on hover, so that its meaning is never learned by clicking.
const QString kCopyTip = QStringLiteral("Copy");
const QString kOpenLinkTip = QStringLiteral("Open link");
const QString kOpenFileTip = QStringLiteral("Open file");

GhostButtonSpec buttonSpec(char32_t glyph, qreal height, GhostStyle style, const QString& tooltip = QString())
{
    GhostButtonSpec s;
    s.icon = glyph;
    s.height = height;
    s.style = style;
    s.tooltip = tooltip;
    return s;
}

const TextWidth& metaWidths()
{
    // Built once and shared. metaLineFor picks the tags that fit with this same measure, so its
    // fitting and the widths laid out below agree; measuring one of them differently would let
    // tags overrun the line.
    static const TextWidth fn = [](const QString& text, MetaFont font) { return textW(text, metaFont(font)); };
    return fn;
}

QSizeF chipSize(const QString& tag)
{
    return QSizeF(metaChipWidth(tag, metaWidths()), lineH(metaFont(MetaFont::chip)) + 6);
}

// Lays a status line (ring or warning glyph, then its text) from x; answers its pieces.
QList<MetaPiece> statusPieces(const MetaStatus& status, qreal x, qreal top, qreal height, qreal maxRight)
{
    // The glyph takes a fixed width and the text gets what remains up to maxRight, down to zero.
    // The piece still carries the whole text; only its rectangle is narrowed.
    QList<MetaPiece> out;
    const QFont font = metaFont(MetaFont::meta);
    const qreal mid = top + height / 2;
    if (status.kind == MetaStatusKind::blocked) {
        out << MetaPiece{MetaPiece::Kind::warnGlyph, QRectF(x, mid - 5.5, 11, 11), {}, {}, {}};
        x += 11 + 4;
    }
    else {
        out << MetaPiece{MetaPiece::Kind::ring, QRectF(x, mid - 5, 10, 10), {}, {}, status.ringFraction};
        x += 10 + 6;
    }
    const qreal w = std::min(textW(status.text, font), std::max<qreal>(0, maxRight - x));
    out << MetaPiece{MetaPiece::Kind::statusText, QRectF(x, top, w, height), status.text, {}, {}};
    return out;
}

} // namespace

QFont metaFont(MetaFont font)
{
    switch (font) {
    case MetaFont::meta:
        return monoFont(10.5);
    case MetaFont::hashtag:
    case MetaFont::count:
    case MetaFont::chip:
        return monoFont(10);
    }
    return monoFont(10.5);
}

QSizeF secretBadgeSize()
{
    const QFont f = monoFont(9);
    // Left to right: 7 padding, a 10 wide glyph, a gap of 4, the label rounded up, 7 padding. That
    // is 28 plus the label width, and never less than 18 high.
    return QSizeF(7 + 10 + 4 + std::ceil(textW(QStringLiteral("Secret"), f)) + 7,
                  4 + std::max<qreal>(10, lineH(f)) + 4);
}

QRectF loadMoreBox(const QRectF& entry)
{
    return QRectF(entry.left() + kListInset + 8, entry.top() + 6, entry.width() - 2 * (kListInset + 8), 38);
}

// Works from both ends towards the middle: the tile fixes the left edge of the body, the resting
// controls and badge fix its right edge, and title and meta line share what is left. The action
// cluster comes last and lies over the result, so selecting a row does not rewrap its text through
// a narrower body.
RowLayout layoutResultRow(const RowInput& in, const QRectF& rowRect)
{
    RowLayout L;
    const Vemba& item = in.item;
    L.row = rowRect;
    // The card is smaller than the row, 3 off the top and 4 off the bottom, which leaves a gap of
    // 7 between the cards of adjacent rows. Contents are centred on the row, not on the card.
    L.card = rowRect.adjusted(0, 3, 0, -4);
    L.look = cardLookFor(in.selected, in.multiSelected, in.hovered);
    const QRectF content = rowRect.adjusted(kRowPadX, kRowPadY, -kRowPadX, -kRowPadY);
    const qreal midY = content.center().y();

    // Leading tile.
    L.tile = tileFor(item, in.selected, in.hasImagePath);
    L.tileRect = QRectF(content.left(), midY - kTile / 2, kTile, kTile);

    // Resting trailing controls, laid from the right end.
    const RowButtons buttons = rowButtonsFor(item, in.uploadFraction, in.sync);
    L.badge = buttons.badge;
    L.badgeFraction = buttons.badgeFraction;
    {
        QList<RowButton> resting;
        // Copy is always present and stays rightmost. The others are prepended, so the order from
        // the left is open link, then view or open file, then copy.
        resting << RowButton{RowHit::copy, {}, buttonSpec(glyph::copy, 30, GhostStyle::ghost, kCopyTip)};
        if (buttons.fileButton == FileButton::view)
            resting.prepend(
                RowButton{RowHit::view, {}, buttonSpec(glyph::view, 30, GhostStyle::ghost, QStringLiteral("View"))});
        else if (buttons.fileButton == FileButton::openFile)
            resting.prepend(RowButton{RowHit::openFile, {}, buttonSpec(glyph::openExternal, 30, GhostStyle::ghost, kOpenFileTip)});
        if (buttons.openLink)
            resting.prepend(RowButton{RowHit::openLink, {}, buttonSpec(glyph::openExternal, 30, GhostStyle::ghost, kOpenLinkTip)});
        // Placed from the right, so copy keeps its position however many buttons precede it. With
        // content ending at 388, copy spans 358 to 388 and the next button 322 to 352; right is
        // then 316, where a badge would end, already 6 clear of the buttons.
        qreal right = content.right();
        for (int i = int(resting.size()) - 1; i >= 0; --i) {
            resting[i].rect = QRectF(right - 30, midY - 15, 30, 30);
            right -= 30 + 6;
        }
        QSizeF badgeSize;
        switch (L.badge) {
        case StatusBadge::none:
            break;
        case StatusBadge::uploadRing:
        case StatusBadge::syncRing:
            badgeSize = QSizeF(12, 12);
            break;
        case StatusBadge::secret:
            badgeSize = secretBadgeSize();
            break;
        case StatusBadge::blocked:
            badgeSize = QSizeF(13, 13);
            break;
        case StatusBadge::vaultMark:
            badgeSize = QSizeF(14, 14);
            break;
        }
        if (L.badge != StatusBadge::none)
            L.badgeRect =
                QRectF(right - badgeSize.width(), midY - badgeSize.height() / 2, badgeSize.width(), badgeSize.height());
        L.resting = resting;
    }
    // The body ends at the leftmost trailing item: the badge when there is one, otherwise the
    // first button.
    const qreal trailingLeft = L.badge != StatusBadge::none
                                   ? L.badgeRect.left()
                                   : (L.resting.isEmpty() ? content.right() : L.resting.first().rect.left());

    // Body.
    const qreal bodyLeft = L.tileRect.right() + 11;
    const qreal bodyRight = trailingLeft - 8;
    // Clamped because a narrow row could make it negative. In a row 400 wide with only the copy
    // button and no badge, the body runs from 67 to 350, so 283 wide.
    const qreal bodyW = std::max<qreal>(0, bodyRight - bodyLeft);
    const RowTitle title = rowTitleFor(item);
    L.secret = title.masked;
    L.status = metaStatusFor(in.uploadFraction, in.sync, in.analyzing);
    // A masked item gets the mask line with its title in the small label font beneath, centred as
    // one block. No meta pieces are laid out, so it has no tags to click and no status text.
    if (L.secret) {
        const QFont maskFont = monoFont(13, 400, 1.4);
        const QFont labelFont = metaFont(MetaFont::meta);
        const qreal h = lineH(maskFont) + 3 + lineH(labelFont);
        const qreal top = midY - h / 2;
        L.maskRect = QRectF(bodyLeft, top, bodyW, lineH(maskFont));
        L.title.font = labelFont;
        L.title.lineHeight = lineH(labelFont);
        L.title.lines = {QFontMetricsF(labelFont).elidedText(title.text, Qt::ElideRight, bodyW)};
        L.title.rect = QRectF(bodyLeft, L.maskRect.bottom() + 3, bodyW, lineH(labelFont));
    }
    else {
        L.title.font = title.font == TitleFont::mono ? monoFont(12.5) : sansFont(13, 500);
        L.title.lineHeight = (title.font == TitleFont::mono ? 12.5 : 13) * 1.4;
        L.title.lines = TextBlock::wrappedLines(title.text, L.title.font, bodyW, 2);
        const qreal titleH = L.title.lines.size() * L.title.lineHeight;

        // The meta line: a status, or the normal line with its fitted tags.
        const QFont mf = metaFont(MetaFont::meta);
        // A user tag's chip is taller than plain text, so the line grows to hold it. This has to
        // be known before the block is centred, or title and chips would sit off the middle.
        qreal metaH = lineH(mf);
        MetaLine line;
        const bool normal = L.status.kind == MetaStatusKind::normal;
        if (normal) {
            line = metaLineFor(item, relativeAge(item.createdAt, in.now), in.dupDevices, in.provisionalTags, bodyW,
                               metaWidths());
            for (const MetaTag& t : line.tags)
                if (t.user)
                    metaH = std::max(metaH, chipSize(t.tag).height());
        }
        const qreal h = titleH + 4 + metaH;
        const qreal top = midY - h / 2;
        L.title.rect = QRectF(bodyLeft, top, bodyW, titleH);
        L.metaRect = QRectF(bodyLeft, top + titleH + 4, bodyW, metaH);
        const qreal my = L.metaRect.top();
        if (!normal) {
            L.meta = statusPieces(L.status, bodyLeft, my, metaH, bodyRight);
        }
        else {
            // Everything after the meta text keeps its width; the text takes what is left.
            const QFont countFont = metaFont(MetaFont::count);
            const QFont hashFont = metaFont(MetaFont::hashtag);
            // Adds up the fixed widths before anything is placed. These sums must mirror the steps
            // of x below: 19.5 for attachments is the gap of 7, the 10.5 glyph and the gap of 2,
            // and each tag and the +N counter bring a leading gap of 6.
            qreal others = 0;
            if (line.attachments > 0)
                others += 19.5 + textW(QString::number(line.attachments), mf);
            for (const MetaTag& t : line.tags)
                others += 6 + (t.user ? chipSize(t.tag).width() : textW(QStringLiteral("#") + t.tag, hashFont));
            const QString moreText = QStringLiteral("+%1").arg(line.moreCount);
            if (line.moreCount > 0)
                others += 6 + textW(moreText, countFont);
            qreal x = bodyLeft;
            // With a body of 283 and 120 taken by the other pieces, a text of 200 gets 163. A
            // shorter text keeps its natural width, and the pieces after it move up close.
            const qreal textWidth = std::max<qreal>(0, std::min(textW(line.text, mf), bodyW - others));
            L.meta << MetaPiece{MetaPiece::Kind::text, QRectF(x, my, textWidth, metaH), line.text, {}, {}};
            x += textWidth;
            if (line.attachments > 0) {
                x += 7;
                L.meta << MetaPiece{
                    MetaPiece::Kind::attachGlyph, QRectF(x, my + metaH / 2 - 5.25, 10.5, 10.5), {}, {}, {}};
                x += 10.5 + 2;
                const QString count = QString::number(line.attachments);
                const qreal w = textW(count, mf);
                L.meta << MetaPiece{MetaPiece::Kind::attachCount, QRectF(x, my, w, metaH), count, {}, {}};
                x += w;
            }
            for (const MetaTag& t : line.tags) {
                x += 6;
                if (t.user) {
                    const QSizeF s = chipSize(t.tag);
                    L.meta << MetaPiece{MetaPiece::Kind::chip,
                                        QRectF(x, my + (metaH - s.height()) / 2, s.width(), s.height()),
                                        t.tag,
                                        t.tag,
                                        {}};
                    x += s.width();
                }
                else {
                    // The shown text has the # sign, but the piece's tag does not, so a click
                    // reports the bare tag just as a chip does.
                    const QString shown = QStringLiteral("#") + t.tag;
                    const qreal w = textW(shown, hashFont);
                    L.meta << MetaPiece{MetaPiece::Kind::hashtag, QRectF(x, my, w, metaH), shown, t.tag, {}};
                    x += w;
                }
            }
            if (line.moreCount > 0) {
                x += 6;
                L.meta << MetaPiece{
                    MetaPiece::Kind::more, QRectF(x, my, textW(moreText, countFont), metaH), moreText, {}, {}};
            }
        }
    }

    // A tap on the sync status goes to the sync popover when the list offers one.
    if (in.hasSyncIssue) {
        // The status glyph and its text become one target: their rectangles are united, starting
        // from a null rectangle, which united ignores. Masked rows have no meta pieces and so skip
        // this.
        if (L.status.syncBadge && !L.meta.isEmpty()) {
            QRectF r;
            for (const MetaPiece& p : L.meta)
                r = r.united(p.rect);
            L.syncBadgeRects << r;
        }
        // The blocked badge sits apart from the meta line, so it gets a target of its own.
        if (L.badge == StatusBadge::blocked)
            L.syncBadgeRects << L.badgeRect;
    }

    // The action cluster over the right end of the cursor row.
    if (in.selected) {
        QList<RowButton> cluster;
        cluster << RowButton{RowHit::remove, {}, buttonSpec(glyph::trash, 28, GhostStyle::danger, QStringLiteral("Delete"))};
        RowButton promote{RowHit::promote, {},
                          buttonSpec(glyph::gem, 28, GhostStyle::ghost,
                                     item.promoted ? QStringLiteral("Remove from Vault") : QStringLiteral("Save to Vault"))};
        promote.promoteMark = true;
        promote.promoteFilled = item.promoted;
        cluster << promote;
        if (buttons.openLink)
            cluster << RowButton{RowHit::openLink, {}, buttonSpec(glyph::openExternal, 28, GhostStyle::ghost, kOpenLinkTip)};
        if (buttons.fileButton == FileButton::view)
            cluster << RowButton{
                RowHit::view, {}, buttonSpec(glyph::view, 28, GhostStyle::ghost, QStringLiteral("View"))};
        else if (buttons.fileButton == FileButton::openFile)
            cluster << RowButton{RowHit::openFile, {}, buttonSpec(glyph::openExternal, 28, GhostStyle::ghost, kOpenFileTip)};
        if (in.hasDownload)
            cluster << RowButton{RowHit::download, {}, buttonSpec(glyph::download, 28, GhostStyle::ghost, QStringLiteral("Download"))};
        cluster << RowButton{RowHit::more, {}, buttonSpec(glyph::more, 28, GhostStyle::ghost, QStringLiteral("More"))};
        cluster << RowButton{RowHit::copy, {}, buttonSpec(glyph::copy, 28, GhostStyle::filled, kCopyTip)};
        // The first gap is 5 and later ones 3, setting delete apart from the rest. The smallest
        // cluster, four buttons, is 4 * 28 + 5 + 3 + 3 = 123 wide, and its box 135 with 4 padding
        // on the left and 8 on the right.
        qreal width = 0;
        for (int i = 0; i < cluster.size(); ++i)
            width += 28 + (i == 0 ? 0 : (i == 1 ? 5 : 3));
        const QRectF area = L.card.adjusted(0, 4, -1, -5);
        L.clusterBox = QRectF(area.right() - (4 + width + 8), area.top(), 4 + width + 8, area.height());
        L.clusterStrip = QRectF(L.clusterBox.left() - 22, area.top(), 22, area.height());
        qreal x = L.clusterBox.left() + 4;
        const qreal y = L.clusterBox.center().y() - 14;
        // The gaps must be the same as in the width sum above; then the last button ends exactly 8
        // before the right edge of the box.
        for (int i = 0; i < cluster.size(); ++i) {
            if (i > 0)
                x += i == 1 ? 5 : 3;
            cluster[i].rect = QRectF(x, y, 28, 28);
            x += 28;
        }
        L.cluster = cluster;
    }

    // The helper answers an offset from the row's top left corner, or nothing when no check badge
    // is due, which leaves the rectangle empty.
    if (const auto at = checkBadgeAt(in.selected, in.multiSelected))
        L.checkBadge = QRectF(rowRect.topLeft() + *at, QSizeF(15, 15));
    return L;
}

// Tests from the topmost layer down, and the first match wins. A point outside the row gives a
// default result; one inside that meets no control counts as the row itself.
RowHitResult hitTestResultRow(const RowLayout& L, const QPointF& pos)
{
    if (!L.row.contains(pos))
        return {};
    if (!L.cluster.isEmpty()) {
        for (const RowButton& b : L.cluster)
            if (b.rect.contains(pos))
                return {b.hit, {}, b.rect, b.spec.tooltip};
        // The cluster covers the resting controls beneath it.
        if (L.clusterBox.united(L.clusterStrip).contains(pos))
            return {RowHit::row, {}, L.row, {}};
    }
    for (const RowButton& b : L.resting)
        if (b.rect.contains(pos))
            return {b.hit, {}, b.rect, b.spec.tooltip};
    for (const QRectF& r : L.syncBadgeRects)
        if (r.contains(pos))
            return {RowHit::syncBadge, {}, r, {}};
    // Only chips and hashtags are clickable here. The text, the attachment count and the +N
    // counter fall through to the row.
    for (const MetaPiece& p : L.meta)
        if ((p.kind == MetaPiece::Kind::chip || p.kind == MetaPiece::Kind::hashtag) && p.rect.contains(pos))
            return {RowHit::tag, p.tag, p.rect, {}};
    return {RowHit::row, {}, L.row, {}};
}

// ---- mini rows ---------------------------------------------------------------------------

MiniRowLayout layoutMiniRow(const MiniRowInput& in, const QRectF& rowRect)
{
    MiniRowLayout L;
    L.box = rowRect;
    // The optional parts are then laid from the right, each moving right inwards by its width and
    // gap, and the title takes the rest. In a row 300 wide with edit slot, vault mark and pending
    // dot, right goes 291, 269, 249, 235; the title starts at 38 and is 197 wide.
    L.decisions = miniRowFor(in.item, in.selected, in.hovered, in.hasImagePath, in.hasEdit, in.pending);
    const qreal mid = rowRect.center().y();
    const qreal left = rowRect.left() + 9;
    qreal right = rowRect.right() - 9;
    L.leadingRect = QRectF(left, mid - 10, 20, 20);
    // Space is reserved whenever the slot is not absent, even while the button is not shown, so
    // the title does not shift when it appears.
    if (L.decisions.editSlot != EditSlot::absent) {
        L.editRect = QRectF(right - 22, rowRect.top(), 22, rowRect.height());
        right -= 22;
    }
    if (L.decisions.vaultMark) {
        L.markRect = QRectF(right - 12, mid - 6, 12, 12);
        right -= 12 + 8;
    }
    if (L.decisions.snippetPill) {
        const QFont f = monoFont(8.5, 400, 0.7);
        const qreal w = 5 + std::ceil(textW(QStringLiteral("snippet"), f)) + 5 + 2;
        const qreal h = 1 + lineH(f) + 1 + 2;
        L.pillRect = QRectF(right - w, mid - h / 2, w, h);
        right -= w + 8;
    }
    if (L.decisions.pendingDot) {
        L.dotRect = QRectF(right - 6, mid - 3, 6, 6);
        right -= 6 + 8;
    }
    const qreal titleLeft = L.leadingRect.right() + 9;
    L.titleRect = QRectF(titleLeft, rowRect.top(), std::max<qreal>(0, right - titleLeft), rowRect.height());
    // Elided for this font and width, so the text has to be drawn in the same font to fit.
    L.titleText = QFontMetricsF(sansFont(12.5)).elidedText(L.decisions.title, Qt::ElideRight, L.titleRect.width());
    return L;
}

RowHitResult hitTestMiniRow(const MiniRowLayout& L, const QPointF& pos)
{
    if (!L.box.contains(pos))
        return {};
    // A slot that is reserved but not shown does not react; a click there counts as the row.
    if (L.decisions.editSlot == EditSlot::shown && L.editRect.contains(pos))
        return {RowHit::edit, {}, L.editRect, {}};
    return {RowHit::row, {}, L.box, {}};
}

} // namespace vemba::popup

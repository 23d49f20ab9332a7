#pragma once

#include "ui/popup/logic/cursor_math.h"
#include "ui/popup/logic/row_decisions.h"
#include "ui/widgets/controls.h"

#include <QFont>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <optional>

namespace vemba::popup {

// The geometry of the popup's rows. One function lays a row out and both the painting
// delegate and the list's hit-testing read the same rectangles, so what is drawn is
// what is clicked.

constexpr qreal kListInset = 12;      // full list, left and right
constexpr qreal kMiniInsetX = 5;      // mini list, left and right
constexpr qreal kLoadMoreHeight = 56; // 6 + 38 + 12

// What a click on a row reaches.
enum class RowHit {
    none,
    row,
    copy,
    openLink,
    view,
    openFile,
    download,
    more,
    promote,
    remove,
    syncBadge,
    tag,
    edit, // the mini row's edit slot
};

// Everything a full row shows, as the list hands it over.
struct RowInput {
    Vemba item;
    bool selected = false;
    bool multiSelected = false;
    bool hovered = false;
    qint64 now = 0;
    bool analyzing = false;
    RowSync sync = RowSync::synced;
    std::optional<double> uploadFraction;
    bool hasImagePath = false;
    std::optional<QString> imagePath;
    QStringList dupDevices;
    QSet<QString> provisionalTags;
    bool hasDownload = false;  // the list gives onDownload
    bool hasSyncIssue = false; // the list gives onSyncIssue
};

struct RowButton {
    RowHit hit = RowHit::none;
    QRectF rect;
    GhostButtonSpec spec;
    bool promoteMark = false; // drawn as the gem mark (filled for a Vault item)
    bool promoteFilled = false;
};

// One piece of the meta line or of a status line.
struct MetaPiece {
    enum class Kind { text, attachGlyph, attachCount, hashtag, chip, more, ring, warnGlyph, statusText };
    Kind kind = Kind::text;
    QRectF rect;
    QString text;
    QString tag;                    // hashtag and chip: the tag as shown
    std::optional<double> fraction; // ring: determinate at this fraction, else spinning
};

struct TitleLayout {
    QStringList lines;
    QFont font;
    qreal lineHeight = 0;
    QRectF rect;
};

struct RowLayout {
    QRectF row;
    QRectF card;
    CardLook look = CardLook::plain;

    Tile tile;
    QRectF tileRect; // 44 x 44 (the bars placeholder is drawn 50 x 50 from its corner)

    bool secret = false;
    QRectF maskRect;   // secret: the mask line
    TitleLayout title; // secret: the label line under the mask
    MetaStatus status;
    QList<MetaPiece> meta;
    QRectF metaRect;

    StatusBadge badge = StatusBadge::none;
    std::optional<double> badgeFraction;
    QRectF badgeRect;
    QList<RowButton> resting;

    // The cursor row's action cluster: the fading strip and the box the buttons sit in.
    QRectF clusterStrip;
    QRectF clusterBox;
    QList<RowButton> cluster;

    std::optional<QRectF> checkBadge;
    // The tappable sync statuses (meta line and resting badge) when the list offers the popover.
    QList<QRectF> syncBadgeRects;
};

RowLayout layoutResultRow(const RowInput& in, const QRectF& rowRect);

struct RowHitResult {
    RowHit hit = RowHit::none;
    QString tag;
    QRectF rect;
    QString tooltip;
};
RowHitResult hitTestResultRow(const RowLayout& layout, const QPointF& pos);

// ---- mini rows ---------------------------------------------------------------------------

struct MiniRowInput {
    Vemba item;
    bool selected = false;
    bool hovered = false;
    bool hasImagePath = false;
    std::optional<QString> imagePath;
    bool hasEdit = false;
    bool pending = false;
};

struct MiniRowLayout {
    QRectF box;
    MiniRow decisions;
    QRectF leadingRect;
    QRectF titleRect;
    QString titleText; // elided
    QRectF dotRect;
    QRectF pillRect;
    QRectF markRect;
    QRectF editRect;
};

MiniRowLayout layoutMiniRow(const MiniRowInput& in, const QRectF& rowRect);
RowHitResult hitTestMiniRow(const MiniRowLayout& layout, const QPointF& pos);

// ---- shared measures ---------------------------------------------------------------------

// The fonts of the meta line, as the tag fitting measures them.
QFont metaFont(MetaFont font);
// The width of the secret badge ("Secret" with its glyph in a box).
QSizeF secretBadgeSize();
// The load-more row's box inside its list entry.
QRectF loadMoreBox(const QRectF& entry);

} // namespace vemba::popup

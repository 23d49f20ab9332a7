#pragma once

#include "model/query_types.h"
#include "ui/popup/logic/glyphs.h"

#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace vemba::popup {

// ---- collections ----
// A collection: a label and the tag its chip switches on as a filter.
struct Collection {
    QString label;
    QString tag;
    Glyph icon = 0;
};
// The 36 collections in display order.
const QList<Collection>& collections();
// Those with at least one item in the counts, in display order.
QList<Collection> presentCollections(const QMap<QString, int>& counts);

// ---- sort ----
struct SortLook {
    QString label;
    Glyph icon = 0;
    bool active = false;
};
SortLook sortLook(SortMode sort);

// ---- banners ----
// The paused banner's line at `nowMs`, for capture paused until `untilMs` (or with
// no end).
QString pausedBannerText(std::optional<qint64> untilMs, qint64 nowMs);

// ---- help sheet ----
constexpr qreal kHelpKeyColumn = 128;
constexpr qreal kHelpKeyGap = 12;
constexpr qreal kHelpMinDescription = 160;
// The help sheet's key column in a body `innerWidth` wide: 128 px, or the longest key
// text plus a gap when that is wider (the hotkeys' "Ctrl + Shift + Space"), so no key
// runs into its description; the descriptions keep at least 160 px.
qreal helpKeyColumnWidth(const QList<qreal>& keyTextWidths, qreal innerWidth);

// ---- coach marks ----
constexpr qreal kCalloutWidth = 268;
constexpr qreal kCalloutHeight = 148;
constexpr qreal kCalloutMargin = 12;

enum class CoachTarget { search, compose, firstRow, settings };
struct CoachStep {
    CoachTarget target;
    QString title;
    QString body;
};
// The hotkey that summons the history, as the tour tells it: its keys, and whether it
// could not register (another program holds the chord).
struct SummonHotkey {
    QString keys;
    bool taken = false;
};
// The four steps. The last one names the history hotkey when it is given, or says that
// it does not work and where it is changed; without one it speaks of hotkeys in general.
QList<CoachStep> coachSteps(const std::optional<SummonHotkey>& hotkey = std::nullopt);

// The callout's top-left in an overlay of `overlay` size, below the target (grown by
// 5 already) or above it when there is no room, else centred. An overlay too small for
// the margins (the mini picker can be 84 px high) still gets a defined place: centred
// when the callout fits, else from the overlay's top-left edge, so its title shows.
QPointF placeCallout(const QSizeF& overlay, const std::optional<QRectF>& target);

} // namespace vemba::popup

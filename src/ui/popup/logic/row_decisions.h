#pragma once

#include "model/vemba.h"
#include "ui/popup/logic/glyphs.h"

#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vemba::popup {

// The sync state of one item as its row shows it.
enum class RowSync { synced, syncing, blocked };

// ---- The leading picture -------------------------------------------------------

// The palette role an icon is drawn in.
enum class IconTone { hint, vault, accentText, textSecondary };

// A glyph, or the drawn wave of a short text (ShortTextGlyph) when `wave` is set.
struct RowIcon {
    Glyph glyph = 0;
    bool wave = false;
    qreal size = 0;
    IconTone tone = IconTone::textSecondary;
    bool operator==(const RowIcon&) const = default;
};

// The full row's 44 x 44 tile: a thumbnail, or a box in one of three looks with an icon.
enum class TileLook { photo, secret, selected, plain };
struct Tile {
    TileLook look = TileLook::plain;
    RowIcon icon; // unused for photo
    bool operator==(const Tile&) const = default;
};
Tile tileFor(const Vemba& item, bool selected, bool hasImagePath);

// The mini row's 20 x 20 leading view: a thumbnail, an icon in a chit (vault-coloured
// for a secret), or a bare icon.
enum class MiniLeadingLook { photo, vaultChit, cardChit, bare };
struct MiniLeading {
    MiniLeadingLook look = MiniLeadingLook::bare;
    RowIcon icon;
    bool operator==(const MiniLeading&) const = default;
};
MiniLeading miniLeadingFor(const Vemba& item, bool hasImagePath);

// A photo thumbnail of side s is decoded at round(3 s) pixels wide; without a picture
// it shows the mock with a band and bars (s >= 30, drawn 50 x 50) or the image glyph.
int thumbDecodeWidth(qreal side);
enum class ThumbPlaceholder { bars, glyph };
ThumbPlaceholder thumbPlaceholderFor(qreal side);

// ---- Title -----------------------------------------------------------------------

inline const QString kSecretMask = QStringLiteral("\u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 "
                                                  "\u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022");

// A secret item's name: its title, or "Secret" when it has none or only a blank one.
QString secretTitle(const Vemba& item);
// How an item is named wherever its title is shown (mini row, row menu, confirmations):
// a secret item by secretTitle, never by its content.
QString safeDisplayTitle(const Vemba& item);

enum class TitleFont { sans, mono };
struct RowTitle {
    // A secret row shows the mask line and `text` is the line under it.
    bool masked = false;
    QString text;
    TitleFont font = TitleFont::sans;
    bool operator==(const RowTitle&) const = default;
};
RowTitle rowTitleFor(const Vemba& item);

// ---- Meta line -------------------------------------------------------------------

enum class MetaStatusKind { uploading, syncing, blocked, analyzing, normal };
struct MetaStatus {
    MetaStatusKind kind = MetaStatusKind::normal;
    QString text;
    // The progress ring is determinate at this fraction, else it spins.
    std::optional<double> ringFraction;
    // Uploading, syncing and blocked open the sync popover when tapped (if the row has one).
    bool syncBadge = false;
    bool operator==(const MetaStatus&) const = default;
};
MetaStatus metaStatusFor(std::optional<double> uploadFraction, RowSync sync, bool analyzing);

// The device part of the meta text, with the devices of collapsed duplicates.
QString deviceLabel(const OptString& ownDevice, const QStringList& dupDevices);

// Whole seconds until the age label of something made at `then` reads differently
// ("just now", "34s", "5m", "2h", "1d"), or none once it has become a date.
std::optional<qint64> secondsUntilAgeChanges(qint64 then, qint64 now);
// Device label and age, leaving out empty ones, joined by " · ".
QString metaText(const QString& device, const QString& age);

// The text styles the meta line measures with.
enum class MetaFont { meta, hashtag, count, chip };
using TextWidth = std::function<qreal(const QString& text, MetaFont font)>;

// A user tag's chip: padding, border, glyph and gap around the tag's text.
qreal metaChipWidth(const QString& tag, const TextWidth& textWidth);

struct MetaTag {
    QString tag;
    bool user = false;
    bool operator==(const MetaTag&) const = default;
};
struct MetaLine {
    QString text;
    int attachments = 0;
    QList<MetaTag> tags;
    // "+k": the tags not shown.
    int moreCount = 0;
    bool operator==(const MetaLine&) const = default;
};
// The normal meta line: meta text, attachment count and as many of the first two kept
// tags as fit in maxWidth. Provisional tags are left out unless they are user tags.
MetaLine metaLineFor(const Vemba& item, const QString& age, const QStringList& dupDevices,
                     const QSet<QString>& provisionalTags, qreal maxWidth, const TextWidth& textWidth);

// ---- Buttons and badges ----------------------------------------------------------

bool rowShowsLink(const Vemba& item);
bool rowIsImage(const Vemba& item);
bool rowShowsOpenFile(const Vemba& item);
// The download button is offered for an item with a blob and no attachments.
bool offersDownload(const Vemba& item);

enum class StatusBadge { none, uploadRing, secret, syncRing, blocked, vaultMark };
enum class FileButton { none, view, openFile };
struct RowButtons {
    StatusBadge badge = StatusBadge::none;
    std::optional<double> badgeFraction;
    bool openLink = false;
    FileButton fileButton = FileButton::none;
    // Only in the cursor row's action cluster.
    bool download = false;
    bool promoteFilled = false;
    bool operator==(const RowButtons&) const = default;
};
RowButtons rowButtonsFor(const Vemba& item, std::optional<double> uploadFraction, RowSync sync);

enum class CardLook { selected, multiSelected, hovered, plain };
CardLook cardLookFor(bool selected, bool multiSelected, bool hovered);
// Where the multi-selection check badge sits, or none.
std::optional<QPointF> checkBadgeAt(bool selected, bool multiSelected);

// A plain click acts at once; a second plain click on the same row within 500 ms is a
// double click and opens the editor instead. Clicks with Ctrl, Meta or Shift never pair.
class RowTapTracker {
  public:
    enum class Result { tap, edit };
    Result primary(qint64 nowMs, bool modifierHeld);
    void secondary() { m_lastTapMs.reset(); }

  private:
    std::optional<qint64> m_lastTapMs;
};

// ---- Mini row --------------------------------------------------------------------

enum class EditSlot { absent, reserved, shown };
struct MiniRow {
    MiniLeading leading;
    QString title;
    bool pendingDot = false;
    bool snippetPill = false;
    bool vaultMark = false;
    EditSlot editSlot = EditSlot::absent;
    bool operator==(const MiniRow&) const = default;
};
// An item is pending until it is synced and no upload of it runs.
bool miniPending(RowSync sync, std::optional<double> uploadFraction);
MiniRow miniRowFor(const Vemba& item, bool selected, bool hovered, bool hasImagePath, bool hasEdit, bool pending);

} // namespace vemba::popup

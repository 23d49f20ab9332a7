/*
 * Decides from an item and its passing state what a popup row shows: picture, title, meta line,
 * badges, buttons and click result. The functions return plain values and draw nothing; text
 * measurement, age text and time come in as arguments. Full row and mini row share showsThumbnail
 * and contentPicture, and both test for a secret before contentPicture looks at the item. Where
 * several states hold at once, the order of the tests picks one, so moving a branch changes the
 * row.
 */
#include "ui/popup/logic/row_decisions.h"

#include "model/file_types.h"

#include <algorithm>
#include <cmath>

namespace vemba::popup {
namespace {

constexpr int kLongTextChars = 250;

// What stands for an item's content when it has no picture of its own; the full row
// and the mini row draw the same choice at different sizes.
enum class PictureSource { file, attachments, tag, longText, shortText };
struct Picture {
    PictureSource source;
    Glyph glyph = 0;
};

// The first match wins: file kind, attachments, tag icon, then text length. Callers must have
// handled secrets before, since the content's type and length shape the result.
Picture contentPicture(const Vemba& item)
{
    if (item.kind == Kind::file)
        return {PictureSource::file, fileIconFor(item.filename)};
    if (item.hasAttachments()) {
        const Glyph g = item.attachments.size() == 1 ? fileIconFor(item.attachments.first().name) : glyph::attachment;
        return {PictureSource::attachments, g};
    }
    if (const auto g = primaryTagIcon(item.tags))
        return {PictureSource::tag, *g};
    // The preview stands in only when content is absent; content that is present but empty counts
    // as short text.
    const QString text = item.content ? *item.content : item.preview.value_or(QString());
    if (text.size() >= kLongTextChars)
        return {PictureSource::longText, glyph::longText};
    return {PictureSource::shortText, 0};
}

RowIcon iconOf(const Picture& p, qreal size, IconTone tone)
{
    return RowIcon{p.glyph, p.source == PictureSource::shortText, size, tone};
}

// A secret item never shows its picture either: the thumbnail of a secret is as
// telling as its text.
bool showsThumbnail(const Vemba& item, bool hasImagePath)
{
    return (item.kind == Kind::photo || hasImagePath) && !item.isSecret();
}

} // namespace

Tile tileFor(const Vemba& item, bool selected, bool hasImagePath)
{
    if (showsThumbnail(item, hasImagePath))
        return Tile{TileLook::photo, {}};
    // Comes before the selected look is chosen, so a secret's tile is the same whether selected or
    // not.
    if (item.isSecret())
        return Tile{TileLook::secret, RowIcon{glyph::lock, false, 19, IconTone::vault}};
    const TileLook look = selected ? TileLook::selected : TileLook::plain;
    if (item.kind == Kind::other)
        return Tile{look, RowIcon{glyph::otherKind, false, 19, IconTone::hint}};
    const Picture p = contentPicture(item);
    const bool fileLike = p.source == PictureSource::file || p.source == PictureSource::attachments;
    return Tile{look, iconOf(p, fileLike ? 19 : 18, selected ? IconTone::accentText : IconTone::textSecondary)};
}

MiniLeading miniLeadingFor(const Vemba& item, bool hasImagePath)
{
    if (showsThumbnail(item, hasImagePath))
        return MiniLeading{MiniLeadingLook::photo, {}};
    if (item.isSecret())
        return MiniLeading{MiniLeadingLook::vaultChit, RowIcon{glyph::lock, false, 12, IconTone::vault}};
    const Picture p = contentPicture(item);
    if (p.source == PictureSource::file || p.source == PictureSource::attachments)
        return MiniLeading{MiniLeadingLook::cardChit, iconOf(p, 12, IconTone::textSecondary)};
    return MiniLeading{MiniLeadingLook::bare, iconOf(p, 15, IconTone::textSecondary)};
}

int thumbDecodeWidth(qreal side)
{
    return int(std::lround(3 * side));
}

ThumbPlaceholder thumbPlaceholderFor(qreal side)
{
    return side >= 30 ? ThumbPlaceholder::bars : ThumbPlaceholder::glyph;
}

QString secretTitle(const Vemba& item)
{
    const QString t = item.title.value_or(QString()).trimmed();
    return t.isEmpty() ? QStringLiteral("Secret") : t;
}

QString safeDisplayTitle(const Vemba& item)
{
    return item.isSecret() ? secretTitle(item) : item.displayTitle();
}

RowTitle rowTitleFor(const Vemba& item)
{
    if (item.isSecret())
        return RowTitle{true, secretTitle(item) + QStringLiteral(" \u00b7 Reveal to view"), TitleFont::mono};
    // A blank title counts as none. Mono is for text shown in place of a title, so a code item
    // with a title of its own stays sans.
    const bool titled = !item.title.value_or(QString()).trimmed().isEmpty();
    static const QStringList monoTags = {QStringLiteral("url"), QStringLiteral("code"), QStringLiteral("json"),
                                         QStringLiteral("path")};
    const bool machineText =
        item.kind == Kind::file || item.kind == Kind::other ||
        std::any_of(monoTags.begin(), monoTags.end(), [&](const QString& t) { return item.tags.contains(t); });
    return RowTitle{false, item.displayTitle(), !titled && machineText ? TitleFont::mono : TitleFont::sans};
}

MetaStatus metaStatusFor(std::optional<double> uploadFraction, RowSync sync, bool analyzing)
{
    // An upload hides the sync state, and syncing or blocked hides analyzing. A fraction of 0.426
    // reads "Uploading 43%" with a determinate ring; 0 gives no number and a spinning ring, while
    // 0.004 already counts as progress and reads 0%.
    if (uploadFraction) {
        const double f = *uploadFraction;
        if (f > 0)
            return MetaStatus{MetaStatusKind::uploading, QStringLiteral("Uploading %1%").arg(std::lround(f * 100)), f,
                              true};
        return MetaStatus{MetaStatusKind::uploading, QStringLiteral("Uploading\u2026"), std::nullopt, true};
    }
    if (sync == RowSync::syncing)
        return MetaStatus{MetaStatusKind::syncing, QStringLiteral("Syncing\u2026"), std::nullopt, true};
    if (sync == RowSync::blocked)
        return MetaStatus{MetaStatusKind::blocked, QStringLiteral("Not synced"), std::nullopt, true};
    if (analyzing)
        return MetaStatus{MetaStatusKind::analyzing, QStringLiteral("Analyzing\u2026"), std::nullopt, false};
    return MetaStatus{};
}

QString deviceLabel(const OptString& ownDevice, const QStringList& dupDevices)
{
    const QString own = ownDevice.value_or(QString());
    if (dupDevices.isEmpty())
        return own;
    // Own "Desk" with duplicates "Phone" and "Desk" gives "Desk + Phone"; with two more "Desk" it
    // gives "Desk ×3". That number counts duplicates without a label as well, since it comes from
    // dupDevices and not from distinct.
    QStringList distinct;
    for (const QString& label : QStringList{own} + dupDevices)
        if (!label.isEmpty() && !distinct.contains(label))
            distinct << label;
    if (distinct.size() > 1)
        return distinct.join(QStringLiteral(" + "));
    if (!own.isEmpty())
        return own + QStringLiteral(" \u00d7") + QString::number(dupDevices.size() + 1);
    return QString();
}

QString metaText(const QString& device, const QString& age)
{
    QStringList parts;
    for (const QString& p : {device, age})
        if (!p.isEmpty())
            parts << p;
    return parts.join(QStringLiteral(" \u00b7 "));
}

qreal metaChipWidth(const QString& tag, const TextWidth& textWidth)
{
    return (tagIconFor(tag) ? 29 : 16) + textWidth(tag, MetaFont::chip);
}

MetaLine metaLineFor(const Vemba& item, const QString& age, const QStringList& dupDevices,
                     const QSet<QString>& provisionalTags, qreal maxWidth, const TextWidth& textWidth)
{
    MetaLine line;
    line.text = metaText(deviceLabel(item.device, dupDevices), age);
    line.attachments = int(item.attachments.size());

    QList<MetaTag> kept;
    for (const QString& tag : item.allTags()) {
        const bool user = item.isUserTag(tag);
        // Only the item's tag is lowered, so provisionalTags has to hold lower-case names to
        // match.
        if (provisionalTags.isEmpty() || user || !provisionalTags.contains(tag.toLower()))
            kept.append(MetaTag{tag, user});
    }
    const int total = int(kept.size());
    const QList<MetaTag> candidates = kept.mid(0, 2);

    // The meta text keeps at least the width of ten digits; the tags get what is left.
    const qreal reservedText =
        std::min(textWidth(line.text, MetaFont::meta), textWidth(QStringLiteral("0123456789"), MetaFont::meta));
    const qreal reservedAttachments =
        line.attachments > 0 ? textWidth(QString::number(line.attachments), MetaFont::meta) + 19.5 : 0;
    // Can be negative in a narrow row; the loop below then drops to zero tags.
    const qreal available = maxWidth - reservedText - reservedAttachments;

    auto tagWidth = [&](const MetaTag& t) {
        return 6 +
               (t.user ? metaChipWidth(t.tag, textWidth) : textWidth(QStringLiteral("#") + t.tag, MetaFont::hashtag));
    };
    // The "+k" takes room itself and appears as soon as a tag is left out, so the width is worked
    // out anew for each n. With five tags, entries of 50 and 40, a count of 20 and 100 available,
    // two need 110 and one needs 70: one tag and "+4" are shown.
    auto packedWidth = [&](int n) {
        qreal w = 0;
        for (int i = 0; i < n; ++i)
            w += tagWidth(candidates[i]);
        if (n != total)
            w += 6 + textWidth(QStringLiteral("+%1").arg(total - n), MetaFont::count);
        return w;
    };
    int shown = int(candidates.size());
    while (shown > 0 && packedWidth(shown) > available)
        --shown;
    line.tags = candidates.mid(0, shown);
    line.moreCount = total - shown;
    return line;
}

bool rowShowsLink(const Vemba& item)
{
    return item.firstUrl().has_value();
}

bool rowIsImage(const Vemba& item)
{
    return item.kind == Kind::photo || (item.kind == Kind::file && isDisplayableImageFile(item.filename, item.mime));
}

bool rowShowsOpenFile(const Vemba& item)
{
    // An image gets the view button and a link the open-link button, so this is left for files
    // that are neither.
    return item.hasFile() && !rowIsImage(item) && !rowShowsLink(item);
}

bool offersDownload(const Vemba& item)
{
    return item.blobKey.has_value() && !item.hasAttachments();
}

RowButtons rowButtonsFor(const Vemba& item, std::optional<double> uploadFraction, RowSync sync)
{
    RowButtons b;
    // One badge at most, in this order: upload, secret, syncing, blocked, vault mark. A secret
    // that is blocked therefore shows only the secret badge, and promoteFilled below still tells
    // of a promoted item whose mark lost out.
    if (uploadFraction) {
        b.badge = StatusBadge::uploadRing;
        if (*uploadFraction > 0)
            b.badgeFraction = *uploadFraction;
    }
    else if (item.isSecret())
        b.badge = StatusBadge::secret;
    else if (sync == RowSync::syncing)
        b.badge = StatusBadge::syncRing;
    else if (sync == RowSync::blocked)
        b.badge = StatusBadge::blocked;
    else if (item.promoted)
        b.badge = StatusBadge::vaultMark;
    b.openLink = rowShowsLink(item);
    b.fileButton = rowIsImage(item)         ? FileButton::view
                   : rowShowsOpenFile(item) ? FileButton::openFile
                                            : FileButton::none;
    b.download = offersDownload(item);
    b.promoteFilled = item.promoted;
    return b;
}

CardLook cardLookFor(bool selected, bool multiSelected, bool hovered)
{
    // Selection hides the multi-selected look; on such a card checkBadgeAt still marks it, at a
    // position of its own.
    if (selected)
        return CardLook::selected;
    if (multiSelected)
        return CardLook::multiSelected;
    return hovered ? CardLook::hovered : CardLook::plain;
}

std::optional<QPointF> checkBadgeAt(bool selected, bool multiSelected)
{
    if (!multiSelected)
        return std::nullopt;
    return selected ? QPointF(13, 7) : QPointF(3, 5);
}

RowTapTracker::Result RowTapTracker::primary(qint64 nowMs, bool modifierHeld)
{
    // Plain clicks at 1000 and 1400 give tap, then edit; at 1000 and 1500 they are two taps. The
    // row is not passed in, so clicks on different rows pair too if they share a tracker.
    if (!modifierHeld && m_lastTapMs && nowMs - *m_lastTapMs < 500) {
        // Forgotten after a pair, so a quick third click starts afresh as a tap and does not open
        // the editor twice.
        m_lastTapMs.reset();
        return Result::edit;
    }
    // A click with a modifier also breaks a pair: plain, Ctrl, plain within 500 ms gives three
    // taps.
    if (modifierHeld)
        m_lastTapMs.reset();
    else
        m_lastTapMs = nowMs;
    return Result::tap;
}

bool miniPending(RowSync sync, std::optional<double> uploadFraction)
{
    return sync != RowSync::synced || uploadFraction.has_value();
}

MiniRow miniRowFor(const Vemba& item, bool selected, bool hovered, bool hasImagePath, bool hasEdit, bool pending)
{
    MiniRow row;
    row.leading = miniLeadingFor(item, hasImagePath);
    row.title = safeDisplayTitle(item);
    row.pendingDot = pending;
    row.snippetPill = item.userTags.contains(QStringLiteral("snippet"));
    row.vaultMark = item.promoted;
    row.editSlot = !hasEdit ? EditSlot::absent : (selected || hovered) ? EditSlot::shown : EditSlot::reserved;
    return row;
}

// Waits for the next full unit of the label: an age of 150 s gives 30, one of 7300 s gives 3500.
// An exact multiple gives a whole unit, so the result is never below 1. A time 5 s in the future
// gives 13, and from 259200 s, three days, there is nothing left to wait for.
std::optional<qint64> secondsUntilAgeChanges(qint64 then, qint64 now)
{
    const qint64 d = now - then;
    if (d < 8)
        return 8 - d;
    if (d < 60)
        return 1;
    if (d < 3600)
        return 60 - d % 60;
    if (d < 86400)
        return 3600 - d % 3600;
    if (d < 259200)
        return 86400 - d % 86400;
    return std::nullopt;
}

} // namespace vemba::popup

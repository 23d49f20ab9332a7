/*
 * Works out what the popup's surroundings say and where they sit: the collection chips, the sort
 * label, the paused banner, the tour's steps, the help sheet's key column and the tour callout's
 * position. The functions depend on their arguments and on one constant table, so they need no
 * order of calls. Sizes and positions are computed from measurements the caller passes in; nothing
 * is painted here.
 */
#include "ui/popup/logic/popup_chrome_rules.h"

#include <algorithm>
#include <cmath>

namespace vemba::popup {

const QList<Collection>& collections()
{
    // Built on the first call and kept from then on, so the returned reference stays valid.
    // Markdown and Hashtags share an icon, so the tag, which is unique in the table, is what tells
    // collections apart.
    static const QList<Collection> table = {
        {"Links", "url", 0xE102},          {"Code", "code", 0xE093},
        {"Secrets", "secret", 0xE4A3},     {"Emails", "email", 0xE10F},
        {"JSON", "json", 0xE36A},          {"Markdown", "markdown", 0xE0EF},
        {"Colors", "color", 0xE1DD},       {"Paths", "path", 0xE33C},
        {"Documents", "document", 0xE0CC}, {"Screenshots", "screenshot", 0xE11D},
        {"Receipts", "receipt", 0xE3D3},   {"Chats", "chat", 0xE117},
        {"To-dos", "todo", 0xE1D0},        {"Notes", "note", 0xE595},
        {"Snippets", "snippet", 0xE45F},   {"Photos", "photo", 0xE0F6},
        {"QR codes", "qrcode", 0xE1DF},    {"Charts", "chart", 0xE2A3},
        {"Diagrams", "diagram", 0xE425},   {"Addresses", "address", 0xE111},
        {"OTP codes", "otp", 0xE1FF},      {"Tracking", "tracking", 0xE194},
        {"Numbers", "number", 0xE1F2},     {"Prices", "currency", 0xE052},
        {"Times", "time", 0xE087},         {"Durations", "duration", 0xE1E0},
        {"Mentions", "handle", 0xE04E},    {"Hashtags", "hashtag", 0xE0EF},
        {"Papers", "paper", 0xE348},       {"Books", "book", 0xE05E},
        {"Coordinates", "geo", 0xE110},    {"Tables", "table", 0xE17D},
        {"Tickets", "ticket", 0xE20F},     {"Bank", "bank", 0xE23A},
        {"Coupons", "coupon", 0xE17F},     {"Config", "env", 0xE154},
    };
    return table;
}

QList<Collection> presentCollections(const QMap<QString, int>& counts)
{
    QList<Collection> out;
    // Walking the table and not the map keeps the display order, since a QMap is sorted by key. A
    // tag missing from the counts reads as 0, and a counted tag that is not in the table is
    // ignored. Counts of json 2, url 1 and code 0 give Links, then JSON.
    for (const Collection& c : collections())
        if (counts.value(c.tag) > 0)
            out << c;
    return out;
}

SortLook sortLook(SortMode sort)
{
    switch (sort) {
    case SortMode::newest:
        return {QStringLiteral("Newest"), 0xE042, true};
    case SortMode::oldest:
        return {QStringLiteral("Oldest"), 0xE04A, true};
    case SortMode::relevance:
        break;
    }
    // Relevance shares this return with any value outside the named modes, so every path has a
    // result.
    return {QStringLiteral("Best"), 0xE37D, false};
}

QString pausedBannerText(std::optional<qint64> untilMs, qint64 nowMs)
{
    if (!untilMs)
        return QStringLiteral("Capture paused");
    // Whole minutes cut toward zero, plus one: "for 1 min" until a minute has passed.
    const qint64 n = (*untilMs - nowMs) / 60'000 + 1;
    // With 53 min 59 s left n is 54 and the line gives the minutes; from 54 min left n is 55 and
    // the wording turns vague.
    if (n >= 55)
        return QStringLiteral("Capture paused for about an hour");
    // An end less than a minute past still gives n = 1, because the division cuts toward zero;
    // from a full minute past n is 0 or less and no time is named.
    if (n <= 0)
        return QStringLiteral("Capture paused");
    return QStringLiteral("Capture paused for %1 min").arg(n);
}

QList<CoachStep> coachSteps(const std::optional<SummonHotkey>& hotkey)
{
    QString settingsBody = QStringLiteral(
        "Set the global hotkey to summon Vemba from anywhere, plus capture preferences and more, in Settings.");
    // Never a chord that does nothing: a taken one is told as such, with where to change it.
    if (hotkey && hotkey->taken)
        settingsBody = QStringLiteral("The Open history shortcut, which summons Vemba from anywhere, could not "
                                      "register. Another app may already use it; pick a different one in Settings > "
                                      "General.");
    else if (hotkey)
        settingsBody = QStringLiteral("Press ") + hotkey->keys +
                       QStringLiteral(" to summon Vemba from anywhere. Change that hotkey, plus capture preferences "
                                      "and more, in Settings.");
    return {
        {CoachTarget::search, QStringLiteral("Find anything, instantly"),
         QStringLiteral("Search by keyword or by meaning. Vemba reads text, screenshots and files on-device, so "
                        "\"that receipt\" or \"the api key\" just finds it.")},
        {CoachTarget::compose, QStringLiteral("Add things yourself"),
         QStringLiteral("Hit + for a quick note, or paste and drop in text, files and screenshots. Everything you "
                        "copy is captured here automatically, too.")},
        {CoachTarget::firstRow, QStringLiteral("Tag & describe for recall"),
         QStringLiteral("Open any item to edit its tags and description. Vemba auto-tags, but a quick tweak makes it "
                        "far easier to find later.")},
        {CoachTarget::settings, QStringLiteral("Hotkeys & settings"), settingsBody},
    };
}

namespace {
// lo..hi when that range exists; otherwise centred in the extent when the box fits,
// else from the extent's start edge.
qreal clampOrFit(qreal v, qreal lo, qreal hi, qreal extent, qreal size)
{
    // std::clamp is undefined when hi is below lo, so that case must not reach it.
    if (hi >= lo)
        return std::clamp(v, lo, hi);
    // With a 148 px callout and 12 px margins, an extent of 160 gives hi = 0, below lo = 12, and
    // the box is centred at 6. An extent of 84 cannot hold the box, so it starts at 0.
    return extent >= size ? (extent - size) / 2 : 0;
}
} // namespace

qreal helpKeyColumnWidth(const QList<qreal>& keyTextWidths, qreal innerWidth)
{
    qreal longest = 0;
    for (qreal w : keyTextWidths)
        longest = std::max(longest, w);
    // Rounded up so that a fraction of a pixel does not cut the longest key text. A longest text
    // of 150.4 wants 163.
    const qreal wanted = std::max(kHelpKeyColumn, std::ceil(longest + kHelpKeyGap));
    // The outer max wins over the space for descriptions. A wanted width of 163 stays 163 in a 400
    // px body, is cut to 140 in a 300 px one, and becomes 128 in a 250 px one.
    return std::max(kHelpKeyColumn, std::min(wanted, innerWidth - kHelpMinDescription));
}

QPointF placeCallout(const QSizeF& overlay, const std::optional<QRectF>& target)
{
    const qreal W = overlay.width(), H = overlay.height();
    const qreal m = kCalloutMargin;
    if (!target) {
        const qreal left = W >= kCalloutWidth ? (W - kCalloutWidth) / 2 : 0;
        const qreal top = H >= kCalloutHeight ? (H - kCalloutHeight) / 2 : 0;
        return {left, top};
    }
    const qreal left = clampOrFit(target->center().x() - kCalloutWidth / 2, m, W - kCalloutWidth - m, W, kCalloutWidth);
    qreal top = target->bottom() + m;
    // In an overlay 600 high, a target from 400 to 440 would put the callout's bottom at 452 + 148
    // = 600, past 588, so it goes above, at 400 - 148 - 12 = 240. When neither side has room, the
    // clamp keeps it inside the margins even if it then covers the target.
    if (top + kCalloutHeight > H - m)
        top = clampOrFit(target->top() - kCalloutHeight - m, m, H - kCalloutHeight - m, H, kCalloutHeight);
    return {left, top};
}

} // namespace vemba::popup

/*
 * Chooses the icon for a file or a tagged item and computes the small wave drawn for short texts.
 * Two lookup tables, one keyed by file category and one by lower-case tag, and a rank table are
 * built on first use and then only read. fileIconFor goes from name to type to category;
 * primaryTagIcon asks tagIconFor which tags have an icon, then lets the rank table pick among
 * them. A missing icon comes back as none, except for files, which fall back to a generic glyph.
 */
#include "ui/popup/logic/glyphs.h"

#include "model/file_types.h"

#include <QHash>
#include <cmath>
#include <utility>
#include <vector>

namespace vemba::popup {
namespace {

using Entry = std::pair<Glyph, std::vector<const char*>>;

// Turns the glyph-to-names rows around into a name-to-glyph lookup. A name listed twice would keep
// the glyph of its later row, because insert replaces the value.
QHash<QString, Glyph> buildMap(const std::vector<Entry>& entries)
{
    QHash<QString, Glyph> map;
    for (const auto& [g, names] : entries)
        for (const char* name : names)
            map.insert(QString::fromLatin1(name), g);
    return map;
}

const QHash<QString, Glyph>& categoryIcons()
{
    // The static is filled once, on the first call, so callers can hold the returned reference
    // without a copy.
    static const QHash<QString, Glyph> map = buildMap({
        {0xE0F6, {"Image"}},         {0xE064, {"Photo"}},           {0xE131, {"Vector"}},
        {0xE1A5, {"Video"}},         {0xE29B, {"Video Project"}},   {0xE122, {"Audio"}},
        {0xE55B, {"Audio Project"}}, {0xE0CC, {"Document", "PDF"}}, {0xE326, {"Spreadsheet"}},
        {0xE4AE, {"Presentation"}},  {0xE05F, {"Ebook"}},           {0xE30D, {"Archive"}},
        {0xE0AF, {"Disk Image"}},    {0xE3AB, {"Backup"}},          {0xE093, {"Code"}},
        {0xE0E8, {"Web"}},           {0xE154, {"Config"}},          {0xE36A, {"Data"}},
        {0xE0AD, {"Database"}},      {0xE595, {"Notebook"}},        {0xE061, {"3D"}},
        {0xE527, {"CAD"}},           {0xE59F, {"Design"}},          {0xE329, {"Font"}},
        {0xE0B2, {"Installer"}},     {0xE181, {"Executable"}},      {0xE37F, {"Plugin"}},
        {0xE0A9, {"System"}},        {0xE0B9, {"Shortcut"}},        {0xE45F, {"Log"}},
        {0xE53D, {"GIS"}},           {0xE0D5, {"Scientific"}},      {0xE3C6, {"AI Model"}},
        {0xE10F, {"Email"}},         {0xE063, {"Calendar"}},        {0xE09C, {"Contact"}},
        {0xE3A4, {"Subtitle"}},      {0xE4A3, {"Security"}},        {0xE0DF, {"Game"}},
        {0xE2B5, {"Torrent"}},       {0xE163, {"Mobile App"}},
    });
    return map;
}

const QHash<QString, Glyph>& tagIcons()
{
    // Keys must be lower case: tagIconFor lowers the tag before looking here, so a key with a
    // capital would not match.
    static const QHash<QString, Glyph> map = buildMap({
        {0xE102, {"url"}},
        {0xE04E, {"email", "handle"}},
        {0xE125, {"ip", "mac"}},
        {0xE1DD, {"color"}},
        {0xE2CB, {"uuid", "hash"}},
        {0xE063, {"date"}},
        {0xE17F, {"version", "coupon"}},
        {0xE33C, {"path"}},
        {0xE111, {"address", "postcode", "location"}},
        {0xE133, {"phone"}},
        {0xE4A3, {"jwt"}},
        {0xE10B, {"secret"}},
        {0xE36A, {"json", "data"}},
        {0xE0EF, {"markdown", "hashtag"}},
        {0xE093, {"code", "xml", "html"}},
        {0xE123, {"geo"}},
        {0xE0AA, {"card"}},
        {0xE1D0, {"todo"}},
        {0xE0AD, {"sql"}},
        {0xE077, {"error"}},
        {0xE181, {"command"}},
        {0xE194, {"tracking"}},
        {0xE1FF, {"otp"}},
        {0xE3D3, {"receipt"}},
        {0xE60B, {"graph"}},
        {0xE1F2, {"number", "base64", "hexdump"}},
        {0xE052, {"currency"}},
        {0xE132, {"percent"}},
        {0xE1E0, {"duration"}},
        {0xE087, {"time"}},
        {0xE14B, {"measurement"}},
        {0xE348, {"doi", "arxiv", "paper"}},
        {0xE241, {"orcid"}},
        {0xE23A, {"iban", "bank", "swift", "routing"}},
        {0xE1FE, {"ssn"}},
        {0xE1D5, {"vin", "vehicle"}},
        {0xE17D, {"table", "csv"}},
        {0xE05E, {"isbn", "book"}},
        {0xE0E3, {"commit"}},
        {0xE37F, {"port"}},
        {0xE154, {"env"}},
        {0xE201, {"math"}},
        {0xE20F, {"ticket"}},
        {0xE05B, {"wallet", "crypto"}},
        {0xE553, {"diff"}},
        {0xE0F6, {"photo"}},
        {0xE11D, {"screenshot"}},
        {0xE595, {"note"}},
        {0xE117, {"chat"}},
        {0xE10F, {"mail"}},
        {0xE45F, {"log"}},
        {0xE258, {"scan"}},
        {0xE300, {"meme"}},
        {0xE1A4, {"people"}},
        {0xE1DF, {"qrcode"}},
        {0xE2A3, {"chart"}},
        {0xE425, {"diagram"}},
    });
    return map;
}

// Most telling first: an item tagged both "url" and "note" is pictured as a link.
const QHash<QString, int>& iconRank()
{
    static const QHash<QString, int> rank = [] {
        static const char* const order[] = {
            "secret",      "jwt",      "url",      "email",   "phone",     "card",     "ssn",     "iban",     "vin",
            "wallet",      "ip",       "mac",      "uuid",    "hash",      "path",     "geo",     "color",    "date",
            "version",     "address",  "postcode", "base64",  "hexdump",   "error",    "diff",    "todo",     "table",
            "csv",         "sql",      "json",     "code",    "command",   "xml",      "html",    "markdown", "graph",
            "receipt",     "tracking", "otp",      "coupon",  "doi",       "arxiv",    "paper",   "isbn",     "book",
            "orcid",       "swift",    "routing",  "bank",    "ticket",    "currency", "percent", "duration", "time",
            "measurement", "number",   "handle",   "hashtag", "location",  "vehicle",  "commit",  "port",     "env",
            "math",        "note",     "chat",     "mail",    "log",       "data",     "meme",    "scan",     "people",
            "qrcode",      "chart",    "diagram",  "photo",   "screenshot"};
        QHash<QString, int> r;
        int i = 0;
        // The position in the list is the rank, and the lower number wins: secret is 0, jwt 1, url
        // 2. Moving a name changes which icon an item with several tags shows.
        for (const char* tag : order)
            r.insert(QString::fromLatin1(tag), i++);
        return r;
    }();
    return rank;
}

} // namespace

std::optional<Glyph> categoryIcon(const QString& category)
{
    const auto it = categoryIcons().constFind(category);
    if (it == categoryIcons().constEnd())
        return std::nullopt;
    return *it;
}

Glyph fileIconFor(const std::optional<QString>& name)
{
    if (const auto type = fileTypeFor(name))
        if (const auto g = categoryIcon(type->category))
            return *g;
    return glyph::genericFile;
}

std::optional<Glyph> tagIconFor(const QString& tag)
{
    // The exact-case category match goes first, so Email gets 0xE10F, while email and EMAIL miss
    // it and get the tag's 0xE04E.
    if (const auto g = categoryIcon(tag))
        return g;
    const auto it = tagIcons().constFind(tag.toLower());
    if (it == tagIcons().constEnd())
        return std::nullopt;
    return *it;
}

std::optional<Glyph> primaryTagIcon(const QStringList& tags)
{
    // Listed tags compete by their rank; unlisted ones rank after every listed tag, in
    // the item's own order.
    constexpr qint64 kUnlisted = 1 << 20;
    // Starts far above kUnlisted, so even an unlisted tag with an icon beats it.
    qint64 bestRank = qint64(1) << 30;
    std::optional<QString> best;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        // A tag without an icon must not compete, or it could win and leave the item with none.
        if (!tagIconFor(tags[i]))
            continue;
        const qint64 rank = iconRank().value(tags[i].toLower(), -1);
        // PDF and crypto are not in the rank list: at positions 0 and 1 they get 1048576 and
        // 1048577, so PDF wins, but a note tag with rank 64 beats both.
        const qint64 effective = rank >= 0 ? rank : kUnlisted + i;
        // Strictly less, so of two tags with equal rank, such as Email and email, the earlier one
        // stays.
        if (effective < bestRank) {
            bestRank = effective;
            best = tags[i];
        }
    }
    if (!best)
        return std::nullopt;
    return tagIconFor(*best);
}

WaveStroke shortTextWave(qreal size)
{
    const qreal w = size;
    const qreal h = size;
    const qreal x0 = 0.13 * w;
    const qreal span = w - 2 * x0;
    // Two full periods fit the span. For size 100 the wave runs from x 13 to 87, each period is 37
    // wide, and the line swings 10 above and below y 50.
    const qreal period = span / 2;
    const qreal mid = h / 2;
    const qreal amplitude = 0.1 * h;
    WaveStroke wave;
    wave.width = 0.1 * w;
    wave.points.reserve(41);
    for (int i = 0; i <= 40; ++i) {
        // Dividing by 40.0 keeps the fraction; with integers it would be 0 up to the last point.
        // At size 100, point 5 lies at x 22.25 and y 40, the first crest.
        const qreal along = (i / 40.0) * span;
        // Screen y grows downward, so subtracting makes the wave rise first.
        wave.points.append(QPointF(x0 + along, mid - std::sin(2 * M_PI * along / period) * amplitude));
    }
    return wave;
}

} // namespace vemba::popup

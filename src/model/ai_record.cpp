/*
 * Turns analysis records into a size-limited JSON payload and back, and works out what a record
 * changes on an item. Going out, text and attachment text share one byte budget; coming in,
 * identity and time are read from the envelope and the findings from the payload. Merging only
 * fills gaps and adds tags: it returns the new values and leaves the item itself untouched.
 */
#include "model/ai_record.h"

#include "core/error.h"

namespace vemba {

namespace {

bool isBlank(const OptString& s)
{
    return !s || s->trimmed().isEmpty();
}

QString trimmedRight(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}

// Counts a surrogate pair wholly on its first half, so a running sum can pass the budget there but
// never between the halves, and a cut cannot split a character.
int utf8Size(char16_t unit)
{
    if (unit < 0x80)
        return 1;
    if (unit < 0x800)
        return 2;
    if (unit >= 0xD800 && unit <= 0xDBFF)
        return 4; // the pair's four bytes are counted on its high half
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return 0;
    return 3;
}

qsizetype utf8Length(const OptString& s)
{
    return s ? s->toUtf8().size() : 0;
}

} // namespace

// Gives nothing for blank text or a budget under 64 bytes. The ellipsis comes on top of the
// budget: 70 ASCII letters with a budget of 64 keep 64 letters plus its three bytes.
OptString aiTextForWire(const OptString& text, int budget)
{
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty() || budget < 64)
        return std::nullopt;
    qint64 sum = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        sum += utf8Size(t.at(i).unicode());
        if (sum > budget)
            return trimmedRight(t.left(i)) + QChar(0x2026);
    }
    return t;
}

bool AiRecord::isEmpty() const
{
    return isBlank(title) && tags.isEmpty() && isBlank(text) && isBlank(att);
}

AiRecord AiRecord::copyWith(const OptString& newAtt) const
{
    AiRecord out = *this;
    out.att = newAtt;
    return out;
}

Json AiRecord::toPayload() const
{
    const OptString cutText = aiTextForWire(text);
    // The attachment gets only what the text left over; under 64 bytes, or below zero, it is left
    // out.
    const OptString cutAtt = aiTextForWire(att, kAiTextBudget - int(utf8Length(cutText)));
    Json map = Json::object();
    if (title)
        map["title"] = toStd(*title);
    map["tags"] = stringListToJson(tags);
    if (cutText)
        map["text"] = toStd(*cutText);
    // An empty `att` is still sent as "", which keeps it distinct from an absent one; one of
    // spaces only is omitted.
    if (cutAtt)
        map["att"] = toStd(*cutAtt);
    else if (att && att->isEmpty())
        map["att"] = "";
    // Measured on the finished JSON, since escaping, keys, title and tags add bytes the text
    // budget does not count. Title and tags stay whatever their size.
    if (dumpJsonBytes(map).size() > kAiPayloadLimit) {
        map.erase("att");
        if (dumpJsonBytes(map).size() > kAiPayloadLimit)
            map.erase("text");
    }
    return map;
}

AiRecord AiRecord::fromWire(const Json& envelope, const Json& payload)
{
    const auto uid = jsonString(envelope, "uid");
    // Without a uid or a time the record is refused by throwing; a missing level just becomes 0.
    if (!uid)
        throw VembaError(QStringLiteral("analysis record without a uid"));
    const auto aiAt = jsonInt(envelope, "ai_at");
    if (!aiAt)
        throw VembaError(QStringLiteral("analysis record without a time"));
    AiRecord r;
    r.uid = *uid;
    r.aiAt = *aiAt;
    r.level = int(jsonInt(envelope, "level").value_or(0));
    r.by = jsonString(envelope, "device");
    r.title = jsonString(payload, "title");
    r.text = jsonString(payload, "text");
    r.att = jsonString(payload, "att");
    if (payload.is_object() && payload.contains("tags"))
        r.tags = stringListFromJson(payload.at("tags"));
    return r;
}

OptString titleAfterLabel(const OptString& label, const OptString& title, Kind kind)
{
    if (!isBlank(title) || (kind != Kind::photo && kind != Kind::string))
        return title;
    if (label && !label->trimmed().isEmpty())
        return label->trimmed();
    return title;
}

OptString contentAfterExtract(const OptString& content, Kind kind, const OptString& extracted)
{
    // A string item's content is never replaced, even when blank.
    if (kind == Kind::string || !isBlank(content))
        return content;
    if (extracted && !extracted->trimmed().isEmpty())
        return extracted->trimmed();
    return content;
}

AiMerge mergeAiRecord(const Vemba& item, const AiRecord& record, const QSet<QString>& suppressed)
{
    QSet<QString> present;
    for (const QString& t : item.tags)
        present.insert(t.toLower());
    QStringList tags = item.tags;
    for (const QString& t : record.tags) {
        // Tags compare in lower case, so `suppressed` must hold lower-case entries; an added tag
        // keeps the record's spelling.
        const QString lower = t.toLower();
        if (!present.contains(lower) && !suppressed.contains(lower))
            tags << t;
    }
    return AiMerge{contentAfterExtract(item.content, item.kind, record.text), tags,
                   titleAfterLabel(record.title, item.title, item.kind)};
}

} // namespace vemba

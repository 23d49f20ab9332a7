/*
 * Converts items and their attachments to JSON, reads attachments and enum names back, and derives
 * what a reader sees of an item: its title, its tags and its first link. Changes build a new
 * record instead of touching the old one. The text helpers share one notion of white space, and
 * the derived values are worked out from the record's own fields at each call.
 */
#include "model/vemba.h"

#include "core/ecma_regex.h"
#include "core/error.h"

#include <QSet>

namespace vemba {

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::string: return QStringLiteral("string");
    case Kind::photo: return QStringLiteral("photo");
    case Kind::file: return QStringLiteral("file");
    case Kind::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new kind lacks a name.
    return QStringLiteral("other");
}

QString sourceName(Source source)
{
    switch (source) {
    case Source::clipboard: return QStringLiteral("clipboard");
    case Source::upload: return QStringLiteral("upload");
    case Source::hotkey: return QStringLiteral("hotkey");
    case Source::share: return QStringLiteral("share");
    case Source::api: return QStringLiteral("api");
    }
    return QStringLiteral("api");
}

Kind kindFromName(const std::optional<QString>& name)
{
    if (!name)
        return Kind::string;
    // Comparing through kindName keeps each spelling in one place. A new kind must also join this
    // list, or its own name would read back as other.
    for (Kind k : {Kind::string, Kind::photo, Kind::file, Kind::other})
        if (*name == kindName(k))
            return k;
    return Kind::other;
}

Source sourceFromName(const std::optional<QString>& name)
{
    if (!name)
        return Source::clipboard;
    for (Source s : {Source::clipboard, Source::upload, Source::hotkey, Source::share, Source::api})
        if (*name == sourceName(s))
            return s;
    return Source::api;
}

Json Attachment::toJson() const
{
    Json o = Json::object();
    o["id"] = toStd(id);
    o["name"] = toStd(name);
    if (mime)
        o["mime"] = toStd(*mime);
    o["size"] = size;
    return o;
}

Json Attachment::listToJson(const QList<Attachment>& list)
{
    Json arr = Json::array();
    for (const Attachment& a : list)
        arr.push_back(a.toJson());
    return arr;
}

Attachment Attachment::fromJson(const Json& obj)
{
    // A missing id throws here, so listFrom checks for the id first and skips such elements.
    const auto id = jsonString(obj, "id");
    if (!id)
        throw VembaError(QStringLiteral("Attachment id must be a string"));
    Attachment a;
    a.id = *id;
    a.name = jsonString(obj, "name").value_or(QStringLiteral("file"));
    a.mime = jsonString(obj, "mime");
    a.size = jsonInt(obj, "size").value_or(0);
    return a;
}

QList<Attachment> Attachment::listFrom(const Json& value)
{
    QList<Attachment> out;
    // Stored lists arrive as JSON text inside a string value: the text is parsed and the result
    // goes through this method again, now normally as an array.
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.empty())
            return out;
        const auto parsed = parseJson(text);
        // Text that is not JSON reads as no attachments; our own writers never make it.
        return parsed ? listFrom(*parsed) : out;
    }
    if (!value.is_array())
        return out;
    for (const auto& el : value) {
        if (!el.is_object())
            continue;
        // An element without a string id is not an attachment of ours; a reader of
        // stored lists must not fail on it.
        if (!jsonString(el, "id"))
            continue;
        out << fromJson(el);
    }
    return out;
}

QList<Attachment> Attachment::listFromText(const OptString& text)
{
    if (!text)
        return {};
    // Wrapping the text as a JSON string sends it down the parsing branch of listFrom.
    return listFrom(Json(toStd(*text)));
}

QString Attachment::listToText(const QList<Attachment>& list) { return fromStd(dumpJson(listToJson(list))); }

// An unset field means keep, so this can replace a title or note but not make it absent; an empty
// string is the nearest to that. Only the blob key has a flag for removal.
Vemba Vemba::copyWith(const VembaChanges& c) const
{
    Vemba v = *this;
    if (c.attachments)
        v.attachments = *c.attachments;
    if (c.blobKey)
        v.blobKey = c.blobKey;
    // Checked after the new key, so clearing wins when both are given.
    if (c.clearBlobKey)
        v.blobKey.reset();
    if (c.byteSize)
        v.byteSize = *c.byteSize;
    if (c.content) {
        v.content = c.content;
        // The new content is taken as the whole text, so the mark of a shortened row no longer
        // applies. Without new content the mark is carried over.
        v.contentCut = false;
    }
    if (c.note)
        v.note = c.note;
    if (c.preview)
        v.preview = c.preview;
    if (c.promoted)
        v.promoted = *c.promoted;
    if (c.tags)
        v.tags = *c.tags;
    if (c.title)
        v.title = c.title;
    if (c.updatedAt)
        v.updatedAt = *c.updatedAt;
    if (c.userTags)
        v.userTags = *c.userTags;
    return v;
}

// Absent optional fields and an empty attachment list leave their keys out, while both tag lists
// are written even when empty. contentCut is not written.
Json Vemba::toJson() const
{
    Json o = Json::object();
    auto opt = [&o](const char* key, const OptString& value) {
        if (value)
            o[key] = toStd(*value);
    };
    o["uid"] = toStd(uid);
    o["created_at"] = createdAt;
    o["updated_at"] = updatedAt;
    o["kind"] = toStd(kindName(kind));
    o["source"] = toStd(sourceName(source));
    o["promoted"] = promoted;
    o["byte_size"] = byteSize;
    opt("device", device);
    opt("mime", mime);
    opt("filename", filename);
    opt("blob_key", blobKey);
    o["tags"] = stringListToJson(tags);
    o["user_tags"] = stringListToJson(userTags);
    opt("title", title);
    opt("note", note);
    opt("content", content);
    opt("preview", preview);
    if (!attachments.isEmpty())
        o["attachments"] = Attachment::listToJson(attachments);
    return o;
}

namespace {

// Unicode white space as ECMAScript's \s knows it.
bool isWhite(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x09 || u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x20 || u == 0xA0 ||
           u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString trimWhite(const QString& s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && isWhite(s[a]))
        ++a;
    while (b > a && isWhite(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

// White space counts too, so a mixed run such as "- * " is skipped in one go.
bool isLeadPunct(QChar c)
{
    static const QString set = QStringLiteral("-\u2013\u2014*\u2022\u00B7>#|:;,.)]}\u00BB\"'`");
    return set.contains(c) || isWhite(c);
}

} // namespace

// Works in steps: skip leading marks, drop a lone letter, fold white space, trim. "- x
// two\nlines" becomes "x  two\nlines", then " two\nlines", then "two lines".
QString cleanDisplayText(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && isWhite(text[i]))
        ++i;
    while (i < text.size() && isLeadPunct(text[i]))
        ++i;
    QString rest = text.mid(i);
    if (rest.size() >= 2 && isWhite(rest[1])) {
        const QChar f = rest[0];
        const bool asciiLetter = (f >= u'a' && f <= u'z') || (f >= u'A' && f <= u'Z');
        // A single letter before white space is dropped like a list marker, as in "o milk". "a",
        // "A" and "I" stay because they are words that can open a sentence.
        if (asciiLetter && f != u'a' && f != u'A' && f != u'I')
            rest = rest.mid(2);
    }
    QString folded;
    folded.reserve(rest.size());
    bool inWhite = false;
    for (QChar c : rest) {
        if (isWhite(c)) {
            if (!inWhite)
                folded += u' ';
            inWhite = true;
        } else {
            folded += c;
            inWhite = false;
        }
    }
    folded = trimWhite(folded);
    if (!folded.isEmpty())
        return folded;
    // Nothing was left after cleaning, so the text itself serves: "---" stays "---". Only text
    // that is all white space gives an empty result.
    return trimWhite(text);
}

// A title is only trimmed, so its leading marks stay, while preview and content are cleaned. A
// blank field falls through to the next one.
QString Vemba::displayTitle() const
{
    if (title) {
        const QString t = trimWhite(*title);
        if (!t.isEmpty())
            return t;
    }
    for (const OptString* field : {&preview, &content}) {
        if (*field) {
            const QString cleaned = cleanDisplayText(**field);
            if (!cleaned.isEmpty())
                return cleaned;
        }
    }
    if (filename && !filename->isEmpty())
        return *filename;
    return QStringLiteral("(untitled)");
}

const QStringList& appSourceTags()
{
    static const QStringList tags = {
        "photo", "screenshot", "chrome", "edge", "firefox", "brave", "opera", "vivaldi", "arc", "safari", "vscode",
        "visualstudio", "intellij", "pycharm", "webstorm", "rider", "clion", "goland", "androidstudio", "terminal",
        "slack", "discord", "teams", "telegram", "whatsapp", "word", "excel", "powerpoint", "outlook", "notion",
        "obsidian", "acrobat", "notepad"};
    return tags;
}

// User tags come first, so their spelling survives when a machine tag differs only in case. User
// tag "Work" with machine tags chrome, work, secret and invoice gives Work, invoice, chrome. Only
// the machine tag "secret" is hidden; a user tag of that name stays.
QStringList Vemba::allTags() const
{
    // The lookup is case-sensitive, so a machine tag "Chrome" is listed among the ordinary ones.
    static const QSet<QString> appSet(appSourceTags().begin(), appSourceTags().end());
    QStringList ordered = userTags;
    for (const QString& t : tags)
        if (t != QStringLiteral("secret") && !appSet.contains(t))
            ordered << t;
    for (const QString& t : tags)
        if (t != QStringLiteral("secret") && appSet.contains(t))
            ordered << t;
    return firstOfEachLowerCase(ordered);
}

QStringList firstOfEachLowerCase(const QStringList& tags)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& t : tags) {
        const QString lower = t.toLower();
        if (seen.contains(lower))
            continue;
        seen.insert(lower);
        out << t;
    }
    return out;
}

// Ignores case as allTags does, so "work" counts as the user's when they wrote "Work".
bool Vemba::isUserTag(const QString& tag) const
{
    for (const QString& t : userTags)
        if (t.compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Judged from the record alone, without looking for the blob. A secret item answers false even
// when it has a key.
bool Vemba::hasFile() const
{
    return (kind == Kind::photo || kind == Kind::file) && blobKey.has_value() && !isSecret();
}

OptString Vemba::firstUrl() const
{
    if (isSecret())
        return std::nullopt;
    // The first field that is present is the only one searched: content without a link does not
    // lead on to the preview, even when it is empty.
    const QString text = content ? *content : preview ? *preview : title ? *title : QString();
    static const EcmaRegex urlRe(QStringLiteral("https?://[^\\s<>\"')\\]}]+"), EcmaRegex::IgnoreCase);
    // The link pattern stops at white space, quotes and closing brackets but takes in sentence
    // marks, so a trailing run such as "?!" is cut off here.
    static const EcmaRegex trailRe(QStringLiteral("[.,;:!?]+$"));
    const auto m = urlRe.match(text);
    if (m.hasMatch())
        return trailRe.replaceFirst(m.captured(0), QString());
    // Bare host names count only under the machine tag "url", since "notes.txt" has the same
    // shape. The pattern is anchored at both ends, so the whole trimmed text must be the address,
    // and a sentence that merely mentions a host gives nothing.
    if (tags.contains(QStringLiteral("url"))) {
        static const EcmaRegex bareRe(QStringLiteral("^(?:www\\.)?[a-z0-9-]+(?:\\.[a-z0-9-]+)+(?:/\\S*)?$"),
                                      EcmaRegex::IgnoreCase);
        const QString trimmed = trimWhite(text);
        if (bareRe.test(trimmed))
            return QStringLiteral("https://") + trimmed;
    }
    return std::nullopt;
}

} // namespace vemba

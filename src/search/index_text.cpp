/*
 * Builds the search columns of one item from its fields, without changing the item. derive is the
 * centre: it fills named, body and tags from the whole item, and aux and tri from a copy whose
 * content indexedCopy has cut. The body goes through bodyPieces and joined, which work on views,
 * so a huge content is copied once at its final size. The strings behind those views have to stay
 * alive until the join is done.
 */
#include "search/index_text.h"

#include "model/file_types.h"
#include "search/prose_terms.h"
#include "search/tag_synonyms.h"
#include "search/tagger_patterns.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace vemba::indextext {

namespace {

// Absent fields are left out of a join; present empty ones take part.
QString joinPresent(std::initializer_list<const OptString*> fields, const QList<Attachment>* attachments = nullptr)
{
    // An empty field that is present still adds its separator: a, empty and b give two blanks
    // between a and b, while an absent middle field gives one.
    QStringList parts;
    for (const OptString* f : fields) {
        if (*f)
            parts << **f;
    }
    if (attachments) {
        for (const Attachment& a : *attachments)
            parts << a.name;
    }
    return parts.join(u' ');
}

// The preview only adds something when the content does not already hold it.
bool previewIsRedundant(const Vemba& item)
{
    // The comparison is case-sensitive and ignores blanks around the preview. If either text is
    // absent or empty the answer is false. A preview of blanks alone trims to nothing, which any
    // content contains, so it counts as redundant.
    return item.content && !item.content->isEmpty() && item.preview && !item.preview->isEmpty() &&
           item.content->contains(tagging::ecmaTrim(*item.preview));
}

QString proseText(const Vemba& item)
{
    // Stands in for a redundant preview: joinPresent takes pointers and skips an absent value, so
    // no separator is added for it.
    static const OptString none;
    return joinPresent({&item.content, &item.title, previewIsRedundant(item) ? &none : &item.preview, &item.note});
}

// The fold of accented lower-case letters, keyed by UTF-16 code unit.
const QHash<char16_t, QString>& foldMap()
{
    // Built once on first use and only read afterwards, so threads can share it.
    static const QHash<char16_t, QString> map = [] {
        const std::pair<const char16_t*, const char*> rows[] = {
            {u"\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u0101\u0103\u0105", "a"},
            {u"\u00E7\u0107\u010D", "c"},
            {u"\u00E8\u00E9\u00EA\u00EB\u0113\u0117\u0119\u011B", "e"},
            {u"\u00EC\u00ED\u00EE\u00EF\u012B\u012F", "i"},
            {u"\u00F1\u0144\u0148", "n"},
            {u"\u00F2\u00F3\u00F4\u00F5\u00F6\u00F8\u014D\u0151", "o"},
            {u"\u00F9\u00FA\u00FB\u00FC\u016B\u016F\u0171", "u"},
            {u"\u00FD\u00FF", "y"},
            {u"\u015B\u0161\u015F\u0219", "s"},
            {u"\u0165\u021B", "t"},
            {u"\u017A\u017C\u017E", "z"},
            {u"\u0159", "r"},
            {u"\u011F", "g"},
            {u"\u0142", "l"},
            {u"\u0111\u010F\u00F0", "d"},
            {u"\u00DF", "ss"},
            {u"\u00E6", "ae"},
            {u"\u0153", "oe"},
            {u"\u00FE", "th"},
        };
        QHash<char16_t, QString> out;
        for (const auto& [chars, replacement] : rows) {
            for (const char16_t* c = chars; *c; ++c)
                out.insert(*c, QString::fromLatin1(replacement));
        }
        return out;
    }();
    return map;
}

// Keeps each text once, at its first position.
class OrderedTexts {
  public:
    void add(const QString& t)
    {
        // Compares whole texts, not words: after "usb cable" a separate "cable" is still added,
        // but a second "usb cable" is not.
        if (t.isEmpty() || m_seen.contains(t))
            return;
        m_seen.insert(t);
        m_texts << t;
    }
    void add(const QStringList& list)
    {
        for (const QString& t : list)
            add(t);
    }
    QString joined() const { return m_texts.join(u' '); }

  private:
    QSet<QString> m_seen;
    QStringList m_texts;
};

// The item as its extra index copies see it: the content cut, the rest as it is.
Vemba withIndexedContent(const Vemba& item)
{
    // The cut is made on a copy, so the caller's item keeps its full content. Since
    // previewIsRedundant then sees the cut content, a preview found only in the part cut off is
    // joined as well.
    Vemba cut = item;
    if (cut.content)
        cut.content = indexedCopy(*cut.content);
    return cut;
}

} // namespace

QString namedText(const Vemba& item)
{
    return joinPresent({&item.title, &item.note, &item.filename}, &item.attachments);
}

namespace {

// Has static lifetime because bodyPieces and indexedBodyPieces return views of it; a view of a
// local string would dangle.
const QString kBlank = QStringLiteral(" ");

// The pieces of bodyText, as views into the item.
QList<QStringView> bodyPieces(const Vemba& item)
{
    // The result has either one piece or three. With neither content nor preview it is one empty
    // view, so callers may use the first piece without a check.
    if (!item.content || item.content->isEmpty())
        return {item.preview ? QStringView(*item.preview) : QStringView()};
    if (item.preview && !item.preview->isEmpty() && !previewIsRedundant(item))
        return {QStringView(*item.content), QStringView(kBlank), QStringView(*item.preview)};
    return {QStringView(*item.content)};
}

// Made at its full size at once: appending to a shared huge text would copy it into room
// for a third more.
QString joined(const QList<QStringView>& pieces)
{
    // The sizes are added up first so that the reserve below covers the whole result and no append
    // has to reallocate.
    qsizetype size = 0;
    for (const QStringView piece : pieces)
        size += piece.size();
    QString text;
    text.reserve(size);
    for (const QStringView piece : pieces)
        text += piece;
    return text;
}

} // namespace

QString bodyText(const Vemba& item)
{
    // A single piece can be the content or the preview; comparing the data pointers tells which.
    const QList<QStringView> pieces = bodyPieces(item);
    // The content alone is shared, not copied.
    if (item.content && pieces.size() == 1 && pieces.first().data() == item.content->constData())
        return *item.content;
    return joined(pieces);
}

QString literalText(const Vemba& item)
{
    // The preview is joined even when the content already holds it, unlike in bodyText.
    return joinPresent({&item.content, &item.title, &item.preview, &item.filename, &item.note}, &item.attachments);
}

QString tagText(const Vemba& item)
{
    return (item.tags + item.userTags).join(u' ');
}

QString indexedCopy(const QString& text)
{
    if (text.size() <= kIndexedCopyUnits)
        return text;
    qsizetype n = kIndexedCopyUnits;
    // The unit at n exists because the text is longer than the limit. If the cut would fall inside
    // a surrogate pair, the whole pair is left out and 1048575 units remain.
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

QString auxText(const Vemba& item)
{
    // Made from the cut content and reused for the mention words and digit runs below, which
    // bounds their work on a huge text too.
    const QString prose = proseText(withIndexedContent(item));
    OrderedTexts out;
    out.add(prose);
    out.add(fileTypeSearchTerms(item.filename));
    for (const Attachment& a : item.attachments)
        out.add(fileTypeSearchTerms(a.name));
    for (const QString& tag : item.tags)
        out.add(synonymsOfTag(tag));
    for (const QString& tag : item.userTags)
        out.add(synonymsOfTag(tag));
    out.add(inProseSearchTerms(prose));
    out.add(compactDigitRuns(prose));
    if (item.device)
        out.add(*item.device);
    return out.joined();
}

QStringList compactDigitRuns(const QString& text)
{
    // A run starts and ends with a digit and stretches as far as separators allow, so two numbers
    // with just a blank between them form one run. For example "12-34 56.78" is a run of 11
    // characters and yields 12345678. A plain 12345678 yields nothing, as no separator was
    // dropped.
    static const EcmaRegex digitRun(QStringLiteral("\\d(?:[\\d\\s().\\-]*\\d)?"));
    QStringList out;
    tagging::forEachMatch(digitRun, tagging::wellFormed(text), [&](const QRegularExpressionMatch& m) {
        const QString run = m.captured(0);
        QString digits;
        digits.reserve(run.size());
        for (const QChar c : run) {
            if (c >= u'0' && c <= u'9')
                digits += c;
        }
        if (digits.size() >= 7 && digits.size() <= 34 && digits.size() < run.size())
            out << digits;
        return true;
    });
    return out;
}

QString foldDiacritics(QString text)
{
    // Lower-cased in place when the text is not shared; a text with no letter to fold
    // (most, and every huge one of plain ASCII) is answered without another copy.
    const QString lower = std::move(text).toLower();
    const QHash<char16_t, QString>& map = foldMap();
    // The smallest key in the map is 0xDF, so the comparison spares plain ASCII the hash lookup.
    // The text has to be lower-cased first, since the map holds no capitals.
    const auto folds = [&](QChar c) { return c.unicode() >= 0xC0 && map.contains(c.unicode()); };
    if (std::none_of(lower.cbegin(), lower.cend(), folds))
        return lower;
    QString out;
    out.reserve(lower.size());
    for (const QChar c : lower) {
        if (c.unicode() < 0xC0) {
            out += c;
            continue;
        }
        const auto it = map.constFind(c.unicode());
        if (it == map.constEnd())
            out += c;
        else
            out += *it;
    }
    return out;
}

QString triText(const Vemba& item, const QString& attachmentText)
{
    // Appended in place: each step of a chain of + would copy a huge text again.
    QString text = literalText(withIndexedContent(item));
    text += u' ';
    text += indexedCopy(attachmentText);
    text += u' ';
    text += tagText(item);
    // Folding comes last so that tags and attachment text are folded along with the item's own
    // fields.
    return foldDiacritics(std::move(text));
}

QList<QStringView> indexedBodyPieces(const Vemba& item, const QString& attachmentText, QStringList& held)
{
    // The named text is made here and lives only in held, so it is stored before a view of it is
    // taken. Four pieces follow the one or three of bodyPieces, which makes five or seven; the
    // blanks stay even when a neighbour is empty.
    held << namedText(item);
    QList<QStringView> pieces = bodyPieces(item);
    pieces << QStringView(kBlank) << QStringView(held.last()) << QStringView(kBlank) << QStringView(attachmentText);
    return pieces;
}

QString indexedBody(const Vemba& item, const QString& attachmentText)
{
    // Outlives the join below, which copies the characters before the views lose their source.
    QStringList held;
    return joined(indexedBodyPieces(item, attachmentText, held));
}

IndexText derive(const Vemba& item, const QString& attachmentText)
{
    IndexText t;
    t.uid = item.uid;
    t.named = namedText(item);
    // Takes the uncut item and attachment text, because body is the column that keeps every word.
    // auxText and triText do their own cutting, so an item must not be shortened before it gets
    // here.
    t.body = indexedBody(item, attachmentText);
    t.aux = auxText(item);
    t.tags = tagText(item);
    t.tri = triText(item, attachmentText);
    return t;
}

IndexText deriveOne(const Vemba& item)
{
    return derive(item, QString());
}

QList<IndexText> deriveIndexText(const QList<Vemba>& items)
{
    QList<IndexText> out;
    out.reserve(items.size());
    // Results keep the order of the input, one for each item, so the two lists can be matched by
    // index.
    for (const Vemba& v : items)
        out << deriveOne(v);
    return out;
}

} // namespace vemba::indextext

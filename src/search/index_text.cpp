#include "search/index_text.h"

// Minimal stand-in until the real index text lands with search and tagging: the
// names, the text and the tags, unfolded beyond lower-casing.

namespace vemba::indextext {

QString foldDiacritics(const QString& text)
{
    return text.toLower();
}

IndexText derive(const Vemba& item, const QString& attachmentText)
{
    IndexText t;
    t.uid = item.uid;
    t.named = QStringList{item.title.value_or(QString()), item.filename.value_or(QString())}.join(u' ');
    const QString bodyText = item.content.value_or(item.preview.value_or(QString()));
    t.body = bodyText + u' ' + t.named + u' ' + attachmentText;
    t.aux = item.note.value_or(QString());
    t.tags = (item.tags + item.userTags).join(u' ');
    t.tri = foldDiacritics(t.body);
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
    for (const Vemba& v : items)
        out << deriveOne(v);
    return out;
}

} // namespace vemba::indextext

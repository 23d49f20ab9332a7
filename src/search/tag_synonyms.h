#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// One tag and the words people use for it, lead synonym first.
struct TagSynonyms {
    QString tag;
    QStringList words;
};

// The synonym table, in table order: the tagger's 65 tags, the image tags, the source
// applications and a few more content labels.
const QList<TagSynonyms>& tagSynonyms();
// The words of a tag, looked up exactly as given; empty when the tag has no row.
const QStringList& synonymsOfTag(const QString& tag);
// Query word (lower-case) -> the words a search for it is widened with: a lead
// synonym gives its tag, any other synonym its lead and its tag. Words that stand in
// more than one row are left out.
const QHash<QString, QStringList>& synonymExpansions();
// The tag a query word asks for ("links" -> "url"), or nothing. A tag name always
// names itself; an ambiguous word names nothing; a trailing "s" is dropped once for
// words of four or more characters.
std::optional<QString> tagIntentOf(const QString& word);

} // namespace vemba

#pragma once

#include "model/vemba.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vemba {

// The search text of one item for the two full-text tables: `named`, `body`, `aux`
// and `tags` go to vembas_fts, the folded literal text `tri` to vembas_tri.
struct IndexText {
    QString uid;
    QString named;
    QString body;
    QString aux;
    QString tags;
    QString tri;

    bool operator==(const IndexText&) const = default;
};

// Pure functions of one item: no database, safe on any thread.
namespace indextext {

// The copies of a text beyond `body` (the prose in `aux`, the content and attachment
// text in `tri`) keep only this many UTF-16 units of it. Every word of the whole text
// is still in `body`; indexing a copied 50 MB text three times over took half a minute
// and most of a gigabyte. The store takes items whose content is longer than half this
// many characters (SQLite counts code points; a pair of surrogates is one) as
// candidates of a substring search whatever their trigrams say.
inline constexpr qsizetype kIndexedCopyUnits = qsizetype(1) << 20;
// The part of a text that its extra copies keep: the whole text when it is short enough,
// else its start, never ending between the two halves of a surrogate pair.
QString indexedCopy(const QString& text);

// The index text with the given attachment text (empty when there is none).
IndexText derive(const Vemba& item, const QString& attachmentText);
// With an empty attachment text.
IndexText deriveOne(const Vemba& item);
QList<IndexText> deriveIndexText(const QList<Vemba>& items);
// Full lower-casing plus the fixed fold of 65 accented letters to ASCII, for the
// trigram table and trigram queries alike.
QString foldDiacritics(QString text);

// The parts, exposed for the store's writers and for tests.
// Title, note, file name and the attachment names.
QString namedText(const Vemba& item);
// The content, with the preview added when the content does not already hold it.
QString bodyText(const Vemba& item);
// Content, title, preview, file name, note and attachment names.
QString literalText(const Vemba& item);
// Machine tags then user tags, as stored.
QString tagText(const Vemba& item);
// The extra search words: the prose (of the content, what indexedCopy keeps), file-type
// words, tag synonyms, words for what the prose mentions, phone-like digit runs without
// their separators, the device.
QString auxText(const Vemba& item);
// Digit runs with separators (blanks, brackets, dots, hyphens) as bare digits, when
// 7 to 34 digits long and at least one separator was dropped.
QStringList compactDigitRuns(const QString& text);
// The body column: the body text, the named text and the attachment text.
QString indexedBody(const Vemba& item, const QString& attachmentText);
// The pieces indexedBody joins, in order, for a writer that encodes them one after the
// other: views into `item`, `attachmentText` and `held`, which keeps what is made for them.
QList<QStringView> indexedBodyPieces(const Vemba& item, const QString& attachmentText, QStringList& held);
// The folded literal text, attachment text and tags; of the content and the attachment
// text only what indexedCopy keeps.
QString triText(const Vemba& item, const QString& attachmentText);

} // namespace indextext
} // namespace vemba

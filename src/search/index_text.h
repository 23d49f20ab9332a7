#pragma once

#include "model/vemba.h"

#include <QList>
#include <QString>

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
};

// Pure functions of one item: no database, safe on any thread.
namespace indextext {

// The index text with the given attachment text (empty when there is none).
IndexText derive(const Vemba& item, const QString& attachmentText);
// With an empty attachment text.
IndexText deriveOne(const Vemba& item);
QList<IndexText> deriveIndexText(const QList<Vemba>& items);
// Full lower-casing plus the fixed fold of accented letters, for the trigram table
// and trigram queries alike.
QString foldDiacritics(const QString& text);

} // namespace indextext
} // namespace vemba

/*
 * Turns the static synonym rows into lookups that widen a search word or find the tag it asks for.
 * tagSynonyms() converts the raw rows to Qt strings once, and derived() builds its indexes from
 * that list on first use. The public functions then read those two function-local statics, which
 * are never changed after they are built, so the references handed out stay valid until the
 * statics are destroyed at exit.
 */
#include "search/tag_synonyms.h"

#include "search/tag_synonyms_data.h"

#include <QSet>

namespace vemba {

namespace {

struct Derived {
    QHash<QString, qsizetype> rowOf;
    // Words met more than once in the table. They get no expansion, and they get an intent only
    // when they are also a tag.
    QSet<QString> ambiguous;
    QHash<QString, QStringList> expansions;
    QHash<QString, QString> intents;
};

const Derived& derived()
{
    static const Derived d = [] {
        Derived out;
        const QList<TagSynonyms>& rows = tagSynonyms();
        QSet<QString> seen;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // A tag that had two rows would keep the later index here, since insert replaces the
            // value.
            out.rowOf.insert(rows[i].tag, i);
            for (const QString& w : rows[i].words) {
                if (seen.contains(w))
                    out.ambiguous.insert(w);
                seen.insert(w);
            }
        }
        for (const TagSynonyms& row : rows) {
            // front() needs a non-empty list, which split() gives for each row.
            const QString& lead = row.words.front();
            for (const QString& w : row.words) {
                if (out.ambiguous.contains(w))
                    continue;
                QStringList list;
                if (w != lead)
                    list << lead;
                // For "website" in the url row the list is "link", "url"; for the lead "link" it
                // is just "url". The two tests keep a word from being widened with itself or with
                // the same word twice.
                if (row.tag != w && row.tag != lead)
                    list << row.tag;
                if (!list.isEmpty())
                    out.expansions.insert(w, list);
            }
        }
        // Tags go in before any synonym, so the test below cannot let a synonym replace one:
        // "location" is a word of geo but still names location.
        for (const TagSynonyms& row : rows)
            out.intents.insert(row.tag, row.tag);
        for (const TagSynonyms& row : rows) {
            for (const QString& w : row.words) {
                if (!out.ambiguous.contains(w) && !out.intents.contains(w))
                    out.intents.insert(w, row.tag);
            }
        }
        return out;
    }();
    return d;
}

} // namespace

const QList<TagSynonyms>& tagSynonyms()
{
    static const QList<TagSynonyms> rows = [] {
        QList<TagSynonyms> out;
        for (const synonyms::TagSynonymRow& row : synonyms::tagSynonymRows())
            out << TagSynonyms{QString::fromUtf8(row.tag), QString::fromUtf8(row.words).split(u' ')};
        return out;
    }();
    return rows;
}

const QStringList& synonymsOfTag(const QString& tag)
{
    // A static empty list, because the function returns a reference and an unknown tag has no list
    // to refer to.
    static const QStringList none;
    const Derived& d = derived();
    const auto it = d.rowOf.constFind(tag);
    return it == d.rowOf.constEnd() ? none : tagSynonyms()[*it].words;
}

const QHash<QString, QStringList>& synonymExpansions()
{
    return derived().expansions;
}

std::optional<QString> tagIntentOf(const QString& word)
{
    const QString w = word.toLower();
    const QHash<QString, QString>& intents = derived().intents;
    if (const auto it = intents.constFind(w); it != intents.constEnd())
        return *it;
    // Tried only after the exact word fails, so "links" becomes "link" and gives url. An ambiguous
    // plural can still resolve this way: "notes" stands in several rows, but "note" is a tag.
    if (w.size() >= 4 && w.endsWith(u's')) {
        if (const auto it = intents.constFind(w.chopped(1)); it != intents.constEnd())
            return *it;
    }
    return std::nullopt;
}

} // namespace vemba

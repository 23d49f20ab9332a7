#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// The text side of the search language: terms, phrases and negated words of a query,
// the FTS5 match expression built from them, and the LIKE pattern of a tag filter.
// Pure functions; the store assembles the SQL around them. User text reaches an FTS5
// expression only inside quoted tokens (with its quotes doubled), and SQL only as
// bound values.
namespace vemba::querytext {

using SqlValue = std::variant<QString, qint64>;

// The 27 words left out of the terms unless nothing else remains.
const QSet<QString>& stopWords();
// The stored kind name for the value of a "kind:" operator, or nothing.
std::optional<QString> kindName(const QString& value);

// White space removed at both ends as the search box's text is trimmed; unpaired
// surrogates become U+FFFD so that the operators' patterns can read the text.
QString trimmed(const QString& text);
// Lower-case words: quotes and ( ) * : ^ become blanks; words starting with "-" are
// left out; stop words are dropped unless only stop words remain.
QStringList queryTerms(const QString& text);
// Lower-case texts between pairs of double quotes, punctuation blanked, blanks folded.
QStringList queryPhrases(const QString& text);
// Lower-case words written with one leading "-" (not "--"), outside quotes.
QStringList negTerms(const QString& text);
// "(" expression ")" followed by " NOT " and each negated word as a quoted token.
QString applyNeg(const QString& expression, const QStringList& negated);
// The match expression of the text: phrases as quoted tokens, terms as prefix tokens,
// joined by AND (or OR), each term widened by its synonyms when `expand`; negated
// words appended. Nothing when the text has no phrase and no term.
std::optional<QString> ftsExpr(const QString& text, bool expand = false, bool useOr = false);
// The phrases of a match expression as ftsExpr and applyNeg write them (strings in double
// quotes, each perhaps a prefix, joined by AND, OR, NOT, parentheses and blanks), each an
// expression of its own, in the order FTS5 numbers them; `required` of them, the first
// ones, are held by every match: all of "P AND Q", the P and Q of "(P AND Q) NOT R", none
// where an OR joins them. Nothing for an expression of any other form.
struct MatchPhrases {
    QStringList phrases;
    qsizetype required = 0;
};
std::optional<MatchPhrases> matchPhrases(const QString& expression);
// A text as an FTS5 string: in double quotes, inner double quotes doubled.
QString quotedToken(const QString& text);
// The escaped LIKE pattern (ESCAPE '\') that finds one whole tag inside a JSON array
// of tags compared in lower case.
QString tagLike(const QString& tag);

// The FTS5 expression over vembas_fts that finds, in its tags column, every item with
// a tag that the tagLike pattern of `tag` matches (and more): the pattern can only match
// a whole tag, or a part of one between quotes, and either holds the words of the tag.
// None when the tag has no ASCII letter or digit, or holds a character that the JSON
// of the tag columns escapes (quote, backslash, control characters), or an unpaired
// or replaced character.
std::optional<QString> tagCandidatesExpr(const QString& tag);
// The key under which the store's tag index lists the items that the tagLike pattern of
// `tag` finds: the tag in lower case, which the index compares whole with each tag of a
// list as SQLite's lower() gives it. None where the pattern can find more than whole
// tags of such lists: a tag with a character that the JSON of the tag columns escapes
// (quote, backslash, control characters), an unpaired or replaced character, or only
// commas and blanks (which the pattern finds between two tags).
std::optional<QString> tagIndexKey(const QString& tag);
// The FTS5 expression over vembas_tri that finds every item whose content, title,
// preview, file name or note holds each of the words as the substring search compares
// them (LIKE, ASCII letters without case), and more, through the folded literal text.
// Words that cannot be looked up so are left out: those with a LIKE wildcard, a control
// or surrogate character, or fewer than three characters once folded (a trigram query
// needs three). None when no word is left.
std::optional<QString> substringCandidatesExpr(const QStringList& words);

struct DateConditions {
    QStringList conditions;
    QList<SqlValue> values;
};
// "column >= ?" with from and "column < ?" with to, each when given.
DateConditions dateConds(std::optional<qint64> from, std::optional<qint64> to, const QString& column);

// Whether the hybrid lists may re-rank a relevance query (already trimmed): three or more
// characters, no tag or kind/is/has filter and no excluded word, which leave the store's
// order alone.
bool rerankable(const QString& trimmed);

} // namespace vemba::querytext

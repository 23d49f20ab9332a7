/*
 * Turns the text of a search box into FTS5 expressions, LIKE patterns and SQL conditions, and
 * reads such expressions back. ftsExpr splits a query into phrases, terms and negated words,
 * quotes each through quotedToken and lets applyNeg append the exclusions. matchPhrases parses
 * exactly that shape, so a change to how ftsExpr or applyNeg write has to be matched there. The
 * tag and substring helpers build looser candidate searches or exact keys. No state is kept but
 * constant tables and compiled patterns.
 */
#include "search/query_text.h"

#include "core/ecma_regex.h"
#include "search/index_text.h"
#include "search/tag_synonyms.h"
#include "search/tagger_patterns.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace vemba::querytext {

namespace {

const EcmaRegex& whiteSpace()
{
    static const EcmaRegex re(QStringLiteral("\\s+"));
    return re;
}

// Quotes and the characters that mean something in an FTS5 expression outside a
// string become blanks.
QString blankPunctuation(QString s, bool quotesToo)
{
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u == u'(' || u == u')' || u == u'*' || u == u':' || u == u'^' || (quotesToo && u == u'"'))
            c = u' ';
    }
    return s;
}

QStringList pieces(const QString& s)
{
    QStringList out;
    for (const QString& p : whiteSpace().split(s)) {
        const QString t = trimmed(p);
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QString withoutQuotedParts(const QString& text)
{
    static const EcmaRegex quoted(QStringLiteral("\"[^\"]*\""));
    // The blank keeps the neighbours apart: a"b"c leaves "a" and "c", not "ac". A quote without a
    // partner stays in the text and is blanked later by blankPunctuation.
    return quoted.replaceAll(text, [](const QRegularExpressionMatch&) { return QStringLiteral(" "); });
}

QString prefixToken(const QString& text)
{
    // The star must stand outside the quotes; inside them FTS5 would read it as text and not as a
    // prefix mark.
    return quotedToken(text) + u'*';
}

} // namespace

const QSet<QString>& stopWords()
{
    static const QSet<QString> words = {"the",  "a",    "an", "of",  "to", "in",   "on",   "at",  "for",
                                        "and",  "or",   "is", "are", "be", "with", "from", "by",  "as",
                                        "this", "that", "my", "me",  "i",  "you",  "your", "our", "please"};
    return words;
}

std::optional<QString> kindName(const QString& value)
{
    static const QHash<QString, QString> kinds = {
        {"text", "string"}, {"string", "string"}, {"image", "photo"}, {"photo", "photo"},
        {"img", "photo"},   {"file", "file"},     {"files", "file"},  {"other", "other"},
    };
    // The lookup is case-sensitive and the keys are lower case, so "Image" finds nothing.
    const auto it = kinds.constFind(value);
    if (it == kinds.constEnd())
        return std::nullopt;
    return *it;
}

QString trimmed(const QString& text)
{
    return tagging::ecmaTrim(text);
}

QStringList queryTerms(const QString& text)
{
    QStringList retained;
    for (const QString& p : pieces(blankPunctuation(text.toLower(), true))) {
        if (!p.startsWith(u'-'))
            retained << p;
    }
    QStringList content;
    for (const QString& p : retained) {
        if (!stopWords().contains(p))
            content << p;
    }
    // "The -old Cat" gives only "cat", while "to be" consists of stop words and keeps both, so
    // that the query does not come out empty.
    return content.isEmpty() ? retained : content;
}

QStringList queryPhrases(const QString& text)
{
    static const EcmaRegex phrase(QStringLiteral("\"([^\"]+)\""));
    QStringList out;
    for (const QRegularExpressionMatch& m : phrase.matchAll(text.toLower())) {
        const QString p = pieces(blankPunctuation(m.captured(1), false)).join(u' ');
        if (!p.isEmpty())
            out << p;
    }
    return out;
}

QStringList negTerms(const QString& text)
{
    QStringList out;
    for (const QString& p : pieces(blankPunctuation(withoutQuotedParts(text.toLower()), true))) {
        // From "-a --b - c" only "a" is taken. Stop words are kept here, unlike in queryTerms.
        if (p.size() >= 2 && p.startsWith(u'-') && !p.startsWith(QStringLiteral("--")))
            out << p.mid(1);
    }
    return out;
}

QString applyNeg(const QString& expression, const QStringList& negated)
{
    if (negated.isEmpty())
        return expression;
    // NOT binds tighter than AND and OR in FTS5. Without the parentheses, "a" OR "b" NOT "c" would
    // still let through an item holding both a and c.
    QString out = u'(' + expression + u')';
    for (const QString& w : negated)
        out += QStringLiteral(" NOT ") + quotedToken(w);
    return out;
}

std::optional<QString> ftsExpr(const QString& text, bool expand, bool useOr)
{
    const QStringList phrases = queryPhrases(text);
    const QStringList terms = queryTerms(withoutQuotedParts(text));
    const QStringList negated = negTerms(text);
    QStringList parts;
    for (const QString& p : phrases)
        parts << quotedToken(p);
    const QHash<QString, QStringList>& expansions = synonymExpansions();
    for (const QString& t : terms) {
        // Synonyms are used only when the terms are joined by AND; constEnd stands for a term
        // without any.
        const auto it = (expand && !useOr) ? expansions.constFind(t) : expansions.constEnd();
        if (it != expansions.constEnd() && !it->isEmpty()) {
            // AND binds tighter than OR, so the alternatives of one term need their own
            // parentheses.
            QString group = u'(' + prefixToken(t);
            for (const QString& w : *it)
                group += QStringLiteral(" OR ") + prefixToken(w);
            parts << group + u')';
        }
        else {
            parts << prefixToken(t);
        }
    }
    // A query of negated words alone ends here, since NOT in FTS5 needs an expression on its left.
    if (parts.isEmpty())
        return std::nullopt;
    // Without expansion, the query "red car" fast -old, its first two words quoted, becomes ("red
    // car" AND "fast"*) NOT "old".
    return applyNeg(parts.join(useOr ? QStringLiteral(" OR ") : QStringLiteral(" AND ")), negated);
}

std::optional<MatchPhrases> matchPhrases(const QString& expression)
{
    QStringList phrases;
    // The expression's form, one letter a token: p a phrase, & AND, | OR, ! NOT, ( and ).
    QString form;
    const qsizetype n = expression.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = expression[i];
        if (c == u' ' || c == u'(' || c == u')') {
            if (c != u' ')
                form += c;
            ++i;
            continue;
        }
        if (c == u'"') {
            // A doubled quote stands for one inside the string.
            qsizetype end = i + 1;
            while (true) {
                end = expression.indexOf(u'"', end);
                if (end < 0)
                    return std::nullopt;
                if (end + 1 < n && expression[end + 1] == u'"')
                    end += 2;
                else
                    break;
            }
            ++end;
            // The star belongs to the phrase, which would otherwise lose its prefix meaning when
            // run on its own.
            if (end < n && expression[end] == u'*')
                ++end;
            phrases << expression.mid(i, end - i);
            form += u'p';
            i = end;
            continue;
        }
        bool isOperator = false;
        for (const auto& [op, letter] :
             {std::pair{QLatin1StringView("AND"), u'&'}, std::pair{QLatin1StringView("OR"), u'|'},
              std::pair{QLatin1StringView("NOT"), u'!'}}) {
            const qsizetype after = i + op.size();
            // An operator must end at a blank, a parenthesis, a quote or the end of the text, so
            // "ANDY" is not read as AND.
            if (QStringView(expression).mid(i).startsWith(op) &&
                (after == n || expression[after] == u' ' || expression[after] == u'(' || expression[after] == u'"')) {
                form += letter;
                i = after;
                isOperator = true;
                break;
            }
        }
        if (!isOperator)
            return std::nullopt;
    }
    static const QRegularExpression allOf(QStringLiteral("^p(&p)*$"));
    static const QRegularExpression allOfBut(QStringLiteral("^\\(p(&p)*\\)(!p)+$"));
    MatchPhrases out{phrases, 0};
    if (allOf.match(form).hasMatch())
        out.required = phrases.size();
    else if (allOfBut.match(form).hasMatch())
        out.required = form.indexOf(u')') / 2;
    return out;
}

QString quotedToken(const QString& text)
{
    QString inner = text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString tagLike(const QString& tag)
{
    QString escaped = tag.toLower();
    // The backslash goes first; done later, it would double the ones added for % and _. The tag
    // 50%_a ends up as %"50\%\_a"%.
    escaped.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'%', QStringLiteral("\\%"))
        .replace(u'_', QStringLiteral("\\_"));
    return QStringLiteral("%\"") + escaped + QStringLiteral("\"%");
}

namespace {

bool isAsciiAlnum(char16_t u)
{
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isOddCharacter(QChar c)
{
    // Both halves of a valid surrogate pair count as well, so a tag with an emoji gets no index
    // key.
    return c.unicode() < 0x20 || c.isSurrogate() || c.unicode() == 0xFFFD;
}

} // namespace

std::optional<QString> tagIndexKey(const QString& tag)
{
    const QString t = tag.toLower();
    // Stays true for an empty tag, which is therefore refused too.
    bool onlySeparators = true;
    for (QChar c : t) {
        if (isOddCharacter(c) || c == u'"' || c == u'\\')
            return std::nullopt;
        onlySeparators = onlySeparators && (c == u',' || c == u' ');
    }
    if (onlySeparators)
        return std::nullopt;
    return t;
}

std::optional<QString> tagCandidatesExpr(const QString& tag)
{
    // The characters the index key refuses are those the JSON of the tags escapes; a tag
    // with a word is never one of commas and blanks alone.
    const std::optional<QString> t = tagIndexKey(tag);
    if (!t || std::none_of(t->begin(), t->end(), [](QChar c) { return isAsciiAlnum(c.unicode()); }))
        return std::nullopt;
    return QStringLiteral("tags : ") + quotedToken(*t);
}

std::optional<QString> substringCandidatesExpr(const QStringList& words)
{
    // A few words narrow the candidates enough.
    constexpr int kMaxWords = 8;
    QStringList parts;
    for (const QString& w : words) {
        // The words are joined by AND, so leaving one out only widens the result. The candidates
        // still have to be compared with the full words afterwards.
        if (std::any_of(w.begin(), w.end(), [](QChar c) { return isOddCharacter(c) || c == u'%' || c == u'_'; }))
            continue;
        const QString folded = indextext::foldDiacritics(w);
        if (folded.size() < 3)
            continue;
        parts << quotedToken(folded);
        if (parts.size() == kMaxWords)
            break;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" AND "));
}

DateConditions dateConds(std::optional<qint64> from, std::optional<qint64> to, const QString& column)
{
    DateConditions out;
    if (from) {
        // The column name goes into the SQL as it stands and must not come from user text. Values
        // are added in the order of their question marks, and the open upper end lets adjoining
        // ranges share no item.
        out.conditions << column + QStringLiteral(" >= ?");
        out.values << *from;
    }
    if (to) {
        out.conditions << column + QStringLiteral(" < ?");
        out.values << *to;
    }
    return out;
}

bool rerankable(const QString& trimmed)
{
    // "tag:" counts anywhere, even at the end of a longer word, but kind, is and has only at the
    // start of one, so "this:x" is no filter.
    static const EcmaRegex filterTerm(QStringLiteral("tag:\\S+|(^|\\s)(kind|is|has):\\S+"));
    // "well-known" and "a - b" pass, while "--x" blocks re-ranking although negTerms ignores it.
    static const EcmaRegex negatedTerm(QStringLiteral("(^|\\s)-\\S"));
    return trimmed.size() >= 3 && !filterTerm.test(trimmed.toLower()) && !negatedTerm.test(trimmed);
}

} // namespace vemba::querytext

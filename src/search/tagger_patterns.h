#pragma once

#include "core/ecma_regex.h"

#include <QString>
#include <functional>
#include <optional>

// The named regular expressions and small validators that the heuristic tagger and
// the search words from prose share. Private to the search module: each pattern is
// compiled once, on first use, and then shared read-only; each validator is pure.
namespace vemba::tagging {

namespace re {
// Whole single-line values.
const EcmaRegex& url();
const EcmaRegex& email();
const EcmaRegex& ipv4();
const EcmaRegex& color();
const EcmaRegex& uuid();
const EcmaRegex& isoDate();
const EcmaRegex& version();
const EcmaRegex& winPath();
const EcmaRegex& unixPath();
const EcmaRegex& relPath();
const EcmaRegex& mac();
const EcmaRegex& hashHex();
const EcmaRegex& geo();
const EcmaRegex& card();
const EcmaRegex& iban();
const EcmaRegex& vin();
const EcmaRegex& postUk();
const EcmaRegex& postCa();
const EcmaRegex& base64();
const EcmaRegex& nonHex();
const EcmaRegex& ssn();
const EcmaRegex& phone();
const EcmaRegex& bareDomainValue();
const EcmaRegex& invisibles();

// Whole text.
const EcmaRegex& jwt();
const EcmaRegex& awsKey();
const EcmaRegex& skKey();
const EcmaRegex& prefixedToken();
const EcmaRegex& codeHint();
const EcmaRegex& todo();
const EcmaRegex& sql();
const EcmaRegex& xml();
const EcmaRegex& stack();
const EcmaRegex& command();
const EcmaRegex& track();
const EcmaRegex& trackKw();
const EcmaRegex& trackNum();
const EcmaRegex& otpKw();
const EcmaRegex& otpNum();
const EcmaRegex& receipt();
const EcmaRegex& address();
const EcmaRegex& graph();
const EcmaRegex& graphql();
const EcmaRegex& currency();
const EcmaRegex& percent();
const EcmaRegex& duration();
const EcmaRegex& time();
const EcmaRegex& measure();
const EcmaRegex& handle();
const EcmaRegex& hashtag();
const EcmaRegex& doi();
const EcmaRegex& arxiv();
const EcmaRegex& orcid();
const EcmaRegex& dms();
const EcmaRegex& plusCode();
const EcmaRegex& mdTable();
const EcmaRegex& isbnKw();
const EcmaRegex& isbnNum();
const EcmaRegex& swift();
const EcmaRegex& gitKw();
const EcmaRegex& shaHex();
const EcmaRegex& hostPort();
const EcmaRegex& codeFileHost();
const EcmaRegex& hexdump();
const EcmaRegex& envVar();
const EcmaRegex& math();
const EcmaRegex& winPathInProse();
const EcmaRegex& ticket();
const EcmaRegex& routingKw();
const EcmaRegex& routingNum();
const EcmaRegex& couponKw();
const EcmaRegex& couponCode();
const EcmaRegex& ethAddr();
const EcmaRegex& btcAddr();
const EcmaRegex& diff();
// A heading or a code fence, the pattern half of hasMarkdownMarkers.
const EcmaRegex& markdownHeadingOrFence();
const EcmaRegex& colorAdj();
const EcmaRegex& numRun();

// Things inside running text.
const EcmaRegex& urlInProse();
const EcmaRegex& emailInProse();
const EcmaRegex& ipInProse();
const EcmaRegex& uuidInProse();
const EcmaRegex& macInProse();
const EcmaRegex& cardInProse();
const EcmaRegex& unixPathInProse();
const EcmaRegex& geoInProse();
const EcmaRegex& phoneInProse();
const EcmaRegex& measureInProse();
const EcmaRegex& relPathInProse();
} // namespace re

// A JSON web token inside text: "eyJ", then three dot-separated runs of word
// characters or hyphens (at least 10, 10 and 5 long), after a word boundary.
bool hasJwtInProse(const QString& s);
// Calls fn with each match of re in text, left to right, until fn answers false.
// The subject is validated by the first call only, so a long walk stays linear.
template <typename Fn> void forEachMatch(const EcmaRegex& re, const QString& text, Fn fn)
{
    QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption;
    for (qsizetype from = 0; from <= text.size();) {
        const QRegularExpressionMatch m = re.match(text, from, options);
        if (!m.hasMatch() || !fn(m))
            return;
        options = QRegularExpression::DontCheckSubjectStringMatchOption;
        from = m.capturedEnd(0) > m.capturedStart(0) ? m.capturedEnd(0) : m.capturedStart(0) + 1;
    }
}

// Whether some match of re in text passes pred; stops at the first that does.
template <typename Pred> bool anyMatch(const EcmaRegex& re, const QString& text, Pred pred)
{
    bool found = false;
    forEachMatch(re, text, [&](const QRegularExpressionMatch& m) {
        found = pred(m);
        return !found;
    });
    return found;
}

// A query "select ... from x ... clause": "select" as a word, then within 160 characters
// "from", white space and a name ([\w."`]+), then within 160 characters after some
// part of the name one of where, join, order by, group by, limit (as words) or ";".
// Letters without case. Linear, where the pattern it stands for is not.
bool hasSelectFromClause(const QString& s);
// Calls fn with each host (re::hostPort's first group) that re::hostPort would match,
// left to right, until fn answers false. Linear, where the pattern is not on long
// dotted runs.
void forEachHostPort(const QString& s, const std::function<bool(const QString& host)>& fn);
// Whether re::relPathInProse matches somewhere in s. Linear, where the pattern is not
// on long runs of dotted words.
bool hasRelPathInProse(const QString& s);
// Calls fn(start, end) for each bare domain name in running text, left to right: dotted
// labels ending in one of twenty common top-level domains, between word boundaries.
void forEachBareDomain(const QString& s, const std::function<void(qsizetype, qsizetype)>& fn);
// Markdown markers: a heading, a code fence or an inline link. The link is found by a
// scan rather than a pattern so that many brackets without a closing one stay linear.
bool hasMarkdownMarkers(const QString& s);
// HTML: a doctype, or an element opened and later closed with the same name.
bool hasHtml(const QString& s);

// Which characters occur in a text, so callers can skip patterns that cannot match.
struct Charset {
    bool hasDigit = false;
    bool hasAt = false;
    bool hasDot = false;
    bool hasComma = false;
    bool hasColon = false;
    bool hasDash = false;
    bool hasSlash = false;
    bool hasBackslash = false;

    static Charset of(const QString& s);
};

// The text with each unpaired surrogate replaced by U+FFFD (the same string when there
// is none). The regular-expression engine refuses text that is not valid UTF-16 and
// would match nothing in it; the replacement keeps every pattern's meaning.
QString wellFormed(const QString& s);
// White space removed at both ends as ECMAScript's trim does it (its \s).
QString ecmaTrim(const QString& s);
// The value inside wrapping quotes or brackets: invisible characters removed, up to
// two enclosing pairs removed, one trailing full stop or comma removed.
QString unwrap(const QString& s);
// A bare domain name, optionally followed by a path.
bool isBareDomainValue(const QString& s);
// The digits of s form a 16-digit number that passes the Luhn check.
bool luhnOk(const QString& s);
// An IBAN with a valid MOD 97-10 check.
bool ibanOk(const QString& s);
// A 17-character VIN (already matched by re::vin) with a valid check digit.
bool vinOk(const QString& s);
// Exactly nine digits that pass the ABA routing checksum.
bool abaOk(const QString& s);
int digitCount(const QString& s);
// A number of at least 6 digits, possibly grouped by single commas, blanks or hyphens.
bool hasNumber(const QString& s);
// A JSON object or array that parses.
bool looksJson(const QString& s);
// Rows of tab- or comma-separated fields.
bool looksTabular(const QString& s);
// The lower-case host of a web address or bare domain.
std::optional<QString> hostFromUrl(const QString& s);

} // namespace vemba::tagging

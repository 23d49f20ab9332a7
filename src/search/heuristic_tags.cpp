/*
 * Turns a text into an ordered list of tag names by running pattern, word-list and checksum tests
 * in a fixed sequence. detectTags trims the text, hands it to singleLineRules if it has no line
 * feed, then runs the whole-text rules, a few of them limited to short texts. All results go into
 * one TagList, and several rules read it before they add: url blocks path, color blocks hashtag,
 * and the phone and number rules look at what was found before them. Moving a rule can therefore
 * change which tags come out, not just their order.
 */
#include "search/heuristic_tags.h"

#include "search/tagger_patterns.h"
#include "search/tagger_words.h"

#include <optional>

namespace vemba {

using namespace tagging;

namespace {

// An ordered list in which each tag keeps the position of its first addition.
class TagList {
  public:
    void add(const char* tag)
    {
        const QString t = QString::fromLatin1(tag);
        if (!m_tags.contains(t))
            m_tags << t;
    }
    bool has(const char* tag) const { return m_tags.contains(QString::fromLatin1(tag)); }
    bool isEmpty() const { return m_tags.isEmpty(); }
    bool hasAnyOf(const QSet<QString>& tags) const
    {
        for (const QString& t : m_tags) {
            if (tags.contains(t))
                return true;
        }
        return false;
    }
    // Moves the list out, so nothing may read this object afterwards; detectTags calls it in its
    // last return statement.
    QStringList take() { return std::move(m_tags); }

  private:
    QStringList m_tags;
};

bool hasPemPrivateKey(const QString& t)
{
    // Two separate searches, because a PEM label may carry a word between the parts, as in BEGIN
    // RSA PRIVATE KEY.
    return t.contains(QStringLiteral("-----BEGIN ")) && t.contains(QStringLiteral("PRIVATE KEY"));
}

bool isShort(const QString& t)
{
    if (t.contains(u'\n') || t.size() > 48)
        return false;
    static const EcmaRegex blanks(QStringLiteral("\\s+"));
    // Counts the pieces between blanks: seven words pass, eight do not. detectTags passes trimmed
    // text, so blanks at the ends add no empty pieces to the count.
    return blanks.split(t).size() < 8;
}

// Rules 1-18: only for a text without a line feed, on its unwrapped value.
void singleLineRules(const QString& t, TagList& tags)
{
    const QString v = unwrap(t);
    if (re::url().test(v) || isBareDomainValue(v))
        tags.add("url");
    if (re::email().test(v))
        tags.add("email");
    if (re::ipv4().test(v))
        tags.add("ip");
    if (re::color().test(v))
        tags.add("color");
    if (re::uuid().test(v))
        tags.add("uuid");
    // A value that passes the date test is not tried as a version, so at most one of the two tags
    // is added.
    if (re::isoDate().test(v))
        tags.add("date");
    else if (re::version().test(v))
        tags.add("version");
    // Reads the url tag, so it has to come after the url test: a value taken as a URL is not
    // tagged as a path too. The math rule in detectTags later reads path in the same way.
    if (!tags.has("url") && (re::winPath().test(v) || re::unixPath().test(v) || re::relPath().test(v)))
        tags.add("path");
    if (re::mac().test(v))
        tags.add("mac");
    if (re::hashHex().test(v))
        tags.add("hash");
    if (re::geo().test(v))
        tags.add("geo");
    // The pattern checks the shape, then the Luhn checksum turns away most digit runs that merely
    // look like a card number. With the pattern first, luhnOk only sees values of that shape. The
    // IBAN and VIN rules below work the same way.
    if (re::card().test(v) && luhnOk(v))
        tags.add("card");
    if (re::iban().test(v) && ibanOk(v)) {
        tags.add("iban");
        tags.add("bank");
    }
    if (re::vin().test(v) && vinOk(v)) {
        tags.add("vin");
        tags.add("vehicle");
    }
    if (re::postUk().test(v) || re::postCa().test(v))
        tags.add("postcode");
    const QString lower = v.toLower();
    // Names are compared in lower case. A name that is also in ambiguousColourNames gives no tag
    // when it stands alone; the colour rule near the end of detectTags does not consult that list.
    if (cssColourNames().contains(lower) && !ambiguousColourNames().contains(lower))
        tags.add("color");
    // Base64 with padding writes each 3 bytes as 4 characters, so a value of 10 characters is
    // rejected here before a pattern runs.
    if (v.size() % 4 == 0 && re::base64().test(v) && re::nonHex().test(v))
        tags.add("base64");
    if (re::ssn().test(v)) {
        tags.add("ssn");
        tags.add("secret");
    }
    // Must stay the last rule of this function: many identifiers are digit runs too, and a value
    // that already has a tag is not tried as a phone number.
    if (tags.isEmpty() && re::phone().test(v)) {
        static const EcmaRegex dottedQuad(QStringLiteral("^(\\d{1,3}\\.){3}\\d{1,3}$"));
        static const EcmaRegex separator(QStringLiteral("[\\s().+-]"));
        const int n = digitCount(v);
        if (!dottedQuad.test(v) && n >= 7 && n <= 13 && (separator.test(v) || n <= 11))
            tags.add("phone");
    }
}

// The patterns the rules below test on the whole text, whatever else they find. A long
// text is tested by all of them at once, side by side; the rules then read the answers.
const std::vector<const EcmaRegex*>& wholeTextPatterns()
{
    // The vector keeps addresses, so each function named here has to return a reference to a
    // pattern that outlives it. The second half of a pair, such as trackNum or otpNum, is listed
    // although its rule reads it only after the keyword matched. Patterns used only on short texts
    // or through anyMatch are left out.
    static const std::vector<const EcmaRegex*> patterns = {&re::jwt(),
                                                           &re::awsKey(),
                                                           &re::skKey(),
                                                           &re::prefixedToken(),
                                                           &re::codeHint(),
                                                           &re::todo(),
                                                           &re::sql(),
                                                           &re::xml(),
                                                           &re::stack(),
                                                           &re::command(),
                                                           &re::track(),
                                                           &re::trackKw(),
                                                           &re::trackNum(),
                                                           &re::otpKw(),
                                                           &re::otpNum(),
                                                           &re::receipt(),
                                                           &re::address(),
                                                           &re::graph(),
                                                           &re::graphql(),
                                                           &re::doi(),
                                                           &re::arxiv(),
                                                           &re::orcid(),
                                                           &re::dms(),
                                                           &re::plusCode(),
                                                           &re::mdTable(),
                                                           &re::isbnKw(),
                                                           &re::isbnNum(),
                                                           &re::swift(),
                                                           &re::gitKw(),
                                                           &re::shaHex(),
                                                           &re::hexdump(),
                                                           &re::math(),
                                                           &re::winPathInProse(),
                                                           &re::routingKw(),
                                                           &re::couponKw(),
                                                           &re::couponCode(),
                                                           &re::ethAddr(),
                                                           &re::btcAddr(),
                                                           &re::diff(),
                                                           &re::markdownHeadingOrFence()};
    return patterns;
}

// From this many UTF-16 units a text's whole-text tests run side by side.
constexpr qsizetype kTestsAheadUnits = 256 * 1024;

} // namespace

const QStringList& heuristicTags()
{
    return heuristicTagList();
}

QStringList detectTags(const QString& text)
{
    TagList tags;
    // The rules below see this trimmed copy, not the argument. A text of blanks alone becomes
    // empty and gets no tags.
    const QString t = ecmaTrim(wellFormed(text));
    if (t.isEmpty())
        return {};
    // Declared at function scope so that, once made, it lives until the last rule has run. Below
    // 262144 units it stays empty and each test runs when its rule asks for it.
    std::optional<EcmaTestsAhead> ahead;
    if (t.size() >= kTestsAheadUnits)
        ahead.emplace(t, wholeTextPatterns());

    // The trim has already removed a line feed at either end, so a copied line with its line break
    // still counts as a single line.
    if (!t.contains(u'\n'))
        singleLineRules(t, tags);

    // Whole text.
    if (re::jwt().test(t) || hasJwtInProse(t)) {
        tags.add("jwt");
        tags.add("secret");
    }
    if (re::awsKey().test(t) || re::skKey().test(t) || re::prefixedToken().test(t) || hasPemPrivateKey(t))
        tags.add("secret");
    if (looksJson(t))
        tags.add("json");
    if (hasMarkdownMarkers(t))
        tags.add("markdown");
    if (re::codeHint().test(t))
        tags.add("code");
    if (re::todo().test(t))
        tags.add("todo");
    if (re::sql().test(t) || hasSelectFromClause(t))
        tags.add("sql");
    if (re::xml().test(t))
        tags.add("xml");
    if (hasHtml(t))
        tags.add("html");
    if (re::stack().test(t))
        tags.add("error");
    if (re::command().test(t))
        tags.add("command");
    // The first pattern is enough alone; otherwise a keyword and a number are both needed. They
    // are tested independently on the whole text, so they may stand far apart and in either order.
    // The otp, isbn, commit and coupon rules pair their patterns likewise.
    if (re::track().test(t) || (re::trackKw().test(t) && re::trackNum().test(t)))
        tags.add("tracking");
    if (re::otpKw().test(t) && re::otpNum().test(t))
        tags.add("otp");
    if (re::receipt().test(t))
        tags.add("receipt");
    if (re::address().test(t))
        tags.add("address");
    if (re::graph().test(t) || re::graphql().test(t))
        tags.add("graph");

    // Computed once on the whole trimmed text, because the colour and number rules at the end need
    // it again.
    const bool shortText = isShort(t);
    if (shortText) {
        if (re::currency().test(t))
            tags.add("currency");
        if (re::percent().test(t))
            tags.add("percent");
        if (re::duration().test(t))
            tags.add("duration");
        if (re::time().test(t))
            tags.add("time");
        if (re::measure().test(t))
            tags.add("measurement");
        if (re::handle().test(t))
            tags.add("handle");
        // A value such as #facade can be read as a hex colour or as a hashtag. If singleLineRules
        // has tagged it color, that reading wins.
        if (re::hashtag().test(t) && !tags.has("color"))
            tags.add("hashtag");
    }

    if (re::doi().test(t)) {
        tags.add("doi");
        tags.add("paper");
    }
    if (re::arxiv().test(t)) {
        tags.add("arxiv");
        tags.add("paper");
    }
    if (re::orcid().test(t))
        tags.add("orcid");
    if (re::dms().test(t))
        tags.add("geo");
    if (re::plusCode().test(t)) {
        tags.add("location");
        tags.add("geo");
    }
    // If hasMarkdownMarkers already added markdown, that tag keeps its earlier place and stands
    // before table; otherwise it follows table.
    if (re::mdTable().test(t)) {
        tags.add("table");
        tags.add("markdown");
    }
    if (re::isbnKw().test(t) && re::isbnNum().test(t)) {
        tags.add("isbn");
        tags.add("book");
    }
    if (re::swift().test(t)) {
        tags.add("swift");
        tags.add("bank");
    }
    if (re::gitKw().test(t) && re::shaHex().test(t))
        tags.add("commit");
    bool port = false;
    // The callback overwrites port for each host it is given, so it returns false at the first
    // host that counts, to end the walk before a later one resets the answer. Hosts that
    // codeFileHost matches, compared in lower case, do not count.
    forEachHostPort(t, [&](const QString& host) {
        port = !re::codeFileHost().test(host.toLower());
        return !port;
    });
    if (port)
        tags.add("port");
    if (re::hexdump().test(t))
        tags.add("hexdump");
    // A name found in noteWords does not count, but the search goes on, so one other name in the
    // text is enough. The ticket rule treats standardPrefixes the same way.
    if (anyMatch(re::envVar(), t,
                 [](const QRegularExpressionMatch& m) { return !noteWords().contains(m.captured(1)); }))
        tags.add("env");
    // The path tag comes only from singleLineRules, where the whole value is a path. The second
    // pattern is there for a Windows path inside a longer text.
    if (re::math().test(t) && !tags.has("path") && !re::winPathInProse().test(t))
        tags.add("math");
    if (looksTabular(t)) {
        tags.add("table");
        tags.add("csv");
    }
    if (anyMatch(re::ticket(), t,
                 [](const QRegularExpressionMatch& m) { return !standardPrefixes().contains(m.captured(1)); }))
        tags.add("ticket");
    // The keyword is tested first, so texts without it skip the walk over all numbers. One number
    // that passes abaOk is enough.
    if (re::routingKw().test(t) &&
        anyMatch(re::routingNum(), t, [](const QRegularExpressionMatch& m) { return abaOk(m.captured(0)); })) {
        tags.add("routing");
        tags.add("bank");
    }
    if (re::couponKw().test(t) && re::couponCode().test(t))
        tags.add("coupon");
    if (re::ethAddr().test(t) || re::btcAddr().test(t)) {
        tags.add("wallet");
        tags.add("crypto");
    }
    if (re::diff().test(t)) {
        tags.add("diff");
        tags.add("code");
    }
    if (shortText && !tags.has("color") && anyMatch(re::colorAdj(), t, [](const QRegularExpressionMatch& m) {
            // The pattern has two groups for the colour word. capturedStart is -1 for a group that
            // took no part in the match, and then the word is in group 2.
            const QString word = m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
            return cssColourNames().contains(word.toLower());
        }))
        tags.add("color");
    // Has to stay last, since it needs the complete list: when an identifier tag is present,
    // number is not added as well.
    if (shortText && !tags.hasAnyOf(identifierTags()) && hasNumber(t))
        tags.add("number");
    return tags.take();
}

} // namespace vemba

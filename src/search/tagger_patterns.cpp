#include "search/tagger_patterns.h"

#include "core/json.h"

#include <QHash>

#include <algorithm>
#include <cstring>

// The tagger's patterns, in the ECMAScript dialect that EcmaRegex gives them. Each
// is compiled once, on first use. The three that find keys and tokens carry the
// published prefixes of those services.

namespace vemba::tagging {

namespace {

// The most backtracking one attempt of a pattern at one place may do: past it the
// pattern answers "no match" for the whole text. The patterns are written so that an
// attempt costs little whatever the text (a few thousand steps at most); the cap is
// there so that one that does not still ends at once.
constexpr int kAttemptWork = 100'000;

EcmaRegex compile(const char* utf8, const char* flags = "")
{
    return EcmaRegex(QString::fromUtf8(utf8), flags, kAttemptWork);
}

} // namespace

#define VEMBA_PATTERN(NAME, FLAGS, SOURCE)                                                                             \
    const EcmaRegex& NAME()                                                                                            \
    {                                                                                                                  \
        static const EcmaRegex re = compile(SOURCE, FLAGS);                                                            \
        return re;                                                                                                     \
    }

namespace re {

// A line-start pattern written as "(^|\n)\s*X" (or "^\s*X" with the multi-line
// flag) tries every line start in a run of blank lines and lets \s* run to the end
// of the run from each of them: quadratic in long blank runs. Such a pattern matches
// exactly when X stands after the last line start before it with only white space
// that is not a line terminator in between, so these are written that way.
// Two runs of one kind of character that may meet (as "\s*:?\s*", where the colon may
// be absent) split a long run in every way there is before failing, and a run before
// something optional is given back one character at a time, each a new attempt. Such
// runs are written so that one alone can take a character, and they never give one back
// (PCRE2's possessive "*+" and "++", which the engine under EcmaRegex takes as they are).
// clang-format off
VEMBA_PATTERN(url, "i", R"re(^[a-z][a-z0-9+.-]*://\S+$)re")
VEMBA_PATTERN(email, "", R"re(^[\w.+-]+@[\w-]+(\.[\w-]+)+$)re")
VEMBA_PATTERN(ipv4, "", R"re(^((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$)re")
VEMBA_PATTERN(color, "", R"re(^#([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$)re")
VEMBA_PATTERN(uuid, "", R"re(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$)re")
VEMBA_PATTERN(isoDate, "", R"re(^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2})?(\.\d+)?(Z|[+-]\d{2}:?\d{2})?)?$)re")
VEMBA_PATTERN(version, "", R"re(^v?\d+\.\d+(\.\d+)?([-+][0-9A-Za-z.]+)?$)re")
VEMBA_PATTERN(winPath, "", R"re(^([a-zA-Z]:\\|\\\\)[^\n]+$)re")
VEMBA_PATTERN(unixPath, "", R"re(^(/|~/|\./)[^\n ]+$)re")
VEMBA_PATTERN(relPath, "", R"re(^[\w.-]+(/[\w.-]+)+\.[A-Za-z0-9]{1,8}$)re")
VEMBA_PATTERN(mac, "", R"re(^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$)re")
VEMBA_PATTERN(hashHex, "", R"re(^([0-9a-f]{32}|[0-9a-f]{40}|[0-9a-f]{64})$)re")
VEMBA_PATTERN(geo, "", R"re(^[-+]?\d{1,2}\.\d+,\s?[-+]?\d{1,3}\.\d+$)re")
VEMBA_PATTERN(card, "", R"re(^\d{4}[ -]?\d{4}[ -]?\d{4}[ -]?\d{4}$)re")
VEMBA_PATTERN(iban, "", R"re(^[A-Z]{2}\d{2}[A-Z0-9 ]{11,32}$)re")
VEMBA_PATTERN(vin, "", R"re(^[A-HJ-NPR-Za-hj-npr-z0-9]{17}$)re")
VEMBA_PATTERN(postUk, "", R"re(^[A-Za-z]{1,2}\d[A-Za-z\d]?\s?\d[A-Za-z]{2}$)re")
VEMBA_PATTERN(postCa, "", R"re(^[A-CEGHJ-NPR-TVXYa-ceghj-npr-tvxy]\d[A-Za-z]\s?\d[A-Za-z]\d$)re")
VEMBA_PATTERN(base64, "", R"re(^[A-Za-z0-9+/]{64,}={0,2}$)re")
VEMBA_PATTERN(nonHex, "", R"re([G-Zg-z+/=])re")
VEMBA_PATTERN(ssn, "", R"re(^(?!000|666|9\d\d)\d{3}-(?!00)\d{2}-(?!0000)\d{4}$)re")
VEMBA_PATTERN(phone, "", R"re(^\+?[\d(][\d\s().-]{6,}$)re")
VEMBA_PATTERN(bareDomainValue, "i", R"re(^(?:www\.)?(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+(?:com|org|net|io|co|dev|app|ai|edu|gov|info|xyz|uk|ca|de|fr|jp|au|nl|eu|at|in|ch|fm|me|tv|to|ly|gg|be|us|se|no|it|es|pl|br|sh|st|is|cc|ee)(?:/\S*)?$)re")
VEMBA_PATTERN(invisibles, "", R"re([\u200B-\u200F\u202A-\u202E\u2060\uFEFF])re")

VEMBA_PATTERN(jwt, "", R"re(^eyJ[\w-]+\.[\w-]+\.[\w-]*$)re")
// Long-term access key ids of Amazon Web Services.
VEMBA_PATTERN(awsKey, "", R"re(\bAKIA[A-Z0-9]{16}\b)re")
// Secret, publishable and restricted API keys of Stripe.
VEMBA_PATTERN(skKey, "", R"re(\b(sk|pk|rk)_((?:live|test|prod)_)?[A-Za-z0-9]{16,}\b)re")
// GitHub classic and fine-grained tokens, Slack tokens, Google Cloud API keys,
// GitLab personal access tokens and npm access tokens.
VEMBA_PATTERN(prefixedToken, "", R"re(\bgh[pousr]_[A-Za-z0-9]{20,}\b|\bgithub_pat_[A-Za-z0-9_]{20,}\b|\bxox[baprs]-[A-Za-z0-9-]{10,}\b|\bAIza[A-Za-z0-9_-]{35}\b|\bglpat-[A-Za-z0-9_-]{20,}\b|\bnpm_[A-Za-z0-9]{36}\b)re")
VEMBA_PATTERN(codeHint, "m", R"re(^[ \t\v\f\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufeff]*(import |from |def |class |function |public |private |const |let |var |#include|package |func |fn |return |</?[a-z][\w-]*>)|=>|;\s*$)re")
VEMBA_PATTERN(todo, "m", R"re(^[ \t\v\f\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufeff]*[-*]\s\[[ xX]\]\s)re")
// "select ... from x ... where" is found by hasSelectFromClause, not here.
VEMBA_PATTERN(sql, "i", R"re(\b(insert\s+into|delete\s+from|create\s+(table|index|database)|alter\s+table|drop\s+(table|index|database))\b|\bselect\s+\*\s+from\b|^\s*select\b[\s\S]{1,400}?\bfrom\s+[\w."`(]|\bupdate\s+[\w."`]+\s+set\s+[\w"`]+\s*=)re")
VEMBA_PATTERN(xml, "", R"re(^\s*<\?xml|<\w+:\w+[ >])re")
VEMBA_PATTERN(stack, "m", R"re(^[ \t\v\f\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufeff]*(Traceback \(most recent call last\)|at [\w.$]+\([\w.]+:\d+\)|File ".+", line \d+|[\w.]+(Error|Exception):))re")
VEMBA_PATTERN(command, "m", R"re(^[ \t\v\f\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufeff]*(\$\s+([^\d\s]|\d\w*\s+\S)|sudo\s+\S|(git|npm|pnpm|yarn|docker|kubectl|brew|apt|pip|curl|ssh|cargo)\s+\w))re")
VEMBA_PATTERN(track, "", R"re(\b1Z[0-9A-Z]{16}\b)re")
VEMBA_PATTERN(trackKw, "i", R"re((tracking|fedex|usps|dhl))re")
VEMBA_PATTERN(trackNum, "", R"re(\b\d{12,22}\b)re")
VEMBA_PATTERN(otpKw, "i", R"re((verification|one[- ]?time|security|login|auth)\s+code|code\s+is\s+\d{4,8}|\b\d{4,8}\b\s+is\s+your)re")
VEMBA_PATTERN(otpNum, "", R"re(\b\d{4,8}\b)re")
VEMBA_PATTERN(receipt, "i", R"re((total|subtotal|amount due|grand total)(?:\s*+:)?\s*+[\$€£]\s?\d[\d,]*\.\d{2})re")
VEMBA_PATTERN(address, "", R"re(\d{1,6}\s+([A-Z][a-z]+\s){1,3}(St|Street|Ave|Avenue|Blvd|Rd|Road|Dr|Drive|Ln|Lane|Ct|Way|Pl|Place)\b[\s\S]{0,80}?,\s*[A-Z]{2}\s+\d{5}(-\d{4})?)re")
VEMBA_PATTERN(graph, "m", R"re(^[ \t\v\f\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufeff]*(graph\s+(TB|TD|BT|RL|LR)\b|flowchart\s+(TB|TD|BT|RL|LR)\b|sequenceDiagram\b|classDiagram\b|stateDiagram(-v2)?\b|erDiagram\b|gantt\b|journey\b|(strict\s+)?(di)?graph\s++(?:[\w"]++\s*+)?\{))re")
VEMBA_PATTERN(graphql, "m", R"re(^[ \t\v\f\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufeff]*(query|mutation|subscription)\s+(\w+\s*)?[({])re")
VEMBA_PATTERN(currency, "", R"re([$€£¥₹₩₽฿₺₪₴₦₨﷼]\s?\d[\d,]*(\.\d+)?|\bR\$\s?\d[\d,]*(\.\d+)?|\b\d[\d,]*(\.\d+)?\s?(USD|EUR|GBP|JPY|CAD|AUD|CHF|CNY|INR|KRW|BRL|RUB|MXN|SEK|NOK|DKK|PLN|ZAR|SGD|HKD|NZD|TRY|dollars?|euros?|pounds?|kr|Rs)\b|\b\d[\d,]*(\.\d+)?\s?zł|\b(USD|EUR|GBP|JPY|CAD|AUD|CHF|CNY|INR|KRW|BRL|RUB|MXN)\s?\d[\d,]*(\.\d+)?)re")
VEMBA_PATTERN(percent, "i", R"re(\b\d{1,3}(\.\d+)?\s?%|\b\d+(\.\d+)?\s?percent\b)re")
VEMBA_PATTERN(duration, "i", R"re(\b\d+(\.\d+)?\s?(sec(?:ond)?s?|min(?:ute)?s?|h(?:ou)?rs?|days?|weeks?|months?|years?|yrs?)\b)re")
VEMBA_PATTERN(time, "", R"re(\b([01]?\d|2[0-3]):[0-5]\d(:[0-5]\d)?\s?([AaPp][Mm])?\b|\b\d{1,2}\s?[AaPp][Mm]\b)re")
VEMBA_PATTERN(measure, "i", R"re(\b\d+(\.\d+)?\s?(mm|cm|km|kg|mg|ml|kb|mb|gb|tb|hz|khz|mhz|ghz|px|pt|kph|mph|fps|m|g|l|in|ft|yd|mi|lb|lbs|oz)\b|\b\d+(\.\d+)?\s?°[CF]?)re")
VEMBA_PATTERN(handle, "", R"re((^|\s)@[A-Za-z0-9_]{2,}\b)re")
VEMBA_PATTERN(hashtag, "", R"re((^|\s)#[A-Za-z][A-Za-z0-9_]+\b)re")
VEMBA_PATTERN(doi, "", R"re(\b10\.\d{4,9}/[-._;()/:A-Za-z0-9]+)re")
VEMBA_PATTERN(arxiv, "i", R"re(\barxiv[:\s/]\s*(?:\d{4}\.\d{4,5}(?:v\d+)?|[a-z-]+(?:\.[A-Z]{2})?/\d{7}))re")
VEMBA_PATTERN(orcid, "i", R"re(\borcid(?:\.org/\s*+|[:\s]++)(?:\d{4}-){3}\d{3}[\dxX]\b)re")
VEMBA_PATTERN(dms, "", R"re(\d{1,3}\s?°\s?\d{1,2}\s?['′]\s?(?:\d{1,2}(?:\.\d+)?\s?["″])?\s?[NSEWnsew]\b)re")
VEMBA_PATTERN(plusCode, "", R"re(\b(?=[23456789CFGHJMPQRVWX]*[CFGHJMPQRVWX])[23456789CFGHJMPQRVWX]{4,8}\+[23456789CFGHJMPQRVWX]{2,3}\b)re")
VEMBA_PATTERN(mdTable, "", R"re((^|\n)[ \t]*(?:\|[ \t]*)?:?-{3,}:?[ \t]*\|[ \t]*:?-{3,}:?)re")
VEMBA_PATTERN(isbnKw, "i", R"re(\bISBN(?:[-\s]?1[03])?\b)re")
VEMBA_PATTERN(isbnNum, "", R"re(\b(?:97[89][-\s]?)?(?:\d[-\s]?){9}[\dxX]\b)re")
VEMBA_PATTERN(swift, "", R"re((?:SWIFT|Swift|swift|BIC|Bic|bic)(?:\s+[Cc]ode)?\s*:\s*([A-Z]{6}[A-Z0-9]{2}(?:[A-Z0-9]{3})?)\b|(?:SWIFT|Swift|swift|BIC|Bic|bic)\s+[Cc]ode\s+([A-Z]{6}[A-Z0-9]{2}(?:[A-Z0-9]{3})?)\b)re")
VEMBA_PATTERN(gitKw, "i", R"re(\b(commit|sha\d*|revision|cherry-pick|rebase|git\s+\w+)\b)re")
VEMBA_PATTERN(shaHex, "", R"re(\b(?=[0-9a-f]*[a-f])(?=[0-9a-f]*\d)[0-9a-f]{7,40}\b)re")
VEMBA_PATTERN(hostPort, "i", R"re(\b(localhost|(?:\d{1,3}\.){3}\d{1,3}|[a-z0-9-]+(?:\.[a-z0-9-]+)+):(?:6553[0-5]|655[0-2]\d|65[0-4]\d\d|6[0-4]\d{3}|[1-9]\d{0,3})\b)re")
VEMBA_PATTERN(codeFileHost, "", R"re(\.(rs|py|ts|tsx|js|jsx|mjs|go|dart|cs|java|kt|kts|cpp|cc|c|h|hpp|rb|php|swift|scala|sh|ps1|vue|svelte|sql|yml|yaml|toml|json|xml|html|css|md|log|txt|csv|lock|conf|cfg|ini|ex|exs|erl|lua|jl|zig|tf)$)re")
VEMBA_PATTERN(hexdump, "", R"re((^|\n)[0-9a-fA-F]{6,8}[:\s]\s+(?:[0-9a-fA-F]{2}\s){4,})re")
VEMBA_PATTERN(envVar, "", R"re((?:^|\n)[ \t]*(?:export\s+)?([A-Z][A-Z0-9_]{2,})=\S)re")
VEMBA_PATTERN(math, "", R"re(\\(?:frac|sqrt|sum|int|prod|lim|alpha|beta|gamma|delta|theta|lambda|sigma|pi|infty|partial|nabla|cdot|times|leq|geq|neq|approx|begin|end)\b|\\\[|\\\]|\\\(|\\\)|\$\$[^$]+\$\$)re")
VEMBA_PATTERN(winPathInProse, "", R"re((?<![\w])(?:[a-zA-Z]:\\|\\\\)[^\s"<>|]+)re")
VEMBA_PATTERN(ticket, "", R"re(\b([A-Z]{2,10})-(\d{2,})\b)re")
VEMBA_PATTERN(routingKw, "i", R"re(\b(routing|aba|rtn)\b)re")
VEMBA_PATTERN(routingNum, "", R"re(\b\d{9}\b)re")
VEMBA_PATTERN(couponKw, "i", R"re(\b(coupon|promo(?:\s?code)?|voucher|discount|use\s+code)\b)re")
VEMBA_PATTERN(couponCode, "", R"re(\b(?=[A-Z0-9]*[A-Z])(?=[A-Z0-9]*\d)[A-Z0-9]{4,15}\b)re")
VEMBA_PATTERN(ethAddr, "", R"re(\b0x[a-fA-F0-9]{40}\b)re")
VEMBA_PATTERN(btcAddr, "", R"re(\bbc1[a-z0-9]{25,62}\b)re")
VEMBA_PATTERN(diff, "", R"re((^|\n)(diff --git |@@ -\d+(,\d+)? \+\d+(,\d+)? @@|index [0-9a-f]{7,}\.\.))re")
VEMBA_PATTERN(markdownHeadingOrFence, "m", R"re((^|\n)#{1,6}\s|```)re")
VEMBA_PATTERN(colorAdj, "i", R"re(\b(?:colou?rs?|background|foreground|shade|hue|swatch|palette|hex|rgba?|paint|fill|stroke|theme)\b[\s:=(-]+([a-z]{3,20})\b|\b([a-z]{3,20})[\s:=)-]+(?:colou?rs?|background|foreground|shade|hue|swatch|palette|hex|rgba?|paint|fill|stroke|theme)\b)re")
VEMBA_PATTERN(numRun, "", R"re(\d(?:[, -]?\d)*)re")

VEMBA_PATTERN(urlInProse, "i", R"re((https?://|www\.)\S+)re")
VEMBA_PATTERN(emailInProse, "", R"re([\w.+-]+@[\w-]+\.[\w.-]+)re")
VEMBA_PATTERN(ipInProse, "", R"re((?<![\w.])(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)(?![\w.]))re")
VEMBA_PATTERN(uuidInProse, "", R"re((?<![0-9a-fA-F-])[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}(?![0-9a-fA-F-]))re")
VEMBA_PATTERN(macInProse, "", R"re((?<![0-9A-Fa-f:-])(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}(?![0-9A-Fa-f:-]))re")
VEMBA_PATTERN(cardInProse, "", R"re((?<!\d)\d{4}[ -]?\d{4}[ -]?\d{4}[ -]?\d{4}(?!\d))re")
VEMBA_PATTERN(unixPathInProse, "", R"re((?<![\w:/~.])[~.]?(?:/[\w.-]+){2,}/?(?![\w]))re")
VEMBA_PATTERN(geoInProse, "", R"re((?<![\d.])[-+]?\d{1,2}\.\d{4,},\s?[-+]?\d{1,3}\.\d{4,}(?![\d.]))re")
VEMBA_PATTERN(phoneInProse, "", R"re((?<![\w.])(?:\+\d{1,3}[ .-]?)?\(?\d{3}\)?[ .-]\d{3}[.-]\d{4}(?!\d))re")
VEMBA_PATTERN(measureInProse, "i", R"re(\b\d+(\.\d+)?\s?(mm|cm|km|kg|mg|ml|kb|mb|gb|tb|hz|khz|mhz|ghz|px|pt|kph|mph|fps|ft|yd|mi|lb|lbs|oz)\b|\b\d+(\.\d+)?(in|m|g|l)\b|\b\d+(\.\d+)?\s?°[CF]?)re")
VEMBA_PATTERN(relPathInProse, "", R"re((?<![\w/])[\w.-]+(?:/[\w.-]+)+\.[A-Za-z0-9]{1,8}(?![\w]))re")
// clang-format on

} // namespace re

#undef VEMBA_PATTERN

namespace {

bool isAsciiWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// White space as ECMAScript's \s has it: its own white space, every space separator
// and the four line terminators.
bool isEcmaSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == 0x0B || u == 0x0C || u == u'\r' || u == u' ' || u == 0xA0 || u == 0xFEFF ||
        u == 0x2028 || u == 0x2029)
        return true;
    return u > 0xFF && c.category() == QChar::Separator_Space;
}

QChar asciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
}

} // namespace

QString wellFormed(const QString& s)
{
    if (QStringView(s).isValidUtf16())
        return s;
    QString out = s;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = out[i];
        if (c.isHighSurrogate() && i + 1 < n && out[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QString ecmaTrim(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isEcmaSpace(s[begin]))
        ++begin;
    while (end > begin && isEcmaSpace(s[end - 1]))
        --end;
    return (begin == 0 && end == s.size()) ? s : s.mid(begin, end - begin);
}

bool hasJwtInProse(const QString& s)
{
    // "\beyJ[\w-]{10,}\.[\w-]{10,}\.[\w-]{5,}" as a scan. Each part is a whole run of
    // [\w-] characters, so a start inside a run that an earlier start already read
    // cannot succeed where that one failed; skipping those keeps the scan linear.
    const qsizetype n = s.size();
    auto runEnd = [&](qsizetype i) {
        while (i < n && (isAsciiWord(s[i]) || s[i] == u'-'))
            ++i;
        return i;
    };
    qsizetype skipUntil = 0;
    for (qsizetype p = s.indexOf(QStringLiteral("eyJ")); p >= 0; p = s.indexOf(QStringLiteral("eyJ"), p + 1)) {
        if (p < skipUntil || (p > 0 && isAsciiWord(s[p - 1])))
            continue;
        const qsizetype first = runEnd(p + 3);
        skipUntil = first;
        if (first - (p + 3) < 10 || first >= n || s[first] != u'.')
            continue;
        const qsizetype second = runEnd(first + 1);
        if (second - (first + 1) < 10 || second >= n || s[second] != u'.')
            continue;
        if (runEnd(second + 1) - (second + 1) >= 5)
            return true;
    }
    return false;
}

bool hasSelectFromClause(const QString& s)
{
    // The pattern "\bselect\b[\s\S]{1,160}?\bfrom\s+[\w."`]+[\s\S]{0,160}?(\bwhere\b|
    // \bjoin\b|\border\s+by\b|\bgroup\s+by\b|\blimit\b|;)" as a scan. It tries every
    // "from" near every "select" and every split of each name, so many of them close
    // together cost it minutes on a long text. For a "from" the nearest "select" before it
    // decides the first half, and the first clause word after the name's first character
    // the second: each of those is searched for once and kept while it lies ahead.
    static const EcmaRegex select(QStringLiteral("\\bselect\\b"), "i");
    static const EcmaRegex from(QStringLiteral("\\bfrom\\s+[\\w.\"`]"), "i");
    static const EcmaRegex clause(
        QStringLiteral("\\bwhere\\b|\\bjoin\\b|\\border\\s+by\\b|\\bgroup\\s+by\\b|\\blimit\\b|;"), "i");
    constexpr qsizetype kReach = 160;
    const qsizetype n = s.size();
    auto isName = [&](qsizetype i) {
        const QChar c = s[i];
        return isAsciiWord(c) || c == u'.' || c == u'"' || c == u'`';
    };
    // The subject is validated by the first search only, as in forEachMatch.
    QRegularExpression::MatchOptions checked = QRegularExpression::NoMatchOption;
    auto find = [&](const EcmaRegex& re, qsizetype at) -> std::pair<qsizetype, qsizetype> {
        if (at > n)
            return {-1, -1};
        const QRegularExpressionMatch m = re.match(s, at, checked);
        checked = QRegularExpression::DontCheckSubjectStringMatchOption;
        return m.hasMatch() ? std::pair{m.capturedStart(0), m.capturedEnd(0)} : std::pair{qsizetype(-1), qsizetype(-1)};
    };
    std::pair<qsizetype, qsizetype> nextSelect = find(select, 0);
    if (nextSelect.first < 0)
        return false;
    qsizetype lastSelectEnd = -1;
    std::pair<qsizetype, qsizetype> nextClause{-2, -2}; // not searched yet
    for (std::pair<qsizetype, qsizetype> f = find(from, 0); f.first >= 0; f = find(from, f.first + 1)) {
        while (nextSelect.first >= 0 && nextSelect.second < f.first) {
            lastSelectEnd = nextSelect.second;
            nextSelect = find(select, nextSelect.second);
        }
        if (lastSelectEnd < 0 || f.first - lastSelectEnd > kReach)
            continue;
        const qsizetype name = f.second - 1;
        qsizetype nameEnd = name;
        while (nameEnd < n && isName(nameEnd))
            ++nameEnd;
        if (nextClause.first == -2 || (nextClause.first >= 0 && nextClause.first <= name))
            nextClause = find(clause, name + 1);
        if (nextClause.first < 0)
            return false; // no clause word after this name, nor after any later one
        if (nextClause.first <= nameEnd + kReach)
            return true;
    }
    return false;
}

void forEachHostPort(const QString& s, const std::function<bool(const QString& host)>& fn)
{
    // re::hostPort as a scan. The host stands right before a colon, so it ends where the
    // run of host characters before that colon ends; of the places in the run where the
    // pattern may start, the first that gives a host is the one the pattern finds. The
    // pattern instead walks the whole run again from each of its labels.
    static const EcmaRegex port(
        QStringLiteral("(?:6553[0-5]|655[0-2]\\d|65[0-4]\\d\\d|6[0-4]\\d{3}|[1-9]\\d{0,3})\\b"));
    const qsizetype n = s.size();
    auto isHostChar = [&](qsizetype i) {
        const QChar c = s[i];
        return (isAsciiWord(c) && c != u'_') || c == u'-' || c == u'.';
    };
    auto atBoundary = [&](qsizetype i) { return (i > 0 && isAsciiWord(s[i - 1])) != (i < n && isAsciiWord(s[i])); };
    QRegularExpression::MatchOptions checked = QRegularExpression::NoMatchOption;
    qsizetype searchFrom = 0;
    for (qsizetype colon = s.indexOf(u':'); colon >= 0; colon = s.indexOf(u':', colon + 1)) {
        if (colon == searchFrom || !isHostChar(colon - 1))
            continue;
        const QRegularExpressionMatch m =
            port.match(s, colon + 1, checked | QRegularExpression::AnchorAtOffsetMatchOption);
        checked = QRegularExpression::DontCheckSubjectStringMatchOption;
        if (!m.hasMatch())
            continue;
        qsizetype runStart = colon;
        while (runStart > searchFrom && isHostChar(runStart - 1))
            --runStart;
        // Dotted labels: no empty label, at least two, starting at a word boundary.
        qsizetype lowest = runStart;
        qsizetype lastDot = -1;
        for (qsizetype i = runStart; i < colon; ++i) {
            if (s[i] != u'.')
                continue;
            lastDot = i;
            if (i + 1 < colon && s[i + 1] == u'.')
                lowest = i + 1;
        }
        qsizetype start = -1;
        if (lastDot >= 0 && lastDot != colon - 1) {
            for (qsizetype i = lowest; i < lastDot && start < 0; ++i) {
                if (s[i] != u'.' && atBoundary(i))
                    start = i;
            }
        }
        const qsizetype local = colon - 9;
        if (local >= runStart && (start < 0 || local < start) && atBoundary(local) &&
            QStringView(s).mid(local, 9).compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            start = local;
        if (start < 0)
            continue;
        if (!fn(s.mid(start, colon - start)))
            return;
        searchFrom = m.capturedEnd(0);
        colon = searchFrom - 1;
    }
}

bool hasRelPathInProse(const QString& s)
{
    // re::relPathInProse as a scan. From every place it may start inside a run of dotted
    // words the pattern reads the run to its end again; but every such place in a run
    // leads on in the same way, so the first one stands for the rest of its run and for
    // the pieces after it up to an empty one.
    const qsizetype n = s.size();
    auto isPieceChar = [&](QChar c) { return isAsciiWord(c) || c == u'.' || c == u'-'; };
    bool started = false; // a place the pattern may start lies behind, in this path
    bool crossed = false; // and a "/" since it
    qsizetype pieceStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c == u'/') {
            if (i == pieceStart)
                started = false;
            else if (started)
                crossed = true;
            pieceStart = i + 1;
            continue;
        }
        if (!isPieceChar(c)) {
            started = false;
            pieceStart = i + 1;
            continue;
        }
        if (!started && (i == 0 || (!isAsciiWord(s[i - 1]) && s[i - 1] != u'/'))) {
            started = true;
            crossed = false;
        }
        if (c != u'.' || !started || !crossed || i == pieceStart)
            continue;
        // An extension: one to eight letters or digits, then no word character.
        qsizetype end = i + 1;
        while (end < n && end - i <= 9 && isAsciiWord(s[end]) && s[end] != u'_')
            ++end;
        if (end - i - 1 >= 1 && end - i - 1 <= 8 && (end == n || !isAsciiWord(s[end])))
            return true;
    }
    return false;
}

void forEachBareDomain(const QString& s, const std::function<void(qsizetype, qsizetype)>& fn)
{
    // The pattern "\b(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+(?:com|org|...|eu)\b"
    // (letters without case) as a scan. From a start, the labels run greedily up to the
    // last dot they can reach; the top-level domain is then tried after each of those
    // dots from the last back to the first. When all fail, no start before that last
    // dot can succeed either (it would reach the same dots), so the scan moves on from
    // there instead of restarting at every label: linear where the pattern is not.
    static const char* const tlds[] = {"com",  "org", "net", "io", "co", "dev", "app", "ai", "edu", "gov",
                                       "info", "xyz", "uk",  "ca", "de", "fr",  "jp",  "au", "nl",  "eu"};
    const qsizetype n = s.size();
    auto isAlnum = [&](qsizetype i) { return isAsciiWord(s[i]) && s[i] != u'_'; };
    auto labelEnd = [&](qsizetype i) -> qsizetype { // the dot after a valid label at i, or -1
        qsizetype j = i;
        while (j < n && j - i <= 63 && (isAlnum(j) || s[j] == u'-'))
            ++j; // a label is at most 63 long: no need to read further
        if (j >= n || s[j] != u'.' || j == i || j - i > 63 || !isAlnum(i) || !isAlnum(j - 1))
            return -1;
        return j;
    };
    auto tldEnd = [&](qsizetype i) -> qsizetype {
        for (const char* tld : tlds) {
            const qsizetype len = qsizetype(strlen(tld));
            if (i + len > n)
                continue;
            bool same = true;
            for (qsizetype k = 0; k < len && same; ++k)
                same = asciiLower(s[i + k]) == QChar(char16_t(tld[k]));
            if (same && (i + len == n || !isAsciiWord(s[i + len])))
                return i + len;
        }
        return -1;
    };
    qsizetype p = 0;
    while (p < n) {
        if (!isAlnum(p) || (p > 0 && isAsciiWord(s[p - 1]))) {
            ++p;
            continue;
        }
        QList<qsizetype> afterDots;
        for (qsizetype q = p;;) {
            const qsizetype dot = labelEnd(q);
            if (dot < 0)
                break;
            afterDots << dot + 1;
            q = dot + 1;
        }
        qsizetype end = -1;
        for (qsizetype k = afterDots.size() - 1; k >= 0 && end < 0; --k)
            end = tldEnd(afterDots[k]);
        if (end >= 0) {
            fn(p, end);
            p = end;
        }
        else {
            p = afterDots.isEmpty() ? p + 1 : afterDots.back();
        }
    }
}

bool hasMarkdownMarkers(const QString& s)
{
    // A heading or a code fence by pattern; an inline link "[text](target)" by a scan.
    if (re::markdownHeadingOrFence().test(s))
        return true;
    // "[" then one or more characters other than "]", "]", "(", one or more other
    // than ")", ")". For a "]" the first "[" since the previous "]" decides whether a
    // label exists; then the first ")" after "](" decides the target.
    const qsizetype n = s.size();
    qsizetype firstOpen = -1; // the first "[" since the previous "]"

    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == u'[') {
            if (firstOpen < 0)
                firstOpen = i;
            ++i;
            continue;
        }
        if (c != u']') {
            ++i;
            continue;
        }
        // A label needs a "[" with at least one character before this "]": the first
        // "[" of the run is the best candidate.
        const bool label = firstOpen >= 0 && firstOpen < i - 1;
        firstOpen = -1;
        if (!label || i + 1 >= n || s[i + 1] != u'(') {
            ++i;
            continue;
        }
        const qsizetype close = s.indexOf(u')', i + 2);
        if (close < 0)
            return false; // no ")" anywhere later: no later link can close either
        if (close > i + 2)
            return true;
        i = i + 2; // "]()" has an empty target; go on after the "("
    }
    return false;
}

bool hasHtml(const QString& s)
{
    if (s.contains(QStringLiteral("<!DOCTYPE html"), Qt::CaseInsensitive))
        return true;
    // An element "<name ...>" closed later by "</name>" (letters compared without
    // case). Instead of searching forward from every opening tag, note where each
    // closing name occurs last and compare positions: linear in the text.
    const qsizetype n = s.size();
    QHash<QString, qsizetype> lastClose;
    for (qsizetype i = s.indexOf(QStringLiteral("</")); i >= 0; i = s.indexOf(QStringLiteral("</"), i + 1)) {
        qsizetype j = i + 2;
        if (j >= n || !isAsciiLetter(s[j]))
            continue;
        while (j < n && (isAsciiWord(s[j]) || s[j] == u'-'))
            ++j;
        if (j < n && s[j] == u'>') {
            QString name = s.mid(i + 2, j - i - 2);
            for (QChar& c : name)
                c = asciiLower(c);
            lastClose.insert(name, i);
        }
    }
    if (lastClose.isEmpty())
        return false;
    qsizetype nextGt = -1; // cache of the first ">" at or after a position, moving forward only
    for (qsizetype i = s.indexOf(u'<'); i >= 0 && i + 1 < n; i = s.indexOf(u'<', i + 1)) {
        qsizetype j = i + 1;
        if (!isAsciiLetter(s[j]))
            continue;
        while (j < n && (isAsciiWord(s[j]) || s[j] == u'-'))
            ++j;
        if (j >= n)
            break;
        qsizetype tagEnd;
        if (s[j] == u'>') {
            tagEnd = j;
        }
        else if (isEcmaSpace(s[j])) {
            if (nextGt < j)
                nextGt = s.indexOf(u'>', j);
            if (nextGt < 0)
                return false; // no ">" left: no later tag can end either
            tagEnd = nextGt;
        }
        else {
            continue;
        }
        QString name = s.mid(i + 1, j - i - 1);
        for (QChar& c : name)
            c = asciiLower(c);
        const auto it = lastClose.constFind(name);
        if (it != lastClose.constEnd() && *it > tagEnd)
            return true;
    }
    return false;
}

Charset Charset::of(const QString& s)
{
    Charset c;
    for (const QChar ch : s) {
        switch (ch.unicode()) {
        case u'@':
            c.hasAt = true;
            break;
        case u'.':
            c.hasDot = true;
            break;
        case u',':
            c.hasComma = true;
            break;
        case u':':
            c.hasColon = true;
            break;
        case u'-':
            c.hasDash = true;
            break;
        case u'/':
            c.hasSlash = true;
            break;
        case u'\\':
            c.hasBackslash = true;
            break;
        default:
            if (ch.unicode() >= u'0' && ch.unicode() <= u'9')
                c.hasDigit = true;
        }
    }
    return c;
}

QString unwrap(const QString& s)
{
    static const QString openers = QStringLiteral("\"'`<(");
    static const QString closers = QStringLiteral("\"'`>)");
    QString v = ecmaTrim(re::invisibles().replaceAll(s, QString()));
    for (int round = 0; round < 2; ++round) {
        if (v.size() < 2)
            break;
        const qsizetype k = openers.indexOf(v.front());
        if (k < 0 || v.back() != closers[k])
            break;
        v = ecmaTrim(v.mid(1, v.size() - 2));
    }
    if (v.size() >= 3 && (v.back() == u'.' || v.back() == u','))
        v.chop(1);
    return v;
}

bool isBareDomainValue(const QString& s)
{
    if (!re::bareDomainValue().test(s))
        return false;
    static const QStringList ambiguousTlds = {"sh", "app", "ai", "in", "cc", "pl", "dev", "st", "info"};
    const qsizetype slash = s.indexOf(u'/');
    const QString host = (slash < 0 ? s : s.left(slash)).toLower();
    const qsizetype dot = host.lastIndexOf(u'.');
    const QString tld = dot < 0 ? host : host.mid(dot + 1);
    if (!ambiguousTlds.contains(tld))
        return true;
    return slash >= 0 || host.startsWith(QStringLiteral("www.")) || host.split(u'.').size() >= 3;
}

bool luhnOk(const QString& s)
{
    QList<int> digits;
    for (const QChar c : s) {
        if (c >= u'0' && c <= u'9')
            digits << (c.unicode() - u'0');
    }
    if (digits.size() != 16)
        return false;
    int sum = 0;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i];
        if (i % 2 == 1) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
    }
    return sum % 10 == 0;
}

bool ibanOk(const QString& s)
{
    static const EcmaRegex shape = compile(R"re(^[A-Z]{2}\d{2}[A-Z0-9]+$)re");
    QString v = s;
    v.remove(u' ');
    v = v.toUpper();
    if (v.size() < 15 || v.size() > 34 || !shape.test(v))
        return false;
    const QString moved = v.mid(4) + v.left(4);
    int remainder = 0;
    for (const QChar c : moved) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            remainder = (remainder * 10 + (u - u'0')) % 97;
        }
        else {
            const int value = u - u'A' + 10; // two decimal digits
            remainder = (remainder * 10 + value / 10) % 97;
            remainder = (remainder * 10 + value % 10) % 97;
        }
    }
    return remainder == 1;
}

bool vinOk(const QString& s)
{
    static const int weights[17] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    // Transliteration of A..Z; 0 marks the letters a VIN never holds (I, O, Q).
    static const int letters[26] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 0, 7, 0, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    const QString v = s.toUpper();
    if (v.size() != 17)
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const char16_t u = v[i].unicode();
        int value;
        if (u >= u'0' && u <= u'9')
            value = u - u'0';
        else if (u >= u'A' && u <= u'Z' && letters[u - u'A'] != 0)
            value = letters[u - u'A'];
        else
            return false;
        sum += value * weights[i];
    }
    const int r = sum % 11;
    const QChar expected = r == 10 ? QChar(u'X') : QChar(char16_t(u'0' + r));
    return v[8] == expected;
}

bool abaOk(const QString& s)
{
    if (s.size() != 9)
        return false;
    int d[9];
    for (int i = 0; i < 9; ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return false;
        d[i] = s[i].unicode() - u'0';
    }
    return (3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5] + d[8])) % 10 == 0;
}

int digitCount(const QString& s)
{
    int n = 0;
    for (const QChar c : s) {
        if (c >= u'0' && c <= u'9')
            ++n;
    }
    return n;
}

bool hasNumber(const QString& s)
{
    return anyMatch(re::numRun(), s, [](const QRegularExpressionMatch& m) { return digitCount(m.captured(0)) >= 6; });
}

bool looksJson(const QString& s)
{
    if (s.size() < 2)
        return false;
    const QChar first = s.front();
    const QChar last = s.back();
    if (!((first == u'{' && last == u'}') || (first == u'[' && last == u']')))
        return false;
    // Validation only: no document is built, so a deep or large text costs no tree.
    return Json::accept(s.toStdString());
}

bool looksTabular(const QString& s)
{
    static const EcmaRegex endsInCall = compile(R"re(\)[,;]?\s*$)re");
    // The lines are looked at where they stand: a huge text has hundreds of thousands.
    QList<QStringView> lines;
    for (const QStringView line : QStringView(s).split(u'\n')) {
        if (!std::all_of(line.begin(), line.end(), isEcmaSpace))
            lines << line;
    }
    if (lines.size() < 2)
        return false;
    bool indented = true;
    for (const QStringView line : lines) {
        if (!(line.startsWith(u'\t') || line.startsWith(u' '))) {
            indented = false;
            break;
        }
    }
    auto leftTrimmed = [](QStringView line) {
        qsizetype i = 0;
        while (i < line.size() && isEcmaSpace(line[i]))
            ++i;
        return line.mid(i);
    };
    const qsizetype firstTabs = (indented ? leftTrimmed(lines.front()) : lines.front()).count(u'\t');
    if (firstTabs >= 1) {
        bool same = true;
        for (const QStringView line : lines) {
            if ((indented ? leftTrimmed(line) : line).count(u'\t') != firstTabs) {
                same = false;
                break;
            }
        }
        if (same)
            return true;
    }
    if (lines.size() < 3)
        return false;
    if (re::codeHint().test(s))
        return false;
    bool allCalls = true;
    for (const QStringView line : lines) {
        qsizetype end = line.size();
        while (end > 0 && isEcmaSpace(line[end - 1]))
            --end;
        if (!endsInCall.test(line.left(end).toString())) {
            allCalls = false;
            break;
        }
    }
    if (allCalls)
        return false;
    const qsizetype firstCommas = lines.front().count(u',');
    if (firstCommas < 2)
        return false;
    for (const QStringView line : lines) {
        if (line.count(u',') != firstCommas)
            return false;
    }
    return true;
}

std::optional<QString> hostFromUrl(const QString& s)
{
    QString t = ecmaTrim(s);
    const qsizetype scheme = t.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        t = t.mid(scheme + 3);
    if (t.left(4).toLower() == QStringLiteral("www."))
        t = t.mid(4);
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == u'/' || c == u'?' || c == u'#' || isEcmaSpace(c)) {
            t.truncate(i);
            break;
        }
    }
    const qsizetype at = t.indexOf(u'@');
    if (at >= 0)
        t = t.mid(at + 1);
    const qsizetype colon = t.indexOf(u':');
    if (colon >= 0)
        t.truncate(colon);
    t = t.toLower();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

} // namespace vemba::tagging

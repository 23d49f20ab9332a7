/*
 * Compares the tagger's scans and rewritten patterns with plain patterns spelled out here, on
 * texts joined at random from chosen pieces. The plain pattern decides what is right, so a change
 * of the tagger's rules has to be made in both places. The generators have fixed seeds, so a
 * failing text comes up again on the next run.
 */
#include "search/heuristic_tags.h"
#include "search/tagger_patterns.h"

#include "qt_printers.h"
#include "random_text.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

// The tagger finds a few things by linear scans or by rewritten patterns instead of
// the plain patterns, which backtrack badly on long hostile input. On short random
// text, where the plain patterns are quick, both must agree exactly.

using namespace vemba;
using namespace vemba::tagging;
using vemba::testing::randomText;

namespace {

// Gives the start and end of each match, so that a scan has to agree on the bounds too and not
// only on whether something was found.
QList<std::pair<qsizetype, qsizetype>> spans(const EcmaRegex& re, const QString& s)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    for (const QRegularExpressionMatch& m : re.matchAll(s))
        out << std::pair{m.capturedStart(0), m.capturedEnd(0)};
    return out;
}

constexpr int kRounds = 4000;

} // namespace

TEST(TaggerScans, BareDomainsMatchThePattern)
{
    const EcmaRegex plain(QStringLiteral("\\b(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+(?:com|org|net|io|co|dev|app|"
                                         "ai|edu|gov|info|xyz|uk|ca|de|fr|jp|au|nl|eu)\\b"),
                          "i");
    QRandomGenerator rng(7);
    const QStringList pieces = {"a", "b", "x", "Co", "com", "m", "io", ".", ".", "-", "_", " ", "9", "info", "uk", "/"};
    // A label may have 1 + 61 + 1 = 63 characters, so 63 letters match and 64 do not. In _a.com
    // there is no word boundary before the a, while -a.com matches from the a on.
    QStringList texts = {
        "see example.com and a.b.co.uk!", "x.comx y.co",      "-a.com", "_a.com", "a..com", QString(64, u'a') + ".com",
        QString(63, u'a') + ".com",       "WWW.EXAMPLE.ORG/x"};
    for (int i = 0; i < kRounds; ++i)
        texts << randomText(rng, pieces, 14);
    // Has to end above 200 and below 3800, a twentieth of the 4000 rounds from either end.
    int withDomains = 0;
    for (const QString& s : texts) {
        QList<std::pair<qsizetype, qsizetype>> scanned;
        forEachBareDomain(s, [&](qsizetype b, qsizetype e) { scanned << std::pair{b, e}; });
        ASSERT_EQ(scanned, spans(plain, s)) << s.toStdString();
        withDomains += !scanned.isEmpty();
    }
    // The random texts exercise both outcomes.
    EXPECT_GT(withDomains, kRounds / 20);
    EXPECT_LT(withDomains, kRounds - kRounds / 20);
}

TEST(TaggerScans, TokensLinksAndElementsMatchThePatterns)
{
    const EcmaRegex jwt(QStringLiteral("\\beyJ[\\w-]{10,}\\.[\\w-]{10,}\\.[\\w-]{5,}"));
    const EcmaRegex markdown(QStringLiteral("(^|\\n)#{1,6}\\s|```|\\[[^\\]]+\\]\\([^)]+\\)"), "m");
    // The backreference asks for the name of the opening tag again, in any case because of the i
    // flag; hence both div and Div among the pieces.
    const EcmaRegex html(QStringLiteral("<!DOCTYPE html|<([a-z][\\w-]*)(\\s[^>]*)?>[\\s\\S]*?</\\1>"), "i");
    QRandomGenerator rng(11);
    const QStringList jwtPieces = {".", ".", ".", "eyJ", "-", "x", " ", "!"};
    const QStringList mdPieces = {"[", "]", "(", ")", "a", " ", "\n", "#", "##", "`", "```", "]("};
    const QStringList htmlPieces = {"<", ">", "</", "a", "B", "div", "Div", " ", "\n", "-", "x=1", "<!DOCTYPE html",
                                    "/"};
    int hits[3] = {0, 0, 0};
    for (int i = 0; i < kRounds; ++i) {
        // Token-shaped text: "eyJ" and three runs of random length between random
        // separators, with random text around.
        QString j = randomText(rng, jwtPieces, 3);
        for (int part = 0; part < 3; ++part) {
            // The second and third run start with a random piece, a dot in three of eight draws,
            // so broken tokens come up beside whole ones.
            j += part == 0 ? QStringLiteral("eyJ") : jwtPieces[int(rng.bounded(qsizetype(jwtPieces.size())))];
            // The upper bound is excluded: lengths run from 3 to 14, on both sides of the minimum
            // of 10, 10 and 5 characters that the three parts of the pattern ask for.
            const int len = int(rng.bounded(3, 15));
            for (int k = 0; k < len; ++k)
                j += QChar(u"ab-_Z9"[rng.bounded(6)]);
        }
        j += randomText(rng, jwtPieces, 2);
        ASSERT_EQ(hasJwtInProse(j), jwt.test(j)) << j.toStdString();
        const QString m = randomText(rng, mdPieces, 12);
        ASSERT_EQ(hasMarkdownMarkers(m), markdown.test(m)) << m.toStdString();
        const QString h = randomText(rng, htmlPieces, 12);
        ASSERT_EQ(hasHtml(h), html.test(h)) << h.toStdString();
        hits[0] += jwt.test(j);
        hits[1] += markdown.test(m);
        hits[2] += html.test(h);
    }
    for (int n : hits) {
        EXPECT_GT(n, kRounds / 50);
        EXPECT_LT(n, kRounds - kRounds / 50);
    }
}

TEST(TaggerScans, LineStartPatternsMatchTheirPlainForms)
{
    struct Pair {
        const EcmaRegex& rewritten;
        EcmaRegex plain;
    };
    // In the plain forms \s* also runs over line ends, so each line start goes over the blank
    // lines after it again: 1000 blank lines come to about 1000 * 1001 / 2 = 500500 characters.
    // The rewritten forms must give the same answers, also where blank lines stand before the
    // keyword.
    const Pair pairs[] = {
        {re::codeHint(), EcmaRegex(QStringLiteral("(^|\\n)\\s*(import |from |def |class |function |public |private "
                                                  "|const |let |var |#include|package |func |fn |return "
                                                  "|</?[a-z][\\w-]*>)|=>|;\\s*$"),
                                   "m")},
        {re::todo(), EcmaRegex(QStringLiteral("(^|\\n)\\s*[-*]\\s\\[[ xX]\\]\\s"), "m")},
        {re::stack(),
         EcmaRegex(QStringLiteral("^\\s*(Traceback \\(most recent call last\\)|at [\\w.$]+\\([\\w.]+:\\d+\\)|"
                                  "File \".+\", line \\d+|[\\w.]+(Error|Exception):)"),
                   "m")},
        {re::command(), EcmaRegex(QStringLiteral("(^|\\n)\\s*(\\$\\s+([^\\d\\s]|\\d\\w*\\s+\\S)|sudo\\s+\\S|(git|npm|"
                                                 "pnpm|yarn|docker|kubectl|brew|apt|pip|curl|ssh|cargo)\\s+\\w)"),
                                  "m")},
        {re::graph(),
         EcmaRegex(QStringLiteral("(^|\\n)\\s*(graph\\s+(TB|TD|BT|RL|LR)\\b|flowchart\\s+(TB|TD|BT|RL|LR)"
                                  "\\b|sequenceDiagram\\b|classDiagram\\b|stateDiagram(-v2)?\\b|erDiagram\\"
                                  "b|gantt\\b|journey\\b|(strict\\s+)?(di)?graph\\s+[\\w\"]*\\s*\\{)"),
                   "m")},
        {re::graphql(), EcmaRegex(QStringLiteral("(^|\\n)\\s*(query|mutation|subscription)\\s+(\\w+\\s*)?[({]"), "m")},
    };
    QRandomGenerator rng(13);
    // In ECMAScript \s takes in U+00A0 and U+2028, and with the m flag ^ also matches after \r and
    // U+2028. These pieces put such characters before the keywords, where a rewritten line start
    // could differ from the plain one.
    const QStringList pieces = {"\n",    " ",        "\t",     "\r",      "\u00A0",    "\u2028",
                                "x",     "import ",  "- [ ] ", "* [x] ",  "$ ls",      "sudo rm",
                                "git a", "graph TD", "gantt",  "query {", "Error:",    "at a.b(c.d:1)",
                                "=>",    ";",        "fn ",    "<p>",     "digraph {", "File \"a\", line 3"};
    QList<int> hits(std::size(pairs), 0);
    for (int i = 0; i < kRounds; ++i) {
        const QString s = randomText(rng, pieces, 8);
        for (size_t k = 0; k < std::size(pairs); ++k)
            hits[k] += pairs[k].plain.test(s);
        for (const Pair& p : pairs)
            ASSERT_EQ(p.rewritten.test(s), p.plain.test(s))
                << p.plain.pattern().toStdString() << " on " << s.toStdString();
    }
}

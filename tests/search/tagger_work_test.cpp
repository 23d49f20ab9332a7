#include "qt_printers.h"
#include "random_text.h"
#include "search/heuristic_tags.h"
#include "search/prose_terms.h"
#include "search/tagger_patterns.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

// Texts made to make the tagger's patterns backtrack: each attempt of a pattern at one
// place must stay small whatever the text, and the scans that stand for patterns which
// cannot be written so must answer as those patterns do.

using namespace vemba;
using namespace vemba::tagging;
using vemba::testing::randomText;

namespace {

QString repeated(const QString& unit, qsizetype size)
{
    QString s;
    s.reserve(size + unit.size());
    while (s.size() < size)
        s += unit;
    return s;
}

// A run of one character long enough that splitting it every way runs far past the cap.
constexpr qsizetype kRun = 1 << 15;
// Far more than any attempt of a pattern in use needs, far less than a runaway.
constexpr int kSmallWork = 10'000;

const QString kClauseWords = QStringLiteral("\\bwhere\\b|\\bjoin\\b|\\border\\s+by\\b|\\bgroup\\s+by\\b|\\blimit\\b|;");

EcmaRegex plainSelectFrom()
{
    return EcmaRegex(QStringLiteral("\\bselect\\b[\\s\\S]{1,160}?\\bfrom\\s+[\\w.\"`]+[\\s\\S]{0,160}?(") +
                         kClauseWords + u')',
                     "i");
}

} // namespace

TEST(TaggerWork, ACappedPatternThatRunsAwayAnswersNoMatch)
{
    // Nested repeats over forty letters: some trillion ways to fail without the cap.
    const EcmaRegex nested(QStringLiteral("^(a+)+b"));
    const QString hostile = QString(40, u'a') + QStringLiteral("cb");
    const QRegularExpressionMatch m = nested.withWorkLimit(100'000).match(hostile);
    EXPECT_FALSE(m.hasMatch());
    EXPECT_FALSE(m.isValid());
    EXPECT_TRUE(nested.withWorkLimit(100'000).test(QStringLiteral("aaab")));
    // Every tagger pattern carries a cap: the same runaway inside one of them ends too.
    EXPECT_TRUE(re::sql().translated().startsWith(QStringLiteral("(*LIMIT_MATCH=")));
    EXPECT_TRUE(re::receipt().translated().startsWith(QStringLiteral("(*LIMIT_MATCH=")));
}

TEST(TaggerWork, HostileTextsKeepEachAttemptSmall)
{
    struct Case {
        const char* name;
        const EcmaRegex& inUse;
        EcmaRegex plain; // the pattern as it was written first
        QString text;
    };
    const QString crafted = QStringLiteral("x ") + repeated("select from " + QString(140, u'a') + u' ', 1 << 18);
    const QString spaces(kRun, u' ');
    const Case cases[] = {
        {"sql", re::sql(),
         EcmaRegex(QStringLiteral("\\b(insert\\s+into|delete\\s+from)\\b|^\\s*select\\b[\\s\\S]{1,400}?\\bfrom\\s+[\\w."
                                  "\"`(]|\\bselect\\b[\\s\\S]{1,160}?\\bfrom\\s+[\\w.\"`]+[\\s\\S]{0,160}?(") +
                       kClauseWords + u')',
                   "i"),
         crafted},
        {"receipt", re::receipt(),
         EcmaRegex(QStringLiteral("(total|subtotal|amount due|grand total)\\s*:?\\s*[\\$€£]\\s?\\d[\\d,]*\\.\\d{2}"), "i"),
         "total" + spaces + "x $1.00"},
        {"orcid", re::orcid(),
         EcmaRegex(QStringLiteral("\\borcid(?:\\.org/|[:\\s]+)\\s*(?:\\d{4}-){3}\\d{3}[\\dxX]\\b"), "i"),
         "orcid" + spaces + "x 0000-0001-2345-6789"},
        {"graph", re::graph(),
         EcmaRegex(QStringLiteral("^[ \\t]*(?:strict\\s+)?(?:di)?graph\\s+[\\w\"]*\\s*\\{"), "m"),
         "graph" + spaces + "x-{"},
        {"mdTable", re::mdTable(),
         EcmaRegex(QStringLiteral("(^|\\n)[ \\t]*\\|?[ \\t]*:?-{3,}:?[ \\t]*\\|[ \\t]*:?-{3,}:?")),
         "\n" + spaces + "x---|---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is hostile: the plain form runs past the cap.
        EXPECT_FALSE(c.plain.withWorkLimit(kSmallWork).match(c.text).isValid());
        const QRegularExpressionMatch m = c.inUse.withWorkLimit(kSmallWork).match(c.text);
        EXPECT_TRUE(m.isValid());
        EXPECT_FALSE(m.hasMatch());
        // The pattern in use still finds what it is for.
        EXPECT_EQ(c.inUse.test(c.text + "\n" + c.name), c.plain.test(c.text + "\n" + c.name));
    }
}

TEST(TaggerWork, RewrittenRunsMatchTheirPlainForms)
{
    struct Pair {
        const EcmaRegex& rewritten;
        EcmaRegex plain;
        QStringList pieces;
    };
    const Pair pairs[] = {
        {re::receipt(),
         EcmaRegex(QStringLiteral("(total|subtotal|amount due|grand total)\\s*:?\\s*[\\$€£]\\s?\\d[\\d,]*\\.\\d{2}"), "i"),
         {"total", "Total", " ", "\n", ":", "$1.00", "€ 1,2.34", "$", "1", ".00", "x"}},
        {re::orcid(), EcmaRegex(QStringLiteral("\\borcid(?:\\.org/|[:\\s]+)\\s*(?:\\d{4}-){3}\\d{3}[\\dxX]\\b"), "i"),
         {"orcid", "ORCID", ".org/", " ", ":", "\n", "0000-0000-0000-000X", "0000-", "000", "1", "x"}},
        {re::mdTable(), EcmaRegex(QStringLiteral("(^|\\n)[ \\t]*\\|?[ \\t]*:?-{3,}:?[ \\t]*\\|[ \\t]*:?-{3,}:?")),
         {"\n", " ", "\t", "|", ":", "-", "---", "x"}},
    };
    QRandomGenerator rng(17);
    for (const Pair& p : pairs) {
        int hits = 0;
        for (int i = 0; i < 4000; ++i) {
            const QString s = randomText(rng, p.pieces, 12);
            ASSERT_EQ(p.rewritten.test(s), p.plain.test(s)) << p.plain.pattern().toStdString() << " on " << s.toStdString();
            hits += p.plain.test(s);
        }
        EXPECT_GT(hits, 20) << p.plain.pattern().toStdString();
    }
}

TEST(TaggerWork, ScansAnswerAsThePatternsTheyStandFor)
{
    const EcmaRegex selectFrom = plainSelectFrom();
    QRandomGenerator rng(19);
    const QStringList sqlPieces = {"select", "SELECT", "from", " from ", " ", "\n", "a", "t.x", "\"", "`", "where",
                                   " where", "join", " order by", "group  by", ";", "limit", "_", QString(60, u'x'),
                                   QString(100, u' ')};
    const QStringList hostPieces = {"a", "b9", ".", ".", "-", "_", ":", ":80", ":65535", ":65536", "localhost",
                                    "LocalHost", "1.2.3.4", "x.rs", ".py", " ", "0", "/"};
    const QStringList pathPieces = {"a", "b", ".", ".", "-", "_", "/", "/", "txt", "tar.gz", "x9", " ", ":",
                                    "abcdefghi", "~"};
    int hits[3] = {0, 0, 0};
    for (int i = 0; i < 6000; ++i) {
        const QString q = randomText(rng, sqlPieces, 12);
        ASSERT_EQ(hasSelectFromClause(q), selectFrom.test(q)) << q.toStdString();
        hits[0] += selectFrom.test(q);

        const QString h = randomText(rng, hostPieces, 10);
        QStringList byPattern;
        forEachMatch(re::hostPort(), h, [&](const QRegularExpressionMatch& m) {
            byPattern << m.captured(1);
            return true;
        });
        QStringList byScan;
        forEachHostPort(h, [&](const QString& host) {
            byScan << host;
            return true;
        });
        ASSERT_EQ(byScan, byPattern) << h.toStdString();
        hits[1] += !byPattern.isEmpty();

        const QString p = randomText(rng, pathPieces, 12);
        ASSERT_EQ(hasRelPathInProse(p), re::relPathInProse().test(p)) << p.toStdString();
        hits[2] += re::relPathInProse().test(p);
    }
    for (int n : hits)
        EXPECT_GT(n, 20);
}

TEST(TaggerWork, LongHostileTextsAreTaggedAsTheirShortForms)
{
    // Each text makes some plain pattern of the tagger or of the search words from prose
    // go over it again from every place in it: minutes at these sizes.
    const qsizetype n = 1 << 21;
    struct Case {
        QString text;
        QStringList tags;
    };
    const Case cases[] = {
        {"x " + repeated("select from " + QString(140, u'a') + u' ', n), {}},
        {"x " + repeated("select from " + QString(140, u'a') + u' ', n) + "select a from b where c", {"sql"}},
        {"total" + QString(n, u' ') + "x", {}},
        {"graph" + QString(n, u' ') + "x", {}},
        {repeated(QStringLiteral("a."), n) + "a", {}},
        {repeated(QStringLiteral("a."), n) + "a:80", {"port"}},
        {repeated(QStringLiteral("a-"), n) + "a.b:x", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detectTags(c.text), c.tags) << c.text.left(40).toStdString();

    const QString paths[] = {repeated(QStringLiteral("a."), n) + "/", repeated(QStringLiteral("a-"), n) + "/-"};
    for (const QString& p : paths)
        EXPECT_FALSE(hasRelPathInProse(p));
    EXPECT_TRUE(inProseSearchTerms(repeated(QStringLiteral("a.-"), n) + "/b.txt").contains(QStringLiteral("path")));
}

#include "qt_printers.h"
#include "search/heuristic_tags.h"
#include "search/tagger_patterns.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::tagging;

namespace {

struct TagCase {
    QString text;
    QStringList tags;
};

std::string show(const QStringList& l)
{
    return ("[" + l.join(", ") + "]").toStdString();
}

} // namespace

TEST(HeuristicTags, Vocabulary)
{
    const QStringList& tags = heuristicTags();
    EXPECT_EQ(tags.size(), 65);
    EXPECT_EQ(tags.front(), "url");
    EXPECT_EQ(tags.back(), "number");
    EXPECT_EQ(QSet<QString>(tags.begin(), tags.end()).size(), 65);
}

TEST(HeuristicTags, TagsOfTypicalValues)
{
    const TagCase cases[] = {
        {"", {}},
        {"   \n\t ", {}},
        {"#fff", {"color"}},
        {"teal", {"color"}},
        {"coral", {}},
        {"Gold", {}},
        {"background: teal", {"color"}},
        {"color: gold", {"color"}},
        {"  \"1.2.3\"  ", {"version"}},
        {"v2.0.1", {"version"}},
        {"2024-01-15", {"date"}},
        {"2024-01-15T10:30:00Z", {"date"}},
        {"192.168.0.1", {"ip"}},
        {"999.1.1.1", {}},
        {"(555) 123-4567", {"phone", "number"}},
        {"12345678", {"phone", "number"}},
        {"123456789012", {"number"}},
        {"12345678901234", {"number"}},
        {"4111 1111 1111 1111", {"card", "number"}},
        {"4111 1111 1111 1112", {"number"}},
        {"123-45-6789", {"ssn", "secret"}},
        {"tracking 123456789012", {"tracking", "number"}},
        {"1Z999AA10123456784", {"tracking", "number"}},
        {"Your code is 123456", {"otp", "number"}},
        {"PROJ-123 fix", {"ticket"}},
        {"UTF-8 text", {}},
        {"export FOO_BAR=1", {"env"}},
        {"NOTE=1", {}},
        {"localhost:8080", {"port"}},
        {"main.rs:42", {}},
        {"C:\\x \\frac{a}{b}", {"path"}},
        {"\\frac{a}{b}", {"math"}},
        {"diff --git a/x b/x", {"diff", "code"}},
        {"ISBN 978-0-306-40615-7", {"isbn", "book", "number"}},
        {"a,b,c\n1,2,3\n4,5,6", {"table", "csv"}},
        {"import os\nprint(1)", {"code"}},
        {"{not json}", {}},
        {"[1,2]", {"json"}},
        {"line one\nline two", {}},
        {"https://example.com/a?b=1", {"url"}},
        {"example.com", {"url"}},
        {"script.sh", {}},
        {"www.script.sh", {"url"}},
        {"user.name+tag@example.co.uk", {"email"}},
        {"123e4567-e89b-12d3-a456-426614174000", {"uuid"}},
        {"/usr/local/bin/tool", {"path"}},
        {"src/app/main.rs", {"path"}},
        {"00:1A:2B:3C:4D:5E", {"mac"}},
        {"d41d8cd98f00b204e9800998ecf8427e", {"hash"}},
        {"40.7128, -74.0060", {"geo"}},
        {"GB82 WEST 1234 5698 7654 32", {"iban", "bank"}},
        {"1M8GDM9AXKP042788", {"vin", "vehicle"}},
        {"SW1A 1AA", {"postcode"}},
        {"K1A 0B1", {"postcode"}},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
         {"jwt", "secret"}},
        {"AKIAIOSFODNN7EXAMPLE", {"secret"}},
        {"auth:\nBearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3 ok", {"jwt", "secret"}},
        {"auth:\nBearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOi.dozj", {}},
        {"key sk_live_4eC39HqLyjWDarjtT1zdp7dc here", {"secret"}},
        {"ghp_abcdefghijklmnopqrstuvwxyzABCDEF1234", {"secret"}},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n-----END RSA PRIVATE KEY-----", {"secret"}},
        {"routing 021000021", {"routing", "bank"}},
        {"routing 123456789", {"number"}},
        {"0x52908400098527886E0F7030069857D2E4169EE7", {"wallet", "crypto"}},
        {"SWIFT: DEUTDEFF", {"swift", "bank"}},
        {"849VCWC8+R9", {"location", "geo"}},
        {"10.1000/182", {"doi", "paper"}},
        {"arXiv:2101.00001", {"arxiv", "paper"}},
        {"ORCID: 0000-0002-1825-0097", {"orcid", "number"}},
        {"40°26'46\"N 79°58'56\"W", {"measurement", "geo"}},
        {"| a | b |\n|---|---|\n| 1 | 2 |", {"table", "markdown"}},
        {"- [ ] buy milk\n- [x] done", {"todo"}},
        {"# Title\n\nSome [link](https://x.y) text", {"markdown"}},
        {"SELECT * FROM users WHERE id = 1", {"sql"}},
        {"<?xml version=\"1.0\"?><a/>", {"xml"}},
        {"<div>hi</div>", {"code", "html"}},
        {"Traceback (most recent call last):\n  File \"a.py\", line 1", {"error"}},
        {"$ ls -la", {"command"}},
        {"git status", {"command"}},
        {"Total: $42.50", {"receipt", "currency"}},
        {"123 Main Street, Springfield, IL 62704", {"address"}},
        {"graph TD\nA-->B", {"graph"}},
        {"@john_doe", {"handle"}},
        {"#launch", {"hashtag"}},
        {"50%", {"percent"}},
        {"3 hours", {"duration"}},
        {"10:30", {"time"}},
        {"5 kg", {"measurement"}},
        {"$12.99", {"currency"}},
        {"coupon SAVE20", {"coupon"}},
        {"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", {"wallet", "crypto"}},
        {"commit 9fceb02d0ae598e95dc970b74767f19372d61af8", {"commit"}},
        {"00000000  48 65 6c 6c 6f 20 57 6f  |Hello Wo|", {"hexdump"}},
        {"--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-x\n+y", {"diff", "code"}},
        {"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODk=", {"base64"}},
    };
    for (const TagCase& c : cases)
        EXPECT_EQ(detectTags(c.text), c.tags)
            << "text: " << c.text.toStdString() << " got " << show(detectTags(c.text));
}

TEST(HeuristicTags, ShortTextRulesNeedAShortSingleLine)
{
    // Amounts, times and long numbers only count in a short line (48 characters, fewer
    // than 8 words); the same values in longer text add nothing of that kind.
    const QString amount = QStringLiteral("costs $12.99 at 10:30 for 3 hours, 5 kg, 50%, id 123456");
    const QStringList shortTags = {"currency",    "percent", "duration", "time",
                                   "measurement", "handle",  "hashtag",  "number"};
    for (const QString& text : {amount, QStringLiteral("$12.99\n10:30"), QStringLiteral("a b c d e f g $12.99")}) {
        const QStringList tags = detectTags(text);
        for (const QString& t : shortTags)
            EXPECT_FALSE(tags.contains(t)) << text.toStdString() << " has " << t.toStdString();
    }
    EXPECT_TRUE(detectTags(QStringLiteral("a b c d e f $12.99")).contains("currency"));
}

TEST(HeuristicTags, SocialSecurityNumbersOutsideTheAllowedRangesAreNotSecret)
{
    for (const char* ssn : {"000-12-3456", "666-12-3456", "900-12-3456", "999-12-3456", "123-00-4567", "123-45-0000"}) {
        const QStringList tags = detectTags(QString::fromLatin1(ssn));
        EXPECT_FALSE(tags.contains("ssn")) << ssn;
        EXPECT_FALSE(tags.contains("secret")) << ssn;
    }
}

TEST(HeuristicTags, DeterministicAndNeverFailsOnOddInput)
{
    const QString odd[] = {
        QStringLiteral("\u200B\u200B"),
        QString(QChar(0xD800)) + QStringLiteral("{\"a\":1}"),
        QStringLiteral("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]"),
        QString(5000, u'[') + QString(5000, u']'),
        QStringLiteral("<a <b <c <d"),
        QStringLiteral("\"\"\"\"\"\"\""),
    };
    for (const QString& t : odd)
        EXPECT_EQ(detectTags(t), detectTags(t));
    EXPECT_EQ(detectTags(QString(5000, u'[') + QString(5000, u']')), QStringList{"json"});
}

TEST(HeuristicTags, UnpairedSurrogatesDoNotHideTheRest)
{
    const QString lone(QChar(0xDC00));
    EXPECT_EQ(detectTags("https://example.com/" + lone), QStringList{"url"});
    EXPECT_EQ(detectTags(lone + "\nimport os\nprint(1)"), QStringList{"code"});
    EXPECT_EQ(wellFormed("a" + lone + QStringLiteral("\U0001F642")), QStringLiteral("a\uFFFD\U0001F642"));
}

TEST(HeuristicTags, HostileLongInputStaysLinear)
{
    // Shapes that make a backtracking engine restart a long scan from every position:
    // blank-line runs before a line-start pattern, token prefixes, brackets, tags.
    // Each is half a megabyte; a quadratic pattern would not finish.
    auto rep = [](const QString& unit, qsizetype size) {
        QString s;
        s.reserve(size + unit.size());
        while (s.size() < size)
            s += unit;
        return s;
    };
    const qsizetype n = 1 << 19;
    const QString hostile[] = {
        "x" + rep("\n", n) + "x",
        "x" + rep(" \n", n) + "x",
        rep("-eyJ", n) + ".",
        rep("[a](", n) + ")",
        rep("<a ", n) + ">",
        rep("List<String> x; ", n),
        "select a from " + rep("b", n) + " x",
        "[" + rep("1,", n) + "1]",
    };
    for (const QString& text : hostile)
        EXPECT_EQ(detectTags(text), detectTags(text));
}

TEST(TaggerValidators, Unwrap)
{
    EXPECT_EQ(unwrap("(x)"), "x");
    EXPECT_EQ(unwrap("\"'`v`'\""), "`v`");
    EXPECT_EQ(unwrap("end."), "end");
    EXPECT_EQ(unwrap("a."), "a.");
    EXPECT_EQ(unwrap("\"  spaced value  \""), "spaced value");
    EXPECT_EQ(unwrap(QStringLiteral("1.\u200B2\u200B.3")), "1.2.3");
    EXPECT_EQ(unwrap("<x)"), "<x)");
}

TEST(TaggerValidators, BareDomains)
{
    EXPECT_FALSE(isBareDomainValue("script.sh"));
    EXPECT_TRUE(isBareDomainValue("a.script.sh"));
    EXPECT_TRUE(isBareDomainValue("www.script.sh"));
    EXPECT_TRUE(isBareDomainValue("script.sh/path"));
    EXPECT_TRUE(isBareDomainValue("example.de"));
    EXPECT_FALSE(isBareDomainValue("example.zz"));
}

TEST(TaggerValidators, Checksums)
{
    EXPECT_TRUE(luhnOk("4111-1111-1111-1111"));
    EXPECT_TRUE(luhnOk("4111111111111111"));
    EXPECT_FALSE(luhnOk("4111111111111112"));
    EXPECT_FALSE(luhnOk("411111111111111"));   // 15 digits
    EXPECT_FALSE(luhnOk("41111111111111110")); // 17 digits, sum divisible by 10

    EXPECT_TRUE(ibanOk("GB82 WEST 1234 5698 7654 32"));
    EXPECT_TRUE(ibanOk("gb82west12345698765432"));
    EXPECT_TRUE(ibanOk("DE89370400440532013000"));
    EXPECT_FALSE(ibanOk("GB82 WEST 1234 5698 7654 33"));
    EXPECT_FALSE(ibanOk("GB82"));

    EXPECT_TRUE(vinOk("1M8GDM9AXKP042788"));
    EXPECT_TRUE(vinOk("11111111111111111"));
    EXPECT_FALSE(vinOk("1M8GDM9A1KP042788"));
    EXPECT_FALSE(vinOk("1M8GDM9AXKP04278I")); // I has no value

    EXPECT_TRUE(abaOk("021000021"));
    EXPECT_TRUE(abaOk("011000015"));
    EXPECT_FALSE(abaOk("123456789"));
}

TEST(TaggerValidators, NumbersJsonTablesHosts)
{
    EXPECT_TRUE(hasNumber("12 345 678"));
    EXPECT_FALSE(hasNumber("10:30"));
    EXPECT_FALSE(hasNumber("123-45"));
    EXPECT_EQ(digitCount(QStringLiteral("a1b2\u0663")), 2);

    EXPECT_TRUE(looksJson("[]"));
    EXPECT_TRUE(looksJson("{}"));
    EXPECT_TRUE(looksJson("{\"a\": [1, 2, {\"b\": null}]}"));
    EXPECT_FALSE(looksJson("{a}"));
    EXPECT_FALSE(looksJson(" {}"));
    EXPECT_FALSE(looksJson("[1,]"));

    EXPECT_TRUE(looksTabular("a\tb\nc\td"));
    EXPECT_TRUE(looksTabular("a, b, c\n1, 2, 3\n4, 5, 6"));
    EXPECT_FALSE(looksTabular("f(a, b, c)\ng(1, 2, 3)\nh(4, 5, 6)"));
    EXPECT_FALSE(looksTabular("a, b, c\n1, 2, 3"));
    EXPECT_FALSE(looksTabular("a\tb\nc\td\te"));

    EXPECT_EQ(hostFromUrl("https://www.user:pw@Example.COM:8443/p/a?q=1#f"), std::optional<QString>("example.com"));
    EXPECT_EQ(hostFromUrl("https://user@WWW.Example.COM"), std::optional<QString>("www.example.com"));
    EXPECT_EQ(hostFromUrl("www.example.org/x"), std::optional<QString>("example.org"));
    EXPECT_EQ(hostFromUrl("https:///path"), std::nullopt);
    EXPECT_EQ(hostFromUrl("  "), std::nullopt);
}

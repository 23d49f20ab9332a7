// A page of full-text matches split over reader connections by rowid range answers
// exactly what one statement over the whole table answers: the same items in the same
// order, and the same counts, over a table of queries on a store of 100,000 items.
#include "store/store_test_support.h"

#include <random>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr int kItems = 100'000;

const char* const kWords[] = {"the",     "meeting", "notes",   "about",    "budget",  "review",   "please",
                              "send",    "report",  "team",    "project",  "update",  "quarter",  "customer",
                              "design",  "launch",  "draft",   "schedule", "invoice", "contract", "release",
                              "travel",  "office",  "summary", "decision", "agenda",  "question", "answer",
                              "roadmap", "metrics", "growth",  "support",  "ticket",  "deadline", "every"};
const char* const kHosts[] = {"github.com", "docs.google.com", "example.org", "en.wikipedia.org", "medium.com"};

// One store for every test of the program: making it is the slow part.
class QueryReferenceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString path = s_dir->filePath(QStringLiteral("vembas.db"));
        std::mt19937 rng(20261214);
        QList<Vemba> items;
        items.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            QString text;
            if (i % 7 == 0) {
                text = QStringLiteral("https://%1/%2/%3")
                           .arg(kHosts[rng() % std::size(kHosts)], kWords[rng() % std::size(kWords)])
                           .arg(rng() % 100000);
            }
            else {
                QStringList words;
                for (int w = 0, n = 2 + int(rng() % 30); w < n; ++w)
                    words << QString::fromLatin1(kWords[rng() % std::size(kWords)]);
                text = words.join(u' ');
            }
            // Distinct times: the order of equal scores is the date's, in both paths.
            Vemba v =
                textItem(QStringLiteral("u%1").arg(i, 6, 10, QLatin1Char('0')), 1'700'000'000 + qint64(i) * 60, text);
            v.tags = {i % 7 == 0 ? QStringLiteral("url") : QStringLiteral("note")};
            v.promoted = i % 13 == 0;
            items << v;
        }
        s_plain = VembaDb::open(path).release();
        s_plain->bulkLoad(items, nullptr);
        s_plain->holdOldest(25);
        s_split = VembaDb::open(path).release();
        std::vector<std::unique_ptr<VembaDb>> helpers;
        for (int i = 0; i < 4; ++i)
            helpers.push_back(VembaDb::openReader(path));
        s_split->setHelpers(std::move(helpers));
    }
    static void TearDownTestSuite()
    {
        delete s_split;
        delete s_plain;
        delete s_dir;
    }

    static QTemporaryDir* s_dir;
    static VembaDb* s_plain;
    static VembaDb* s_split;
};

QTemporaryDir* QueryReferenceTest::s_dir = nullptr;
VembaDb* QueryReferenceTest::s_plain = nullptr;
VembaDb* QueryReferenceTest::s_split = nullptr;

TEST_F(QueryReferenceTest, SplitPagesAndCountsAreThoseOfOneStatement)
{
    struct Form {
        Scope scope;
        int limit;
        bool byRelevance;
        bool oldestFirst;
        std::optional<qint64> from;
        std::optional<qint64> to;
    };
    const qint64 middle = 1'700'000'000 + qint64(kItems / 2) * 60;
    const Form relevance{Scope::all, 50, true, false, std::nullopt, std::nullopt};
    const Form longer{Scope::all, 150, true, false, std::nullopt, std::nullopt};
    const Form newest{Scope::all, 50, false, false, std::nullopt, std::nullopt};
    const Form oldest{Scope::all, 50, false, true, std::nullopt, std::nullopt};
    const Form vault{Scope::vault, 50, true, false, std::nullopt, std::nullopt};
    const Form dated{Scope::all, 50, true, false, middle, middle + 86'400 * 7};
    // Full-text queries, whose pages are split, in the forms the window asks for; and
    // queries answered otherwise (no words, filters alone, the substring search).
    const QList<std::pair<QString, Form>> table = {
        {"e", relevance},
        {"r", longer},
        {"m", newest},
        {"meet", oldest},
        {"meeting", vault},
        {"budget review", dated},
        {"\"meeting notes\"", relevance},
        {"meeting -budget", relevance},
        {"tag:url github", relevance},
        {"kind:string e", newest},
        {"is:kept r", relevance},
        {"zebra quantum velvet harbour", relevance},
        {"every the", relevance},
        {"docs google", longer},
        {QString(), relevance},
        {"tag:url", relevance},
        {QStringLiteral("budget \u0000"), relevance},
    };
    int compared = 0;
    auto compare = [&](const QString& q, const Form& f, bool pageToo) {
        SCOPED_TRACE(QStringLiteral("query \"%1\", limit %2, relevance %3, oldest %4, vault %5, dated %6")
                         .arg(q)
                         .arg(f.limit)
                         .arg(f.byRelevance)
                         .arg(f.oldestFirst)
                         .arg(f.scope == Scope::vault)
                         .arg(f.from.has_value())
                         .toStdString());
        const QueryWindowPage one =
            s_plain->queryWindow(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
        const QueryWindowPage split =
            s_split->queryWindow(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst);
        EXPECT_EQ(split.count, one.count);
        EXPECT_EQ(uidsOf(split.items), uidsOf(one.items));
        if (pageToo) {
            EXPECT_EQ(uidsOf(s_split->queryPage(q, f.scope, f.limit, f.byRelevance, f.from, f.to, f.oldestFirst)),
                      uidsOf(one.items));
        }
        compared += one.items.isEmpty() ? 0 : 1;
    };
    for (const auto& [q, f] : table)
        compare(q, f, f.limit != 50 || !f.byRelevance);
    // The table is not vacuous: most of its queries find something.
    EXPECT_GT(compared, table.size() / 2);
}

} // namespace

// Times are kept in whole seconds, so two copies made within one second share their
// time. Among them the one stored later counts as the newer, in every read that lists
// the history: pages newest or oldest first, cut anywhere across the tie, in the Vault,
// within a date range, on a store in memory and on a reader split over helpers.
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// Stored in this order. Four share the second 200, two of them on either side of a
// helper's rowid range (three ranges of three rows, see splitReader below).
struct Stored {
    const char* uid;
    qint64 createdAt;
    bool promoted;
};
constexpr Stored kStored[] = {
    {"s1", 100, false}, {"s2", 200, false}, {"s3", 200, true}, {"s4", 300, false},
    {"s5", 200, false}, {"s6", 200, true},  {"s7", 50, false},
};

const QStringList kNewestFirst = {"s4", "s6", "s5", "s3", "s2", "s1", "s7"};
const QStringList kOldestFirst = {"s7", "s1", "s2", "s3", "s5", "s6", "s4"};
const QStringList kVaultNewestFirst = {"s6", "s3"};
const QStringList kVaultOldestFirst = {"s3", "s6"};
const QStringList kSecond200NewestFirst = {"s6", "s5", "s3", "s2"};

QList<Vemba> storedItems()
{
    QList<Vemba> items;
    for (const Stored& s : kStored) {
        // The same words and length in every item: relevance ties as well.
        Vemba v = textItem(QString::fromLatin1(s.uid), s.createdAt, QStringLiteral("alpha memo"));
        v.promoted = s.promoted;
        v.tags = {QStringLiteral("work")};
        items << v;
    }
    return items;
}

struct PageCase {
    const char* name;
    QString query;
    Scope scope;
    bool byRelevance;
    bool oldestFirst;
    std::optional<qint64> from;
    std::optional<qint64> to;
    QStringList all; // every match, in order
};

const QList<PageCase>& pageCases()
{
    static const QList<PageCase> cases = {
        {"all, newest first", QString(), Scope::all, false, false, {}, {}, kNewestFirst},
        {"all, oldest first", QString(), Scope::all, false, true, {}, {}, kOldestFirst},
        {"all, by relevance", QString(), Scope::all, true, false, {}, {}, kNewestFirst},
        {"a word, newest first", QStringLiteral("alpha"), Scope::all, false, false, {}, {}, kNewestFirst},
        {"a word, oldest first", QStringLiteral("alpha"), Scope::all, false, true, {}, {}, kOldestFirst},
        {"a word, equal scores", QStringLiteral("alpha"), Scope::all, true, false, {}, {}, kNewestFirst},
        {"a prefix, equal scores", QStringLiteral("alph"), Scope::all, true, false, {}, {}, kNewestFirst},
        {"a tag, newest first", QStringLiteral("tag:work"), Scope::all, false, false, {}, {}, kNewestFirst},
        {"a tag and a word", QStringLiteral("tag:work memo"), Scope::all, false, true, {}, {}, kOldestFirst},
        {"the Vault, newest first", QString(), Scope::vault, false, false, {}, {}, kVaultNewestFirst},
        {"the Vault, oldest first", QString(), Scope::vault, false, true, {}, {}, kVaultOldestFirst},
        {"the Vault, a word ranked", QStringLiteral("memo"), Scope::vault, true, false, {}, {}, kVaultNewestFirst},
        {"one second", QString(), Scope::all, false, false, 150, 250, kSecond200NewestFirst},
        {"one second, a word", QStringLiteral("alpha"), Scope::all, false, false, 150, 250, kSecond200NewestFirst},
    };
    return cases;
}

enum class StoreKind { file, memory, splitReader };

class HistoryOrderTest : public StoreFileTest, public ::testing::WithParamInterface<StoreKind> {
  protected:
    void SetUp() override
    {
        if (GetParam() == StoreKind::memory) {
            db = VembaDb::memory();
            for (const Vemba& v : storedItems())
                db->upsert(v);
            return;
        }
        writer = openStore();
        for (const Vemba& v : storedItems())
            writer->upsert(v);
        if (GetParam() == StoreKind::splitReader)
            reader = splitReader(path(), 2, writer.get());
        db = GetParam() == StoreKind::splitReader ? std::move(reader) : std::move(writer);
    }

    std::unique_ptr<VembaDb> writer;
    std::unique_ptr<VembaDb> reader;
    std::unique_ptr<VembaDb> db;
};

TEST_P(HistoryOrderTest, PagesListTheLaterStoredOfOneSecondFirst)
{
    for (const PageCase& c : pageCases()) {
        // A page of every match, and pages that end inside the tie (as Load more grows
        // the window from a short page).
        for (qsizetype limit = 1; limit <= c.all.size() + 1; ++limit) {
            SCOPED_TRACE(::testing::Message() << c.name << ", limit " << limit);
            const QueryWindowPage page =
                db->queryWindow(c.query, c.scope, int(limit), c.byRelevance, c.from, c.to, c.oldestFirst);
            EXPECT_EQ(uidsOf(page.items), c.all.mid(0, limit));
            EXPECT_EQ(page.count, c.all.size());
            EXPECT_EQ(uidsOf(db->queryPage(c.query, c.scope, int(limit), c.byRelevance, c.from, c.to, c.oldestFirst)),
                      c.all.mid(0, limit));
        }
    }
}

TEST_P(HistoryOrderTest, TheNewestItemsAndTheHistoryReadsAgree)
{
    EXPECT_EQ(uidsOf(db->allRows()), kNewestFirst);
    EXPECT_EQ(db->mostRecentUid(), "s4");
    for (qsizetype n = 1; n <= kNewestFirst.size(); ++n)
        EXPECT_EQ(db->nthMostRecentUid(int(n)), kNewestFirst[n - 1]) << "n = " << n;
    EXPECT_FALSE(db->nthMostRecentUid(int(kNewestFirst.size()) + 1));
    // The history beyond the newest two of it (the Vault's s3 and s6 are not history).
    QStringList beyond;
    for (const BlobRow& row : db->unpromotedBeyond(2))
        beyond << row.uid;
    EXPECT_EQ(beyond, (QStringList{"s2", "s1", "s7"}));
    EXPECT_EQ(db->byRecency({"s1", "s2", "s3", "s5", "s6"}), (QStringList{"s6", "s5", "s3", "s2", "s1"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryOrderTest,
                         ::testing::Values(StoreKind::file, StoreKind::memory, StoreKind::splitReader),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                             switch (info.param) {
                             case StoreKind::file:
                                 return "File";
                             case StoreKind::memory:
                                 return "Memory";
                             case StoreKind::splitReader:
                                 break;
                             }
                             return "SplitReader";
                         });

// Copying a stored item again moves it to the copy's second: there it is the newest, also
// where items stored later already stand in that second.
class HistoryOrderTouchTest : public StoreFileTest {};

TEST_F(HistoryOrderTouchTest, AnItemCopiedAgainWithinASecondIsTheNewestOfIt)
{
    auto writer = openStore();
    for (const Vemba& v : storedItems())
        writer->upsert(v);
    writer->touch(QStringLiteral("s2"), 300, false);
    writer->touch(QStringLiteral("s1"), 200, false);
    writer->touch(QStringLiteral("s4"), 400, false); // a second of its own: nothing to pass
    const QStringList expected = {"s4", "s2", "s1", "s6", "s5", "s3", "s7"};
    EXPECT_EQ(uidsOf(writer->allRows()), expected);
    // The moved items are still found by their words, by every kind of reader.
    auto reader = splitReader(path(), 2, writer.get());
    for (VembaDb* db : {writer.get(), reader.get()}) {
        EXPECT_EQ(
            uidsOf(db->queryWindow(QStringLiteral("alpha"), Scope::all, 50, false, std::nullopt, std::nullopt, false)
                       .items),
            expected);
        EXPECT_EQ(
            uidsOf(
                db->queryWindow(QStringLiteral("memo"), Scope::all, 3, true, std::nullopt, std::nullopt, false).items),
            expected.mid(0, 3));
    }
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas r JOIN vembas_fts f ON f.rowid = r.rowid AND f.uid = r.uid"),
              kNewestFirst.size())
        << "every item's index row on its rowid";
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_tri"), kNewestFirst.size());
}

// A store made before the date indexes kept equal times in the order they were stored.
class HistoryOrderUpgradeTest : public StoreFileTest {};

TEST_F(HistoryOrderUpgradeTest, UpgradingKeepsEveryRowAndListsTheLaterStoredFirst)
{
    {
        auto db = openStore();
        for (const Vemba& v : storedItems())
            db->upsert(v);
    }
    // The indexes as the previous version made them.
    rawExec("DROP INDEX idx_vembas_created");
    rawExec("DROP INDEX idx_vembas_promoted");
    rawExec("CREATE INDEX idx_vembas_created ON vembas(created_at DESC)");
    rawExec("CREATE INDEX idx_vembas_promoted ON vembas(promoted, created_at DESC)");
    // Nor had that version the tag index, which the step after the date indexes' makes.
    for (const char* trigger : {"tag_rows_added", "tag_rows_changed", "tag_rows_removed"})
        rawExec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger)));
    rawExec("DROP TABLE tag_rows");
    rawExec("PRAGMA user_version = 11");
    const QStringList rowsBefore =
        rawColumn("SELECT uid || ',' || rowid || ',' || created_at FROM vembas ORDER BY uid");
    closeRaw();

    auto db = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);
    EXPECT_EQ(rawColumn("SELECT uid || ',' || rowid || ',' || created_at FROM vembas ORDER BY uid"), rowsBefore);
    EXPECT_EQ(rawColumn("SELECT sql FROM sqlite_schema WHERE name IN ('idx_vembas_created', 'idx_vembas_promoted') "
                        "ORDER BY name"),
              (QStringList{"CREATE INDEX idx_vembas_created ON vembas(created_at)",
                           "CREATE INDEX idx_vembas_promoted ON vembas(promoted, created_at)"}));
    EXPECT_EQ(uidsOf(db->allRows()), kNewestFirst);
    EXPECT_EQ(uidsOf(db->queryWindow(QString(), Scope::vault, 50, false, std::nullopt, std::nullopt, false).items),
              kVaultNewestFirst);
    EXPECT_EQ(db->queryWindow(QStringLiteral("alpha"), Scope::all, 50, true, std::nullopt, std::nullopt, false).count,
              kNewestFirst.size());
}

} // namespace

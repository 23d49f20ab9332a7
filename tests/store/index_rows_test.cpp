#include "store_test_support.h"

// Each item's full-text rows stand on the rowid of its vembas row, whatever wrote them:
// searches join the two by rowid and count matches in the full-text table alone, which
// answers the same only while that holds.

using namespace vemba;
using namespace vemba::testing;

namespace {

class IndexRowsTest : public StoreFileTest {
  protected:
    void SetUp() override { db = openStore(); }

    // Each item's rows in both tables, listed where they do not stand on its rowid or
    // do not exist, and rows of no item.
    QStringList outOfPlace()
    {
        QStringList out;
        for (const char* table : {"vembas_fts", "vembas_tri"}) {
            const QString t = QString::fromLatin1(table);
            out << rawColumn(QStringLiteral("SELECT '%1 missing ' || r.uid FROM vembas r WHERE NOT EXISTS "
                                            "(SELECT 1 FROM %1 f WHERE f.rowid = r.rowid AND f.uid = r.uid)")
                                 .arg(t));
            out << rawColumn(QStringLiteral("SELECT '%1 extra ' || f.uid FROM %1 f WHERE NOT EXISTS "
                                            "(SELECT 1 FROM vembas r WHERE f.rowid = r.rowid AND f.uid = r.uid)")
                                 .arg(t));
        }
        return out;
    }

    QStringList found(const QString& query)
    {
        return uidsOf(db->queryPage(query, Scope::all, 50, true, std::nullopt, std::nullopt, false));
    }

    std::unique_ptr<VembaDb> db;
};

} // namespace

TEST_F(IndexRowsTest, EveryWriteKeepsRowsOnTheirItemsRowids)
{
    Vemba tagged = textItem("t", 5, "tagged text");
    tagged.tags = {"alpha"};
    tagged.userTags = {"Work"};
    const struct {
        const char* what;
        std::function<void()> write;
    } writes[] = {
        {"upsert of new items",
         [&] {
             for (int i = 0; i < 5; ++i)
                 db->upsert(textItem(QStringLiteral("n%1").arg(i), 10 + i, QStringLiteral("note %1").arg(i)));
             db->upsert(tagged);
         }},
        {"upsert over an item", [&] { db->upsert(textItem("n1", 11, "note one again")); }},
        {"delete of the newest, then a new item",
         [&] {
             db->deleteItem("n4");
             db->upsert(textItem("after", 20, "written after a delete"));
         }},
        {"bulk load, new and over stored items",
         [&] {
             db->bulkLoad({textItem("b1", 30, "bulk one"), textItem("n2", 12, "note two replaced")}, nullptr);
         }},
        {"attachment text", [&] { db->setAttachmentText("n3", "extracted words"); }},
        {"attachment text cleared", [&] { db->clearAttachmentText("n3"); }},
        {"machine tag renamed", [&] { db->renameTag("alpha", "beta", false); }},
        {"user tag deleted", [&] { db->deleteTag("work", true); }},
        {"tag vocabulary merge",
         [&] {
             db->recordTagEmissions({"beta", "gamma"}, {{"beta", "beta"}, {"gamma", "gamma"}}, {});
             db->applyTagReconcile({{"beta", "gamma"}});
         }},
        {"delete with a queued remote delete", [&] { db->deleteAndQueue("n0", 40, true); }},
        {"many deletes",
         [&] {
             db->deleteManyAndQueue({"b1", "after"}, 41, false);
         }},
        {"history cleared",
         [&] {
             db->upsert(textItem("v", 50, "kept in the vault").copyWith({.promoted = true}));
             db->clearUnpromoted(51, false);
             db->upsert(textItem("last", 60, "a new history item"));
         }},
        {"oldest held", [&] { db->holdOldest(1); }},
        {"held released", [&] { db->releaseAllHeld(); }},
        {"all held, then one new item",
         [&] {
             db->holdAll("previous-account");
             db->upsert(textItem("new", 70, "stored while the rest is held"));
         }},
    };
    // The history's count, which a list with no condition takes from the full-text index.
    auto listCount = [&] { return db->queryWindow(QString(), Scope::all, 50, false, std::nullopt, std::nullopt, false).count; };
    for (const auto& w : writes) {
        w.write();
        EXPECT_EQ(outOfPlace(), QStringList{}) << w.what;
        EXPECT_EQ(listCount(), rawInt("SELECT count(*) FROM vembas WHERE held_by IS NULL")) << w.what;
    }
    // Inside a write of the same connection, whose rows the index's record may not hold yet.
    db->batch([&] {
        db->upsert(textItem("inside", 80, "written in a transaction"));
        EXPECT_EQ(listCount(), 2);
    });
    db->releaseAllHeld();
    EXPECT_EQ(found("vault"), QStringList{"v"});
    EXPECT_EQ(found("history"), QStringList{"last"});
    EXPECT_EQ(listCount(), 4);
}

TEST_F(IndexRowsTest, ABulkWriteOfSeveralPiecesIndexesEveryItemOrNothing)
{
    // More new items than one piece of the texts written at the commit, so that the texts
    // of one piece are made while the rows of the piece before are written.
    QList<BlobbedItem> items;
    for (int i = 0; i < 4500; ++i)
        items << BlobbedItem{textItem(QStringLiteral("bulk%1").arg(i), 100 + i, QStringLiteral("word%1 shared").arg(i))};
    // A full-text row refused late in the commit, as a disk filling up would: nothing stays.
    rawExec("CREATE TRIGGER refuse BEFORE INSERT ON vembas_fts_content WHEN NEW.c0 = 'bulk3000' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The index tables' own settings, one of them set by another program, are what the
    // bulk write leaves, whether it fails or not.
    rawExec("INSERT INTO vembas_tri (vembas_tri, rank) VALUES ('automerge', 8)");
    const auto settings = [&] {
        return rawColumn("SELECT 'fts ' || k || '=' || v FROM vembas_fts_config UNION ALL "
                         "SELECT 'tri ' || k || '=' || v FROM vembas_tri_config ORDER BY 1");
    };
    const QStringList settingsBefore = settings();
    ASSERT_TRUE(settingsBefore.contains("tri automerge=8"));
    {
        VembaDb::BulkWrites bulk(*db);
        db->upsertMany(items, false);
        EXPECT_THROW(bulk.commit(), StoreError);
    }
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas"), 0);
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts"), 0);
    EXPECT_EQ(settings(), settingsBefore);
    rawExec("DROP TRIGGER refuse");
    {
        VembaDb::BulkWrites bulk(*db);
        db->upsertMany(items, false);
        bulk.commit();
    }
    EXPECT_EQ(settings(), settingsBefore);
    EXPECT_EQ(outOfPlace(), QStringList{});
    for (const int i : {0, 1999, 2000, 3000, 4499})
        EXPECT_EQ(found(QStringLiteral("word%1").arg(i)), QStringList{QStringLiteral("bulk%1").arg(i)});
    EXPECT_EQ(db->countMatching("shared", Scope::all, std::nullopt, std::nullopt), 4500);
}

TEST_F(IndexRowsTest, MigratedAndReopenedStoresKeepThem)
{
    for (int i = 0; i < 4; ++i)
        db->upsert(textItem(QStringLiteral("m%1").arg(i), 10 + i, QStringLiteral("migrated %1").arg(i)));
    db.reset();
    // Rows all over the place, then a store from before every versioned step: the
    // steps rebuild the tables, on the items' rowids.
    rawExec("UPDATE vembas_fts SET rowid = rowid + 1000");
    rawExec("UPDATE vembas_tri SET rowid = -rowid");
    rawExec("PRAGMA user_version = 0");
    closeRaw();
    db = openStore();
    EXPECT_EQ(outOfPlace(), QStringList{});
    EXPECT_EQ(found("migrated").size(), 4);
}

TEST_F(IndexRowsTest, RowsFoundOutOfPlaceByAWriteLeaveTheRowidJoin)
{
    db->upsert(textItem("a", 1, "alpha"));
    db->upsert(textItem("b", 2, "bravo"));
    // Another program moves rows while the store is open: the next write meets them, and
    // from then on searches answer as a join by uid would.
    rawExec("UPDATE vembas_fts SET rowid = 100 WHERE uid = 'a'");
    rawExec("UPDATE vembas_fts SET rowid = 1 WHERE uid = 'b'");
    db->upsert(textItem("b", 2, "bravo again"));
    EXPECT_EQ(found("alpha"), QStringList{"a"});
    EXPECT_EQ(found("bravo"), QStringList{"b"});
    EXPECT_EQ(db->countMatching("alpha", Scope::all, std::nullopt, std::nullopt), 1);
}

TEST_F(IndexRowsTest, TheRerankSubstringListIsTheSameJoinedByRowidOrByUid)
{
    // Short pieces of "item" match every row, so every row is scored and only the rare
    // pieces of the number order them.
    for (int i = 0; i < 40; ++i) {
        Vemba v = textItem(QStringLiteral("u%1").arg(i), i, QStringLiteral("item %1 of the list").arg(i * 7));
        v.promoted = i % 3 == 0;
        db->upsert(v);
    }
    const auto ranked = [&](Scope scope) {
        return db->lexicalHybridUids(QStringLiteral("item 14"), scope, std::nullopt, std::nullopt, 100);
    };
    const auto all = ranked(Scope::all);
    const auto vault = ranked(Scope::vault);
    ASSERT_TRUE(all && vault);
    ASSERT_GT(all->size(), 15);
    // A write that meets a trigram row out of place turns the rowid join off.
    rawExec("UPDATE vembas_tri SET rowid = 1000 WHERE uid = 'u3'");
    Vemba same = textItem(QStringLiteral("u3"), 3, QStringLiteral("item 21 of the list"));
    same.promoted = true;
    db->upsert(same);
    EXPECT_EQ(ranked(Scope::all), all);
    EXPECT_EQ(ranked(Scope::vault), vault);
}

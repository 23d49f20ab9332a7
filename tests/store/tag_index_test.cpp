// Tag filters take their items from the tag index, which triggers keep through every
// write: they answer exactly what testing each item's tag columns with the filter's LIKE
// pattern answers (pages and counts, on the writer, on a reader split over helpers, and
// on a store in memory), for random stores of machine and user tags, held and Vault
// items, tags in any case and odd tags, and columns that are not plain lists of tags.
#include "store/store_test_support.h"

#include <random>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr qint64 kStart = 1'700'000'000;

const QStringList& tagPool()
{
    static const QStringList pool = {"work",  "Work", "WORK",    "home",        "c++",    "50%",  "snake_case",
                                     "to do", "x",    "été",     "ÉTÉ",         "Straße", "a,b",  ",",
                                     "%",     "_",    "say\"hi", "back\\slash", "wörk",   "ｗork"};
    return pool;
}

class TagIndexTest : public StoreFileTest {
  protected:
    std::mt19937 rng{20261215};
    qint64 nextTime = kStart;
    int nextUid = 0;

    QStringList someTags(int most)
    {
        QStringList tags;
        for (int n = int(rng() % (most + 1)); n > 0; --n)
            tags << tagPool()[rng() % tagPool().size()];
        return tags;
    }

    Vemba newItem()
    {
        // Distinct times: items of one time have no order both statements agree on.
        const int n = nextUid++;
        Vemba v = textItem(QStringLiteral("u%1").arg(n, 5, 10, QLatin1Char('0')), nextTime += 60,
                           QStringLiteral("item text %1").arg(n));
        v.tags = someTags(3);
        v.userTags = someTags(2);
        v.promoted = rng() % 5 == 0;
        return v;
    }

    QStringList someUids(VembaDb& db, int n)
    {
        QStringList out;
        for (const Vemba& v : db.allRows())
            if (int(rng() % 1000) < 1000 * n / std::max(1, nextUid))
                out << v.uid;
        return out;
    }

    // Every kind of write the app makes, the same on each store given.
    void writeEverything(const QList<VembaDb*>& stores)
    {
        QList<Vemba> first;
        for (int i = 0; i < 1500; ++i)
            first << newItem();
        for (VembaDb* db : stores) {
            db->bulkLoad(first, nullptr);
            db->holdOldest(40);
        }
        // Edits (the editor, the analysis), new copies, a restore over existing items,
        // a sync pull, the tag manager, reconciled tags, deletions, held items released
        // and others held.
        QList<Vemba> edited;
        for (const QString& uid : someUids(*stores.front(), 250)) {
            Vemba v = *stores.front()->getByUid(uid);
            v.tags = someTags(3);
            if (rng() % 2)
                v.userTags = someTags(2);
            v.updatedAt += 1;
            edited << v;
        }
        QList<Vemba> fresh;
        for (int i = 0; i < 150; ++i)
            fresh << newItem();
        QList<Vemba> restored;
        for (const QString& uid : someUids(*stores.front(), 120)) {
            Vemba v = *stores.front()->getByUid(uid);
            v.tags = someTags(2);
            v.userTags = someTags(1);
            restored << v;
        }
        QList<Vemba> pulled;
        for (const QString& uid : someUids(*stores.front(), 80)) {
            Vemba v = *stores.front()->getByUid(uid);
            v.tags = someTags(3);
            v.updatedAt += 1000;
            pulled << v;
        }
        for (int i = 0; i < 30; ++i)
            pulled << newItem();
        const QStringList deleted = someUids(*stores.front(), 60);
        const QStringList deletedMany = someUids(*stores.front(), 60);
        // Copied again within the second of the newest item: each moves to a new rowid.
        const QStringList recopied = someUids(*stores.front(), 20);
        for (VembaDb* db : stores) {
            for (const Vemba& v : edited)
                db->upsert(v, false, true);
            for (const Vemba& v : fresh)
                db->upsert(v);
            db->bulkLoad(restored, nullptr);
            db->mergeRemote(pulled, nextTime);
            db->renameTag(QStringLiteral("home"), QStringLiteral("house"), true);
            db->renameTag(QStringLiteral("WORK"), QStringLiteral("job"), false);
            db->deleteTag(QStringLiteral("x"), false);
            db->applyTagReconcile({{QStringLiteral("c++"), QStringLiteral("cpp")}});
            for (const QString& uid : deleted)
                db->deleteItem(uid);
            db->deleteManyAndQueue(deletedMany, nextTime, true);
            for (const QString& uid : recopied)
                db->touch(uid, nextTime, false);
            db->releaseAllHeld();
            db->holdOldest(25);
        }
        // A restore or an import: batches of one bulk write, new items with items already
        // in the store part way through and one given twice; pulled pages alike; then a
        // bulk write cut off before its commit. Each batch is 300 new items, with five
        // items of the store (their tags changed, stamped `later`) before entry `at`, if any.
        auto batch = [&](int at, qint64 later) {
            QList<Vemba> out;
            for (int i = 0; i < 300; ++i) {
                if (i == at)
                    for (const QString& uid : someUids(*stores.front(), 5)) {
                        Vemba v = *stores.front()->getByUid(uid);
                        v.tags = someTags(3);
                        v.updatedAt += later;
                        out << v;
                    }
                out << newItem();
            }
            return out;
        };
        auto blobless = [](const QList<Vemba>& items) {
            QList<BlobbedItem> out;
            for (const Vemba& v : items)
                out << BlobbedItem{v, false};
            return out;
        };
        const QList<BlobbedItem> imported = blobless(batch(-1, 0));
        QList<BlobbedItem> mixed = blobless(batch(150, 1));
        mixed << mixed[20];
        // A first pull's page, and a later one with items already here among the new.
        const QList<Vemba> firstPage = batch(-1, 0);
        const QList<Vemba> laterPage = batch(100, 1000);
        const QList<BlobbedItem> cutOff = blobless(batch(-1, 0));
        for (VembaDb* db : stores) {
            {
                VembaDb::BulkWrites bulk(*db, true);
                EXPECT_TRUE(db->upsertMany(imported, false).isEmpty());
                EXPECT_TRUE(db->upsertMany(mixed, false).isEmpty());
                bulk.commit();
            }
            {
                VembaDb::BulkWrites bulk(*db);
                db->mergeRemote(firstPage, nextTime);
                db->mergeRemote(laterPage, nextTime);
                bulk.commit();
            }
            {
                VembaDb::BulkWrites bulk(*db, true);
                db->upsertMany(cutOff, false);
            }
            EXPECT_FALSE(db->getByUid(cutOff.front().item.uid));
        }
    }

    void expectSameAnswers(const QList<std::pair<QString, VembaDb*>>& stores, bool withCountTag = true)
    {
        const qint64 middle = kStart + 60 * qint64(nextUid / 2);
        const QList<QueryForm> forms = {
            {Scope::all, 50, false, false, std::nullopt, std::nullopt},
            {Scope::all, 80, false, true, std::nullopt, std::nullopt},
            {Scope::vault, 50, false, false, std::nullopt, std::nullopt},
            {Scope::all, 50, false, false, middle, middle + 60 * 300},
            {Scope::all, 1, false, false, std::nullopt, std::nullopt},
            {Scope::all, 400, false, true, std::nullopt, std::nullopt},
        };
        struct Query {
            QString text;
            QStringList tags;
            QStringList conditions;
        };
        const QList<Query> queries = {
            {"tag:work", {"work"}, {}},
            {"tag:WORK", {"work"}, {}},
            {"tag:job", {"job"}, {}},
            {"tag:house", {"house"}, {}},
            {"tag:été", {"été"}, {}},
            {"tag:ÉTÉ", {"été"}, {}},
            {"tag:straße", {"straße"}, {}},
            {"tag:cpp", {"cpp"}, {}},
            {"tag:c++", {"c++"}, {}},
            {"tag:50%", {"50%"}, {}},
            {"tag:%", {"%"}, {}},
            {"tag:_", {"_"}, {}},
            {"tag:snake_case", {"snake_case"}, {}},
            {"tag:a,b", {"a,b"}, {}},
            {"tag:,", {","}, {}},
            {"tag:say\"hi", {"say\"hi"}, {}},
            {"tag:back\\slash", {"back\\slash"}, {}},
            {"tag:wörk", {"wörk"}, {}},
            {"tag:ｗork", {"ｗork"}, {}},
            {"tag:x", {"x"}, {}},
            {"tag:work tag:house", {"work", "house"}, {}},
            {"tag:,  tag:work", {",", "work"}, {}},
            {"tag:work kind:string", {"work"}, {"kind = 'string'"}},
            {"tag:été is:kept", {"été"}, {"promoted = 1"}},
        };
        sql::Status status;
        sql::Connection db = sql::Connection::openReadOnly(path(), &status);
        EXPECT_TRUE(status.ok()) << status.message.toStdString();
        int found = 0;
        for (const Query& q : queries)
            for (const QueryForm& f : forms) {
                SCOPED_TRACE(QStringLiteral("\"%1\" limit %2 oldest %3 vault %4 dated %5")
                                 .arg(q.text)
                                 .arg(f.limit)
                                 .arg(f.oldestFirst)
                                 .arg(f.scope == Scope::vault)
                                 .arg(f.from.has_value())
                                 .toStdString());
                const QueryAnswer literal = literalStatement(db, {q.text, q.tags, {}, {}, f, q.conditions});
                found += literal.count > 0 ? 1 : 0;
                for (const auto& [name, store] : stores) {
                    SCOPED_TRACE(name.toStdString());
                    const QueryWindowPage window =
                        store->queryWindow(q.text, f.scope, f.limit, false, f.from, f.to, f.oldestFirst);
                    EXPECT_EQ(window.count, literal.count);
                    EXPECT_EQ(uidsOf(window.items), literal.uids);
                    EXPECT_EQ(uidsOf(store->queryPage(q.text, f.scope, f.limit, false, f.from, f.to, f.oldestFirst)),
                              literal.uids);
                    EXPECT_EQ(store->countMatching(q.text, f.scope, f.from, f.to), literal.count);
                }
            }
        // Most queries find something.
        EXPECT_GT(found, queries.size() * forms.size() / 2);
        if (!withCountTag)
            return;
        for (const QString& tag : tagPool() + QStringList{"job", "house", "cpp"})
            for (const bool vaultOnly : {false, true}) {
                SCOPED_TRACE(tag.toStdString());
                const QueryForm f{vaultOnly ? Scope::vault : Scope::all, 50, false, false, std::nullopt, std::nullopt};
                const QueryAnswer literal = literalStatement(db, {tag, {tag}, {}, {}, f});
                for (const auto& [name, store] : stores)
                    EXPECT_EQ(store->countTag(tag, vaultOnly), literal.count) << name.toStdString();
            }
    }
};

TEST_F(TagIndexTest, EveryWriteKeepsTheIndexAndFiltersAnswerAsTheirPatterns)
{
    auto writer = openStore();
    auto memory = VembaDb::memory();
    writeEverything({writer.get(), memory.get()});
    EXPECT_EQ(storedTagRows(raw()), expectedTagRows(raw()));
    EXPECT_EQ(rawInt(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'vembas'")), 3);
    EXPECT_GT(storedTagRows(raw()).size(), 1000);

    auto split = splitReader(path(), 3, writer.get());
    expectSameAnswers({{"writer", writer.get()}, {"split reader", split.get()}, {"memory", memory.get()}});

    // Columns the app never writes, put there by another program: not JSON, other JSON
    // than a list of strings, lists written with blanks or escapes, bytes.
    const QStringList uids = someUids(*writer, 40);
    const QStringList odd = {"'work'",
                             "'[\"work\",1]'",
                             "'{\"a\":\"work\"}'",
                             "'[ \"work\" ]'",
                             "'[\"\\u0077ork\"]'",
                             "'[\"work\",[\"home\"]]'",
                             "'\"work\"'",
                             "''",
                             "x'5b22776f726b225d'",
                             "42",
                             "'[\"été\",\"Job\"]'",
                             "NULL"};
    for (qsizetype i = 0; i < uids.size(); ++i) {
        const QString column = i % 3 == 0 ? QStringLiteral("user_tags") : QStringLiteral("tags");
        rawExec(QStringLiteral("UPDATE vembas SET %1 = %2 WHERE uid = '%3'").arg(column, odd[i % odd.size()], uids[i]));
    }
    EXPECT_EQ(storedTagRows(raw()), expectedTagRows(raw()));
    expectSameAnswers({{"writer", writer.get()}, {"split reader", split.get()}}, false);

    // Clearing the history takes every row of the index with it but the kept items'.
    writer->clearUnpromoted(nextTime, false);
    EXPECT_EQ(storedTagRows(raw()), expectedTagRows(raw()));
    expectSameAnswers({{"writer", writer.get()}, {"split reader", split.get()}}, false);
}

// An index of a store whose rowids moved behind the app's back (a VACUUM may renumber
// the items) would name the wrong items: opening finds the moved rows and makes it again.
TEST_F(TagIndexTest, AStoreWhoseRowidsMovedGetsItsIndexMadeAgain)
{
    {
        auto writer = openStore();
        QList<Vemba> items;
        for (int i = 0; i < 200; ++i)
            items << newItem();
        writer->bulkLoad(items, nullptr);
    }
    // Every item moves to another rowid and the index rows stay where they were, as after
    // a VACUUM, which copies the rows without their triggers.
    rawExec("UPDATE vembas SET rowid = rowid + 100000");
    rawExec("UPDATE tag_rows SET row = row - 100000");
    closeRaw();
    auto writer = openStore();
    EXPECT_EQ(storedTagRows(raw()), expectedTagRows(raw()));
    expectSameAnswers({{"writer", writer.get()}}, false);
}

// A store of the version before the index gets it built from every row on opening; a step
// that fails is rolled back whole, and tag filters answer by their patterns meanwhile.
TEST_F(TagIndexTest, TheUpgradeBuildsTheIndexOrIsRolledBackWhole)
{
    {
        auto writer = openStore();
        QList<Vemba> items;
        for (int i = 0; i < 300; ++i)
            items << newItem();
        writer->bulkLoad(items, nullptr);
        writer->holdOldest(10);
    }
    for (const char* trigger : {"tag_rows_added", "tag_rows_changed", "tag_rows_removed"})
        rawExec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger)));
    rawExec("DROP TABLE tag_rows");
    rawExec("PRAGMA user_version = 12");
    // A view of the index table's name: the step cannot make the table and fails.
    rawExec("CREATE VIEW tag_rows AS SELECT 'work' AS tag, 1 AS row");
    closeRaw();
    {
        auto failed = openStore();
        EXPECT_EQ(rawInt("PRAGMA user_version"), 12);
        EXPECT_EQ(rawColumn("SELECT type || ' ' || name FROM sqlite_schema WHERE name LIKE 'tag_rows%'"),
                  QStringList{"view tag_rows"});
        expectSameAnswers({{"failed upgrade", failed.get()}}, false);
    }
    rawExec("DROP VIEW tag_rows");
    closeRaw();
    auto upgraded = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);
    EXPECT_EQ(storedTagRows(raw()), expectedTagRows(raw()));
    auto split = splitReader(path(), 2, upgraded.get());
    expectSameAnswers({{"upgraded", upgraded.get()}, {"split reader", split.get()}}, false);
}

} // namespace

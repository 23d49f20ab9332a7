#include "store_test_support.h"

#include "core/json.h"
#include "search/heuristic_tags.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class MigrationTest : public StoreFileTest {
  protected:
    QStringList tagsOf(const QString& uid)
    {
        return stringListFromJsonText(rawColumn("SELECT tags FROM vembas WHERE uid = ?", uid).value(0));
    }

    // The shape of a first-generation database: fewer columns and tables, version 0.
    void makeFirstGeneration()
    {
        rawExec("CREATE TABLE vembas (uid TEXT PRIMARY KEY, created_at INTEGER NOT NULL, updated_at INTEGER NOT "
                "NULL, kind TEXT NOT NULL, source TEXT NOT NULL, promoted INTEGER NOT NULL DEFAULT 0, "
                "byte_size INTEGER NOT NULL DEFAULT 0, device TEXT, mime TEXT, filename TEXT, blob_key TEXT, "
                "content_hash INTEGER, tags TEXT, user_tags TEXT, title TEXT, note TEXT, content TEXT, preview TEXT)");
        rawExec("CREATE TABLE vectors (uid TEXT PRIMARY KEY, dim INTEGER NOT NULL, vec BLOB NOT NULL)");
        rawExec("CREATE TABLE ai_records (uid TEXT PRIMARY KEY, ai_at INTEGER NOT NULL, ai_level INTEGER NOT NULL, "
                "ai_by TEXT, title TEXT, tags TEXT, pushed INTEGER NOT NULL DEFAULT 0)");
    }

    // Every object of the store, with its columns (a column added later comes last, so
    // in name order) or, for indexes and triggers, its text.
    QStringList shape()
    {
        return rawColumn("SELECT m.type || ' ' || m.name || ' on ' || m.tbl_name || ': ' || CASE m.type "
                         "WHEN 'table' THEN (SELECT group_concat(name, ',') FROM (SELECT c.name FROM "
                         "pragma_table_info(m.name) c ORDER BY c.name)) "
                         "ELSE coalesce(m.sql, '') END FROM sqlite_schema m ORDER BY m.type, m.name");
    }

    // The rows every fixture holds; each carries the trace of one or more steps.
    void insertRows()
    {
        rawExec("INSERT INTO vembas (uid, created_at, updated_at, kind, source, filename, preview, tags) VALUES "
                "('F', 1, 1, 'file', 'clipboard', 'README', 'old preview', '[\"keep\",\"JSON\"]')");
        rawExec("INSERT INTO vembas (uid, created_at, updated_at, kind, source, content, tags, suppressed_tags) VALUES "
                "('N', 2, 2, 'string', 'clipboard', 'plain words', '[\"number\",\"Work\"]', NULL), "
                "('U', 3, 3, 'string', 'clipboard', 'https://example.com/page', '[\"Work\"]', NULL), "
                "('S', 4, 4, 'string', 'clipboard', 'https://example.com/s', '[]', '[\"url\"]')");
        rawExec("INSERT INTO vembas (uid, created_at, updated_at, kind, source, blob_key, tags) VALUES "
                "('P', 5, 5, 'photo', 'clipboard', 'kp', '[\"Photo\",\"photo\",\"ocr\"]')");
    }

    // A database as the given older version left it: the newest tables (the versioned
    // steps change rows, not tables, apart from the vectors key), old-style tags, and a
    // stray index row that only an index rebuild removes.
    void buildAtVersion(int version)
    {
        openStore().reset();
        if (version < 13) {
            for (const char* trigger : {"tag_rows_added", "tag_rows_changed", "tag_rows_removed"})
                rawExec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger)));
            rawExec("DROP TABLE tag_rows");
        }
        insertRows();
        rawExec("INSERT INTO vembas (uid, created_at, updated_at, kind, source, content, tags, held_by) VALUES "
                "('H', 6, 6, 'string', 'clipboard', 'https://example.com/held', '[]', 'acct')");
        if (version < 7) {
            rawExec("DROP TABLE vectors");
            rawExec("CREATE TABLE vectors (uid TEXT PRIMARY KEY, dim INTEGER NOT NULL, vec BLOB NOT NULL)");
            rawExec("INSERT INTO vectors (uid, dim, vec) VALUES ('U', 1, x'0000803f')");
        }
        else {
            rawExec("INSERT INTO vectors (uid, chunk, dim, vec) VALUES ('U', 0, 1, x'0000803f')");
        }
        rawExec("INSERT INTO vembas_fts (uid, named, body, aux, tags) VALUES ('marker', '', 'marker', '', '')");
        rawExec(QStringLiteral("PRAGMA user_version = %1").arg(version));
        closeRaw();
    }
};

class StepByStepTest : public MigrationTest, public ::testing::WithParamInterface<int> {};

TEST_P(StepByStepTest, RunsExactlyTheStepsAboveTheStoredVersion)
{
    const int from = GetParam();
    buildAtVersion(from);
    auto db = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);

    // Step 2: file previews become the file name; text-format tags leave files.
    EXPECT_EQ(db->getByUid("F")->preview, from < 2 ? "README" : "old preview");
    EXPECT_EQ(tagsOf("F"), from < 2 ? QStringList{"keep"} : (QStringList{"keep", "JSON"}));

    // Step 8 drops undetected numeric tags; step 9 drops undetected tagger tags of texts.
    const bool numberGone = from < 8 || (from < 9 && heuristicTags().contains("number"));
    EXPECT_EQ(tagsOf("N"), numberGone ? QStringList{"Work"} : (QStringList{"number", "Work"}));

    // Step 9 adds newly detected tags, unless the user removed them; held rows too.
    EXPECT_EQ(tagsOf("U").contains("url"), from < 9);
    EXPECT_TRUE(tagsOf("U").contains("Work"));
    EXPECT_EQ(tagsOf("H").contains("url"), from < 9);
    EXPECT_FALSE(tagsOf("S").contains("url"));

    // Step 10 keeps one tag per lower-case form.
    EXPECT_EQ(tagsOf("P"), from < 10 ? (QStringList{"Photo", "ocr"}) : (QStringList{"Photo", "photo", "ocr"}));

    // Step 7 gave vectors its chunk key, keeping the rows at chunk 0.
    EXPECT_EQ(rawColumn("SELECT uid || ':' || chunk || ':' || dim FROM vectors"), QStringList{"U:0:1"});

    // Every step up to 11 rebuilds the full-text index: the stray row is gone and every
    // row, held ones included, has exactly one row in each table. Step 12 changes the
    // date indexes alone.
    const bool reindexed = from < 11;
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE uid = 'marker'"), reindexed ? 0 : 1);
    for (const char* table : {"vembas_fts", "vembas_tri"})
        EXPECT_EQ(rawColumn(QStringLiteral("SELECT uid FROM %1 WHERE uid <> 'marker' ORDER BY uid").arg(table)),
                  reindexed ? (QStringList{"F", "H", "N", "P", "S", "U"}) : QStringList{})
            << table;

    // Step 13 makes the tag index of every row as the steps before left them.
    const QStringList tagRows = expectedTagRows(raw());
    EXPECT_TRUE(tagRows.contains("work|" + rawColumn("SELECT rowid FROM vembas WHERE uid = 'U'").value(0)));
    EXPECT_EQ(storedTagRows(raw()), tagRows);
}

INSTANTIATE_TEST_SUITE_P(FromVersion, StepByStepTest, ::testing::Range(0, VembaDb::kSchemaVersion));

TEST_F(MigrationTest, LegacyDatabaseGainsMissingColumnsAndTables)
{
    makeFirstGeneration();
    rawExec("INSERT INTO vembas (uid, created_at, updated_at, kind, source, content, tags) VALUES "
            "('a', 1, 1, 'string', 'clipboard', 'hello', '[\"hello\"]')");
    rawExec("INSERT INTO ai_records (uid, ai_at, ai_level) VALUES ('a', 1, 1)");
    closeRaw();

    auto db = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);
    EXPECT_EQ(rawColumn("SELECT name FROM pragma_table_info('vembas')"),
              (QStringList{"uid",          "created_at",      "updated_at",      "kind",
                           "source",       "promoted",        "byte_size",       "device",
                           "mime",         "filename",        "blob_key",        "content_hash",
                           "tags",         "user_tags",       "title",           "note",
                           "content",      "preview",         "have_blob",       "enrich_level",
                           "attachments",  "suppressed_tags", "attachment_text", "use_count",
                           "last_used_at", "held_by"}));
    EXPECT_EQ(rawColumn("SELECT use_count || ',' || have_blob || ',' || enrich_level || ',' || "
                        "coalesce(held_by, 'null') FROM vembas"),
              QStringList{"0.0,0,0,null"});
    EXPECT_EQ(rawColumn("SELECT name || ' ' || type FROM pragma_table_info('ai_records') WHERE name LIKE '%_text'"),
              (QStringList{"ai_text TEXT", "att_text TEXT"}));
    EXPECT_EQ(rawColumn("SELECT name FROM sqlite_schema WHERE type = 'table' AND name IN "
                        "('tag_vocab', 'pending_ops', 'sync_rejections', 'query_memory', 'context_memory', "
                        "'reminders', 'vembas_fts', 'vembas_tri') ORDER BY name"),
              (QStringList{"context_memory", "pending_ops", "query_memory", "reminders", "sync_rejections", "tag_vocab",
                           "vembas_fts", "vembas_tri"}));
    EXPECT_TRUE(rawColumn("SELECT name FROM pragma_table_info('vectors')").contains("chunk"));
    EXPECT_EQ(db->getByUid("a")->tags, QStringList{"hello"});
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE vembas_fts MATCH 'hello'"), QStringList{"a"});
}

TEST_F(MigrationTest, AStoreMadeNowHasTheShapeAnOldOneReachesThroughEveryStep)
{
    makeFirstGeneration();
    closeRaw();
    openStore().reset();
    const QStringList stepped = shape();
    closeRaw();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path() + suffix);

    auto db = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);
    EXPECT_EQ(shape(), stepped);
    // What the steps would have made works: the index of words and the tag index.
    Vemba item = textItem("u", 1, "https://example.com/made");
    item.tags = QStringList{"url"};
    db->upsert(item);
    EXPECT_EQ(rawColumn("SELECT uid FROM vembas_fts WHERE vembas_fts MATCH 'example'"), QStringList{"u"});
    EXPECT_EQ(storedTagRows(raw()), expectedTagRows(raw()));
    EXPECT_FALSE(expectedTagRows(raw()).isEmpty());
}

TEST_F(MigrationTest, FailedStepRollsBackAndStaysAtThePreviousVersion)
{
    buildAtVersion(1);
    raw();
    rawExec("INSERT INTO vembas (uid, created_at, updated_at, kind, source, filename, preview, tags) VALUES "
            "('G', 9, 9, 'file', 'clipboard', 'later.bin', 'g preview', '[]')");
    // Step 2 rewrites F, then meets G and fails.
    rawExec("CREATE TRIGGER refuse_g BEFORE UPDATE ON vembas WHEN NEW.uid = 'G' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    closeRaw();

    {
        auto db = openStore();
        EXPECT_EQ(rawInt("PRAGMA user_version"), 1);
        EXPECT_EQ(db->getByUid("F")->preview, "old preview");
        EXPECT_EQ(tagsOf("F"), (QStringList{"keep", "JSON"}));
        EXPECT_EQ(tagsOf("P"), (QStringList{"Photo", "photo", "ocr"})); // no later step ran
        EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE uid = 'marker'"), 1);
        // The store works at the older version.
        db->upsert(textItem("new", 20, "written after the failed upgrade"));
        EXPECT_EQ(db->mostRecentUid(), "new");
    }

    // The next start tries again from there.
    rawExec("DROP TRIGGER refuse_g");
    closeRaw();
    auto db = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);
    EXPECT_EQ(db->getByUid("F")->preview, "README");
    EXPECT_EQ(db->getByUid("G")->preview, "later.bin");
}

} // namespace

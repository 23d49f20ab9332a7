#include "store_test_support.h"

#include <QDir>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The whole schema as PRAGMA table_info and index_xinfo describe it, one line per column.
const QMap<QString, QStringList> kExpectedTables = {
    {"vembas",
     {"uid TEXT PK1",
      "created_at INTEGER NOT NULL",
      "updated_at INTEGER NOT NULL",
      "kind TEXT NOT NULL",
      "source TEXT NOT NULL",
      "promoted INTEGER NOT NULL DEFAULT 0",
      "byte_size INTEGER NOT NULL DEFAULT 0",
      "device TEXT",
      "mime TEXT",
      "filename TEXT",
      "blob_key TEXT",
      "content_hash INTEGER",
      "have_blob INTEGER NOT NULL DEFAULT 0",
      "enrich_level INTEGER NOT NULL DEFAULT 0",
      "tags TEXT",
      "user_tags TEXT",
      "title TEXT",
      "note TEXT",
      "content TEXT",
      "preview TEXT",
      "attachments TEXT",
      "suppressed_tags TEXT",
      "attachment_text TEXT",
      "use_count REAL NOT NULL DEFAULT 0",
      "last_used_at INTEGER",
      "held_by TEXT"}},
    {"vembas_fts", {"uid", "named", "body", "aux", "tags"}},
    {"vembas_tri", {"uid", "body"}},
    {"vectors",
     {"uid TEXT NOT NULL PK1", "chunk INTEGER NOT NULL DEFAULT 0 PK2", "dim INTEGER NOT NULL", "vec BLOB NOT NULL"}},
    {"ai_records",
     {"uid TEXT PK1", "ai_at INTEGER NOT NULL", "ai_level INTEGER NOT NULL", "ai_by TEXT", "title TEXT", "tags TEXT",
      "ai_text TEXT", "att_text TEXT", "pushed INTEGER NOT NULL DEFAULT 0"}},
    {"tag_vocab",
     {"tag TEXT PK1", "canonical TEXT NOT NULL", "count INTEGER NOT NULL DEFAULT 0", "dim INTEGER NOT NULL DEFAULT 0",
      "vec BLOB"}},
    {"pending_ops", {"uid TEXT NOT NULL PK1", "op TEXT NOT NULL PK2", "queued_at INTEGER NOT NULL"}},
    {"sync_rejections",
     {"uid TEXT NOT NULL PK1", "op TEXT NOT NULL PK2", "status INTEGER NOT NULL", "rejected_at INTEGER NOT NULL"}},
    {"query_memory",
     {"term TEXT NOT NULL PK1", "uid TEXT NOT NULL PK2", "count REAL NOT NULL", "last_at INTEGER NOT NULL"}},
    {"context_memory",
     {"app TEXT NOT NULL PK1", "kind TEXT NOT NULL PK2", "key TEXT NOT NULL PK3", "count REAL NOT NULL",
      "last_at INTEGER NOT NULL"}},
    {"reminders",
     {"id INTEGER PK1", "vemba_uid TEXT NOT NULL", "remind_at INTEGER NOT NULL", "note TEXT",
      "fired INTEGER NOT NULL DEFAULT 0"}},
    {"tag_rows", {"tag TEXT NOT NULL PK1", "row INTEGER NOT NULL PK2"}},
};

// Sorted by name, since describeIndexes() reads them in that order and the lists are compared
// whole. A WHERE part is cut from the CREATE INDEX text, so it has to match character for
// character, blanks included.
const QStringList kExpectedIndexes = {
    "idx_ai_unpushed ON ai_records(pushed) WHERE pushed = 0",
    "idx_pending_ops_queued ON pending_ops(queued_at)",
    "idx_tag_vocab_canonical ON tag_vocab(canonical)",
    "idx_vembas_chash ON vembas(content_hash)",
    "idx_vembas_created ON vembas(created_at)",
    "idx_vembas_held ON vembas(held_by) WHERE held_by IS NOT NULL",
    "idx_vembas_long ON vembas(created_at) WHERE length(content) > 524288",
    "idx_vembas_photo ON vembas(kind, have_blob) WHERE blob_key IS NOT NULL",
    "idx_vembas_promoted ON vembas(promoted, created_at)",
    "reminders_due ON reminders(fired, remind_at)",
};

// FTS5 keeps its data in these ordinary tables, named after the virtual table: vembas_fts brings
// vembas_fts_config, vembas_fts_content and so on. They show up in sqlite_schema beside the
// declared tables.
const QStringList kFtsShadows = {"_config", "_content", "_data", "_docsize", "_idx"};

class SchemaTest : public StoreFileTest {
  protected:
    QStringList describeTable(const QString& table)
    {
        // pk is the 1-based place in the primary key, or 0 outside it, and the quotes are needed
        // because notnull is an SQLite keyword. A row of chunk, INTEGER, 1, 0, 2 becomes "chunk
        // INTEGER NOT NULL DEFAULT 0 PK2". For the FTS tables, table_info leaves out the hidden
        // columns and gives no types, so a bare name remains.
        sql::Statement st = raw().prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                                                         "FROM pragma_table_info(?) ORDER BY cid"));
        st.bind(1, table);
        QStringList out;
        while (st.step() == sql::Statement::Step::row) {
            QStringList parts = {st.text(0)};
            if (!st.text(1).isEmpty())
                parts << st.text(1);
            if (st.int64(2))
                parts << QStringLiteral("NOT NULL");
            if (!st.isNull(3))
                parts << QStringLiteral("DEFAULT ") + st.text(3);
            if (st.int64(4))
                parts << QStringLiteral("PK%1").arg(st.int64(4));
            out << parts.join(u' ');
        }
        return out;
    }

    QStringList describeIndexes()
    {
        QStringList out;
        // An index that SQLite makes itself for a PRIMARY KEY or UNIQUE has NULL in sql, so this
        // keeps to the ones written as CREATE INDEX.
        const QStringList names =
            rawColumn("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
        for (const QString& name : names) {
            const QString table = rawColumn("SELECT tbl_name FROM sqlite_schema WHERE name = ?", name).value(0);
            // index_xinfo also lists the rowid that SQLite appends to an index; key = 1 drops it
            // and keeps the declared columns.
            sql::Statement st = raw().prepare(
                QStringLiteral("SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno"));
            st.bind(1, name);
            QStringList columns;
            while (st.step() == sql::Statement::Step::row)
                columns << st.text(0) + (st.int64(1) ? QStringLiteral(" DESC") : QString());
            QString line = QStringLiteral("%1 ON %2(%3)").arg(name, table, columns.join(QStringLiteral(", ")));
            const QString sqlText = rawColumn("SELECT sql FROM sqlite_schema WHERE name = ?", name).value(0);
            const qsizetype where = sqlText.indexOf(QStringLiteral(" WHERE "));
            if (where >= 0)
                line += sqlText.mid(where);
            out << line;
        }
        return out;
    }
};

TEST_F(SchemaTest, NewFileGetsExactlyTheNewestSchema)
{
    auto db = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);
    // WAL mode is recorded in the file, so this second connection sees what the store set.
    EXPECT_EQ(rawColumn("PRAGMA journal_mode").value(0), "wal");

    QStringList expectedTables = kExpectedTables.keys();
    for (const QString& fts : {QStringLiteral("vembas_fts"), QStringLiteral("vembas_tri")})
        for (const QString& shadow : kFtsShadows)
            expectedTables << fts + shadow;
    // Needed because the ten shadow names were appended behind the sorted keys, while the query
    // orders by name.
    expectedTables.sort();
    EXPECT_EQ(rawColumn("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"), expectedTables);

    for (auto it = kExpectedTables.cbegin(); it != kExpectedTables.cend(); ++it)
        EXPECT_EQ(describeTable(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(describeIndexes(), kExpectedIndexes);
    EXPECT_EQ(rawColumn("SELECT name || ' ON ' || tbl_name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"),
              (QStringList{"tag_rows_added ON vembas", "tag_rows_changed ON vembas", "tag_rows_removed ON vembas"}));

    // Tokenizer, prefix and UNINDEXED settings do not appear in table_info, so they are looked up
    // in the CREATE text.
    const QString ftsSql = rawColumn("SELECT sql FROM sqlite_schema WHERE name = 'vembas_fts'").value(0);
    EXPECT_TRUE(ftsSql.contains("uid UNINDEXED") && ftsSql.contains("tokenize='porter unicode61'"))
        << ftsSql.toStdString();
    // An index of one-letter prefixes, for the first letter typed.
    EXPECT_TRUE(ftsSql.contains("prefix='1'")) << ftsSql.toStdString();
    const QString triSql = rawColumn("SELECT sql FROM sqlite_schema WHERE name = 'vembas_tri'").value(0);
    EXPECT_TRUE(triSql.contains("uid UNINDEXED") && triSql.contains("tokenize='trigram'")) << triSql.toStdString();
}

TEST_F(SchemaTest, ChecksRejectUnknownOperationAndContextKinds)
{
    auto db = openStore();
    // The raw connection goes past the store's own code, so these refusals come from the tables'
    // constraints. The values at fault are 'upload' and 'put' as op and 'app' as kind.
    for (const char* bad :
         {"INSERT INTO pending_ops (uid, op, queued_at) VALUES ('u', 'upload', 1)",
          "INSERT INTO sync_rejections (uid, op, status, rejected_at) VALUES ('u', 'put', 409, 1)",
          "INSERT INTO context_memory (app, kind, key, count, last_at) VALUES ('a', 'app', 'k', 1, 1)"})
        EXPECT_EQ(raw().exec(QString::fromLatin1(bad)).primary(), 19 /* SQLITE_CONSTRAINT */) << bad;
    EXPECT_THROW(db->queueOpInTxn("u", "upload", 1), StoreError);
}

TEST_F(SchemaTest, ReopeningRunsNoStepAgain)
{
    openStore()->upsert(textItem("a", 10, "hello there"));
    // A row no index rebuild would keep: it survives only if no versioned step runs.
    rawExec("INSERT INTO vembas_fts (uid, named, body, aux, tags) VALUES ('marker', '', 'marker', '', '')");
    closeRaw();

    auto db = openStore();
    EXPECT_EQ(rawInt("SELECT count(*) FROM vembas_fts WHERE uid = 'marker'"), 1);
    EXPECT_EQ(rawInt("PRAGMA user_version"), VembaDb::kSchemaVersion);
    ASSERT_TRUE(db->getByUid("a").has_value());
}

TEST_F(SchemaTest, NewerVersionOpensWithoutDowngrade)
{
    openStore()->upsert(textItem("a", 10, "from the future"));
    // Has to stay above VembaDb::kSchemaVersion: once that reaches 14, the file is no longer newer
    // and the test proves nothing. Raise the number here and in the check below together.
    rawExec("PRAGMA user_version = 14");
    closeRaw();

    auto db = openStore();
    EXPECT_EQ(rawInt("PRAGMA user_version"), 14);
    ASSERT_TRUE(db->getByUid("a").has_value());
    db->upsert(textItem("b", 11, "still writable"));
    EXPECT_EQ(db->allRows().size(), 2);
}

TEST_F(SchemaTest, MemoryStoreIsUsable)
{
    auto db = VembaDb::memory();
    db->upsert(textItem("a", 10, "in memory"));
    ASSERT_TRUE(db->getByUid("a").has_value());
    EXPECT_EQ(db->uidByContent("in memory"), "a");
}

TEST_F(SchemaTest, DisposedStoreRefusesCalls)
{
    auto db = openStore();
    db->dispose();
    EXPECT_THROW(db->allRows(), StoreError);
    EXPECT_THROW(db->upsert(textItem("a", 1, "x")), StoreError);
}

TEST_F(SchemaTest, UnopenablePathGivesClearError)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("vembas.db"));
    try {
        openStore();
        FAIL() << "a folder opened as a database";
    }
    catch (const StoreError& e) {
        EXPECT_TRUE(e.message().startsWith("Vemba can't open its database")) << e.message().toStdString();
    }
}

// Files at the database path that are not a sound database: each is refused with a
// clear error and stays byte for byte as it was.
class BadFileTest : public StoreFileTest, public ::testing::WithParamInterface<const char*> {
  protected:
    // Builds a real store file, returns its bytes and removes it, so that the path is free for the
    // damaged copy. The 300 items of 400 characters spread over enough pages to damage or cut.
    QByteArray soundDatabase()
    {
        {
            auto db = openStore();
            for (int i = 0; i < 300; ++i)
                db->upsert(textItem(QStringLiteral("u%1").arg(i), i, QString(400, QChar(u'a' + i % 26))));
        }
        // Read after the inner block has destroyed the store: in WAL mode, written pages can sit
        // in a separate file until the last connection closes, and fileBytes() reads the main file
        // alone.
        QByteArray bytes = fileBytes();
        QFile::remove(path());
        return bytes;
    }

    QByteArray fixture(const QByteArray& kind)
    {
        if (kind == "text")
            return "just some notes, not a database\n";
        // A zero-length file would not do, because SQLite takes one as a new, empty database; this
        // one has a length but no valid header.
        if (kind == "zeros")
            return QByteArray(8192, '\0');
        QByteArray db = soundDatabase();
        if (kind == "header") {
            db.replace(0, 16, QByteArray(16, 'X'));
            return db;
        }
        if (kind == "pages") {
            // Page size from the header; everything after the first two pages is garbage.
            const int pageSize = (quint8(db[16]) << 8) | quint8(db[17]);
            // With 4096-byte pages, bytes 16 and 17 are 0x10 and 0x00, giving 0x10 << 8 = 4096,
            // and the garbage starts at 8192. The quint8 casts keep a byte above 127 from turning
            // negative where char is signed.
            for (qsizetype i = 2 * pageSize; i < db.size(); ++i)
                db[i] = char(i * 7 + 3);
            return db;
        }
        // A file of 400,000 bytes is overwritten from 300,000 on, so opening has to look past the
        // schema to notice.
        if (kind == "tail") {
            // Schema intact, the last pages (item and index rows) garbage.
            for (qsizetype i = db.size() * 3 / 4; i < db.size(); ++i)
                db[i] = char(i * 13 + 5);
            return db;
        }
        // The header still states the page count of the whole file, which the remaining third
        // cannot hold.
        if (kind == "truncated")
            return db.left(db.size() / 3);
        // An unknown kind gives empty bytes, which the test's ASSERT_FALSE stops at, so a new
        // parameter needs its own branch here.
        return {};
    }
};

TEST_P(BadFileTest, IsRefusedAndLeftUntouched)
{
    const QByteArray bytes = fixture(GetParam());
    ASSERT_FALSE(bytes.isEmpty());
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    try {
        openStore();
        FAIL() << "opened a bad file";
    }
    catch (const StoreError& e) {
        EXPECT_TRUE(e.message().contains("is not a Vemba database or is damaged")) << e.message().toStdString();
    }
    // fileBytes() gives empty bytes for a missing file, so a refusal that deleted or moved the
    // file would fail here too.
    EXPECT_EQ(fileBytes(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest,
                         ::testing::Values("text", "zeros", "header", "pages", "tail", "truncated"));

} // namespace

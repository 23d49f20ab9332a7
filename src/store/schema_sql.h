#pragma once

// The creation statements of the store's tables and indexes. The full-text tables are
// also dropped and created again by the index rebuild, so their definitions live here
// once for both.
namespace vemba::schema {

// The first twenty columns; the rest are added by the migration when missing.
inline constexpr char kCreateVembas[] = "CREATE TABLE IF NOT EXISTS vembas ("
                                        "uid TEXT PRIMARY KEY, "
                                        "created_at INTEGER NOT NULL, "
                                        "updated_at INTEGER NOT NULL, "
                                        "kind TEXT NOT NULL, "
                                        "source TEXT NOT NULL, "
                                        "promoted INTEGER NOT NULL DEFAULT 0, "
                                        "byte_size INTEGER NOT NULL DEFAULT 0, "
                                        "device TEXT, "
                                        "mime TEXT, "
                                        "filename TEXT, "
                                        "blob_key TEXT, "
                                        "content_hash INTEGER, "
                                        "have_blob INTEGER NOT NULL DEFAULT 0, "
                                        "enrich_level INTEGER NOT NULL DEFAULT 0, "
                                        "tags TEXT, "
                                        "user_tags TEXT, "
                                        "title TEXT, "
                                        "note TEXT, "
                                        "content TEXT, "
                                        "preview TEXT)";

struct ColumnDef {
    const char* name;
    const char* definition;
};

// Columns a database made by an older version may lack, in the order they are added.
inline constexpr ColumnDef kAddedVembasColumns[] = {
    {"have_blob", "INTEGER NOT NULL DEFAULT 0"},
    {"enrich_level", "INTEGER NOT NULL DEFAULT 0"},
    {"attachments", "TEXT"},
    {"suppressed_tags", "TEXT"},
    {"attachment_text", "TEXT"},
    {"use_count", "REAL NOT NULL DEFAULT 0"},
    {"last_used_at", "INTEGER"},
    {"held_by", "TEXT"},
};

// The history lists newest first and, among items of the same second, the later stored
// (higher rowid) first. An index entry holds its row's rowid after its columns, so an
// ascending index on created_at walked backwards gives exactly (created_at DESC, rowid
// DESC), and forwards the oldest-first order, each without a sort. A DESC index would
// keep equal times in ascending rowid order, the opposite of what the lists need.
inline constexpr char kCreateCreatedIndex[] = "CREATE INDEX IF NOT EXISTS idx_vembas_created ON vembas(created_at)";
inline constexpr char kCreatePromotedIndex[] =
    "CREATE INDEX IF NOT EXISTS idx_vembas_promoted ON vembas(promoted, created_at)";

// Items whose content is longer than what the trigram table keeps of it (see
// indextext::kIndexedCopyUnits, checked against it where the condition is used): a
// substring search takes them as candidates whatever their trigrams say. A query finds
// them through this index only when its condition is written exactly so.
inline constexpr long long kLongContentChars = 524288;
#define VEMBA_LONG_CONTENT "length(content) > 524288"
inline constexpr char kLongContent[] = VEMBA_LONG_CONTENT;

inline constexpr const char* kVembasIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_vembas_held ON vembas(held_by) WHERE held_by IS NOT NULL",
    kCreateCreatedIndex,
    kCreatePromotedIndex,
    "CREATE INDEX IF NOT EXISTS idx_vembas_chash ON vembas(content_hash)",
    "CREATE INDEX IF NOT EXISTS idx_vembas_photo ON vembas(kind, have_blob) WHERE blob_key IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_vembas_long ON vembas(created_at) WHERE " VEMBA_LONG_CONTENT,
};
#undef VEMBA_LONG_CONTENT

// The column order of vembas_fts is part of the ranking: bm25 weights columns by position.
// The index of one-letter prefixes serves the first letter typed, which otherwise merges
// the lists of every word that begins with it.
inline constexpr char kCreateFts[] = "CREATE VIRTUAL TABLE IF NOT EXISTS vembas_fts USING fts5("
                                     "uid UNINDEXED, named, body, aux, tags, tokenize='porter unicode61', prefix='1')";
// vembas_fts as databases made before the prefix index hold it (in sqlite_schema).
inline constexpr char kFtsWithoutPrefixIndex[] = "CREATE VIRTUAL TABLE vembas_fts USING fts5("
                                                 "uid UNINDEXED, named, body, aux, tags, tokenize='porter unicode61')";
inline constexpr char kCreateTri[] = "CREATE VIRTUAL TABLE IF NOT EXISTS vembas_tri USING fts5("
                                     "uid UNINDEXED, body, tokenize='trigram')";

inline constexpr char kCreateVectors[] = "CREATE TABLE IF NOT EXISTS vectors ("
                                         "uid TEXT NOT NULL, "
                                         "chunk INTEGER NOT NULL DEFAULT 0, "
                                         "dim INTEGER NOT NULL, "
                                         "vec BLOB NOT NULL, "
                                         "PRIMARY KEY (uid, chunk))";

inline constexpr char kCreateAiRecords[] = "CREATE TABLE IF NOT EXISTS ai_records ("
                                           "uid TEXT PRIMARY KEY, "
                                           "ai_at INTEGER NOT NULL, "
                                           "ai_level INTEGER NOT NULL, "
                                           "ai_by TEXT, "
                                           "title TEXT, "
                                           "tags TEXT, "
                                           "ai_text TEXT, "
                                           "att_text TEXT, "
                                           "pushed INTEGER NOT NULL DEFAULT 0)";

// Created after ai_records has been brought up to date, in this order.
inline constexpr const char* kLaterObjects[] = {
    "CREATE INDEX IF NOT EXISTS idx_ai_unpushed ON ai_records(pushed) WHERE pushed = 0",
    "CREATE TABLE IF NOT EXISTS tag_vocab ("
    "tag TEXT PRIMARY KEY, "
    "canonical TEXT NOT NULL, "
    "count INTEGER NOT NULL DEFAULT 0, "
    "dim INTEGER NOT NULL DEFAULT 0, "
    "vec BLOB)",
    "CREATE INDEX IF NOT EXISTS idx_tag_vocab_canonical ON tag_vocab(canonical)",
    "CREATE TABLE IF NOT EXISTS pending_ops ("
    "uid TEXT NOT NULL, "
    "op TEXT NOT NULL CHECK (op IN ('push', 'delete')), "
    "queued_at INTEGER NOT NULL, "
    "PRIMARY KEY (uid, op))",
    // The flush takes the oldest operations first, a batch at a time, from queues of any length.
    "CREATE INDEX IF NOT EXISTS idx_pending_ops_queued ON pending_ops(queued_at)",
    "CREATE TABLE IF NOT EXISTS sync_rejections ("
    "uid TEXT NOT NULL, "
    "op TEXT NOT NULL CHECK (op IN ('push', 'delete')), "
    "status INTEGER NOT NULL, "
    "rejected_at INTEGER NOT NULL, "
    "PRIMARY KEY (uid, op))",
    "CREATE TABLE IF NOT EXISTS query_memory ("
    "term TEXT NOT NULL, "
    "uid TEXT NOT NULL, "
    "count REAL NOT NULL, "
    "last_at INTEGER NOT NULL, "
    "PRIMARY KEY (term, uid))",
    "CREATE TABLE IF NOT EXISTS context_memory ("
    "app TEXT NOT NULL, "
    "kind TEXT NOT NULL CHECK (kind IN ('uid', 'tag')), "
    "key TEXT NOT NULL, "
    "count REAL NOT NULL, "
    "last_at INTEGER NOT NULL, "
    "PRIMARY KEY (app, kind, key))",
    "CREATE TABLE IF NOT EXISTS reminders ("
    "id INTEGER PRIMARY KEY, "
    "vemba_uid TEXT NOT NULL, "
    "remind_at INTEGER NOT NULL, "
    "note TEXT, "
    "fired INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS reminders_due ON reminders(fired, remind_at)",
};

// The tag index (VembaDb::buildTagRows): an item's row per distinct tag, in lower case.
inline constexpr char kCreateTagRows[] = "CREATE TABLE tag_rows ("
                                         "tag TEXT NOT NULL, "
                                         "row INTEGER NOT NULL, "
                                         "PRIMARY KEY (tag, row)) WITHOUT ROWID";
// The key, as an SQL literal, of the one row of an item whose tag columns the index cannot
// hold as LIKE reads them (not plain JSON lists of strings); such items are tested by LIKE.
// No tag the index holds has it: a quote in a list is escaped with a backslash.
inline constexpr char kUnlistedTagsKey[] = "'\"'";
inline constexpr const char* kTagRowsTriggers[] = {"tag_rows_added", "tag_rows_changed", "tag_rows_removed"};

} // namespace vemba::schema

#pragma once

#include "core/error.h"
#include "model/ai_record.h"
#include "model/query_types.h"
#include "model/reminder.h"
#include "model/tag_frequencies.h"
#include "model/vemba.h"
#include "search/index_text.h"
#include "search/query_text.h"
#include "store/analysis_rows.h"
#include "store/sqlite.h"

#include <QHash>
#include <QList>
#include <QScopeGuard>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vemba {

// A failure of the database. code() is SQLite's extended result code, so callers can
// tell a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB) from a full disk or a bad value.
class StoreError : public VembaError {
  public:
    StoreError(const QString& message, int code) : VembaError(message), m_code(code) {}
    int code() const noexcept { return m_code; }
    // A statement stopped by its connection's stop check (SQLITE_INTERRUPT).
    bool interrupted() const noexcept { return (m_code & 0xff) == 9; }

    // SQLITE_CORRUPT or SQLITE_NOTADB (any extended form): the file or a table is damaged.
    bool isDamage() const noexcept;
    // A lock, a full disk, a read-only file, memory or input/output: the cause lies
    // outside the data and may pass.
    bool isPassing() const noexcept;
    bool isOutOfMemory() const noexcept;
    // Another connection holds the lock the statement needed.
    bool isBusy() const noexcept { return (m_code & 0xff) == 5 || (m_code & 0xff) == 6; }

  private:
    int m_code;
};

// What the user is told about a damaged store at `path`.
QString damagedStoreMessage(const QString& path);

// The two operations of the sync queue; the schema accepts no other value.
inline constexpr char kOpPush[] = "push";
inline constexpr char kOpDelete[] = "delete";

// An item's uid with its blob key (absent when it has none): the retention reads, the
// held rows and the blob lists answer these.
struct BlobRow {
    OptString blobKey;
    QString uid;
    bool operator==(const BlobRow&) const = default;
};

// An item to write with whether its blob file is on this device.
struct BlobbedItem {
    Vemba item;
    bool haveBlob = false;
};

// What clearing the history removed: the blob keys that nothing kept refers to any
// more (the caller deletes those files) and the uids of the removed items.
struct ClearedHistory {
    QSet<QString> blobKeys;
    QStringList uids;
};

struct PendingOp {
    QString op;
    qint64 queuedAt = 0;
    QString uid;
    bool operator==(const PendingOp&) const = default;
};

// What a page of pulled items did to the store: rows replaced or added, and pushes queued
// again because this device holds a newer copy than the one pulled.
struct RemoteMerge {
    bool changed = false;
    int requeued = 0;
    QStringList matched; // uids whose stored row now carries the pulled copy's stamp
};

// The server's latest refusal of one operation of one item.
struct SyncRejection {
    QString op;
    qint64 rejectedAt = 0;
    int status = 0;
    bool operator==(const SyncRejection&) const = default;
};

// A page of a query and the number of all its matches.
struct QueryWindowPage {
    QList<Vemba> items;
    int count = 0;
};

// A user snippet with the text that a query must match to pin it.
struct SnippetTrigger {
    QString uid;
    QString trigger;
    bool operator==(const SnippetTrigger&) const = default;
};

struct SyncRejectionRow {
    QString op;
    qint64 rejectedAt = 0;
    int status = 0;
    QString uid;
    bool operator==(const SyncRejectionRow&) const = default;
};

// The local store: one open SQLite database (a file in WAL mode, or memory) holding the
// items, their full-text rows and everything kept about them. All calls are synchronous
// and belong to the thread that opened the store. Every failure of the database is a
// StoreError; a multi-statement write either completes or leaves nothing behind.
class VembaDb {
  public:
    // Runs many writes as one transaction (each write inside keeps its own all-or-nothing
    // step), so a burst such as a page of pulled items commits once.
    template <class Body> void batch(Body&& body) { inTransaction(std::forward<Body>(body)); }
    // Runs the reads of `body` on one snapshot of the file: many look-ups in a row (a
    // restore asking for each entry whether the store has it) take its locks once.
    template <class Body> void reading(Body&& body)
    {
        const sql::ReadSnapshot snapshot(m_db);
        std::forward<Body>(body)();
    }

    // Many batches written as one transaction (a restore, an import, a first pull): each
    // batch and each write inside runs under a savepoint of its own, and the whole
    // commits once, at commit(). A process cut off before that (killed, the disk full)
    // leaves the store as it was before; one that got past it, every item with its
    // search rows. One commit also writes each index page once: committed batch by batch,
    // the full-text tables wrote a segment per batch and merged them over and over, and
    // the log was folded into the file again and again. A larger page cache keeps the
    // indexes' pages out of the log until the commit, and the log is folded once, at the
    // end. The connection's own settings come back when it ends; ended without commit()
    // it rolls back. Writes made meanwhile on the same connection (by anything the event
    // loop runs between batches) land in the same transaction.
    class BulkWrites {
      public:
        // `savepointsInMemory`: each write's savepoint journal is kept in memory, never in
        // a temporary file (see the constructor). A pull, whose pages measured no faster
        // with it (and most often slower), leaves it.
        explicit BulkWrites(VembaDb& db, bool savepointsInMemory = false);
        ~BulkWrites();
        BulkWrites(const BulkWrites&) = delete;
        BulkWrites& operator=(const BulkWrites&) = delete;
        // False once SQLite rolled the transaction back on its own (a full disk, an I/O
        // error), or a write inside failed part way: the caller stops, and commit() fails.
        bool open() const;
        // Commits every batch; throws StoreError when that fails (then nothing was kept).
        void commit();

      private:
        friend class VembaDb;
        VembaDb& m_db;
        qint64 m_cacheSize = 0;
        qint64 m_autoCheckpoint = 0;
        std::optional<qint64> m_tempStore; // set only when this changed it
        bool m_begun = false;
        // A write inside failed part way: what it left cannot be told from whole writes.
        bool m_broken = false;
        // The rowids of items new to the store whose full-text rows are written at
        // commit(), in the order their rows were made, and the set of those still due (a
        // write or removal of such an item's rows meanwhile takes it out). The tag index's
        // triggers make every item row written open a statement savepoint, at which FTS5
        // writes its pending rows out as a segment: written after each item row, the
        // full-text rows made a segment per item and merged them again and again.
        std::vector<qint64> m_unindexed;
        std::unordered_set<qint64> m_due;
    };
    // Version 11 is the store's designed format. Versions 12 (the date indexes in the
    // order the lists read them) and 13 (the tag index, a table of tag rows kept by
    // triggers) are this app's own steps past it, made for speed: they add and reorder
    // indexes and leave the items' tables as version 11 has them.
    static constexpr int kSchemaVersion = 13;

    // ---- Opening and closing (vemba_db.cpp) ----

    // Opens or creates the database file and brings its schema up to date. A file that
    // is not a database or is damaged raises a StoreError and is left as it was.
    static std::unique_ptr<VembaDb> open(const QString& path);
    static std::unique_ptr<VembaDb> memory();
    // A read-only connection to a store that another connection opened (and checked):
    // for queries on a worker thread. It never writes; write calls raise a StoreError.
    // Only one thread at a time may use it (it takes no lock of its own).
    static std::unique_ptr<VembaDb> openReader(const QString& path);
    // Reads every page of the file on a read-only connection of its own: nothing when
    // the file is sound, else the error that opening a damaged file raises. Opening
    // reads only the header and the schema unless it is about to write (an upgrade); the
    // app runs this once it is up.
    // `stop` answering true ends the reading early; the answer then means nothing.
    static std::optional<StoreError> checkFile(const QString& path, const std::function<bool()>& stop = {});
    // Whether every page was read already (then checkFile has nothing to add).
    bool pagesChecked() const { return m_pages != Pages::unchecked; }
    // What the whole-file check found (true: sound), or nothing while it has not run.
    std::optional<bool> pageCheck() const
    {
        return m_pages == Pages::unchecked ? std::nullopt : std::optional<bool>(m_pages == Pages::sound);
    }
    // What checkFile found. Until the pages are known sound, the first write reads every
    // page first; once they are known damaged, every write is refused.
    void notePageCheck(bool sound);
    // Records that the full-text rows stand on their items' rowids, as this opening
    // found, so that later openings only confirm the record; called once the whole file
    // was found sound, as it writes. Does nothing when the rows were not checked or not
    // found in place.
    void recordIndexRowsChecked();
    // Whether there are as many full-text rows as items, as a record of the check
    // claims; it reads two indexes whole, so it runs after start-up on a reader.
    bool indexRowCountsAgree();
    // The full-text rows are not as the record claims: searches stop relying on them
    // and the next opening checks them in full.
    void distrustIndexRows();

    // ---- Readers on other threads (vemba_db.cpp) ----

    // How a full-text table's rows stand to the items. Aligned: a row on an item's rowid
    // carries the item's uid, and a row of no item (a stray) stands on a rowid of no
    // item, so a join by rowid pairs the same rows as one by uid. Complete: every item
    // has its row. Exact: there is no stray.
    struct IndexRows {
        bool aligned = false;
        bool complete = false;
        bool exact = false;
    };
    // How this connection found the full-text tables; a reader is given the writer's
    // view before each query, as the writer's writes may have changed it.
    struct IndexState {
        IndexRows fts;
        std::optional<IndexRows> tri;
    };
    IndexState indexState() const { return {m_fts, m_tri}; }
    void useIndexState(const IndexState& state);
    // While set, a running statement stops with SQLITE_INTERRUPT (a StoreError) soon
    // after `stop` answers true; it is asked every few thousand steps, on the thread
    // that runs the statement.
    void setStopCheck(std::function<bool()> stop);
    // Whether the stop check answers true now: work between statements ends early too.
    bool stopAsked() const { return m_stop && m_stop(); }
    ~VembaDb();
    VembaDb(const VembaDb&) = delete;
    VembaDb& operator=(const VembaDb&) = delete;
    // Closes the connection; any later call raises a StoreError.
    void dispose();
    // The write-ahead log past this size is folded into the file and cut back.
    static constexpr qint64 kLogKeepBytes = qint64(8) << 20;
    // After a large write: folds the log into the file and truncates it when it has grown
    // past kLogKeepBytes (a 50 MB text leaves hundreds of MB of log beside the store).
    // Never fails; waits at most a moment for readers. Answers whether the log is within
    // kLogKeepBytes afterwards: a reader still on an older snapshot keeps it long.
    bool shrinkLog();
    // The same on a connection of its own, without waiting for readers: for trying again
    // once they may be done. Answers as shrinkLog.
    static bool shrinkLogOf(const QString& path);

    // ---- Repair (vemba_db_repair.cpp) ----

    // Whether both full-text tables pass their own integrity check: a table can be
    // damaged while the file's page structure is sound.
    bool fullTextSound();
    // Whether every word list of both full-text tables reads, on any connection (a reader
    // too): a read of their whole vocabulary, which garbled records fail. Searches that
    // miss the garbled part still work, so only such a walk finds it.
    bool fullTextReadable();
    // Both full-text tables made afresh from the items, in one transaction.
    void rebuildFullText();
    // After a step failed with `e`: when the failure is not a passing one and the
    // full-text tables fail their own check, makes them afresh and answers true (the step
    // may run again); false when the tables are not the cause.
    bool repairFullTextAfter(const StoreError& e);
    // Runs the step; when it fails on damaged full-text tables, repairs them and runs it
    // once more.
    void withFullTextRepaired(const std::function<void()>& step);
    // How long a lock held by another connection is waited for before a statement fails
    // with SQLITE_BUSY: 0 fails at once, a negative time restores the usual wait.
    void setBusyTimeout(int ms);

    // ---- Items (vemba_db_items.cpp) ----

    // Inserts or updates the item's columns; every other column of an existing row
    // (enrich level, attachment text, held_by, ...) keeps its value, and so does
    // have_blob: haveBlob only counts when the row is created.
    void upsert(const Vemba& item, bool haveBlob = false, bool queuePush = false);
    // Many upserts in one transaction, without a savepoint per item (see mergeRemote):
    // the batches of an import or a restore. A failure rolls back every one of them and
    // raises, so the caller can write them again one at a time to find the item at fault.
    // An item whose row the store refuses (a constraint) is left out and its uid answered,
    // the others kept. Inside a BulkWrites the batch takes no savepoint of its own, any
    // other failure is the whole transaction's, and the full-text rows of new items are
    // written at its commit.
    QSet<QString> upsertMany(const QList<BlobbedItem>& items, bool queuePush);
    // Moves the item to the top of the history at `time`.
    void touch(const QString& uid, qint64 time, bool queuePush);
    // Items of one second, in the order they were copied, that may have been stored in
    // another order: within a second the one stored last is the newest, so those out of
    // that order take new rowids in it.
    void keepCopyOrder(const QStringList& uids);
    // Removes the item and what is kept about it; queues nothing.
    void deleteItem(const QString& uid);
    // Removes every history item that is not held, in one transaction.
    ClearedHistory clearUnpromoted(qint64 time, bool queueDeletes);
    // Fills a (fresh) store in one transaction. `derived` supplies index texts by uid;
    // items it lacks are derived here.
    void bulkLoad(const QList<Vemba>& items, const std::function<bool(const Vemba&)>& haveBlob,
                  const QHash<QString, IndexText>& derived = {});

    std::optional<Vemba> getByUid(const QString& uid);
    // Whether a row of that uid exists, without reading it.
    bool hasItem(const QString& uid) { return rowidOf(uid).has_value(); }
    // In input order; uids without a visible row are skipped, repeats repeat.
    // `listRows` cuts every text to its first listTextBytes, marked contentCut: a list
    // shows only the start of a row, and a huge text read whole for it costs seconds.
    QList<Vemba> byUids(const QStringList& uids, bool listRows = false);
    static constexpr qsizetype listTextBytes = 32 * 1024;
    std::optional<QString> uidByContent(const QString& text);
    QList<Vemba> allRows();
    std::optional<QString> mostRecentUid();
    std::optional<QString> nthMostRecentUid(int n);
    int countUnpromoted();
    QList<BlobRow> unpromotedOlderThan(qint64 time);
    QList<BlobRow> unpromotedBeyond(int n);
    bool isEmpty();

    // ---- Queries (vemba_db_query.cpp) ----

    QList<Vemba> queryPage(const QString& query, Scope scope, int limit, bool byRelevance, std::optional<qint64> from,
                           std::optional<qint64> to, bool oldestFirst);
    int countMatching(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to);
    // queryPage and countMatching of one query at once: the fallbacks are decided once,
    // by the count, and only the chosen statement reads a page. The page is a list's:
    // its texts carry at most listTextBytes (see byUids).
    QueryWindowPage queryWindow(const QString& query, Scope scope, int limit, bool byRelevance,
                                std::optional<qint64> from, std::optional<qint64> to, bool oldestFirst);
    // Read-only connections to the same file (openReader) over which a page of
    // full-text matches is split by rowid range, each range on a thread of its own. The
    // answers are those of one statement; none (the default) runs that one statement.
    void setHelpers(std::vector<std::unique_ptr<VembaDb>> helpers);
    // From how many full-text rows on a page split over the helpers matches a prefix that
    // begins no other word as the word itself (withWordsForLonePrefixes): below, merging
    // the prefix's lists costs about what looking its words up does.
    void setLonePrefixRows(qint64 rows) { m_lonePrefixRows = rows; }
    // Readies this reader and its helpers for a first search: a connection's first read of
    // the full-text index parses the schema, connects the tables and reads the index's
    // structure, which the first search after a start paid on every connection (20-30 ms
    // more for it at a million items). Call it between reads only.
    void prepareForSearch();
    // Unmaps the file on this reader and its helpers, so giving back the mapped pages
    // their reads touched (the next read maps it again), and frees their page caches.
    // Call it between reads only.
    void releaseMemory();

    // ---- Sync queue, rejections, held rows, blob flags (vemba_db_sync.cpp) ----

    // Queues (or re-times) one operation and clears its earlier rejection. Inside the
    // item writes it is part of their transaction; called on its own each of its two
    // statements commits by itself.
    void queueOpInTxn(const QString& uid, const QString& op, qint64 queuedAt);
    void deleteAndQueue(const QString& uid, qint64 deletedAt, bool queueDelete);
    // The oldest queued operations (every one with a negative limit).
    QList<PendingOp> pendingOps(int limit = 100);
    int pendingCount();
    bool hasPendingDelete(const QString& uid);
    void clearOpsForUid(const QString& uid);
    void clearAllPendingSync();
    // The deletions this device knows of (its own queued ones are remembered as they are
    // queued): deletions pulled from the server (uid, time) are remembered in one transaction.
    void rememberTombstones(const QList<std::pair<QString, qint64>>& deletions);
    // Every deletion known is queued again at its own time, for a server that lost them
    // (answers how many were queued).
    int queueKnownDeletions();
    std::optional<qint64> updatedAtOf(const QString& uid);
    // Items pulled from the server, merged in one transaction; answers whether any row
    // changed. A remote item is written only when strictly newer than the row, never over
    // a queued deletion (which wins and is sent later), and without the tags the user
    // removed from the item. The transaction has no savepoint per item: each one would
    // flush the full-text tables' pending rows into a segment of their own, and merging
    // those made a long first pull slow down with every page.
    // A stored row newer than the pulled copy, not held, with no push queued or refused,
    // is queued again at `now`: the server missed it.
    RemoteMerge mergeRemote(const QList<Vemba>& items, qint64 now);
    // What the pull saw of one item's sealed form: its nonce and the plain fields the
    // envelope carried beside it.
    struct SealSeen {
        QString uid;
        QString nonce;
        QString plain;
    };
    // Every seal is made with a fresh nonce, so a nonce seen before with other plain fields
    // means those fields were changed without sealing again. Answers the uids of such seals
    // and records the others as the latest seen of their uid, in one transaction.
    QSet<QString> checkSeals(const QList<SealSeen>& seals);
    // The engine's verdicts on a sent operation: accepted clears its rejection and the
    // queued row; refused records (or overwrites) the rejection and removes the row.
    void recordOpAccepted(const QString& uid, const QString& op);
    // Several verdicts in one transaction (a batch of the flush): `status` set means refused.
    struct OpVerdict {
        QString uid;
        QString op;
        std::optional<int> status;
        qint64 at = 0;
        // An accepted push: the seal the server now holds, recorded as the latest seen of
        // its uid (as checkSeals records a pulled one).
        std::optional<SealSeen> seal;
    };
    void recordOpVerdicts(const QList<OpVerdict>& verdicts);
    void recordOpRefused(const QString& uid, const QString& op, int status, qint64 rejectedAt);

    std::optional<SyncRejection> rejectionFor(const QString& uid);
    QList<SyncRejectionRow> allRejections(int limit = 50);
    int rejectionCount();
    void clearSyncRejection(const QString& uid, const QString& op);
    // 1 while an operation is queued, else 2 while a rejection is recorded, else 0.
    int syncStateFor(const QString& uid);

    int holdAll(const QString& holder);
    int holdOldest(int n);
    int releaseHeld(const QString& holder);
    // Releases those of the rows that are held, whoever they are held for (answers how many).
    int releaseHeldUids(const QStringList& uids);
    int releaseAllHeld();
    int countHeld();
    QList<BlobRow> heldRows();

    void markBlobLocal(const QString& uid);
    void markBlobMissing(const QString& uid);
    QList<BlobRow> photosMissingBlob(int limit);
    QList<BlobRow> allWithBlob();
    // A push of every row that is not held, each at its own change time (answers how
    // many were queued): the first sync of an account and an accepted merge offer. Rows
    // named in `except` (the server holds them as they are) are left out.
    int queuePushOfAllNotHeld(const QSet<QString>& except = {});

    // ---- Analysis records, enrich levels, suppressed tags, attachment text (vemba_db_analysis.cpp) ----

    std::optional<AiRecord> aiRecord(const QString& uid);
    // Whether a candidate replaces the stored record: a higher level wins; one device's
    // newer result replaces its own; different devices converge on the earliest.
    static bool aiResultWins(const AiRecord& candidate, const std::optional<AiRecord>& stored);
    // False when the candidate loses; gaps in it are filled from the stored record.
    bool putAiRecord(const AiRecord& record, bool queuePush);
    // The 25 oldest records still to be sent.
    QList<AiRecord> aiRecordsNeedingPush();
    // Sent (or given up): only the version of that time, so a newer one still goes.
    void markAiRecordPushed(const QString& uid, qint64 aiAt);
    // Up to 200 uids whose record is above the item's enrich level, oldest first.
    QStringList aiRecordsUnapplied();
    int seedAiRecordsFromVembas(const QString& deviceId);
    std::optional<int> enrichLevelOf(const QString& uid);
    void setEnrichLevel(const QString& uid, int level);
    void raiseEnrichLevel(const QString& uid, int level);
    // Up to 12 items below the level, newest first.
    // `textChars` above 0 reads no more of a text than what holds its first that many
    // UTF-16 units (the record marked contentCut when longer, and then without its preview
    // and attachments: see textStartColumns).
    QList<Vemba> needingEnrich(int level, qsizetype textChars = 0);
    int countNeedingEnrich(int level);
    QStringList suppressedTags(const QString& uid);
    void setSuppressedTags(const QString& uid, const QStringList& tags);
    // Sets the text only where none was extracted yet; false otherwise.
    bool applyAttachmentText(const QString& uid, const QString& text);
    void setAttachmentText(const QString& uid, const QString& text);
    void clearAttachmentText(const QString& uid);
    QStringList attachmentsNeedingText();
    QList<Vemba> filesNeedingText();

    // ---- Embedding vectors and the tag vocabulary (vemba_db_vectors.cpp) ----

    // Replaces the item's chunks; an empty list keeps them.
    void upsertVectors(const QString& uid, const QList<QList<double>>& vectors);
    // `textChars` as for needingEnrich.
    QList<Vemba> needingVectors(qsizetype textChars = 0);
    // Every chunk, held rows included, by uid then chunk.
    QList<VectorRow> allVectors();
    // The same rows one at a time, so no copy of them all is ever held.
    void eachVector(const std::function<void(const VectorRow&)>& row);
    QList<TagVocabRow> tagVocabAll();
    // The representatives with the emission count of their whole group.
    QList<TagVocabRow> tagVocabReps();
    // Canonical tags whose group was emitted fewer than 2 times.
    QSet<QString> provisionalTags();
    void recordTagEmissions(const QStringList& tags, const QHash<QString, QString>& canonicalOf,
                            const QHash<QString, QList<double>>& vectorOf);
    // Binds tags to canonical tags and rewrites the machine tags of every item that
    // carries a merged tag; answers the number of items rewritten.
    int applyTagReconcile(const QHash<QString, QString>& mapping);

    // ---- Tags over the whole store, reminders (vemba_db_tags.cpp) ----

    TagFrequencies tagFrequencies(bool vaultOnly);
    int countTag(const QString& tag, bool vaultOnly);
    // The tags' counts above zero, read from one snapshot, and with `mark` that snapshot's
    // tagCountsMark.
    QMap<QString, int> countTags(const QStringList& tags, bool vaultOnly, QByteArray* mark = nullptr);
    // What tag counts were read from: while the store keeps this mark, the same counts
    // would be read again. Empty where it cannot be read.
    QByteArray tagCountsMark();
    // With `pushAt` (sync on), each rewritten item is stamped at pushAt, or just after its
    // current stamp, and its push is queued: the other devices take the new tags.
    int renameTag(const QString& from, const QString& to, bool user, std::optional<qint64> pushAt = std::nullopt);
    int deleteTag(const QString& tag, bool user, std::optional<qint64> pushAt = std::nullopt);
    qint64 addReminder(const QString& uid, qint64 remindAt);
    // Unfired reminders of the item, earliest first.
    QList<Reminder> remindersFor(const QString& uid);
    // Unfired reminders due at or before `now` (epoch ms), earliest first.
    QList<Reminder> dueReminders(qint64 now);
    void markReminderFired(qint64 id);
    void clearReminder(qint64 id);

    // ---- Bulk removal and blob references (vemba_db_removal.cpp) ----

    // deleteAndQueue for many items in one transaction. Answers the blob keys of the
    // removed rows that no remaining row (Vault, held or any other) still uses: only
    // those files may go.
    QSet<QString> deleteManyAndQueue(const QStringList& uids, qint64 deletedAt, bool queueDelete);
    // True while any row, held or not, refers to the blob key.
    bool blobKeyInUse(const QString& key);

    // ---- Hybrid candidate lists and fusion (vemba_db_hybrid.cpp) ----

    // The query's words against the full text, with the fallbacks of the search box;
    // at most 150 uids, best first. A statement SQLite rejects gives the empty list.
    QStringList ftsCandidates(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to);
    // Words of three or more characters, and their three-letter pieces, against the
    // folded literal text.
    QStringList trigramCandidates(const QString& query, Scope scope, int limit, std::optional<qint64> from,
                                  std::optional<qint64> to);
    // Items carrying a tag that a query word names (at most two such tags), matching
    // the other words when there are some; at most 50.
    QStringList tagIntentCandidates(const QString& query, Scope scope, std::optional<qint64> from,
                                    std::optional<qint64> to);
    // The uids that exist, newest first (held rows included).
    QStringList byRecency(const QStringList& uids);
    // Weighted reciprocal-rank fusion: each list adds weight / (61 + position); Vault
    // items score 5 % more, personal factors multiply; ties by uid.
    static QStringList rrfFuse(const QList<QStringList>& lists, const std::optional<QSet<QString>>& promoted,
                               const std::optional<QHash<QString, double>>& factors, const QList<double>& weights);
    QSet<QString> promotedUids();
    // The uids within the range, in input order; without bounds the input unchanged.
    QStringList filterByDate(const QStringList& uids, std::optional<qint64> from, std::optional<qint64> to);
    // The newest 50 items carrying the tag.
    QStringList uidsWithTag(const QString& tag, bool vaultOnly);
    // The newest 200 items with the user tag "snippet".
    QList<SnippetTrigger> snippetTriggers(bool vaultOnly);
    // The fusion without meaning-based lists; nothing when no list found anything.
    std::optional<QStringList> lexicalHybridUids(const QString& query, Scope scope, std::optional<qint64> from,
                                                 std::optional<qint64> to, qint64 now);

    // ---- Personal ranking memory (vemba_db_ranking.cpp) ----

    // A paste or re-capture of the item.
    void recordUse(const QString& uid, qint64 now);
    // The item was picked after a query holding these words.
    void recordQueryPick(const QString& query, const QString& uid, qint64 now);
    // The item, and its first four tags, were picked while `app` was in front.
    void recordContextPick(const QString& app, const QString& uid, const QStringList& tags, qint64 now);
    // The words of a query that the memory keys on: filters dropped, at most 6 of at
    // least 2 characters.
    static QStringList memoryTerms(const QString& query);
    // One multiplier in 1.0..1.5 per candidate that the memory lifts; others are absent.
    QHash<QString, double> rankFactors(const QStringList& uids, qint64 now, const QString& query,
                                       const std::optional<QString>& app = std::nullopt);
    QHash<QString, double> useFactors(const QStringList& uids, qint64 now);
    void clearPersonalMemory();

  private:
    explicit VembaDb(sql::Connection connection);

    // ---- Schema and migrations (vemba_db.cpp) ----
    void migrate();
    void ensureColumn(const QString& table, const QString& name, const QString& definition);
    void migrateFileTypes();
    QStringList columnsOf(const QString& table);

    // ---- Query language (vemba_db_query.cpp) ----
    // Reads the file's pages through a memory map, and keeps statements prepared
    // across the values bound to them.
    void setUpReading();
    struct QueryRun;
    enum class Want { page, count, both };
    // One query as the search box states it, through its fallbacks: its page, its
    // count, or both (the fallbacks then decided by the count).
    QueryRun runQuery(const QString& text, Scope scope, Want want, std::optional<int> limit, std::optional<qint64> from,
                      std::optional<qint64> to, bool byRelevance = false, bool oldestFirst = false);
    // How a filter uses the candidates that a full-text table names: not at all, as the
    // rows a statement starts from, or as a test on rows it reaches otherwise; or, for a
    // count, as the table joined to the item rows (a list of them costs a temporary
    // table first).
    enum class Candidates { none, drive, test, join };
    // The condition of one tag filter on the item row named by `alias` ("r." or empty),
    // with its values in order. Where every item has its row in vembas_fts, only the
    // items whose tags column holds the tag's words are candidates; `inRange` narrows
    // their list the way a count split by rowid range narrows the item rows. Where the
    // tag index holds the tag (tagRowsUsable, querytext::tagIndexKey), the items come
    // from it instead, and each is one the filter keeps: no row of theirs is read.
    struct TagConditions {
        QStringList conditions;
        QList<querytext::SqlValue> values;
        // Whether a condition matches vembas_fts joined on the item's rowid (one at most).
        bool joined = false;
        // Instead, for a count: the rows of the tag index that a statement reads from
        // ("... AS t", its column rowid the item's rowid), whose values come first.
        QString from;
    };
    void tagCondition(const QString& tag, const QString& alias, Candidates use, TagConditions& out,
                      bool inRange = false);
    // Runs `work` on each helper and on this connection, each with its own part of the
    // items' rowids, all at once, and rethrows the first failure once all have ended.
    // Nothing runs on an empty store.
    void forEachRange(const std::function<void(size_t part, VembaDb& helper, qint64 from, qint64 to)>& work);
    // The full-text index's structure record as this connection's snapshot holds it.
    QByteArray indexMark();
    // A count statement whose rowid bounds are written as kLowRowid and kHighRowid, run
    // over the helpers' ranges and added up.
    qint64 splitCount(const QString& sqlText, const QList<querytext::SqlValue>& values);
    // The rows of the full-text table `table` (vembas_fts or vembas_tri) that `match`
    // matches, counted over the helpers' ranges: each of its rows stands on an item's rowid.
    qint64 matchCountOverRanges(const char* table, const QString& match);
    // The first `limit` items of a page of full-text matches and, when `countSql` is
    // given, the number of all matches, split over the helpers by rowid range.
    // `keysSql` selects rowid, score and created_at of the matches, `countSql` their
    // count; both end in a WHERE clause and take `values`.
    struct SplitAnswer;
    SplitAnswer splitMatch(const QString& countSql, const QString& keysSql, const QList<querytext::SqlValue>& values,
                           int limit, bool byRelevance, bool oldestFirst);
    // The first `limit` items by relevance of a full-text match that no other condition
    // narrows (but `only`, sorted rowids the matches must be among), and the number of
    // its matches, where every full-text row is an item's: the matches are scored on the
    // full-text table alone (split over the helpers by rowid range when there are any),
    // and only the items that can reach the page are read from vembas.
    SplitAnswer rankedMatch(const QString& expression, int limit, const std::vector<qint64>* only = nullptr);
    // The number of full-text rows that hold each of `phrases` (each a match expression),
    // counted over the helpers' ranges; nothing where a phrase cannot be counted alone.
    // Counts of this snapshot are kept (see PhraseRows) and taken from there.
    std::optional<std::vector<qint64>> phraseHits(const QStringList& phrases);
    // Whether this connection keeps the counts of phraseHits, having dropped those of
    // another snapshot; and keeping one.
    bool phraseRowsKept();
    void notePhraseRows(const QString& phrase, qint64 rows);
    // The first `limit` items of a page of full-text matches and the number of all
    // matches from one reading of `keysSql` (as for splitMatch) on this connection alone.
    SplitAnswer keyedMatch(const QString& keysSql, const QList<querytext::SqlValue>& values, int limit,
                           bool byRelevance, bool oldestFirst);
    // The same by date alone for a full-text match that no other condition narrows (but `only`),
    // where every full-text row is an item's: the matches' rowids come from the
    // full-text table alone, and a page of many matches from a walk of the date index.
    SplitAnswer datedMatch(const QString& expression, const QString& keysSql, const QList<querytext::SqlValue>& values,
                           int limit, bool oldestFirst, const std::vector<qint64>* only = nullptr);
    // The rowids, sorted, of the items (held ones too) that carry every tag of `tags`;
    // `settled` when the read runs outside any transaction of the caller's. Stray rowids
    // of items no longer there may be among them.
    std::vector<qint64> rowsWithTags(const QStringList& tags, bool settled);

    // ---- Index rows (vemba_db_index.cpp) ----
    // Replaces the item's rows in vembas_fts and vembas_tri.
    void writeIndexRows(const Vemba& item, const QString& attachmentText);
    // `rowid` is the item row's rowid (absent without a row); `mayHaveRows` false skips
    // the removal of earlier rows when the caller knows there are none (a new row,
    // freshly created tables).
    void writeIndexRows(const IndexText& text, std::optional<qint64> rowid, bool mayHaveRows);
    void writeIndexRows(const Vemba& item, const QString& attachmentText, std::optional<qint64> rowid,
                        bool mayHaveRows);
    enum class IndexColumn { named, body, aux, tags, tri };
    // Each column's text is made when it is bound (`bindColumn` binds it to the parameter
    // given), so only one of a huge item's texts is held at a time beside what SQLite was
    // given.
    void writeIndexRows(const QString& uid,
                        const std::function<void(sql::Statement&, int parameter, IndexColumn)>& bindColumn,
                        std::optional<qint64> rowid, bool mayHaveRows);
    void deleteIndexRows(const QString& uid, std::optional<qint64> rowid);
    // Gives the item the next rowid, its index rows moving with it: the newest of its second.
    void moveToNextRowidInTxn(const QString& uid, qint64 rowid);
    // `mayHaveRows` as for writeIndexRows: false when the rows were removed already.
    void reindexFts(const QString& uid, bool mayHaveRows = true);
    void reindexAll();
    // The full-text rows that a BulkWrites held back, made on every core and written.
    void writeHeldBackIndexRows(BulkWrites& bulk);
    // Whether the rows of the item on `rowid` were held back by a BulkWrites; answering
    // true, it forgets them (they are about to be written, or removed before they were).
    bool takeHeldBack(std::optional<qint64> rowid);
    // Every item's rowid and uid, by rowid; the uids' UTF-8 stand one after the other in
    // `uids` (uidAt -1 for a NULL uid).
    struct ItemKeys {
        struct Key {
            qint64 rowid;
            qsizetype uidAt;
            qsizetype uidSize;
        };
        std::vector<Key> keys;
        QByteArray uids;
    };
    ItemKeys itemKeys();
    IndexRows indexRowsOf(const QString& table, const ItemKeys& items);
    // Creates the chosen tables afresh with their current definitions and puts back
    // every row, each item's on its rowid (text unchanged; of two rows of one item the
    // first) and strays on negative rowids; one transaction.
    void rebuildIndexTables(bool fts, bool tri);
    // A write met a row of the table out of place: no shortcut relies on it any more.
    void rowsOutOfPlace(const QString& table);
    // Run on opening: sets m_fts, rebuilding the tables first where the rows of
    // vembas_fts are out of place or it lacks its prefix index. A record of an earlier
    // check that passed stands for the check once spot probes confirm it.
    void checkIndexRows();
    enum class Record { absent, confirmed, contradicted };
    Record indexRowsRecord();
    // Reads every page before the first write, unless that was done; refuses the write
    // when they were found damaged.
    void checkPagesBeforeWriting();
    // Whether substring searches may take their candidates from vembas_tri: checked on
    // first use.
    bool trigramRowsUsable();

    // ---- Shared by the store's files (vemba_db_items.cpp) ----
    // Column positions of an item row in one result, looked up once per statement.
    struct ItemColumns {
        int uid, createdAt, updatedAt, kind, source, promoted, byteSize, device, mime, filename, blobKey, tags,
            userTags, title, note, content, preview, attachments, textRowid, textType;
        explicit ItemColumns(const sql::Statement& st);
    };
    // `textBytes` above 0 reads at most that much of a text, the record marked contentCut.
    // The text of a row selected by cutItemColumns is left for readItems.
    static Vemba toVemba(const sql::Statement& st, const ItemColumns& columns, qsizetype textBytes = 0);
    // What a read of items selects, instead of "*", to cut their texts: every column of an
    // item but its text, and where to find the text. A column read loads the whole value
    // before it can be cut, a second or more for a huge text; readItems reads just the
    // start. A column stored after the text (preview, attachments) still costs a walk over
    // the text's pages: about 40 ms at 50 MB.
    static const QString& cutItemColumns();
    // cutItemColumns without the columns stored after the text, for reads that use a cut
    // text only for its start: a row read cut lacks its preview and attachments, a row
    // read whole has them.
    static const QString& textStartColumns();
    // The same columns of the rows of `table` (a name or alias; none for the only table),
    // with or without those stored after the text.
    static QString cutColumnsOf(const QString& table, bool afterText);
    // What a page of a query selects of its items' rows (named r): every column, or when
    // the page's texts are cut, cutColumnsOf.
    const QString& pageColumns() const;
    // The item on `rowid` as a page has it (none when there is no such row).
    QList<Vemba> pageRow(qint64 rowid);
    // Every remaining row of a "SELECT *" over vembas, or of a SELECT of cutItemColumns
    // or textStartColumns.
    QList<Vemba> readItems(sql::Statement& st, qsizetype textBytes = 0);
    // readItems for one row the statement is on.
    Vemba readItem(const sql::Statement& st, const ItemColumns& columns, qsizetype textBytes);
    // The bytes of UTF-8 that hold at least `chars` UTF-16 units of any text (0: all). A
    // unit takes at most three bytes (a four-byte character is two units).
    static constexpr qsizetype textBytesFor(qsizetype chars) { return chars > 0 ? chars * 3 : 0; }
    // Every remaining row of a "SELECT blob_key, uid".
    static QList<BlobRow> readBlobRows(sql::Statement& st);
    std::optional<qint64> rowidOf(const QString& uid);
    // The item row and every row kept about it, inside the caller's transaction.
    // `indexRows` false leaves the full-text rows to a rebuild by the caller.
    void deleteItemRowsInTxn(const QString& uid, bool indexRows = true);
    void deletePersonalRowsInTxn(const QString& uid);
    void deleteAndQueueInTxn(const QString& uid, qint64 deletedAt, bool queueDelete, bool indexRows = true);
    // upsert inside the caller's transaction, without a savepoint of its own. With
    // `mayRefuse`, an item row that SQLite refuses (the statement alone taken back) answers
    // false instead of raising.
    bool upsertInTxn(const Vemba& item, bool haveBlob, bool queuePush, bool mayRefuse = false);

    // ---- Hybrid candidate lists (vemba_db_hybrid.cpp) ----
    // The first column of every row, each uid once; empty when SQLite rejects the
    // statement (a malformed match expression only loses its own list).
    QStringList uidsOrEmpty(const QString& sqlText, const QList<querytext::SqlValue>& values);
    // The trigram list of `phrases` (quoted tokens in the order of its match expression)
    // as the ranked statement answers it, scoring only the rows that can reach it; absent
    // where that cannot be shown.
    std::optional<QStringList> rankedTrigramUids(const QStringList& phrases, Scope scope, int limit,
                                                 const querytext::DateConditions& dates);
    // What the re-rank reads again with every query, kept for the snapshot that the data
    // version and the connection's own count of changes name: the trigram rows, how many
    // of them hold each phrase, and the snippet triggers (by vaultOnly).
    struct RerankMemo {
        qint64 version = -1;
        qint64 changes = -1;
        std::optional<qint64> trigramRows;
        QHash<QString, qint64> phraseRows;
        std::optional<QList<SnippetTrigger>> triggers[2];
    };
    RerankMemo m_rerankMemo;
    // The sorted rowids of the items that carry each filtered tag, as of the data version
    // they were read at, and the rowids of vembas that this connection's own writes have
    // touched since (see rowsWithTags). Declared before the connection, which reports to
    // it until it closes.
    struct TagRows {
        qint64 version = -1;
        QHash<QString, std::vector<qint64>> sets;
        std::vector<qint64> touched;
        // More rows touched than re-testing each one suits.
        bool overflow = false;
    };
    TagRows m_tagRows;
    // Has the connection report every row of vembas that its writes insert or update.
    void watchItemRows();
    // The memo as it stands for the snapshot being read (call it inside a read transaction).
    RerankMemo& rerankMemo();
    // The newest visible items carrying the tag (Vault items only when asked).
    sql::Statement newestWithTag(const QString& columns, const QString& tag, bool vaultOnly, int limit);

    // ---- Personal ranking memory (vemba_db_ranking.cpp) ----
    QHash<QString, double> queryPickFactors(const QString& query, const QStringList& uids, qint64 now);
    QHash<QString, double> contextFactors(const QString& app, const QStringList& uids, qint64 now);
    // A statement of its own (not cached: the text differs with every list length) whose
    // %1, %2, ... become one "?" per value of each list; binds `leading`, then the lists.
    sql::Statement prepareIn(const QString& sqlText, const QStringList& leading, const QList<QStringList>& lists);

    // ---- Tag rewrites (vemba_db_tags.cpp) ----
    // Rewrites the tag column of every visible row holding the tag (any case) with
    // `edit`; for machine tags adds what `suppress` names to the item's suppressed tags.
    int rewriteTagLists(const QString& tag, bool user, const std::function<QStringList(const QStringList&)>& edit,
                        const std::function<std::optional<QString>()>& suppress, std::optional<qint64> pushAt);
    // The tag index, tag_rows: for each item, one row per distinct tag of its machine and
    // user tags in lower case, kept by triggers on vembas through every write. Creates the
    // table and its triggers afresh and fills it from every item, in the caller's
    // transaction.
    void buildTagRows();
    void dropTagRowsTriggers();
    void createTagRowsTriggers();
    // Inside a BulkWrites, a batch of items may leave the new ones' tag rows to one
    // statement after it: the index's triggers made every item row written open a statement
    // savepoint and run their JSON per row, about a fifth of a restore. holdTagRows()
    // drops the triggers (false when it did not: no bulk, no index, held already); each
    // new item's rowid is then kept, and releaseTagRows() writes their rows and makes the
    // triggers again, before any write that changes an item already in the store. A
    // failure between the two leaves the BulkWrites unable to commit, and its rollback
    // brings the triggers back.
    bool holdTagRows();
    void releaseTagRows();
    // A batch of this many item writes or more holds the tag rows back; for fewer, the
    // triggers' drop and making again cost more than they save.
    static constexpr qsizetype kHoldTagRowsFrom = 256;
    // Runs `body`, the writes of a batch of `count` items, as inBulkOrTransaction does,
    // with the tag rows held back for a large batch inside a BulkWrites.
    template <class Body> void inItemBatch(qsizetype count, Body&& body);
    // Whether the table and its triggers are all there.
    bool tagRowsPresent();
    // Whether tag filters may take their items from the index: it is there, and the items'
    // rowids are where the index rows were written (the full-text rows' check says so).
    bool tagRowsUsable();

    // ---- Helpers that turn the connection's failures into StoreErrors (vemba_db.cpp) ----
    [[noreturn]] static void fail(const sql::Status& status);
    static void check(const sql::Status& status);
    // A cached statement, ready to bind.
    sql::Statement stmt(const QString& sql);
    // A cached statement with its parameters bound in order.
    template <class... Args> sql::Statement select(const QString& sql, const Args&... args);
    // Runs a write with its parameters bound in order; answers the rows it changed.
    template <class... Args> int write(const QString& sql, const Args&... args);
    void exec(const QString& sql);
    // True on a row, false when done.
    static bool next(sql::Statement& st);
    void run(sql::Statement& st);
    // Runs the first column of the first row as an integer; `fallback` without a row.
    qint64 scalar(sql::Statement&& st, qint64 fallback = 0);
    template <class Body> void inTransaction(Body&& body);
    // The writes of a step that bulk writes repeat many times (a batch, a pulled page):
    // inside a BulkWrites straight into its transaction, without a savepoint (at each of
    // which FTS5 writes its pending rows out as a segment of their own); a failure there
    // leaves the BulkWrites unable to commit. Otherwise as inTransaction.
    template <class Body> void inBulkOrTransaction(Body&& body);

    sql::Connection m_db;
    // The BulkWrites open on this connection, if any.
    BulkWrites* m_bulk = nullptr;
    // vembas_fts as indexRowsOf found it on opening, and vembas_tri once a search asked.
    // Aligned lets searches join rows to items by rowid; complete lets a filter take its
    // candidates from the table; exact lets a count of full-text matches stand for a
    // count of items. Only writes that meet a row out of place change them, to false.
    IndexRows m_fts;
    std::optional<IndexRows> m_tri;
    // tagRowsPresent as this connection found it once.
    std::optional<bool> m_tagRowsPresent;
    // While holdTagRows() has the triggers dropped: the rowids of the items written since.
    std::optional<std::vector<qint64>> m_heldTagRows;
    enum class Pages { unchecked, sound, damaged };
    Pages m_pages = Pages::unchecked;
    // Set once opening is over: from then on every exec may write.
    bool m_opened = false;
    // The whole store lives in memory, where reading every row's tags costs little next
    // to the file's pages; only such stores keep the sets of rows each tag marks.
    bool m_inMemory = false;
    // This opening checked the rows of vembas_fts in full (no record stood for them).
    bool m_indexRowsChecked = false;
    std::function<bool()> m_stop;
    // What a query's page reads of each text; 0 for all of it.
    qsizetype m_pageTextBytes = 0;
    std::vector<std::unique_ptr<VembaDb>> m_helpers;
    // The connection ranks with its own copy of bm25 that reads row lengths in bulk
    // (fts_rank.h); without it, with SQLite's bm25.
    bool m_fastRank = false;
    QString relevance() const;
    // The match with each prefix phrase whose token begins no other word of the index
    // written as the word alone: the same rows and the same instances, hence the same
    // scores, without FTS5 merging the word lists of a prefix. The words come from a
    // vocabulary table in the connection's temporary schema; without it, or where the
    // index is tokenized otherwise than its schema here says, the match as it is.
    QString withWordsForLonePrefixes(const QString& expression);
    // Whether the table of word instances withWordsForLonePrefixes reads is there, made if not.
    bool wordInstancesReady();
    // Whether vembas_fts is tokenized as withWordsForLonePrefixes expects, once known.
    std::optional<bool> m_vocabulary;
    qint64 m_lonePrefixRows = 250'000;
    // The number of full-text rows holding each phrase that a ranked page weighed, as
    // counted in the snapshot of `dataVersion` on a connection that never writes: a query
    // typed on keeps its earlier words, whose rows are then not counted again.
    struct PhraseRows {
        qint64 dataVersion = -1;
        QHash<QString, qint64> hits;
    };
    PhraseRows m_phraseRows;
};

template <class... Args> sql::Statement VembaDb::select(const QString& sql, const Args&... args)
{
    sql::Statement st = stmt(sql);
    int index = 0;
    (st.bind(++index, args), ...);
    return st;
}

template <class... Args> int VembaDb::write(const QString& sql, const Args&... args)
{
    sql::Statement st = select(sql, args...);
    run(st);
    return int(m_db.changes());
}

template <class Body> void VembaDb::inTransaction(Body&& body)
{
    checkPagesBeforeWriting();
    check(m_db.transaction(std::forward<Body>(body)));
}

template <class Body> void VembaDb::inBulkOrTransaction(Body&& body)
{
    if (!m_bulk || !m_bulk->m_begun) {
        inTransaction(std::forward<Body>(body));
        return;
    }
    try {
        std::forward<Body>(body)();
    }
    catch (...) {
        m_bulk->m_broken = true;
        throw;
    }
}

template <class Body> void VembaDb::inItemBatch(qsizetype count, Body&& body)
{
    inBulkOrTransaction([&] {
        if (count >= kHoldTagRowsFrom)
            holdTagRows();
        // Thrown out of the batch, the held rowids go with it: the BulkWrites is broken,
        // and its rollback takes the dropped triggers back.
        const auto forget = qScopeGuard([this] { m_heldTagRows.reset(); });
        std::forward<Body>(body)();
        releaseTagRows();
    });
}

} // namespace vemba

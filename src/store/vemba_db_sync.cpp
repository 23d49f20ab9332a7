/*
 * Keeps the tables that sync works from: operations waiting in pending_ops, refusals in
 * sync_rejections, known deletions in sync_tombstones and seals in sync_seals, next to the hold
 * and blob flags on the items. Queuing an operation clears its earlier refusal, and recording a
 * verdict takes it out of the queue, so refusals and the queue move together inside transactions.
 * mergeRemote takes pulled copies in and decides for each whether the local copy stays, is pushed
 * again or is overwritten. The tombstone and seal tables are created on first need, so code that
 * touches them runs the CREATE statement first.
 */
#include "store/vemba_db.h"

#include "model/ai_record.h"

#include <QCryptographicHash>
#include <algorithm>

// The bookkeeping the sync engine works from: queued operations, the server's refusals,
// rows held back from a previous account and the per-item blob flag. The store does not
// know whether sync is on; its callers decide what to queue.

namespace vemba {

namespace {

// The operation names as strings ready to bind; the same two values key both pending_ops and
// sync_rejections.
const QString kPush = QString::fromLatin1(kOpPush);
const QString kDelete = QString::fromLatin1(kOpDelete);

// The latest seal seen of each uid, pulled or pushed.
const QString kCreateSeals = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS sync_seals (uid TEXT PRIMARY KEY, nonce TEXT NOT NULL, plain TEXT NOT NULL)");
const QString kRememberSeal = QStringLiteral("INSERT OR REPLACE INTO sync_seals (uid, nonce, plain) VALUES (?, ?, ?)");
// Every deletion this device made or pulled, with its time: a server that lost it is told
// again, as the same record (the first time known of a uid stays).
const QString kCreateTombstones =
    QStringLiteral("CREATE TABLE IF NOT EXISTS sync_tombstones (uid TEXT PRIMARY KEY, deleted_at INTEGER NOT NULL)");
const QString kRememberTombstone =
    QStringLiteral("INSERT OR IGNORE INTO sync_tombstones (uid, deleted_at) VALUES (?, ?)");

// What a copy of an item says, for telling two copies with the same stamp apart: every
// field that travels except the stamp and the machine tags, which each device may extend
// or hide on its own. Derivations this device applies to its own copy (a label as title,
// extracted text as content) are applied to both sides first, so a copy coming back
// without them is not taken for a different edit.
QByteArray editDigest(Vemba item, const std::optional<AiRecord>& derived)
{
    // The caller passes this device's own record for both copies, so the two digests differ only
    // where the items themselves do.
    if (derived) {
        const AiMerge merged = mergeAiRecord(item, *derived, {});
        item.title = merged.title;
        item.content = merged.content;
    }
    Json o = item.toJson();
    o.erase("updated_at");
    o.erase("tags");
    // erase() returns the element after the removed one, so the iterator is advanced only when
    // nothing was removed.
    for (auto it = o.begin(); it != o.end();) {
        // An empty text and no text read back alike on every device.
        if (it->is_string() && it->get_ref<const std::string&>().empty())
            it = o.erase(it);
        else
            ++it;
    }
    // The digest serves for order as well as equality: mergeRemote compares the bytes to choose a
    // winner.
    return QCryptographicHash::hash(dumpJsonBytes(o), QCryptographicHash::Sha256);
}

} // namespace

// ---- Queue ----

void VembaDb::queueOpInTxn(const QString& uid, const QString& op, qint64 queuedAt)
{
    // A uid has at most one row per operation; queuing again only moves its time. A push and a
    // delete of the same uid are separate rows. Two tables are written without a transaction of
    // its own, so the caller has to hold one.
    write(QStringLiteral("INSERT INTO pending_ops (uid, op, queued_at) VALUES (?,?,?) "
                         "ON CONFLICT(uid, op) DO UPDATE SET queued_at = excluded.queued_at"),
          uid, op, queuedAt);
    // A refusal belongs to the earlier attempt; the newly queued one has yet to be judged.
    clearSyncRejection(uid, op);
}

// The single-item form, which supplies the transaction that deleteAndQueueInTxn relies on.
void VembaDb::deleteAndQueue(const QString& uid, qint64 deletedAt, bool queueDelete)
{
    inTransaction([&] { deleteAndQueueInTxn(uid, deletedAt, queueDelete); });
}

void VembaDb::deleteAndQueueInTxn(const QString& uid, qint64 deletedAt, bool queueDelete, bool indexRows)
{
    // Once the item's rows are gone there is nothing to push, so a waiting push and its refusal go
    // whether or not the deletion itself is queued.
    write(QStringLiteral("DELETE FROM pending_ops WHERE uid = ? AND op = ?"), uid, kPush);
    clearSyncRejection(uid, kPush);
    // The queue takes the newest time while the tombstone keeps the first: deleting a uid at 100
    // and again at 200 leaves 200 in pending_ops and 100 in sync_tombstones. Without queueDelete
    // neither is touched and the deletion stays local.
    if (queueDelete) {
        queueOpInTxn(uid, kDelete, deletedAt);
        exec(kCreateTombstones);
        write(kRememberTombstone, uid, deletedAt);
    }
    deleteItemRowsInTxn(uid, indexRows);
}

// Only records the deletions; nothing is queued until queueKnownDeletions is called.
void VembaDb::rememberTombstones(const QList<std::pair<QString, qint64>>& deletions)
{
    if (deletions.isEmpty())
        return;
    inTransaction([&] {
        exec(kCreateTombstones);
        for (const auto& [uid, deletedAt] : deletions)
            write(kRememberTombstone, uid, deletedAt);
    });
}

// Turns every tombstone into a queued delete, for a server that has lost them. A delete already
// waiting keeps its own time and is not counted in the result.
int VembaDb::queueKnownDeletions()
{
    int queued = 0;
    inTransaction([&] {
        // In the statement below, "WHERE true" is needed: after a SELECT with no WHERE, SQLite
        // would read the ON of ON CONFLICT as a join condition.
        exec(kCreateTombstones);
        // At the deletion's own time, so the server is given the record it had.
        queued = write(QStringLiteral("INSERT INTO pending_ops (uid, op, queued_at) "
                                      "SELECT uid, ?, deleted_at FROM sync_tombstones WHERE true "
                                      "ON CONFLICT(uid, op) DO NOTHING"),
                       kDelete);
    });
    return queued;
}

// Oldest first, so a limited batch takes what has waited longest. SQLite treats a negative limit
// as no limit.
QList<PendingOp> VembaDb::pendingOps(int limit)
{
    sql::Statement st =
        select(QStringLiteral("SELECT op, queued_at, uid FROM pending_ops ORDER BY queued_at LIMIT ?"), qint64(limit));
    QList<PendingOp> ops;
    while (next(st))
        ops << PendingOp{st.text(0), st.int64(1), st.text(2)};
    return ops;
}

int VembaDb::pendingCount()
{
    return int(scalar(stmt(QStringLiteral("SELECT count(*) FROM pending_ops"))));
}

bool VembaDb::hasPendingDelete(const QString& uid)
{
    return scalar(select(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pending_ops WHERE uid = ? AND op = ?)"), uid,
                         kDelete)) != 0;
}

// Drops push and delete alike, but leaves refusals on record.
void VembaDb::clearOpsForUid(const QString& uid)
{
    write(QStringLiteral("DELETE FROM pending_ops WHERE uid = ?"), uid);
}

void VembaDb::clearAllPendingSync()
{
    // Statement by statement: each one leaves a consistent state on its own.
    exec(QStringLiteral("DELETE FROM pending_ops"));
    exec(QStringLiteral("DELETE FROM sync_rejections"));
    // Records still marked as unsent would otherwise go on waiting to be pushed.
    exec(QStringLiteral("UPDATE ai_records SET pushed = 1 WHERE pushed = 0"));
    // The deletions known belong to the account being left.
    exec(kCreateTombstones);
    // Deleting from a table that does not exist is an error in SQLite, hence the CREATE just
    // before.
    exec(QStringLiteral("DELETE FROM sync_tombstones"));
}

// No value means there is no such item, which a stamp of 0 does not.
std::optional<qint64> VembaDb::updatedAtOf(const QString& uid)
{
    sql::Statement st = select(QStringLiteral("SELECT updated_at FROM vembas WHERE uid = ?"), uid);
    if (!next(st))
        return std::nullopt;
    return st.int64(0);
}

// A pulled copy is written if the item is unknown here, if its stamp is newer, or if it wins a
// tie. With a local stamp of 200, a copy stamped 100 is dropped and may cause a new push, one
// stamped 300 is written, and one stamped 200 goes to the digests. In the result, matched lists
// the uids whose stamp and content agree with the server's, or whose held row has the same stamp.
RemoteMerge VembaDb::mergeRemote(const QList<Vemba>& items, qint64 now)
{
    RemoteMerge out;
    inItemBatch(items.size(), [&] {
        for (Vemba item : items) {
            // Writing the copy would bring back an item deleted here whose deletion the server has
            // not yet been told of.
            if (hasPendingDelete(item.uid))
                continue;
            const QStringList suppressed = suppressedTags(item.uid);
            // Done before the copy is compared or stored, so a tag hidden on this device does not
            // return with a pull. The test uses the lower-cased tag, so the suppressed list has to
            // be in lower case.
            if (!suppressed.isEmpty())
                item.tags.removeIf([&](const QString& t) { return suppressed.contains(t.toLower()); });
            // The numbered parameters are reused: ?1 is the uid throughout and ?2 the push
            // operation, so two binds serve the whole statement.
            sql::Statement st = select(QStringLiteral("SELECT updated_at, held_by IS NOT NULL, "
                                                      "EXISTS (SELECT 1 FROM pending_ops WHERE uid = ?1 AND op = ?2), "
                                                      "EXISTS (SELECT 1 FROM sync_rejections WHERE uid = ?1 AND op = ?2) "
                                                      "FROM vembas WHERE uid = ?1"),
                                       item.uid, kPush);
            if (next(st)) {
                const qint64 local = st.int64(0);
                const bool held = st.int64(1) != 0;
                const bool queued = st.int64(2) != 0;
                const bool refused = st.int64(3) != 0;
                st = sql::Statement();
                // Held rows stay out of the queue, a queued push needs no second entry, and a
                // refused one is not sent again on its own. Whatever the outcome here, the older
                // copy is dropped further down.
                if (local > item.updatedAt && !held && !queued && !refused) {
                    // The server holds an older copy than this device (another device pushed
                    // it last): the newer one goes out again, or the two would differ for good.
                    queueOpInTxn(item.uid, kPush, now);
                    ++out.requeued;
                }
                if (local == item.updatedAt && !held) {
                    // Two devices stamped an edit within the same second. Both sides rank the
                    // two copies by the same digest, so every device keeps the same one
                    // whichever copy the server took last.
                    const std::optional<Vemba> mine = getByUid(item.uid);
                    const std::optional<AiRecord> derived = mine ? aiRecord(item.uid) : std::nullopt;
                    // An empty digest sorts below any real one, so if the local item cannot be
                    // read the server's copy wins.
                    const QByteArray ours = mine ? editDigest(*mine, derived) : QByteArray();
                    const QByteArray theirs = editDigest(item, derived);
                    // Same stamp and same content: nothing to write or send, and the item counts
                    // as matched.
                    if (ours == theirs) {
                        out.matched << item.uid;
                        continue;
                    }
                    // A copy the server refused cannot win: the server's is the one all can have.
                    if (ours > theirs && !refused) {
                        // The local copy has won, so the pulled one is dropped. A push already
                        // waiting will carry the local copy out and is not counted as requeued.
                        if (!queued) {
                            queueOpInTxn(item.uid, kPush, now);
                            ++out.requeued;
                        }
                        continue;
                    }
                }
                else if (local >= item.updatedAt) {
                    // Equal stamps get here only for a held row, since the branch above takes the
                    // others. It is reported as matched but left untouched.
                    if (local == item.updatedAt)
                        out.matched << item.uid;
                    continue;
                }
            }
            else {
                st = sql::Statement();
            }
            // Reached when the item is new here, the pulled copy is newer, or the local copy lost
            // the tie.
            upsertInTxn(item, false, false);
            // The refused copy has just been replaced by the server's, so its refusal no longer
            // describes this item.
            clearSyncRejection(item.uid, kPush);
            out.changed = true;
            out.matched << item.uid;
        }
    });
    return out;
}

// Reports a uid whose nonce is the one stored while its plain value differs. After n1 with p1,
// seeing n1 with p2 is reported, while n2 with p2 is accepted and becomes the stored pair. A uid
// seen for the first time is only stored. Seals are handled in order, so a later one in the list
// is checked against an earlier one of the same uid.
QSet<QString> VembaDb::checkSeals(const QList<SealSeen>& seals)
{
    QSet<QString> altered;
    if (seals.isEmpty())
        return altered;
    inBulkOrTransaction([&] {
        exec(kCreateSeals);
        for (const SealSeen& seal : seals) {
            sql::Statement st = select(QStringLiteral("SELECT nonce, plain FROM sync_seals WHERE uid = ?"), seal.uid);
            if (next(st) && st.text(0) == seal.nonce && st.text(1) != seal.plain) {
                altered.insert(seal.uid);
                // The stored pair is kept, so the same altered seal is reported again on the next
                // call.
                continue;
            }
            st = sql::Statement();
            write(kRememberSeal, seal.uid, seal.nonce, seal.plain);
        }
    });
    return altered;
}

// A verdict with a status is a refusal and one without is an acceptance. Both end the wait in
// pending_ops; a refusal also leaves a row in sync_rejections, with the latest status and time
// replacing any earlier ones. All verdicts share one transaction, so an operation cannot leave the
// queue without its outcome being stored.
void VembaDb::recordOpVerdicts(const QList<OpVerdict>& verdicts)
{
    if (verdicts.isEmpty())
        return;
    const bool seals = std::any_of(verdicts.begin(), verdicts.end(), [](const OpVerdict& v) { return v.seal; });
    inTransaction([&] {
        if (seals)
            exec(kCreateSeals);
        for (const OpVerdict& v : verdicts) {
            // The seal of a refused operation is not remembered, so the last accepted one stays
            // the reference for checkSeals.
            if (v.seal && !v.status)
                write(kRememberSeal, v.seal->uid, v.seal->nonce, v.seal->plain);
            if (v.status)
                write(QStringLiteral("INSERT INTO sync_rejections (uid, op, status, rejected_at) VALUES (?,?,?,?) "
                                     "ON CONFLICT(uid, op) DO UPDATE SET status = excluded.status, "
                                     "rejected_at = excluded.rejected_at"),
                      v.uid, v.op, qint64(*v.status), v.at);
            else
                clearSyncRejection(v.uid, v.op);
            write(QStringLiteral("DELETE FROM pending_ops WHERE uid = ? AND op = ?"), v.uid, v.op);
        }
    });
}

void VembaDb::recordOpAccepted(const QString& uid, const QString& op)
{
    // The time of 0 is never stored, because it is read only for refusals.
    recordOpVerdicts({OpVerdict{uid, op, std::nullopt, 0}});
}

void VembaDb::recordOpRefused(const QString& uid, const QString& op, int status, qint64 rejectedAt)
{
    recordOpVerdicts({OpVerdict{uid, op, status, rejectedAt}});
}

// ---- Rejections ----

std::optional<SyncRejection> VembaDb::rejectionFor(const QString& uid)
{
    // Push and delete can each have been refused for one uid; the later refusal is the one
    // reported.
    sql::Statement st = select(
        QStringLiteral("SELECT op, rejected_at, status FROM sync_rejections WHERE uid = ? ORDER BY rejected_at DESC "
                       "LIMIT 1"),
        uid);
    if (!next(st))
        return std::nullopt;
    return SyncRejection{st.text(0), st.int64(1), int(st.int64(2))};
}

QList<SyncRejectionRow> VembaDb::allRejections(int limit)
{
    sql::Statement st = select(QStringLiteral("SELECT op, rejected_at, status, uid FROM sync_rejections "
                                              "ORDER BY rejected_at DESC LIMIT ?"),
                               qint64(limit));
    QList<SyncRejectionRow> rows;
    while (next(st))
        rows << SyncRejectionRow{st.text(0), st.int64(1), int(st.int64(2)), st.text(3)};
    return rows;
}

int VembaDb::rejectionCount()
{
    return int(scalar(stmt(QStringLiteral("SELECT count(*) FROM sync_rejections"))));
}

void VembaDb::clearSyncRejection(const QString& uid, const QString& op)
{
    write(QStringLiteral("DELETE FROM sync_rejections WHERE uid = ? AND op = ?"), uid, op);
}

// Returns 1 for waiting, 2 for refused and 0 for neither, which includes an unknown uid. Waiting
// comes first: an item whose push was refused and whose delete is now queued gives 1.
int VembaDb::syncStateFor(const QString& uid)
{
    return int(scalar(select(QStringLiteral("SELECT CASE "
                                            "WHEN EXISTS (SELECT 1 FROM pending_ops WHERE uid = ?1) THEN 1 "
                                            "WHEN EXISTS (SELECT 1 FROM sync_rejections WHERE uid = ?1) THEN 2 "
                                            "ELSE 0 END"),
                             uid)));
}

// ---- Held rows ----

int VembaDb::holdAll(const QString& holder)
{
    // Rows already held keep their holder, so a later releaseHeld for that holder still finds
    // them.
    return write(QStringLiteral("UPDATE vembas SET held_by = ? WHERE held_by IS NULL"), holder);
}

int VembaDb::holdOldest(int n)
{
    // A negative LIMIT means no limit in SQLite, so without this guard a count of -1 would hold
    // every row.
    if (n < 1)
        return 0;
    // The rowid settles equal creation times, which makes the choice of rows repeatable. The
    // holder is a fixed name, so these rows are released by passing that same name to releaseHeld.
    return write(QStringLiteral("UPDATE vembas SET held_by = 'previous-account' WHERE rowid IN ("
                                "SELECT rowid FROM vembas WHERE held_by IS NULL ORDER BY created_at ASC, rowid ASC "
                                "LIMIT ?)"),
                 qint64(n));
}

int VembaDb::releaseHeld(const QString& holder)
{
    return write(QStringLiteral("UPDATE vembas SET held_by = NULL WHERE held_by = ?"), holder);
}

int VembaDb::releaseHeldUids(const QStringList& uids)
{
    int released = 0;
    if (uids.isEmpty())
        return released;
    inBulkOrTransaction([&] {
        // A uid that is unknown, not held or repeated in the list adds nothing, so the sum is the
        // number of rows really released.
        for (const QString& uid : uids)
            released += write(QStringLiteral("UPDATE vembas SET held_by = NULL WHERE uid = ? AND held_by IS NOT NULL"), uid);
    });
    return released;
}

int VembaDb::releaseAllHeld()
{
    return write(QStringLiteral("UPDATE vembas SET held_by = NULL WHERE held_by IS NOT NULL"));
}

int VembaDb::countHeld()
{
    return int(scalar(stmt(QStringLiteral("SELECT count(*) FROM vembas WHERE held_by IS NOT NULL"))));
}

QList<BlobRow> VembaDb::heldRows()
{
    // Includes held items with no blob key, unlike allWithBlob.
    sql::Statement st = stmt(QStringLiteral(
        "SELECT blob_key, uid FROM vembas WHERE held_by IS NOT NULL ORDER BY created_at DESC, rowid DESC"));
    return readBlobRows(st);
}

// ---- Blob flags ----

void VembaDb::markAiRecordPushed(const QString& uid, qint64 aiAt)
{
    // Matching ai_at keeps a newer record waiting: if the record of 100 was pushed and one of 200
    // has replaced it meanwhile, nothing is marked.
    write(QStringLiteral("UPDATE ai_records SET pushed = 1 WHERE uid = ? AND ai_at = ?"), uid, aiAt);
}

void VembaDb::markBlobLocal(const QString& uid)
{
    write(QStringLiteral("UPDATE vembas SET have_blob = 1 WHERE uid = ?"), uid);
}

// Puts a photo back among those photosMissingBlob returns, provided it has a blob key and is not
// held.
void VembaDb::markBlobMissing(const QString& uid)
{
    write(QStringLiteral("UPDATE vembas SET have_blob = 0 WHERE uid = ?"), uid);
}

QList<BlobRow> VembaDb::photosMissingBlob(int limit)
{
    // Held photos are left out, as are those with no key to fetch by.
    sql::Statement st = select(QStringLiteral("SELECT blob_key, uid FROM vembas WHERE kind = 'photo' AND have_blob = 0 "
                                              "AND blob_key IS NOT NULL AND held_by IS NULL LIMIT ?"),
                               qint64(limit));
    return readBlobRows(st);
}

QList<BlobRow> VembaDb::allWithBlob()
{
    // Held items are included, since their files are still referenced.
    sql::Statement st = stmt(QStringLiteral(
        "SELECT blob_key, uid FROM vembas WHERE blob_key IS NOT NULL ORDER BY created_at DESC, rowid DESC"));
    return readBlobRows(st);
}

// ---- Account switch ----

int VembaDb::queuePushOfAllNotHeld(const QSet<QString>& except)
{
    int queued = 0;
    inTransaction([&] {
        // The exceptions go into a temporary table, so the two statements below can share them and
        // their number is not bound by SQLite's limit on parameters.
        exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS push_except (uid TEXT PRIMARY KEY)"));
        // The table lives as long as the connection, so rows from an earlier call must not be
        // taken for exceptions now.
        exec(QStringLiteral("DELETE FROM temp.push_except"));
        for (const QString& uid : except)
            write(QStringLiteral("INSERT OR IGNORE INTO temp.push_except (uid) VALUES (?)"), uid);
        // Clears refusals for exactly the items queued next, as queueOpInTxn would do one by one;
        // excepted and held items keep theirs.
        write(QStringLiteral("DELETE FROM sync_rejections WHERE op = ? AND uid IN "
                             "(SELECT uid FROM vembas WHERE held_by IS NULL "
                             "AND uid NOT IN (SELECT uid FROM temp.push_except))"),
              kPush);
        // Queued at each item's own edit time, so pendingOps hands them out from the oldest edit
        // to the newest. A push already waiting is moved to that time too.
        queued = write(QStringLiteral("INSERT INTO pending_ops (uid, op, queued_at) "
                                      "SELECT uid, ?, updated_at FROM vembas WHERE held_by IS NULL "
                                      "AND uid NOT IN (SELECT uid FROM temp.push_except) "
                                      "ON CONFLICT(uid, op) DO UPDATE SET queued_at = excluded.queued_at"),
                       kPush);
        exec(QStringLiteral("DELETE FROM temp.push_except"));
    });
    return queued;
}

} // namespace vemba

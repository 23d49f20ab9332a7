#include "store/vemba_db.h"

// Removing many items at once (history retention): one transaction for the whole set,
// and one answer of which blob files are no longer referenced, so the caller lists the
// blob folder once rather than once per item.

namespace vemba {

namespace {

constexpr qsizetype kRebuildIndexFrom = 1'000;

} // namespace

QSet<QString> VembaDb::deleteManyAndQueue(const QStringList& uids, qint64 deletedAt, bool queueDelete)
{
    QSet<QString> unused;
    if (uids.isEmpty())
        return unused;
    inTransaction([&] {
        // Removing a full-text row costs about as much as writing one. When most of the
        // store goes, the index is cheaper rebuilt from the rows that stay.
        const qint64 total = scalar(stmt(QStringLiteral("SELECT count(*) FROM vembas")));
        const bool rebuildIndex = uids.size() >= kRebuildIndexFrom && uids.size() * 2 > total;
        for (const QString& uid : uids) {
            sql::Statement key = select(QStringLiteral("SELECT blob_key FROM vembas WHERE uid = ?"), uid);
            if (next(key) && !key.isNull(0))
                unused.insert(key.text(0));
            key = sql::Statement();
            deleteAndQueueInTxn(uid, deletedAt, queueDelete, !rebuildIndex);
        }
        if (rebuildIndex)
            reindexAll();
        if (unused.isEmpty())
            return;
        // A row of any kind (a Vault item, a held item, an imported copy) that still
        // names a key keeps its file.
        sql::Statement used = stmt(QStringLiteral("SELECT DISTINCT blob_key FROM vembas WHERE blob_key IS NOT NULL"));
        while (next(used) && !unused.isEmpty())
            unused.remove(used.text(0));
    });
    return unused;
}

bool VembaDb::blobKeyInUse(const QString& key)
{
    return scalar(select(QStringLiteral("SELECT EXISTS (SELECT 1 FROM vembas WHERE blob_key = ?)"), key)) != 0;
}

} // namespace vemba

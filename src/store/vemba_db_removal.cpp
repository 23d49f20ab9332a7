#include "store/vemba_db.h"

// Removing many items at once (history retention): one transaction for the whole set,
// and one answer of which blob files are no longer referenced, so the caller lists the
// blob folder once rather than once per item.

namespace vemba {

QSet<QString> VembaDb::deleteManyAndQueue(const QStringList& uids, qint64 deletedAt, bool queueDelete)
{
    QSet<QString> unused;
    if (uids.isEmpty())
        return unused;
    inTransaction([&] {
        for (const QString& uid : uids) {
            sql::Statement key = select(QStringLiteral("SELECT blob_key FROM vembas WHERE uid = ?"), uid);
            if (next(key) && !key.isNull(0))
                unused.insert(key.text(0));
            key = sql::Statement();
            deleteAndQueueInTxn(uid, deletedAt, queueDelete);
        }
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

// Damage that the file's own check does not see: the full-text tables keep an index of
// their rows in their own records, which can disagree with the rows while every page of
// the file is sound. The items are the truth; both tables are made again from them.
#include "store/schema_sql.h"
#include "store/vemba_db.h"

#include <sqlite3.h>

namespace vemba {

namespace {

// Failures that say nothing about the tables: a lock, a full disk, a read-only file,
// memory or the disk itself.
bool isPassing(int primary)
{
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL || primary == SQLITE_READONLY ||
           primary == SQLITE_NOMEM || primary == SQLITE_IOERR || primary == SQLITE_INTERRUPT;
}

} // namespace

bool StoreError::isPassing() const noexcept
{
    return vemba::isPassing(code() & 0xff);
}

bool StoreError::isOutOfMemory() const noexcept
{
    return (code() & 0xff) == SQLITE_NOMEM;
}

bool VembaDb::fullTextSound()
{
    for (const char* table : {"vembas_fts", "vembas_tri"}) {
        const sql::Status status =
            m_db.exec(QStringLiteral("INSERT INTO %1(%1) VALUES('integrity-check')").arg(QLatin1String(table)));
        if (!status.ok()) {
            // Out of memory while reading the table's own records is what a garbled length
            // in them gives; at worst the tables are made again for nothing.
            if (isPassing(status.primary()) && status.primary() != SQLITE_NOMEM)
                fail(status);
            // Damaged records, or a table whose own records no longer even open.
            return false;
        }
    }
    return true;
}

bool VembaDb::fullTextReadable()
{
    for (const char* table : {"vembas_fts", "vembas_tri"}) {
        const QString vocab = QStringLiteral("temp.vemba_words_of_%1").arg(QLatin1String(table));
        // The temporary schema takes the table on a read-only connection too.
        check(m_db.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5vocab(main, %2, row)")
                            .arg(vocab, QLatin1String(table))));
        const sql::Status status = m_db.exec(QStringLiteral("SELECT count(*), sum(doc), sum(cnt) FROM %1").arg(vocab));
        m_db.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(vocab));
        if (!status.ok()) {
            if (isPassing(status.primary()) && status.primary() != SQLITE_NOMEM)
                fail(status);
            return false;
        }
    }
    return true;
}

void VembaDb::rebuildFullText()
{
    inTransaction([&] {
        // A table whose own records are garbled cannot even be dropped: its records are
        // first replaced by those of a fresh, empty table of the same definition.
        const struct {
            QLatin1String name;
            const char* create;
        } tables[] = {{QLatin1String("vembas_fts"), schema::kCreateFts},
                      {QLatin1String("vembas_tri"), schema::kCreateTri}};
        for (const auto& t : tables) {
            QString fresh = QString::fromLatin1(t.create);
            fresh.replace(QStringLiteral("IF NOT EXISTS ") + t.name, QStringLiteral("temp.vemba_fresh_index"));
            exec(fresh);
            for (const char* records : {"_data", "_idx", "_config"}) {
                const QString suffix = QLatin1String(records);
                // A record table that is gone altogether is made again as the fresh one is.
                sql::Statement present = stmt(QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE name = ?"));
                present.bind(1, t.name + suffix);
                if (!next(present)) {
                    sql::Statement made = stmt(QStringLiteral("SELECT sql FROM temp.sqlite_master WHERE name = ?"));
                    made.bind(1, QStringLiteral("vemba_fresh_index") + suffix);
                    if (!next(made))
                        throw StoreError(QStringLiteral("the search index could not be made again"), 1);
                    QString create = made.text(0);
                    create.replace(QStringLiteral("'vemba_fresh_index") + suffix + QLatin1Char('\''),
                                   QStringLiteral("main.'") + t.name + suffix + QLatin1Char('\''));
                    exec(create);
                }
                exec(QStringLiteral("DELETE FROM main.%1%2").arg(t.name, suffix));
                exec(
                    QStringLiteral("INSERT INTO main.%1%2 SELECT * FROM temp.vemba_fresh_index%2").arg(t.name, suffix));
            }
            exec(QStringLiteral("DROP TABLE temp.vemba_fresh_index"));
        }
        reindexAll();
    });
    checkIndexRows();
}

bool VembaDb::repairFullTextAfter(const StoreError& e)
{
    // A garbled record can give a length no allocation meets, so running out of memory
    // may be damage too: the check tells.
    if ((e.isPassing() && !e.isOutOfMemory()) || e.interrupted() || fullTextSound())
        return false;
    qWarning("The search index of the database was damaged; it is rebuilt from the items");
    rebuildFullText();
    return true;
}

void VembaDb::withFullTextRepaired(const std::function<void()>& step)
{
    try {
        step();
        return;
    }
    catch (const StoreError& e) {
        if (!repairFullTextAfter(e))
            throw;
    }
    step();
}

void VembaDb::setBusyTimeout(int ms)
{
    if (m_db.isOpen())
        sqlite3_busy_timeout(m_db.handle(), ms < 0 ? sql::kBusyTimeoutMs : ms);
}

} // namespace vemba

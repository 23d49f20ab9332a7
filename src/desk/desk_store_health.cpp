// A store whose full-text tables are damaged while the file itself is sound: the
// items are whole, so the search tables are made again from them instead of refusing
// the user's history.
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

namespace vemba {

void LocalDeskRepo::withFullTextRepair(const std::function<void()>& read) const
{
    try {
        read();
        return;
    }
    catch (const StoreError& e) {
        if (!m_db)
            throw;
        if (!m_db->repairFullTextAfter(e)) {
            if (e.isDamage() && !e.isPassing())
                throw StoreError(damagedStoreMessage(p(QStringLiteral("vembas.db"))), e.code());
            throw;
        }
    }
    read();
}

void LocalDeskRepo::repairFullText()
{
    // Garbled search tables stay garbled across starts while searches that miss the
    // damage still work: they are checked in full and made again from the items, on the
    // store's worker, where the rebuild of a large store holds no window.
    auto rebuilt = std::make_shared<bool>(false);
    writeSoonOrLater(
        [rebuilt](VembaDb& db) {
            if (db.fullTextSound())
                return;
            qWarning("The search index of the database was damaged; it is rebuilt from the items");
            db.rebuildFullText();
            *rebuilt = true;
        },
        [this, rebuilt] {
            if (!*rebuilt)
                return;
            refreshWindow();
            notify();
        },
        true,
        [](const QString& error) { qWarning("The search index could not be made again: %s", qUtf8Printable(error)); });
}

void LocalDeskRepo::repairFullTextAfterBackgroundFailure()
{
    constexpr qint64 kCheckEveryMs = 60'000;
    if (!m_db || (m_fullTextCheckedAtMs && nowMs() - *m_fullTextCheckedAtMs < kCheckEveryMs))
        return;
    m_fullTextCheckedAtMs = nowMs();
    try {
        if (m_db->fullTextSound())
            return;
        qWarning("The search index of the database was damaged; it is rebuilt from the items");
        m_db->rebuildFullText();
    }
    catch (const std::exception& e) {
        qWarning("The search index could not be checked: %s", e.what());
        return;
    }
    refreshWindow();
    notify();
}

} // namespace vemba

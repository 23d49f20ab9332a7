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
        // A garbled record can give a length no allocation meets, so running out of memory
        // here may be damage too: the check below tells.
        if ((e.isPassing() && !e.isOutOfMemory()) || !m_db)
            throw;
        if (m_db->fullTextSound()) {
            if (e.isDamage())
                throw StoreError(damagedStoreMessage(p(QStringLiteral("vembas.db"))), e.code());
            throw;
        }
        qWarning("The search index of the database was damaged; it is rebuilt from the items");
        m_db->rebuildFullText();
    }
    read();
}

} // namespace vemba

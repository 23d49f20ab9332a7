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
        if (e.isPassing() || !m_db)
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

// Sealed backups of the controller. Filled in by the backup work.
#include "desk/local_desk_repo.h"

namespace vemba {

void LocalDeskRepo::maybeAutoBackup()
{
    // Filled in by the backup work: writes a sealed backup when one is due.
}

} // namespace vemba

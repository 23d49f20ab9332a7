#pragma once

#include <QString>

namespace vemba::settings {

// Writes the Vault & storage pane, scrolled to its backup rows, in both palettes: with
// backups set up ("storage-backup-on-dark.png", ...) and with backups paused because the
// key left the keychain ("storage-backup-paused-dark.png", ...). Answers how many files
// it wrote (4 when all went well).
int writeStoragePaneShots(const QString& folder);

} // namespace vemba::settings

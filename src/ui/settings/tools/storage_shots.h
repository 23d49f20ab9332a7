#pragma once

#include "ui/settings/tools/settings_shots.h"

#include <QString>

class QWidget;

namespace vemba::settings {

// Writes the Vault & storage pane in both palettes: scrolled to its backup rows with
// backups set up ("storage-backup-on-dark.png", ...) and with backups paused because the
// key left the keychain ("storage-backup-paused-dark.png", ...); after an export, still
// where it was scrolled to ("storage-after-export-…"); and after a restore with a wrong
// backup passphrase ("storage-wrong-passphrase-…"). Answers how many files it wrote and
// how many were meant to be.
ShotCount writeStoragePaneShots(const QString& folder);

// A left click in the middle of the widget, as the pointer makes it.
void clickOn(QWidget* w);

} // namespace vemba::settings

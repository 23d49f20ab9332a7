#pragma once

#include <QString>

namespace vemba::settings {

// Writes the settings window with each section shown, in both palettes, into the
// folder ("settings-<section>-dark.png" and so on), on a controller over a temporary
// store with a few settings set. Answers how many files were written, and how many
// were meant to be.
struct ShotCount {
    int written = 0;
    int wanted = 0;
};
ShotCount writeSettingsShots(const QString& folder);

} // namespace vemba::settings

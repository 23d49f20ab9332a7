#pragma once

#include <QString>

namespace vemba {

// Writes the About pane (an update found, a failed check) and the install offer (the
// offer, the manual way) in both palettes into `folder`; answers how many were written.
int writeUpdateShots(const QString& folder);
inline constexpr int kUpdateShots = 8;

} // namespace vemba

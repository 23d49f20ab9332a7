#pragma once

#include <QString>

namespace vemba {

// The data folder: $VEMBA_DATA_DIR when set, else "vemba" in the user's data folder
// (~/.local/share/vemba). Created with its parents when missing.
QString deskDataDir();

} // namespace vemba

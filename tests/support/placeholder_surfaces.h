#pragma once

#include "shell/surfaces.h"

namespace vemba {

// A table of plain pages that say which surface stands there, for tests of the root view
// that do not need the real screens.
SurfaceTable placeholderSurfaces();
// `table` with a plain page in each entry it leaves empty.
SurfaceTable withPlaceholders(SurfaceTable table);

// A plain page: a title and a line saying what stands there.
QWidget* placeholderSurface(const QString& title, const QString& text, QWidget* parent = nullptr);

} // namespace vemba

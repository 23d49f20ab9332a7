#pragma once

#include <QString>

namespace vemba {

// Writes every step of the first-run flow and the recovery-kit page, in the dark and
// the light palette, as PNG files into `out`; answers how many were written and sets
// `expected` to how many there should be.
int writeOnboardingShots(const QString& out, int* expected);

} // namespace vemba

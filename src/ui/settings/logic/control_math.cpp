/*
 * Converts between megabytes and slider positions, clamped at both ends.
 */
#include "ui/settings/logic/control_math.h"

#include <cmath>

namespace vemba::settings {

double sliderFraction(int mb)
{
    return qBound(0.0, double(mb - kSliderMinMb) / double(kSliderMaxMb - kSliderMinMb), 1.0);
}

int sliderValueAt(double x, double width)
{
    // Half way along, f is 0.5 and 0.5 * 99 + 1 = 50.5 becomes 51.
    const double f = width > 0 ? qBound(0.0, x / width, 1.0) : 0.0;
    // std::round takes halves away from zero.
    return int(std::round(f * (kSliderMaxMb - kSliderMinMb) + kSliderMinMb));
}

} // namespace vemba::settings

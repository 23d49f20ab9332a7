#pragma once

#include <QList>
#include <QtGlobal>

namespace vemba::settings {

// The size slider runs over the whole megabytes 1 to 100.
inline constexpr int kSliderMinMb = 1;
inline constexpr int kSliderMaxMb = 100;

// Where the knob stands for a value, 0 (left end) to 1 (right end); values outside
// the range stand at the nearest end.
double sliderFraction(int mb);
// The value under the pointer at x in a slider w wide: the nearest whole number,
// halves away from zero; beyond either end the end's value.
int sliderValueAt(double x, double width);

// The segment a stored value selects: its index among the segment values, or
// `fallback` when it is none of them.
template <typename T> int segmentIndex(const QList<T>& values, const T& value, int fallback)
{
    const qsizetype at = values.indexOf(value);
    return at < 0 ? fallback : int(at);
}

} // namespace vemba::settings

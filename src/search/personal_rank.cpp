#include "search/personal_rank.h"

#include <cmath>

namespace vemba::personal_rank {

namespace {

constexpr double kLn2 = 0.6931471805599453;

// 1 + weight × v / (v + half): rises quickly for the first few picks and saturates
// below 1 + weight, so no single memory dominates the fused score.
double saturating(double v, double weight, double half)
{
    return v > 0 ? 1.0 + weight * v / (v + half) : 1.0;
}

} // namespace

double decayed(double count, std::optional<qint64> lastAt, qint64 now)
{
    if (count <= 0 || !lastAt)
        return 0;
    if (now <= *lastAt)
        return count;
    return count * std::exp(double(*lastAt - now) * kLn2 / double(kHalfLifeSecs));
}

double useFactor(double d)
{
    return saturating(d, 0.25, 5);
}
double queryPickFactor(double s)
{
    return saturating(s, 0.25, 3);
}
double contextItemFactor(double d)
{
    return saturating(d, 0.15, 3);
}
double contextTagFactor(double s)
{
    return saturating(s, 0.08, 5);
}

} // namespace vemba::personal_rank

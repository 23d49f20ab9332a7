#pragma once

#include <QtGlobal>
#include <optional>

namespace vemba::personal_rank {

// What the user picked fades with a half-life of 30 days.
inline constexpr qint64 kHalfLifeSecs = 2'592'000;
// Query and context picks untouched this long are forgotten.
inline constexpr qint64 kRetentionSecs = 20'736'000;
// The product of all factors of one item never lifts it by more than half.
inline constexpr double kMaxFactor = 1.5;
// How many tags of a picked item the context memory learns.
inline constexpr int kContextTags = 4;

// A stored count `count` last touched at `lastAt`, as it stands at `now`. A clock set
// back (now not after lastAt) does not decay; a count never touched (no lastAt) or
// not above 0 is 0.
double decayed(double count, std::optional<qint64> lastAt, qint64 now);

// The four factors, each 1.0 for a value not above 0.
double useFactor(double decayedUses);          // below 1.25
double queryPickFactor(double decayedPicks);   // below 1.25
double contextItemFactor(double decayedPicks); // below 1.15
double contextTagFactor(double decayedPicks);  // below 1.08

} // namespace vemba::personal_rank

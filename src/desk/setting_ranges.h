#pragma once

#include <QtGlobal>
#include <optional>

namespace vemba::setting_ranges {

// The values a setting may take. The setters clamp into these ranges; a value read
// from the settings file outside them is not one the app could have written.

// "max_item_mb": the item size cap in megabytes.
inline constexpr int kMinItemMb = 1;
inline constexpr int kMaxItemMb = 100;
// "retain_count": history items kept (absent keeps all).
inline constexpr qint64 kMinRetainCount = 10;
inline constexpr qint64 kMaxRetainCount = 10'000;
// "retain_days": the age limit of history items in days (absent sets none). The upper
// bound keeps days x 86,400 s far inside a 64-bit second count.
inline constexpr qint64 kMinRetainDays = 1;
inline constexpr qint64 kMaxRetainDays = 36'500;
// Quick-paste slots.
inline constexpr int kQuickPasteSlots = 5;

inline int clampItemMb(qint64 mb)
{
    return int(qBound(qint64(kMinItemMb), mb, qint64(kMaxItemMb)));
}
inline qint64 clampRetainCount(qint64 count)
{
    return qBound(kMinRetainCount, count, kMaxRetainCount);
}
inline bool retainDaysValid(qint64 days)
{
    return days >= kMinRetainDays && days <= kMaxRetainDays;
}

} // namespace vemba::setting_ranges

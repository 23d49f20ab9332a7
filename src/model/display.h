#pragma once

#include "model/query_types.h"

#include <QString>
#include <QTimeZone>
#include <functional>

namespace vemba {

// Short English texts for item times, sizes and the date filter chip. Pure functions;
// the calendar ones take the zone to convert into (the machine's zone by default).

// "just now", "42s", "5m", "3h", "1d", "2d", then the capture date.
QString relativeAge(qint64 then, qint64 now, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "March 3rd, 2024" in the given zone.
QString formatCaptureDate(qint64 time, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "1023 B", "2 KB", "1.5 MB", "1.0 GB".
QString humanBytes(qint64 n);
// "before <date>", one date, or "<date> – <date>" for the filter chip.
QString formatDateRangeLabel(const DateRange& range, const QTimeZone& zone = QTimeZone::systemTimeZone());

// Ranges are used as map keys (the date-phrase cache): equal bounds hash alike.
size_t qHash(const DateRange& range, size_t seed = 0) noexcept;

} // namespace vemba

template <> struct std::hash<vemba::DateRange> {
    size_t operator()(const vemba::DateRange& range) const noexcept { return vemba::qHash(range); }
};

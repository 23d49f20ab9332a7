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

// The longest device name kept, in UTF-16 units: a label, like a host name, is short.
inline constexpr qsizetype kDeviceNameMax = 64;

// A typed or pasted device name as one line: every run of control characters and line
// or paragraph separators becomes one blank, the ends are trimmed and the rest is cut to
// kDeviceNameMax units (never inside a surrogate pair). The name marks every item made
// on the device and its row in the device list, so a pasted line break or a whole
// paragraph must not get into it.
QString cleanDeviceName(const QString& name);

// Ranges are used as map keys (the date-phrase cache): equal bounds hash alike.
size_t qHash(const DateRange& range, size_t seed = 0) noexcept;

} // namespace vemba

template <> struct std::hash<vemba::DateRange> {
    size_t operator()(const vemba::DateRange& range) const noexcept { return vemba::qHash(range); }
};

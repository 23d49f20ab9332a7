#pragma once

#include <QString>
#include <QtGlobal>

namespace vemba::settings {

// A non-negative count with "," between groups of three digits: 1234 -> "1,234".
QString fmtCount(qint64 count);
// A byte size: "512 B", "13 KB" (whole kilobytes, halves away from zero), "2.5 MB"
// (one decimal) and from 1024 MB on "1.25 GB" (two decimals).
QString fmtBytes(qint64 bytes);

} // namespace vemba::settings

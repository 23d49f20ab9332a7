#pragma once

#include "model/query_types.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace vemba {

// A date phrase read out of a typed query ("last week", "since march", "2024-05-03",
// "from jan to mar 2024"): the creation-time range of whole local days it names, and
// the query that is left once the phrase and its connector ("from", "since", ...) are
// taken out. Without a phrase the range is absent and rest is the query as passed.
struct TemporalParse {
    std::optional<DateRange> range;
    QString rest;
    QString phrase;

    bool hasRange() const { return range.has_value(); }
    bool operator==(const TemporalParse&) const = default;
};

// Reads the first date phrase of the query. Days are local days of `now`'s time zone
// (its time spec: local time, UTC, an offset or a QTimeZone); ranges never reach past
// tomorrow's midnight. Pure apart from `now`; never fails.
TemporalParse parseTemporal(const QString& query, const QDateTime& now);
// The same against the current local time.
TemporalParse parseTemporal(const QString& query);

} // namespace vemba

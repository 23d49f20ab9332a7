#pragma once

#include <QtGlobal>
#include <optional>

namespace vemba {

// What a query covers: every item, or only the Vault (promoted items).
enum class Scope { all, vault };

// Result order of a query.
enum class SortMode { relevance, newest, oldest };

// A date filter in epoch seconds: from inclusive (absent = no lower bound), to exclusive.
struct DateRange {
    std::optional<qint64> from;
    qint64 to = 0;
    bool operator==(const DateRange&) const = default;
};

} // namespace vemba

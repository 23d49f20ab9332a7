#pragma once

#include <array>
#include <span>

namespace vemba::prose {

// One well-known web site: its host and two to five search words (unused slots null).
struct DomainConceptRow {
    const char* host;
    std::array<const char*, 5> words;
};

std::span<const DomainConceptRow> domainConceptRows();

} // namespace vemba::prose

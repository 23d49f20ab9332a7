#pragma once

#include <span>

namespace vemba::synonyms {

// One row of the synonym table: a tag and its words, separated by single blanks.
struct TagSynonymRow {
    const char* tag;
    const char* words;
};

std::span<const TagSynonymRow> tagSynonymRows();

} // namespace vemba::synonyms

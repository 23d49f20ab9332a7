#pragma once

#include <array>
#include <span>

namespace vemba::filetypes {

// One row of the constant file-type table, kept as plain C strings so the table
// itself is a compile-time constant; file_types.cpp builds the lookup from it.
struct FileTypeRow {
    const char* extension;
    const char* category;
    const char* label;
    std::array<const char*, 5> aliases; // unused slots are null
};

std::span<const FileTypeRow> fileTypeRows();

} // namespace vemba::filetypes

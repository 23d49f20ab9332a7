/*
 * Text counts as blank when absent, empty or only whitespace.
 */
#include "shell/clipboard_kinds.h"

namespace vemba {

bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace vemba

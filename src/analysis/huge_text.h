#pragma once

#include <QtGlobal>

namespace vemba {

// A text at least this long (UTF-16 units) takes seconds to tag, index or write: capture
// and analysis hand it to the store's worker instead of holding the UI thread.
inline constexpr qsizetype kStoreWorkerTextChars = 32 * 1024;

} // namespace vemba

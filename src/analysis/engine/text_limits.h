#pragma once

namespace mull {

// The engine reads no more of a text (a copied one, a document's) than this many UTF-16
// units: the rest of a huge text changes no tag, so a client need not send it either.
inline constexpr int kMaxTextChars = 200'000;

} // namespace mull

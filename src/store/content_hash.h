#pragma once

#include <QString>

namespace vemba {

// The sampled hash of an item's text kept in vembas.content_hash: it narrows the
// search for a text that is already stored, equality of the text decides. At most 127
// bytes of the UTF-8 form are read, so a huge text costs no more than a short one.
// A non-negative 31-bit value; the empty text hashes to 0.
qint64 contentHash(const QString& text);

} // namespace vemba

#pragma once

#include <QByteArray>
#include <QString>

namespace vemba {

// The sampled hash of a byte string: at most 127 evenly spaced bytes are read, so a
// huge content costs no more than a short one. A non-negative 31-bit value; the empty
// content hashes to 0. It only narrows a search for equal content: equality of the
// content itself decides.
qint64 sampledHash(const QByteArray& bytes);

// The sampled hash of an item's text (its UTF-8 form) kept in vembas.content_hash.
qint64 contentHash(const QString& text);

} // namespace vemba

#pragma once

#include <QString>

namespace vemba {

// A random UUID version 4 in its lower-case 36-character form.
QString uuidV4();

// True only for the exact shape uuidV4() produces (any case). Values that name files
// on disk and did not come from this device are checked with it before use.
bool isUuidV4(const QString& text);

} // namespace vemba

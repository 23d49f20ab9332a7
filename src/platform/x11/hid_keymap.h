#pragma once

#include <QString>
#include <QtGlobal>

namespace vemba::x11 {

// The keyboard's USB HID usages (page 7) against X keysyms of a US layout: the
// keysym names the key a usage stands for, and the key's place on the user's
// keyboard is looked up from it. 0 where there is no counterpart.
unsigned long keysymForUsage(qint64 usage);
qint64 usageForKeysym(unsigned long keysym);

// A label for keys without a printable character ("Space", "F5", "Left"); the
// upper-cased character for the others; empty for unknown usages.
QString labelForUsage(qint64 usage);

} // namespace vemba::x11

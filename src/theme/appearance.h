#pragma once

namespace vemba {

struct VembaColors;

// The appearance setting: follow the desktop, or always dark or light.
enum class Appearance { system, dark, light };

// The palette the setting picks; `platformDark` is the desktop's own brightness,
// read only for Appearance::system.
const VembaColors& paletteFor(Appearance appearance, bool platformDark);

} // namespace vemba

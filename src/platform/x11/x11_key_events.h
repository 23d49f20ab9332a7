#pragma once

#include "platform/hotkey_binding.h"

#include <QKeyEvent>

namespace vemba {

// A Qt key press as the hotkey recorder needs it: the usage of the physical key (by
// its unshifted keysym), the key's label, and the keys held down right now as the
// X server reports them.
KeyDown keyDownFromKeyEvent(const QKeyEvent& event);

// HotkeyBinding::fromEvent for a Qt key press.
std::optional<HotkeyBinding> hotkeyBindingFromKeyEvent(const QKeyEvent& event);

} // namespace vemba

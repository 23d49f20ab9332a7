/*
 * Keeps registrations in a list instead of asking the system, so that press() can run a stored
 * handler directly, before it returns.
 */
#include "platform/global_hotkey_service.h"

namespace vemba {

bool FakeGlobalHotkeyService::registerHotKey(const HotKey& hotKey, std::function<void()> onPressed, QString* error)
{
    if (refused.contains(hotKey.usage)) {
        if (error)
            *error = refusalMessage;
        return false;
    }
    registrations.append({hotKey, std::move(onPressed)});
    return true;
}

void FakeGlobalHotkeyService::unregisterAll()
{
    ++unregisterCalls;
    registrations.clear();
}

bool FakeGlobalHotkeyService::press(qint64 usage, const QList<HotKeyModifier>& modifiers)
{
    // The modifier lists must agree in order as well as content: {control, shift} isn't found as
    // {shift, control}.
    for (const auto& r : registrations) {
        if (r.hotKey.usage == usage && r.hotKey.modifiers == modifiers) {
            r.onPressed();
            return true;
        }
    }
    return false;
}

} // namespace vemba

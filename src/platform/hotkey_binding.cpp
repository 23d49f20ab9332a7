/*
 * Carries a shortcut from the key press that records it to the request that registers it.
 * fromEvent() builds the binding, toJson() and fromJson() store and restore it, chips() shows it
 * and toHotKey() turns it into a request. The usage and the four flags identify the chord; the
 * label is for display.
 */
#include "platform/hotkey_binding.h"

#include "core/uuid.h"

namespace vemba {

bool miniForSummon(Summon reason)
{
    return reason == Summon::miniHotkey;
}

bool hid::isModifierUsage(qint64 usage)
{
    // The eight modifiers lie side by side from 0x700E0 to 0x700E7, so one range covers them; Fn
    // lies outside and needs its own test.
    return (usage >= leftControl && usage <= rightMeta) || usage == fn;
}

Json HotkeyBinding::toJson() const
{
    Json o = Json::object();
    o["ctrl"] = ctrl;
    o["shift"] = shift;
    o["alt"] = alt;
    o["win"] = win;
    o["usage"] = usage;
    o["label"] = toStd(label);
    return o;
}

std::optional<HotkeyBinding> HotkeyBinding::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto usage = jsonInt(value, "usage");
    const auto label = jsonString(value, "label");
    if (!usage || !label)
        return std::nullopt;
    auto flag = [&](const char* key) { return jsonBool(value, key).value_or(false); };
    HotkeyBinding b;
    b.ctrl = flag("ctrl");
    b.shift = flag("shift");
    b.alt = flag("alt");
    b.win = flag("win");
    b.usage = *usage;
    b.label = *label;
    return b;
}

std::optional<HotkeyBinding> HotkeyBinding::fromEvent(const KeyDown& press)
{
    // While a chord is being pressed, Ctrl alone yields nothing; the next key, with Ctrl still
    // held, yields the binding.
    if (hid::isModifierUsage(press.usage))
        return std::nullopt;
    const QString label = press.label.toUpper();
    if (label.isEmpty())
        return std::nullopt;
    // Left and right keys set the same flag, so the binding doesn't keep which side was used.
    auto held = [&](qint64 left, qint64 right) {
        return press.heldUsages.contains(left) || press.heldUsages.contains(right);
    };
    HotkeyBinding b;
    b.ctrl = held(hid::leftControl, hid::rightControl);
    b.shift = held(hid::leftShift, hid::rightShift);
    b.alt = held(hid::leftAlt, hid::rightAlt);
    b.win = held(hid::leftMeta, hid::rightMeta);
    b.usage = press.usage;
    b.label = label;
    return b;
}

QStringList HotkeyBinding::chips() const
{
    QStringList out;
    if (ctrl)
        out << QStringLiteral("Ctrl");
    if (alt)
        out << QStringLiteral("Alt");
    if (shift)
        out << QStringLiteral("Shift");
    if (win)
        out << QStringLiteral("Super");
    out << label;
    return out;
}

bool HotkeyBinding::sameChordAs(const HotkeyBinding& o) const
{
    // Unlike operator==, this treats one physical key as the same chord when its label differs, as
    // it can after a change of keyboard layout.
    return ctrl == o.ctrl && shift == o.shift && alt == o.alt && win == o.win && usage == o.usage;
}

HotKey HotkeyBinding::toHotKey() const
{
    HotKey k;
    k.identifier = uuidV4();
    k.usage = usage;
    // The order of these tests is the order of the list, whatever order the keys were pressed in.
    // FakeGlobalHotkeyService::press() compares lists element by element, so a new order here
    // would stop its callers from matching.
    if (ctrl)
        k.modifiers << HotKeyModifier::control;
    if (alt)
        k.modifiers << HotKeyModifier::alt;
    if (shift)
        k.modifiers << HotKeyModifier::shift;
    if (win)
        k.modifiers << HotKeyModifier::meta;
    return k;
}

} // namespace vemba

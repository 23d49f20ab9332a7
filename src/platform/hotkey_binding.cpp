#include "platform/hotkey_binding.h"

#include <cmath>

namespace vemba {

bool miniForSummon(Summon reason) { return reason == Summon::miniHotkey; }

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

QStringList HotkeyBinding::chips() const
{
    QStringList out;
    if (ctrl)
        out << QStringLiteral("Ctrl");
    if (alt)
        out << QStringLiteral("Option");
    if (shift)
        out << QStringLiteral("Shift");
    if (win)
        out << QStringLiteral("Cmd");
    out << label;
    return out;
}

bool HotkeyBinding::sameChordAs(const HotkeyBinding& o) const
{
    return ctrl == o.ctrl && shift == o.shift && alt == o.alt && win == o.win && usage == o.usage;
}

} // namespace vemba

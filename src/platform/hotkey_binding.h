#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// Why the popup was brought up; only miniHotkey opens the mini picker.
enum class Summon { historyHotkey, miniHotkey, tray, launch, notification, deepLink, annotate };
bool miniForSummon(Summon reason);

// One global shortcut: modifier flags (`win` is the Super/Command key), the key's
// USB HID usage code (page 7 in the high half) and the label shown for the key.
struct HotkeyBinding {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool win = false;
    qint64 usage = 0;
    QString label;

    // Exactly the keys "ctrl", "shift", "alt", "win", "usage", "label", in this order.
    Json toJson() const;
    // Nothing unless an object with a numeric "usage" and a string "label"; a flag
    // is set only by the JSON literal true; a fractional usage is truncated.
    static std::optional<HotkeyBinding> fromJson(const Json& value);

    // "Ctrl", "Option", "Shift", "Cmd" for the flags set, then the label.
    QStringList chips() const;
    QString display() const { return chips().join(QStringLiteral(" + ")); }
    // Same flags and usage; the label is not compared.
    bool sameChordAs(const HotkeyBinding& other) const;

    bool operator==(const HotkeyBinding&) const = default;
};

} // namespace vemba

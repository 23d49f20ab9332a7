#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// Why the popup was brought up; only miniHotkey opens the mini picker.
enum class Summon { historyHotkey, miniHotkey, tray, launch, notification, deepLink, annotate };
bool miniForSummon(Summon reason);

// USB HID usages (page 7 in the high half) of the keys that matter to hotkey recording.
namespace hid {
constexpr qint64 page = 0x70000;
constexpr qint64 leftControl = 0x700E0;
constexpr qint64 leftShift = 0x700E1;
constexpr qint64 leftAlt = 0x700E2;
constexpr qint64 leftMeta = 0x700E3;
constexpr qint64 rightControl = 0x700E4;
constexpr qint64 rightShift = 0x700E5;
constexpr qint64 rightAlt = 0x700E6;
constexpr qint64 rightMeta = 0x700E7;
constexpr qint64 fn = 0x12;
bool isModifierUsage(qint64 usage);
} // namespace hid

// One key-down as the keyboard layer reports it: the physical key's usage, the label
// of its logical key, and the usages of every key held down at that moment.
struct KeyDown {
    qint64 usage = 0;
    QString label;
    QList<qint64> heldUsages;
};

enum class HotKeyModifier { control, alt, shift, meta };

// A registration request for the global hotkey service. Every request carries its
// own identifier; the scope is always system-wide.
struct HotKey {
    QString identifier;
    qint64 usage = 0;
    QList<HotKeyModifier> modifiers; // control, alt, shift, meta: only those set
    bool systemWide = true;
};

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
    // Nothing for a modifier or Fn pressed alone, or a key without a label. The
    // flags come from the keys held down, not from the event's own state.
    static std::optional<HotkeyBinding> fromEvent(const KeyDown& press);

    // "Ctrl", "Alt", "Shift", "Super" for the flags set, then the label.
    QStringList chips() const;
    QString display() const { return chips().join(QStringLiteral(" + ")); }
    // Same flags and usage; the label is not compared.
    bool sameChordAs(const HotkeyBinding& other) const;
    // A system-wide registration request with a fresh identifier on every call.
    HotKey toHotKey() const;

    bool operator==(const HotkeyBinding&) const = default;
};

} // namespace vemba

#pragma once

#include "platform/hotkey_binding.h"

#include <QString>
#include <functional>

namespace vemba {

// System-wide hotkeys. Handlers run on the UI thread, after the key event that
// triggered them has been handled.
class GlobalHotkeyService {
  public:
    virtual ~GlobalHotkeyService() = default;
    // Registers the chord system-wide. On refusal (the chord is taken by another
    // program, the key has no place on the keyboard, no display) answers false and
    // puts the reason into `error` when given. Never throws.
    virtual bool registerHotKey(const HotKey& hotKey, std::function<void()> onPressed, QString* error = nullptr) = 0;
    // Drops every registration this service made.
    virtual void unregisterAll() = 0;
};

// Records registrations and fires them on demand; chords listed in `refused` fail.
class FakeGlobalHotkeyService final : public GlobalHotkeyService {
  public:
    struct Registration {
        HotKey hotKey;
        std::function<void()> onPressed;
    };
    QList<Registration> registrations;
    // Usages whose registration is refused with `refusalMessage`.
    QList<qint64> refused;
    QString refusalMessage = QStringLiteral("the key is taken by another program");
    int unregisterCalls = 0;

    bool registerHotKey(const HotKey& hotKey, std::function<void()> onPressed, QString* error = nullptr) override;
    void unregisterAll() override;
    // Fires the handler registered for this usage and modifier list; false when none is.
    bool press(qint64 usage, const QList<HotKeyModifier>& modifiers);
};

} // namespace vemba

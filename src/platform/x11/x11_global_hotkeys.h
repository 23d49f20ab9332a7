#pragma once

#include "platform/global_hotkey_service.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <optional>

namespace vemba {

// Global hotkeys as passive key grabs on the X root window, made through Qt's own
// connection; a native event filter picks the grabbed presses out of Qt's event
// stream. Each chord is grabbed with and without Caps Lock and Num Lock, which X
// counts as modifiers. The Super key stands for the Command flag.
class X11GlobalHotkeys final : public QObject, public GlobalHotkeyService, public QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    explicit X11GlobalHotkeys(QObject* parent = nullptr);
    ~X11GlobalHotkeys() override;

    bool registerHotKey(const HotKey& hotKey, std::function<void()> onPressed, QString* error = nullptr) override;
    void unregisterAll() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    struct Grab {
        quint8 keycode;
        quint16 modifiers;
        std::function<void()> onPressed;
        bool down = false;
        quint32 lastPressTime = 0;
    };
    quint16 numLockMask() const;
    QList<quint16> lockVariants();
    void ungrab(const QList<Grab>& grabs, const QList<quint16>& variants) const;

    QList<Grab> m_grabs;
    // The lock variants every grab in m_grabs was made with.
    std::optional<QList<quint16>> m_variants;
    bool m_filterInstalled = false;
};

} // namespace vemba

#pragma once

#include "core/clock.h"
#include "model/reminder.h"
#include "model/vemba.h"
#include "platform/desktop_notifications.h"
#include "platform/hotkey_binding.h"

#include <QList>
#include <functional>
#include <optional>

namespace vemba {

// Every desktop notification the shell posts, with its exact texts. Posting never
// fails outward: the service's failures end at its own failure handler.
class ShellNotices {
  public:
    static constexpr qint64 kTooLargeEveryMs = 3'600'000;
    // More reminders due at once than this get one summary instead.
    static constexpr int kSingleReminderNotices = 3;

    ShellNotices(NotificationService& service, const Clock& clock) : m_service(service), m_clock(clock) {}

    void notify(const QString& title, const QString& body, std::function<void()> onClick = {});

    // The first hide of the window on this installation. It names the history hotkey
    // only when that works; a hotkey another program holds is told as such.
    void stillRunning(const HotkeyBinding& historyHotkey, bool registered);
    // A synthesized paste was refused (no XTest on this display).
    void pasteNeedsInput();
    // Quick paste n found no n-th item.
    void nothingToPaste(int n);
    void couldNotPaste();
    // The promote hotkey promoted an item and no gem toast could be shown.
    void promoted();
    // Save-and-annotate found neither an image nor text.
    void nothingSelected();
    // Save-and-annotate could not store what it found.
    void notCaptured();
    // Save-and-annotate while the first-run setup or the recovery kit is open.
    void savedDuringSetup(bool vaulted);
    // At most once an hour; answers whether it posted.
    bool tooLarge(int limitMb);
    // A copy could not be stored; the error says why.
    void captureFailed(const QString& error);
    // The store turned out damaged after start-up; the message names the file.
    void storeDamaged(const QString& message);

    using ItemLookup = std::function<std::optional<Vemba>(const QString& uid)>;
    // Up to three reminders get a notice each (a click copies the item and brings up
    // the window); more get one summary (a click brings up the window). A reminder
    // whose item is gone is skipped.
    void remindersDue(const QList<Reminder>& due, const ItemLookup& lookup,
                      const std::function<void(const Vemba&)>& openItem, const std::function<void()>& openWindow);

    // What is said of a hotkey that could not register, after its name: why, and where
    // another one is picked.
    static QString couldNotRegister();

    // What a notice may say about an item: its display title, but for an item tagged
    // "secret" only a title the user gave it, else "Secret", never its content.
    static QString itemLabel(const Vemba& item);

  private:
    NotificationService& m_service;
    const Clock& m_clock;
    std::optional<qint64> m_lastTooLargeAtMs;
};

} // namespace vemba

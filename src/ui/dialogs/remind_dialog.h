#pragma once

#include "model/reminder.h"
#include "ui/dialogs/dialog_chrome.h"
#include "ui/dialogs/logic/remind_choice.h"

#include <QList>
#include <functional>

class QVBoxLayout;

namespace vemba {

class DatePicker;
class LineText;
class PrimaryAction;

// Picks a local date and time at which an item comes back as a notification, and
// lists the item's pending reminders with a clear button each. It stores nothing:
// Set and clear go back to the host.
class RemindDialog : public DialogCard {
  public:
    struct Scheduled {
        qint64 id = 0;
        qint64 remindAt = 0;
    };
    RemindDialog(const QString& title, QList<Scheduled> scheduled, std::function<void(qint64 atMs)> onSet,
                 std::function<void(qint64 id)> onClear, std::function<void()> onClose, std::function<qint64()> now,
                 QTimeZone zone, QWidget* parent = nullptr);
    // Replaces the list in place after a clear; the chosen date and time stay.
    void setScheduled(QList<Scheduled> scheduled);

    RemindChoice& choice() { return m_choice; }
    void set();
    void refresh();
    QString statusText() const;
    QStringList scheduledTexts() const;
    void clearAt(int index);
    DatePicker* calendar() const { return m_calendar; }
    bool showsTitle() const { return m_showsTitle; }

  private:
    QWidget* stepper(bool hour);
    QWidget* ampmButton(bool pm);

    QList<Scheduled> m_scheduled;
    std::function<void(qint64)> m_onSet;
    std::function<void(qint64)> m_onClear;
    std::function<qint64()> m_now;
    QTimeZone m_zone;
    RemindChoice m_choice;
    bool m_showsTitle = false;
    DatePicker* m_calendar = nullptr;
    QVBoxLayout* m_timeHolder = nullptr;
    QVBoxLayout* m_scheduledHolder = nullptr;
    LineText* m_status = nullptr;
    PrimaryAction* m_set = nullptr;
};

} // namespace vemba

#pragma once

#include <QString>
#include <optional>

namespace vemba {

// One row of the reminders table; built only by the store.
struct Reminder {
    qint64 id = 0;
    QString vembaUid;
    qint64 remindAt = 0; // epoch milliseconds
    std::optional<QString> note;

    bool operator==(const Reminder&) const = default;
};

} // namespace vemba

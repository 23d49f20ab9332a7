#pragma once

#include "model/vemba.h"

#include <QList>
#include <QStringList>

namespace vemba {

// One row of the popup's result list: a representative item and the other items of
// the window that hold the same text.
struct GroupedVemba {
    Vemba item;
    QList<Vemba> dups;

    // The device label of each duplicate in order; "" for one without a label.
    QStringList dupDevices() const;
};

// Folds the visible window into one row per distinct text. Only plain text items
// (no blob) with non-blank content group; a Vault item takes over as the row's
// representative from a history item, and a row keeps the position of its first item.
QList<GroupedVemba> collapseDuplicates(const QList<Vemba>& items);

} // namespace vemba

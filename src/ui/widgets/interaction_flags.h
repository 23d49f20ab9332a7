#pragma once

#include <QtGlobal>
#include <optional>

namespace vemba {

// Process-wide flags that item dialogs and drag-out set and the shell's focus-loss
// handler reads: hiding the window in the middle of either would break it.
struct InteractionFlags {
    bool dragInProgress = false;
    std::optional<qint64> dragEndedAtMs;
    bool filePickerOpen = false;

    static InteractionFlags& process();
};

} // namespace vemba

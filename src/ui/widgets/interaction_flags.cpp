/*
 * Holds the one set of flags shared by the process, created on first use.
 */
#include "ui/widgets/interaction_flags.h"

namespace vemba {

InteractionFlags& InteractionFlags::process()
{
    static InteractionFlags flags;
    return flags;
}

} // namespace vemba

/*
 * Turns row numbers into scroll offsets and keeps the keyboard cursor inside the list, as pure
 * arithmetic on the values passed in.
 */
#include "ui/popup/logic/cursor_math.h"

#include <algorithm>

namespace vemba::popup {
namespace {

std::optional<qreal> jumpTarget(qreal top, qreal height, qreal above, qreal below, const ListViewport& view)
{
    qreal target;
    if (top < view.offset)
        target = top - above;
    else if (top + height > view.offset + view.height)
        target = top + height - view.height + below;
    else
        return std::nullopt;
    // A negative maxOffset counts as 0, since std::clamp needs its lower bound not above the upper
    // one.
    return std::clamp(target, qreal(0), std::max(view.maxOffset, qreal(0)));
}

} // namespace

int moveCursor(int cursor, int delta, int count)
{
    if (count <= 0)
        return cursor;
    return std::clamp(cursor + delta, 0, count - 1);
}

int clampCursor(int cursor, int count)
{
    if (count > 0 && cursor > count - 1)
        return count - 1;
    return cursor;
}

std::optional<qreal> scrollToShowRow(int cursor, const ListViewport& view)
{
    // With offset 0 and height 400, row 5 ends at 456, so the list jumps to 56.
    return jumpTarget(cursor * kRowHeight, kRowHeight, 0, 0, view);
}

std::optional<qreal> scrollToShowMiniRow(int cursor, const ListViewport& view)
{
    return jumpTarget(cursor * kMiniRowHeight + kMiniListInset, kMiniRowHeight, kMiniListInset, kMiniListInset, view);
}

bool scrolledNearEnd(const ListViewport& view)
{
    return view.offset >= view.maxOffset - kPagingSlack;
}

bool miniCursorNearEnd(int cursor, int count)
{
    // Of 10 rows, 7 is the first to qualify.
    return cursor >= count - 3;
}

} // namespace vemba::popup

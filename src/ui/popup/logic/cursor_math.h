#pragma once

#include <QtGlobal>
#include <optional>

namespace vemba::popup {

constexpr qreal kRowHeight = 76;
constexpr qreal kMiniRowHeight = 30;
constexpr qreal kMiniListInset = 4;
// The full list asks for the next page this close to its end.
constexpr qreal kPagingSlack = 400;

// The cursor after moving by delta over count rows; it stops at both ends.
int moveCursor(int cursor, int delta, int count);
// Each build pulls a cursor that points past the end of a non-empty list to the last row.
int clampCursor(int cursor, int count);

// The scroll position of a list: offset, visible height and the largest offset.
struct ListViewport {
    qreal offset = 0;
    qreal height = 0;
    qreal maxOffset = 0;
};

// Where to jump so the cursor row is fully visible, or none when it already is.
std::optional<qreal> scrollToShowRow(int cursor, const ListViewport& view);
std::optional<qreal> scrollToShowMiniRow(int cursor, const ListViewport& view);

// The full list loads more once scrolled to within kPagingSlack of its end.
bool scrolledNearEnd(const ListViewport& view);
// The mini picker loads more when the keyboard cursor reaches one of the last three rows.
bool miniCursorNearEnd(int cursor, int count);

} // namespace vemba::popup

#pragma once

class QAbstractScrollArea;

namespace vemba {

// Gives a scroll area the kit's thin scroll bars in the palette of the screen it sits
// in, instead of the platform's light ones. Call once the area has its parent.
void applyKitScrollBars(QAbstractScrollArea* area);

} // namespace vemba

#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vemba::settings {

// What the row groups of a settings pane share: the calls that tell their widgets to
// follow, and a token by which a step that ends after an await knows whether the rows
// still live (the window may have been closed meanwhile).
class PaneModel {
  public:
    PaneModel() = default;
    PaneModel(const PaneModel&) = delete;
    PaneModel& operator=(const PaneModel&) = delete;
    virtual ~PaneModel() = default;

    // Something the rows show changed: build them again.
    std::function<void()> onChanged;
    // Only a status text changed (the progress of a long run): update it without
    // building the rows again, which would read the store at every step.
    std::function<void()> onStatus;

  protected:
    void changed() const
    {
        if (onChanged)
            onChanged();
    }
    void statusChanged() const
    {
        if (onStatus)
            onStatus();
        else
            changed();
    }
    std::weak_ptr<int> lifetime() const { return m_alive; }

  private:
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// One turn of the event loop, so that a busy text just set is painted before the long
// work that follows holds the thread.
QCoro::Task<> paintTurn();

// The text of a failure as the user sees it: a VembaError's message, else the
// exception's own text.
QString failureText(const std::exception& e);

// The status line's icons: a progress mark while its action runs, the check after it
// succeeded, the warning mark after it failed.
inline constexpr char32_t kStatusBusyGlyph = 0xE10A;
inline constexpr char32_t kStatusDoneGlyph = 0xE226;
inline constexpr char32_t kStatusFailedGlyph = 0xE193;
inline char32_t statusGlyph(bool busy, bool failed = false)
{
    return busy ? kStatusBusyGlyph : failed ? kStatusFailedGlyph : kStatusDoneGlyph;
}

} // namespace vemba::settings

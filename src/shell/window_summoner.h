#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "platform/hotkey_binding.h"
#include "platform/platform_bridge.h"
#include "shell/change_signal.h"
#include "ui/widgets/interaction_flags.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>
#include <optional>

namespace vemba {

class ShellDesk;

// Where the displays are and where the mouse is. A work area is the part of a
// display that panels leave free, in global logical pixels (y grows downwards).
class ScreenInfo {
  public:
    virtual ~ScreenInfo() = default;
    virtual std::optional<QPointF> cursorPos() const = 0;
    // In the service's own order; empty when the displays cannot be read.
    virtual QList<QRectF> workAreas() const = 0;
    virtual std::optional<QRectF> primaryWorkArea() const = 0;
};

// The app's one window as the window manager sees it. Failures are the
// implementation's to swallow.
class ShellWindow {
  public:
    virtual ~ShellWindow() = default;
    virtual void setBounds(const QRectF& bounds) = 0;
    // The window takes mouse events again (a hidden window may have been told not to).
    virtual void acceptMouseEvents() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual void showAndFocus() = 0;
    virtual void hideWindow() = 0;
};

// Which surface the root view shows and what is open on it; owned by the root view,
// read here for placement and the blur guards.
struct SurfaceState {
    bool onboarding = false;
    bool settings = false;
    bool kitRouteOpen = false;
    bool dialogOpen = false;
    bool pinned = false;
    // The settings were opened with the window down (from the tray, by a link): leaving
    // them puts it down again rather than bringing up the history unasked.
    bool settingsHideOnLeave = false;
    // The install offer stands: every summon brings it forward as it is, and nothing
    // hides it (the app leaves it only by installing or quitting).
    bool installOffer = false;
};

// Brings the window up for a summon next to the caret or the cursor, fits the mini
// picker to its rows, sizes and centres it for the other surfaces, and hides it on
// Escape and focus loss, except at moments when hiding would be wrong.
class WindowSummoner {
  public:
    static constexpr double kCaretGap = 6;
    static constexpr double kCursorGap = 12;
    static constexpr double kMiniGap = 8;
    static constexpr double kMiniWidth = 340;
    static constexpr int kMiniMaxRows = 8;
    static constexpr qint64 kBlurGuardMs = 400;
    static constexpr qint64 kMiniRefitMs = 130;
    // How long a summon waits for the list still being read before the window comes
    // up without it.
    static constexpr qint64 kListWaitMs = 250;

    struct Hooks {
        // The root view draws its surface again.
        std::function<void()> rebuild;
        // The first hide on this installation; the notice names the history hotkey.
        std::function<void(const HotkeyBinding&)> firstHide;
        // Settings shows a page of its own: pop it and answer true.
        std::function<bool()> popSettingsPage;
    };

    WindowSummoner(ShellWindow& window, const ScreenInfo& screens, PlatformBridge& platform, ShellDesk& desk,
                   SurfaceState& surfaces, const Clock& clock, Scheduler& scheduler, Hooks hooks,
                   const InteractionFlags& flags = InteractionFlags::process());
    ~WindowSummoner();

    void show(Summon summon);
    // The hotkeys' summon: hides when the window is up in the same mode.
    void toggle(Summon summon);
    void hide();
    // Hides without counting a hide: no first-hide notice, the pin stays.
    void dismiss();
    void present(bool activate);
    // Sizes the window and centres it on the display under the cursor.
    void sizeWindow(QSizeF size);
    QSizeF popupDims() const;
    void expandFromMini();

    // Every change of the controller (coalesced re-fit of the mini picker).
    void onRepoTick();
    void onFocusGained();
    void onFocusLost();
    // Escape reached the root; answers whether it was used.
    bool onEscape();
    // Leaves the settings for the popup at the popup's size. The window goes down when
    // it is being closed or the settings came up with the window down, so the next
    // summon shows the history.
    void leaveSettings(bool closing);

    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    bool miniBelow() const { return m_miniBelow; }

    // The mini picker for n result rows: 340 wide, 54 + 30 per row (1 to 8 rows).
    static QSizeF miniSize(int rows);

    ChangeCounter hideCount;
    ChangeCounter showCount;
    ChangeSignal<bool> miniMode{false};

  private:
    struct Anchor {
        QPointF point;
        QRectF workArea;
    };
    QRectF summonRect(QSizeF size) const;
    QRectF cursorRect(QSizeF size) const;
    std::optional<QRectF> cursorWorkArea() const;
    std::optional<QRectF> workAreaContaining(QPointF point) const;
    std::optional<Anchor> caretAnchor() const;
    void captureMiniAnchor();
    void applyMiniBounds();
    void place();
    bool surfaceKeepsItsPlace() const { return m_surfaces.onboarding || m_surfaces.settings; }
    void cancelRefit();
    // Brings the window up once the summon's list is there (or the wait is over).
    void reveal(bool first);
    void listSettled(quint64 wait, bool first);
    void stopListWait();

    ShellWindow& m_window;
    const ScreenInfo& m_screens;
    PlatformBridge& m_platform;
    ShellDesk& m_desk;
    SurfaceState& m_surfaces;
    const Clock& m_clock;
    Scheduler& m_scheduler;
    Hooks m_hooks;
    const InteractionFlags& m_flags;

    bool m_visible = false;
    std::optional<qint64> m_shownAtMs;
    std::optional<Anchor> m_miniAnchor;
    bool m_miniBelow = true;
    std::optional<Scheduler::TimerId> m_miniRefit;
    // The height the pending re-fit was started for, and the one the window has.
    double m_refitHeight = 0;
    std::optional<double> m_fittedHeight;
    // A summon waiting for the list being read: the window's first frame then shows the
    // list instead of an empty one filled a moment later.
    bool m_waitingForList = false;
    quint64 m_listWait = 0;
    std::optional<Scheduler::TimerId> m_listWaitTimer;
    // The repository may answer the wait after this summoner is gone.
    std::shared_ptr<WindowSummoner*> m_self = std::make_shared<WindowSummoner*>(this);
};

} // namespace vemba
